// SPDX-License-Identifier: GPL-3.0-or-later
#include "CImage.h"
#include "ImageSamples.h"
#include "TempXdg.h"

#include <QBuffer>
#include <QImageWriter>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

using lumora::test::CheckQuadrants;
using lumora::test::ImageSample;
using lumora::test::ReadFileBytes;
using lumora::test::WriteFileBytes;

namespace {

// Fixture shares one temp folder and one sample list across all tests of the suite, built once in
// SetUpTestSuite; tests also write their own cut or patched files into that same folder, so each
// uses a distinct file name.
class CImageLoadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = lumora::test::MakeTempFolder("images");
        samples_ = lumora::test::MakeImageSamples(folder_);
    }
    // Linear search by sample name; an unknown name throws, so a misspelt case aborts the test
    // instead of silently using some other sample.
    static const ImageSample& Sample(const std::string& name)
    {
        for (const ImageSample& s : samples_)
            if (s.name == name) return s;
        throw std::runtime_error("no sample " + name);
    }
    static std::string folder_;
    static std::vector<ImageSample> samples_;
};

std::string CImageLoadTest::folder_;
std::vector<ImageSample> CImageLoadTest::samples_;

TEST_F(CImageLoadTest, LoadsEverySampleByItsOwnCode)
{
    for (const ImageSample& s : samples_) {
        // Samples without a code of their own are covered only by the detection test below.
        if (s.format == IMAGE_FORMAT_UNKNOWN) continue;
        CImage image;
        ASSERT_TRUE(image.Load(s.path, s.format)) << s.name;
        EXPECT_EQ(CheckQuadrants(image.Picture(), s.pattern, s.tolerance), "") << s.name;
    }
}

TEST_F(CImageLoadTest, DetectsEverySampleByContent)
{
    for (const ImageSample& s : samples_) {
        CImage image;
        ASSERT_TRUE(image.Load(s.path, IMAGE_FORMAT_UNKNOWN)) << s.name;
        EXPECT_EQ(CheckQuadrants(image.Picture(), s.pattern, s.tolerance), "") << s.name;
    }
}

// A wrong code (a renamed file) must fall back to detection and never let
// another decoder take the file as garbage.
TEST_F(CImageLoadTest, FallsBackFromEveryWrongCode)
{
    for (const ImageSample& s : samples_) {
        // Every integer code from IMAGE_FORMAT_BMP through IMAGE_FORMAT_RAS is tried except the
        // sample's own, so each sample is loaded once per wrong code.
        for (int code = IMAGE_FORMAT_BMP; code <= IMAGE_FORMAT_RAS; ++code) {
            if (code == s.format) continue;
            CImage image;
            ASSERT_TRUE(image.Load(s.path, code)) << s.name << " as " << code;
            EXPECT_EQ(CheckQuadrants(image.Picture(), s.pattern, s.tolerance), "") << s.name << " as " << code;
        }
    }
}

TEST_F(CImageLoadTest, FailedLoadKeepsThePreviousPicture)
{
    // Inputs that must fail: a missing file, a zero-byte file, plain text under three different
    // codes, and the folder itself.
    const std::string empty = folder_ + "/empty.jpg", text = folder_ + "/text.png";
    WriteFileBytes(empty, {});
    WriteFileBytes(text, "this is no picture at all, just some words\n");
    const struct {
        std::string path;
        int format;
    } cases[] = {
        {folder_ + "/missing.jpg", IMAGE_FORMAT_JPG}, {empty, IMAGE_FORMAT_UNKNOWN}, {text, IMAGE_FORMAT_PNG},
        {text, IMAGE_FORMAT_WBMP},                    {text, IMAGE_FORMAT_WMF},      {folder_, IMAGE_FORMAT_UNKNOWN},
    };
    CImage image;
    ASSERT_TRUE(image.Load(Sample("png").path, IMAGE_FORMAT_PNG));
    // QImage::cacheKey changes whenever the image data is replaced or altered, so an unchanged key
    // shows that each failed Load or LoadScaled left the picture untouched.
    const qint64 key = image.Picture().cacheKey();
    for (const auto& c : cases) {
        EXPECT_FALSE(image.Load(c.path, c.format)) << c.path << " " << c.format;
        EXPECT_FALSE(image.LoadScaled(c.path, c.format, 10, 10)) << c.path << " " << c.format;
        EXPECT_EQ(image.Picture().cacheKey(), key) << c.path;
    }
}

// Files cut inside their pixel data fail instead of showing whatever memory
// held; the lengths cut into the pixels, not only into trailing palettes.
TEST_F(CImageLoadTest, TruncatedFilesFail)
{
    const struct {
        const char* sample;
        int keep; // bytes kept; negative counts from the end
    } cases[] = {
        {"bmp", -1},           {"bmp-8bit", -1},     {"bmp-rle8", 1150},     {"pcx-1bit", -1},       {"pcx-4bit-planar", -1},
        {"pcx-24bit", 200},    {"pcx-8bit-plain", 600}, {"tga-24bit", 118},  {"tga-32bit-rle", 100},
        {"tga-mapped-rle", 60}, {"ras-8bit", -1},    {"ras-24bit-rle", 1000}, {"pgx", -1},
        {"ico", -1},           {"wbmp", -1},         {"ppm", -1},            {"pbm", -1},
    };
    CImage image;
    for (const auto& c : cases) {
        const ImageSample& s = Sample(c.sample);
        QByteArray bytes = ReadFileBytes(s.path);
        // A negative keep drops that many bytes from the end, so -1 removes only the last byte; a
        // positive keep is an absolute length.
        bytes.truncate(c.keep < 0 ? bytes.size() + c.keep : c.keep);
        const std::string path = folder_ + "/cut-" + c.sample;
        WriteFileBytes(path, bytes);
        EXPECT_FALSE(image.Load(path, s.format)) << c.sample;
        EXPECT_FALSE(image.Load(path, IMAGE_FORMAT_UNKNOWN)) << c.sample;
        // The image never loads successfully here, so it must still be empty; a decoder that kept
        // partial pixels on failure would leave it non-empty.
        EXPECT_TRUE(image.IsEmpty()) << c.sample;
    }
}

// A partial download shows grey where the data ran out, as viewers do.
TEST_F(CImageLoadTest, JpegCutShortStillLoads)
{
    QByteArray bytes = ReadFileBytes(Sample("jpeg").path);
    // The scan marker starts the compressed pixel data; keeping everything before it plus half of
    // the rest (a marker at 600 in 2000 bytes keeps 1300) leaves full headers but only half the
    // pixels.
    const qsizetype scan = bytes.indexOf("\xFF\xDA");
    ASSERT_GT(scan, 0);
    bytes.truncate(scan + (bytes.size() - scan) / 2);
    const std::string path = folder_ + "/cut.jpg";
    WriteFileBytes(path, bytes);
    CImage image;
    ASSERT_TRUE(image.Load(path, IMAGE_FORMAT_JPG));
    // The size comes from the intact frame header, so it must match the sample's full size even
    // though half the pixel data is missing.
    EXPECT_EQ(image.Picture().size(), QSize(32, 24));
}

// Builds one PNG chunk: a big-endian 4-byte data length, the type and data, then the big-endian
// CRC-32 of type plus data; a wrong CRC would let a decoder reject the bomb for the wrong reason.
QByteArray PngChunk(const char* type, const QByteArray& data)
{
    QByteArray chunk;
    const quint32 n = static_cast<quint32>(data.size());
    chunk.append(static_cast<char>(n >> 24)).append(static_cast<char>(n >> 16));
    chunk.append(static_cast<char>(n >> 8)).append(static_cast<char>(n));
    const QByteArray body = QByteArray(type) + data;
    chunk.append(body);
    const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(body.constData()), static_cast<uInt>(body.size()));
    chunk.append(static_cast<char>(crc >> 24)).append(static_cast<char>(crc >> 16));
    chunk.append(static_cast<char>(crc >> 8)).append(static_cast<char>(crc));
    return chunk;
}

// 50000x50000 RGBA would need 10 GB; its compressed data is a few kilobytes.
QByteArray PngBomb()
{
    QByteArray ihdr;
    for (quint32 v : {50000u, 50000u})
        for (int shift : {24, 16, 8, 0}) ihdr.append(static_cast<char>(v >> shift));
    // Bit depth 8, colour type 6 (RGBA), then default compression, filter and interlace.
    ihdr.append(char(8)).append(char(6)).append(char(0)).append(char(0)).append(char(0));
    const QByteArray zeros(4 * 1024 * 1024, '\0');
    // Stripping the 4-byte length leaves a plain zlib stream, which is what IDAT holds; 4 MB of
    // zeros inflate to far fewer rows than the header promises.
    const QByteArray idat = qCompress(zeros).mid(4); // qCompress prefixes the length
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr) + PngChunk("IDAT", idat) + PngChunk("IEND", {});
}

// ru_maxrss is a high-water mark in kilobytes on Linux, so a difference shows only growth above
// the process's earlier peak.
long PeakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST_F(CImageLoadTest, PngBombFailsWithoutAllocatingIt)
{
    const std::string path = folder_ + "/bomb.png";
    WriteFileBytes(path, PngBomb());
    CImage image;
    const long before = PeakRssKb();
    EXPECT_FALSE(image.Load(path, IMAGE_FORMAT_PNG));
    EXPECT_FALSE(image.Load(path, IMAGE_FORMAT_UNKNOWN));
    EXPECT_FALSE(image.LoadScaled(path, IMAGE_FORMAT_PNG, 100, 100));
    // 64 * 1024 KB allows 64 MB of new peak, far below the 10 GB the header asks for.
    EXPECT_LT(PeakRssKb() - before, 64 * 1024);
}

// A header patched to claim 65000x65000 over a small JPEG's data.
QByteArray HugeJpeg()
{
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(Qt::gray);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "jpeg").write(small);
    // In the SOF0 segment the marker is followed by a 2-byte length and a precision byte, so
    // offsets 5 and 7 are the big-endian height and width; the first FF C0 found is the one
    // patched.
    const int sof = static_cast<int>(bytes.indexOf("\xFF\xC0"));
    for (int o : {5, 7}) {
        bytes[sof + o] = static_cast<char>(0xFD);
        bytes[sof + o + 1] = static_cast<char>(0xE8);
    }
    return bytes;
}

TEST_F(CImageLoadTest, HeadersClaimingHugePicturesFail)
{
    QByteArray pcx(200, '\0');
    // Manufacturer 0x0A, version 5, RLE encoding, 8 bits a pixel, one plane.
    pcx[0] = 0x0A, pcx[1] = 5, pcx[2] = 1, pcx[3] = 8, pcx[65] = 1;
    // 8000x8000 is within the size bound; 72 bytes of RLE cannot fill it.
    pcx[8] = pcx[10] = pcx[66] = 0x40, pcx[9] = pcx[11] = pcx[67] = 0x1F;
    // PCX stores the last column and row index, so lowering the low byte by one makes the extent
    // 8000 while bytes per line stay 8000.
    pcx[8] = pcx[10] = 0x3F;
    QByteArray bmp(64, '\0');
    // BM signature, pixels at offset 54, 40-byte info header, one plane, 24 bits a pixel.
    bmp[0] = 'B', bmp[1] = 'M', bmp[10] = 54, bmp[14] = 40, bmp[26] = 1, bmp[28] = 24;
    bmp[19] = bmp[23] = 0x7F; // 2 billion pixels square
    // Pixels said to start inside the headers: Qt reads them after the
    // headers, so one byte short of that is truncated.
    QByteArray lowOffset = ReadFileBytes(Sample("bmp").path);
    lowOffset[10] = 14;
    lowOffset.chop(1);
    QByteArray ras = QByteArray::fromHex("59a66a95" "00002000" "00002000" "00000018" "00000000" "00000002" "00000000" "00000000");
    ras.append(QByteArray(300, '\x80'));
    const struct {
        const char* name;
        QByteArray bytes;
        int format;
    } cases[] = {
        {"pcx", pcx, IMAGE_FORMAT_PCX},
        {"bmp", bmp, IMAGE_FORMAT_BMP},
        {"bmp-low-offset", lowOffset, IMAGE_FORMAT_BMP},
        {"ras", ras, IMAGE_FORMAT_RAS},
        {"pgx", "PG ML + 8 60000 60000\n" + QByteArray(100, 'x'), IMAGE_FORMAT_PGX},
        {"tga", QByteArray::fromHex("00000a00000000000000000010271027" "1800") + QByteArray(300, '\xFF'), IMAGE_FORMAT_TGA},
        {"jpeg", HugeJpeg(), IMAGE_FORMAT_JPG},
    };
    // Each case must fail both under its own code and through detection, so neither path allocates
    // for the claimed size.
    for (const auto& c : cases) {
        const std::string path = folder_ + "/huge-" + c.name;
        WriteFileBytes(path, c.bytes);
        CImage image;
        EXPECT_FALSE(image.Load(path, c.format)) << c.name;
        EXPECT_FALSE(image.Load(path, IMAGE_FORMAT_UNKNOWN)) << c.name;
    }
}

} // namespace
