// SPDX-License-Identifier: GPL-3.0-or-later
#include "PngCodec.h"

#include "CImage.h"
#include "ImageDetection.h"

#include <QBuffer>
#include <QImage>

#include <png.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace lumora {
namespace {

// A PNG written by libpng with exactly the layout asked for, so that every
// colour type and depth Qt reads is covered, not only those QImage writes.
struct PngLayout {
    // The label printed with each failed expectation.
    const char* what;
    int colourType;
    int depth;
    bool interlaced = false;
    bool transparency = false; // a tRNS chunk: palette alphas or one colour key
    double gamma = 0;          // a gAMA chunk when not 0
    int width = 13;            // odd, so that packed rows end inside a byte
    int height = 7;
};

// Samples per pixel; the default branch covers RGB with alpha and any other value.
int Channels(int colourType)
{
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
        return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    default:
        return 4;
    }
}

void Append(png_structp png, png_bytep data, png_size_t n)
{
    // The io pointer is the string handed to png_set_write_fn, so the whole file collects in
    // memory.
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), n);
}

// There is nothing to flush when writing into a string.
void NoFlush(png_structp) {}

std::string WriteLayout(const PngLayout& s)
{
    std::string out;
    // No error handler is given, so a libpng error jumps back to the setjmp below.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Any libpng error during writing ends here with an empty string, which the tests assert
    // against.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return std::string();
    }
    png_set_write_fn(png, &out, Append, NoFlush);
    png_set_IHDR(png, info, s.width, s.height, s.depth, s.colourType,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Values per sample capped at 8 bits: depth 1 gives 2, depth 2 gives 4, depth 4 gives 16,
    // depths 8 and 16 give 256.
    const int levels = 1 << std::min(s.depth, 8);
    std::vector<png_color> palette;
    std::vector<png_byte> alphas;
    if (s.colourType == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < levels; ++i)
            palette.push_back({png_byte(i * 37), png_byte(255 - i * 11), png_byte(i * 101)});
        png_set_PLTE(png, info, palette.data(), int(palette.size()));
        if (s.transparency) {
            // At most five palette alphas, 0, 60, 120, 180, 240; a 1-bit palette gets only two,
            // and entries past the list count as opaque.
            for (int i = 0; i < levels && i < 5; ++i)
                alphas.push_back(png_byte(i * 60));
            png_set_tRNS(png, info, alphas.data(), int(alphas.size()), nullptr);
        }
    } else if (s.transparency) {
        png_color_16 key{};
        // A 1-bit grey key is 1 because levels - 1 is then 1; deeper greys use 2; the RGB key is
        // 3, 5, 7.
        key.gray = png_uint_16(levels - 1 > 2 ? 2 : 1);
        key.red = 3, key.green = 5, key.blue = 7;
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    if (s.gamma != 0)
        png_set_gAMA(png, info, s.gamma);
    // The header chunks are written before the row transforms are set, so those transforms apply
    // only to the pixel rows.
    png_write_info(png, info);
    // With packing each sample below 8 bits takes a whole byte in the rows, and libpng packs them
    // on write.
    png_set_packing(png);
    if (s.depth == 16)
        png_set_swap(png); // the rows below hold native 16-bit words
    const int channels = Channels(s.colourType);
    const int bytesPerSample = s.depth == 16 ? 2 : 1;
    std::vector<std::vector<png_byte>> rows(size_t(s.height),
                                            std::vector<png_byte>(size_t(s.width * channels * bytesPerSample)));
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            for (int c = 0; c < channels; ++c) {
                // Every level of small depths, and for 16 bits values whose
                // low byte matters when rounding.
                const unsigned v = unsigned(x * 7 + y * 13 + c * 29) * 2731u;
                const size_t at = size_t((x * channels + c) * bytesPerSample);
                if (s.depth == 16) {
                    // Folding v with its own shift spreads values over the low byte, so rounding
                    // 16 bits to 8 is exercised.
                    const uint16_t word = uint16_t(v ^ (v >> 5));
                    std::memcpy(&rows[size_t(y)][at], &word, 2);
                } else {
                    // Pixels equal to the colour key, to see it turn clear.
                    const bool keyed = s.transparency && s.colourType != PNG_COLOR_TYPE_PALETTE && x == 3;
                    // The modulo keeps each sample inside its depth: at depth 2, x = 1, y = 1, c =
                    // 0 gives 8 % 4 = 0.
                    unsigned level = unsigned(x * 3 + y * 5 + c) % unsigned(levels);
                    // Column 3 of keyed non-palette layouts carries exactly the tRNS key, so those
                    // pixels must decode as transparent.
                    if (keyed)
                        level = s.colourType == PNG_COLOR_TYPE_GRAY ? (levels - 1 > 2 ? 2u : 1u)
                                                                   : (c == 0 ? 3u : c == 1 ? 5u : 7u);
                    rows[size_t(y)][at] = png_byte(level);
                }
            }
        }
    }
    // png_write_image takes an array of row pointers; the rows stay alive until the write ends.
    std::vector<png_bytep> pointers;
    for (auto& row : rows)
        pointers.push_back(row.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

QImage Decode(const std::string& bytes)
{
    // The decoder under test, fed the in-memory file.
    return DecodePng(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

QImage DecodeWithQt(const std::string& bytes)
{
    // Qt's PNG reader serves as the reference.
    return QImage::fromData(QByteArray::fromStdString(bytes), "PNG");
}

// The largest difference of any channel of any pixel, both seen as ARGB32.
int LargestDifference(const QImage& a, const QImage& b)
{
    // Both pictures are compared as ARGB32 over the first one's size, so callers make sure the
    // sizes match before calling.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    int largest = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return largest;
}

TEST(PngCodec, EveryLayoutDecodesToQtsPixels)
{
    const PngLayout layouts[] = {
        {"palette, 1 bit", PNG_COLOR_TYPE_PALETTE, 1},
        {"palette, 2 bits, transparency", PNG_COLOR_TYPE_PALETTE, 2, false, true},
        {"palette, 4 bits, interlaced", PNG_COLOR_TYPE_PALETTE, 4, true},
        {"palette, 8 bits, transparency", PNG_COLOR_TYPE_PALETTE, 8, false, true},
        {"grey, 1 bit", PNG_COLOR_TYPE_GRAY, 1},
        {"grey, 1 bit, interlaced", PNG_COLOR_TYPE_GRAY, 1, true},
        {"grey, 1 bit, white keyed", PNG_COLOR_TYPE_GRAY, 1, false, true},
        {"grey, 2 bits, colour key", PNG_COLOR_TYPE_GRAY, 2, false, true},
        {"grey, 4 bits", PNG_COLOR_TYPE_GRAY, 4},
        {"grey, 8 bits", PNG_COLOR_TYPE_GRAY, 8},
        {"grey, 8 bits, colour key", PNG_COLOR_TYPE_GRAY, 8, false, true},
        {"grey, 16 bits", PNG_COLOR_TYPE_GRAY, 16},
        {"grey, 16 bits, colour key", PNG_COLOR_TYPE_GRAY, 16, false, true},
        {"grey and alpha, 8 bits", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
        {"grey and alpha, 16 bits", PNG_COLOR_TYPE_GRAY_ALPHA, 16},
        {"RGB, 8 bits", PNG_COLOR_TYPE_RGB, 8},
        {"RGB, 8 bits, interlaced", PNG_COLOR_TYPE_RGB, 8, true},
        {"RGB, 8 bits, colour key", PNG_COLOR_TYPE_RGB, 8, false, true},
        {"RGB, 8 bits, file gamma 0.7: no correction", PNG_COLOR_TYPE_RGB, 8, false, false, 0.7},
        {"RGB, 16 bits", PNG_COLOR_TYPE_RGB, 16},
        {"RGBA, 8 bits", PNG_COLOR_TYPE_RGB_ALPHA, 8},
        {"RGBA, 16 bits, interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 16, true},
        {"one pixel", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, 0, 1, 1},
    };
    for (const PngLayout& layout : layouts) {
        const std::string bytes = WriteLayout(layout);
        ASSERT_FALSE(bytes.empty()) << layout.what;
        const QImage ours = Decode(bytes), qts = DecodeWithQt(bytes);
        // ASSERT stops the test when Qt cannot read the file or the sizes differ, before any pixel
        // comparison.
        ASSERT_FALSE(qts.isNull()) << layout.what;
        ASSERT_EQ(ours.size(), qts.size()) << layout.what;
        EXPECT_EQ(ours.hasAlphaChannel(), qts.hasAlphaChannel()) << layout.what;
        // Qt keeps 16 bits and rounds when it draws; ours rounds at once.
        EXPECT_LE(LargestDifference(ours, qts), layout.depth == 16 ? 1 : 0) << layout.what;
        int width = 0, height = 0;
        // The size read from the header alone must agree with Qt's full decode.
        EXPECT_TRUE(ReadPngSize(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), width, height));
        EXPECT_EQ(QSize(width, height), qts.size()) << layout.what;
    }
    // One bit stays one bit: the skin buttons' masks are bitmaps.
    EXPECT_EQ(Decode(WriteLayout({"mask", PNG_COLOR_TYPE_PALETTE, 1})).depth(), 1);
}

// Chunk helpers for files libpng itself would not write.
std::string Chunk(const char* type, const std::string& data)
{
    std::string out(4, '\0');
    const uint32_t n = uint32_t(data.size());
    // The chunk length is stored big-endian, as PNG requires.
    out[0] = char(n >> 24), out[1] = char(n >> 16), out[2] = char(n >> 8), out[3] = char(n);
    const std::string body = std::string(type, 4) + data;
    // The CRC covers the chunk type and data but not the length, and is stored big-endian as well.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
    std::string tail(4, '\0');
    tail[0] = char(crc >> 24), tail[1] = char(crc >> 16), tail[2] = char(crc >> 8), tail[3] = char(crc);
    return out + body + tail;
}

long PeakResidentKiB()
{
    // VmHWM is the peak resident size in kB on Linux; without the file or line the function
    // returns 0, so the later memory check compares 0 with 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

TEST(PngCodec, BrokenFilesAreRefusedWhole)
{
    const std::string good = WriteLayout({"RGB", PNG_COLOR_TYPE_RGB, 8, false, false, 0, 300, 200});
    // The offset is of the chunk type; its 4-byte length comes just before it.
    const size_t idat = good.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    std::string badCrc = good;
    // Flipping a byte inside the IDAT data leaves the chunk's CRC wrong.
    badCrc[idat + 10] = char(badCrc[idat + 10] ^ 0x55);
    // 70000 x 70000, far beyond what the kit decodes, with a little data.
    std::string ihdr("\0\1\x11\x70\0\1\x11\x70\x08\x02\0\0\0", 13);
    const std::string huge = std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) + Chunk("IDAT", "x") +
                             Chunk("IEND", "");
    // A text chunk that claims 1.5 GB in a file of a few hundred bytes.
    const size_t afterHeader = 8 + 25;
    std::string claim("\x5f\x30\x00\x07tEXt", 8);
    // Placed straight after IHDR, the lying chunk comes before any pixel data.
    const std::string liar = good.substr(0, afterHeader) + claim + "a\0b" + good.substr(afterHeader);
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"a text chunk longer than the file", liar},
        {"cut in the pixels", good.substr(0, idat + 60)},
        {"cut before the pixels", good.substr(0, idat - 4)},
        {"a damaged pixel chunk", badCrc},
        {"the signature only", good.substr(0, 8)},
        {"not a PNG", "GIF89a" + good.substr(6)},
        {"empty", ""},
        {"larger than the kit admits", huge},
    };
    // The same lie after the pixels, where only the end of the read meets
    // it: what a preview that shrinks the picture reads through Qt.
    const size_t iend = good.size() - 12;
    // IEND is the last 12 bytes: a zero length, the type and a CRC.
    const std::string lateLiar = good.substr(0, iend) + claim + "a\0b" + good.substr(iend);
    // PngChunksFit checks the chunk lengths against the bytes actually present.
    const auto fits = [](const std::string& bytes) {
        return PngChunksFit(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    };
    EXPECT_TRUE(fits(good));
    EXPECT_FALSE(fits(liar));
    EXPECT_FALSE(fits(lateLiar));
    // A file cut inside its pixel data also fails, since the IDAT length runs past the end.
    EXPECT_FALSE(fits(good.substr(0, idat + 60)));
    const QByteArray late = QByteArray::fromStdString(lateLiar);
    // The peak is measured before any lying file is decoded, so the growth below counts only these
    // decodes.
    const long peakBefore = PeakResidentKiB();
    for (const Case& c : cases)
        EXPECT_TRUE(Decode(c.bytes).isNull()) << c.what;
    // A decode to a 30x20 box must refuse the file even though the lie sits after all the pixels.
    EXPECT_TRUE(DecodeImage(late, IMAGE_FORMAT_PNG, QSize(30, 20)).isNull());
    // The good 300x200 file has the box's 3:2 shape, so it fills 30x20 exactly.
    EXPECT_EQ(DecodeImage(QByteArray::fromStdString(good), IMAGE_FORMAT_PNG, QSize(30, 20)).size(), QSize(30, 20));
    int w = 0, h = 0;
    EXPECT_FALSE(ReadPngSize(reinterpret_cast<const std::uint8_t*>(liar.data()), liar.size(), w, h));
    // What the lying chunk claimed was never allocated and cleared.
    EXPECT_LT(PeakResidentKiB() - peakBefore, 256 * 1024);
    int width = 0, height = 0;
    EXPECT_FALSE(ReadPngSize(reinterpret_cast<const std::uint8_t*>("GIF89a"), 6, width, height));
    // The 70000x70000 file still reports its size, since ReadPngSize reads only the header.
    EXPECT_TRUE(ReadPngSize(reinterpret_cast<const std::uint8_t*>(huge.data()), huge.size(), width, height))
        << "the header alone says the size; the caller judges it";
    EXPECT_EQ(QSize(width, height), QSize(70000, 70000));
}

TEST(PngCodec, WrittenPicturesReadBackTheSame)
{
    // Odd sizes, so no row lines up with a power of two.
    QImage opaque(37, 21, QImage::Format_RGB32), translucent(37, 21, QImage::Format_ARGB32);
    for (int y = 0; y < 21; ++y) {
        for (int x = 0; x < 37; ++x) {
            // Every channel stays within 0 to 255: x * 7 reaches 252 and y * 12 reaches 240.
            opaque.setPixel(x, y, qRgb(x * 7, y * 12, (x * y) % 256));
            translucent.setPixel(x, y, qRgba(x * 7, y * 12, (x * y) % 256, (x * 11 + y) % 256));
        }
    }
    for (const QImage& picture : {opaque, translucent}) {
        // Each picture is written with the second argument set to 1 and to 9, and both must read
        // back exactly.
        for (int level : {1, 9}) {
            QBuffer buffer;
            buffer.open(QIODevice::WriteOnly);
            ASSERT_TRUE(WritePng(picture, level, buffer));
            // Qt reads the result back, independently of the code under test.
            const QImage back = QImage::fromData(buffer.data(), "PNG");
            ASSERT_EQ(back.size(), picture.size());
            EXPECT_EQ(back.hasAlphaChannel(), picture.hasAlphaChannel());
            EXPECT_EQ(LargestDifference(back, picture), 0) << "level " << level;
        }
    }
    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    // A buffer open only for reading accepts no bytes, and WritePng must report that as false.
    EXPECT_FALSE(WritePng(opaque, 1, readOnly)) << "a device that takes nothing";
    QBuffer any;
    any.open(QIODevice::WriteOnly);
    // A null picture must be refused even on a writable device.
    EXPECT_FALSE(WritePng(QImage(), 1, any));
}

} // namespace
} // namespace lumora
