// SPDX-License-Identifier: GPL-3.0-or-later
#include "ImageSamples.h"

#include "CImage.h"

#include <QFile>
#include <QImageWriter>
#include <cstdlib>
#include <gtest/gtest.h>

namespace lumora::test {
namespace {

constexpr int kWidth = 32, kHeight = 24;

// Quadrants are numbered row by row: 0 top left, 1 top right, 2 bottom left, 3 bottom right. Steps
// gives 85 * q, so 0, 85, 170, 255. Any pattern other than the first three falls through to the
// grey table.
QRgb Expected(Pattern pattern, int quadrant)
{
    static const QRgb colour[4] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255)};
    static const QRgb mono[4] = {qRgb(0, 0, 0), qRgb(255, 255, 255), qRgb(255, 255, 255), qRgb(0, 0, 0)};
    if (pattern == Pattern::Mono) return mono[quadrant];
    if (pattern == Pattern::Colour) return colour[quadrant];
    if (pattern == Pattern::Steps) return qRgb(85 * quadrant, 85 * quadrant, 85 * quadrant);
    // Rec. 709 luma, as the fixture writer computes grey.
    static const int grey[4] = {54, 182, 18, 255};
    return qRgb(grey[quadrant], grey[quadrant], grey[quadrant]);
}

std::string Fixture(const char* name)
{
    // Joins the folder named by LUMORA_IMAGE_FIXTURES with a file name.
    return std::string(LUMORA_IMAGE_FIXTURES) + "/" + name;
}

void WriteWithQt(const QImage& image, const std::string& path, const char* format)
{
    QImageWriter writer(QString::fromStdString(path), format);
    // Only JPEG gets a quality setting; the other formats use the writer's default.
    if (std::string(format) == "jpeg") writer.setQuality(95);
    // The fatal assertion ends only this helper, so a failed write is reported but
    // MakeImageSamples still returns its list.
    ASSERT_TRUE(writer.write(image)) << path << ": " << writer.errorString().toStdString();
}

void AppendRle(QByteArray& out, const std::vector<std::uint8_t>& bytes)
{
    // Runs of one keep the encoder trivial and are valid PCX.
    for (std::uint8_t b : bytes) {
        // In PCX RLE a byte whose top two bits are both set is read as a run count, so such a
        // value must be preceded by a run of one: 0xFF is written as 0xC1 0xFF, while 0x3F is
        // written as itself.
        if ((b & 0xC0) == 0xC0) out.append(static_cast<char>(0xC1));
        out.append(static_cast<char>(b));
    }
}

} // namespace

QImage QuadrantPicture(Pattern pattern)
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) image.setPixel(x, y, Expected(pattern, (y >= kHeight / 2) * 2 + (x >= kWidth / 2)));
    return image;
}

std::string CheckQuadrants(const QImage& image, Pattern pattern, int tolerance)
{
    if (image.size() != QSize(kWidth, kHeight))
        return "size " + std::to_string(image.width()) + "x" + std::to_string(image.height());
    // Samples one pixel at the centre of each quadrant, x 8 or 24 and y 6 or 18, far from the
    // edges where lossy formats blur; q % 2 picks the column and q / 2 the row.
    const int xs[2] = {kWidth / 4, 3 * kWidth / 4}, ys[2] = {kHeight / 4, 3 * kHeight / 4};
    for (int q = 0; q < 4; ++q) {
        const QRgb got = image.pixel(xs[q % 2], ys[q / 2]);
        const QRgb want = Expected(pattern, q);
        // Any channel off by more than the tolerance fails, and the message shows the pixel in hex
        // ARGB.
        if (std::abs(qRed(got) - qRed(want)) > tolerance || std::abs(qGreen(got) - qGreen(want)) > tolerance ||
            std::abs(qBlue(got) - qBlue(want)) > tolerance)
            return "quadrant " + std::to_string(q) + " is " + QString::number(got, 16).toStdString();
    }
    return {};
}

QByteArray ReadFileBytes(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    // A file that cannot be opened reads as an empty array, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteFileBytes(const std::string& path, const QByteArray& bytes)
{
    QFile file(QString::fromStdString(path));
    // Truncate makes shorter content fully replace a longer file that is already there.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray MakePcx(int bitsPerPixel, int planes)
{
    // Bytes per plane per scan line, rounded up: 1 bit gives (32 + 7) / 8 = 4, and 4 bits give
    // (128 + 7) / 8 = 16.
    const int bytesPerLine = (kWidth * bitsPerPixel + 7) / 8;
    QByteArray out(128, '\0');
    out[0] = 0x0A;
    out[1] = 5;
    out[2] = 1;
    out[3] = static_cast<char>(bitsPerPixel);
    // Bytes 8 and 10 take the low bytes of the inclusive maximum x and y; with the minima left at
    // zero the picture is 31 + 1 by 23 + 1.
    out[8] = static_cast<char>(kWidth - 1);
    out[10] = static_cast<char>(kHeight - 1);
    for (int i = 0; i < 16; ++i) { // a palette of 16 greys, 17 apart
        // Index i maps to grey 17 * i, so the 4-bit indices 0, 5, 10, 15 become 0, 85, 170, 255,
        // the Steps pattern.
        out[16 + 3 * i] = out[17 + 3 * i] = out[18 + 3 * i] = static_cast<char>(i * 17);
    }
    out[65] = static_cast<char>(planes);
    out[66] = static_cast<char>(bytesPerLine);
    const int indexBits = bitsPerPixel * planes;
    for (int y = 0; y < kHeight; ++y) {
        // Within each scan line the planes follow one another, each bytesPerLine long.
        std::vector<std::uint8_t> line(static_cast<std::size_t>(bytesPerLine * planes), 0);
        for (int x = 0; x < kWidth; ++x) {
            const int q = (y >= kHeight / 2) * 2 + (x >= kWidth / 2);
            // 1-bit: the Mono pattern; 4-bit: indices 0, 5, 10, 15.
            const int index = indexBits == 1 ? (q == 1 || q == 2) : q * 5;
            if (planes == 1) {
                const int bit = x * bitsPerPixel;
                // Packed pixels fill a byte from its most significant bits: with 4 bits, x = 3
                // starts at bit 12, byte 1, shift 8 - 4 - 4 = 0, the low nibble; with 1 bit, x = 9
                // goes to byte 1, shift 6.
                line[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(index << (8 - bitsPerPixel - bit % 8));
            } else {
                // Planar layout puts bit p of the index in plane p, one bit per pixel: x = 10 sets
                // mask 0x20 in byte p * bytesPerLine + 1.
                for (int p = 0; p < planes; ++p)
                    if ((index >> p) & 1)
                        line[static_cast<std::size_t>(p * bytesPerLine + x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
        // Each scan line is encoded on its own, so no run crosses a line.
        AppendRle(out, line);
    }
    return out;
}

std::vector<ImageSample> MakeImageSamples(const std::string& folder)
{
    const QImage colour = QuadrantPicture(Pattern::Colour);
    // The mono picture is converted to 1-bit so that the PBM and WBMP writers get a bilevel image.
    const QImage mono = QuadrantPicture(Pattern::Mono).convertToFormat(QImage::Format_Mono);
    // Entries 0 to 10 are written below by their position in this list; the rest name committed
    // fixtures, so reordering the first eleven would write files to the wrong names.
    std::vector<ImageSample> samples = {
        {"bmp", folder + "/quad.bmp", IMAGE_FORMAT_BMP, Pattern::Colour, 0},
        {"bmp-8bit", folder + "/quad8.bmp", IMAGE_FORMAT_BMP, Pattern::Colour, 0},
        {"jpeg", folder + "/quad.jpg", IMAGE_FORMAT_JPG, Pattern::Colour, 40},
        {"png", folder + "/quad.png", IMAGE_FORMAT_PNG, Pattern::Colour, 0},
        {"ico", folder + "/quad.ico", IMAGE_FORMAT_ICO, Pattern::Colour, 0},
        {"ppm", folder + "/quad.ppm", IMAGE_FORMAT_PNM, Pattern::Colour, 0},
        {"pbm", folder + "/mono.pbm", IMAGE_FORMAT_PNM, Pattern::Mono, 0},
        {"wbmp", folder + "/mono.wbmp", IMAGE_FORMAT_WBMP, Pattern::Mono, 0},
        {"pcx-1bit", folder + "/mono1.pcx", IMAGE_FORMAT_PCX, Pattern::Mono, 0},
        {"pcx-4bit-planar", folder + "/grey4p.pcx", IMAGE_FORMAT_PCX, Pattern::Steps, 0},
        {"pcx-4bit-packed", folder + "/grey4.pcx", IMAGE_FORMAT_PCX, Pattern::Steps, 0},
        {"bmp-rle8", Fixture("quad-rle8.bmp"), IMAGE_FORMAT_BMP, Pattern::Colour, 0},
        {"jpeg-cmyk", Fixture("quad-cmyk.jpg"), IMAGE_FORMAT_JPG, Pattern::Colour, 40},
        {"gif", Fixture("quad.gif"), IMAGE_FORMAT_GIF, Pattern::Colour, 0},
        {"tga-mapped", Fixture("quad-plain.tga"), IMAGE_FORMAT_TGA, Pattern::Colour, 0},
        {"tga-mapped-rle", Fixture("quad-rle.tga"), IMAGE_FORMAT_TGA, Pattern::Colour, 0},
        {"tga-24bit", Fixture("quad-24.tga"), IMAGE_FORMAT_TGA, Pattern::Colour, 0},
        {"tga-32bit-rle", Fixture("quad-32rle.tga"), IMAGE_FORMAT_TGA, Pattern::Colour, 0},
        {"pcx-8bit", Fixture("quad-8.pcx"), IMAGE_FORMAT_PCX, Pattern::Colour, 0},
        {"pcx-8bit-plain", Fixture("quad-8u.pcx"), IMAGE_FORMAT_PCX, Pattern::Colour, 0},
        {"pcx-24bit", Fixture("quad-24.pcx"), IMAGE_FORMAT_PCX, Pattern::Colour, 0},
        {"pcx-mono-24bit", Fixture("mono-1.pcx"), IMAGE_FORMAT_PCX, Pattern::Mono, 0},
        {"ras-8bit", Fixture("quad-8.ras"), IMAGE_FORMAT_RAS, Pattern::Colour, 0},
        {"ras-24bit-rle", Fixture("quad-rle.ras"), IMAGE_FORMAT_RAS, Pattern::Colour, 0},
        {"pgx", Fixture("quad.pgx"), IMAGE_FORMAT_PGX, Pattern::Grey, 2},
        {"jp2", Fixture("quad.jp2"), IMAGE_FORMAT_UNKNOWN, Pattern::Colour, 8},
        {"j2k", Fixture("quad.j2k"), IMAGE_FORMAT_UNKNOWN, Pattern::Colour, 8},
    };
    WriteWithQt(colour, samples[0].path, "bmp");
    // The 8-bit BMP comes from converting to an indexed picture before writing.
    WriteWithQt(colour.convertToFormat(QImage::Format_Indexed8), samples[1].path, "bmp");
    WriteWithQt(colour, samples[2].path, "jpeg");
    WriteWithQt(colour, samples[3].path, "png");
    WriteWithQt(colour, samples[4].path, "ico");
    WriteWithQt(colour, samples[5].path, "ppm");
    WriteWithQt(mono, samples[6].path, "pbm");
    WriteWithQt(mono, samples[7].path, "wbmp");
    // The three PCX variants: 1-bit single plane, four 1-bit planes, and packed 4-bit.
    WriteFileBytes(samples[8].path, MakePcx(1, 1));
    WriteFileBytes(samples[9].path, MakePcx(1, 4));
    WriteFileBytes(samples[10].path, MakePcx(4, 1));
    return samples;
}

} // namespace lumora::test
