// SPDX-License-Identifier: GPL-3.0-or-later
#include "CImage.h"
#include "ImageSamples.h"
#include "TempXdg.h"

#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

using lumora::test::CheckQuadrants;
using lumora::test::Pattern;
using lumora::test::QuadrantPicture;
using lumora::test::ReadFileBytes;

namespace {

// Reads a little-endian 16-bit value; casting each byte to unsigned char keeps bytes of 0x80 and
// above from sign-extending. There is no bounds check, so callers check the length first.
int Le16(const QByteArray& b, int o)
{
    return static_cast<unsigned char>(b[o]) | (static_cast<unsigned char>(b[o + 1]) << 8);
}

int Le32(const QByteArray& b, int o)
{
    return Le16(b, o) | (Le16(b, o + 2) << 16);
}

// One format of each kind of storage: 32-bit with and without alpha, 24-bit in both byte orders,
// 8-bit indexed and grey, 16-bit and 1-bit.
const QImage::Format kFormats[] = {
    QImage::Format_RGB32,     QImage::Format_ARGB32,     QImage::Format_ARGB32_Premultiplied,
    QImage::Format_BGR888,    QImage::Format_RGB888,     QImage::Format_Indexed8,
    QImage::Format_Grayscale8, QImage::Format_RGB16,     QImage::Format_Mono,
};

TEST(CImageSaveTest, BmpIsWrittenAs24BitAndReloadsExactly)
{
    const std::string folder = lumora::test::MakeTempFolder("save");
    for (QImage::Format format : kFormats) {
        // A 1-bit picture can hold only the two-colour pattern; the colour quadrants would be
        // dithered.
        const Pattern pattern = format == QImage::Format_Mono ? Pattern::Mono : Pattern::Colour;
        CImage image;
        image.SetPicture(QuadrantPicture(pattern).convertToFormat(format));
        const std::string path = folder + "/out" + std::to_string(format) + ".bmp";
        ASSERT_TRUE(image.Save(path, IMAGE_FORMAT_BMP)) << format;
        const QByteArray bytes = ReadFileBytes(path);
        ASSERT_GE(bytes.size(), 54) << format;
        // Offset 28 of the BMP info header holds bits per pixel and offset 30 the compression, 0
        // meaning none.
        EXPECT_EQ(Le16(bytes, 28), 24) << format;
        EXPECT_EQ(Le32(bytes, 30), 0) << format; // uncompressed
        // 54 header bytes plus 24 rows of 96 bytes, 2358 in all, whatever the source format was.
        EXPECT_EQ(bytes.size(), 54 + 96 * 24) << format; // 32 pixels * 3 bytes, already 4-aligned
        CImage reloaded;
        ASSERT_TRUE(reloaded.Load(path, IMAGE_FORMAT_BMP)) << format;
        const QImage& back = reloaded.Picture();
        ASSERT_EQ(back.size(), image.Picture().size()) << format;
        for (int y = 0; y < back.height(); ++y)
            for (int x = 0; x < back.width(); ++x)
                ASSERT_EQ(back.pixel(x, y), image.Picture().pixel(x, y) | 0xFF000000u) << format << " " << x << "," << y;
    }
}

TEST(CImageSaveTest, JpegIsWrittenAtQuality90)
{
    const std::string path = lumora::test::MakeTempFolder("save") + "/out.jpg";
    CImage image;
    image.SetPicture(QuadrantPicture(Pattern::Colour));
    ASSERT_TRUE(image.Save(path, IMAGE_FORMAT_JPG));
    CImage reloaded;
    ASSERT_TRUE(reloaded.Load(path, IMAGE_FORMAT_JPG));
    EXPECT_EQ(CheckQuadrants(reloaded.Picture(), Pattern::Colour, 40), "");
    // libjpeg scales the standard luminance table (DC entry 16) by 200 - 2q
    // percent: quality 90 gives 3, 85 would give 5 and 95 gives 2.
    const QByteArray bytes = ReadFileBytes(path);
    const int dqt = static_cast<int>(bytes.indexOf("\xFF\xDB"));
    ASSERT_GT(dqt, 0);
    // After the marker come a 2-byte length and one precision/table byte, so dqt + 5 is the first
    // (DC) table entry; 16 at 20 percent is 3.2, stored as 3.
    EXPECT_EQ(static_cast<int>(bytes[dqt + 5]), 3);
}

TEST(CImageSaveTest, FailuresReportFalseAndLeaveNoFile)
{
    const std::string folder = lumora::test::MakeTempFolder("save");
    CImage empty;
    EXPECT_FALSE(empty.Save(folder + "/empty.bmp", IMAGE_FORMAT_BMP));
    CImage image;
    image.SetPicture(QuadrantPicture(Pattern::Colour));
    EXPECT_FALSE(image.Save(folder + "/no.gif", IMAGE_FORMAT_GIF));
    EXPECT_FALSE(image.Save(folder + "/no.pcx", IMAGE_FORMAT_PCX));
    EXPECT_FALSE(image.Save(folder + "/missing/dir.bmp", IMAGE_FORMAT_BMP));
    // Each failing save must also leave no partial file behind; the missing directory needs no
    // check since nothing could be created in it.
    for (const char* name : {"/empty.bmp", "/no.gif", "/no.pcx"})
        EXPECT_FALSE(QFile::exists(QString::fromStdString(folder + name))) << name;
}

// The wallpaper bitmap is rewritten on every change without a sync; it must
// still replace the old file whole, write what the synced path writes, and
// leave no temporary behind, also when it fails.
TEST(CImageSaveTest, CacheDurabilityReplacesTheFileWholeAndLeavesNoTemporary)
{
    const std::string folder = lumora::test::MakeTempFolder("cache");
    CImage image;
    image.SetPicture(QuadrantPicture(Pattern::Colour));
    // The synced save is the reference that the cache-mode output must match byte for byte.
    ASSERT_TRUE(image.Save(folder + "/synced.bmp", IMAGE_FORMAT_BMP));
    const std::string target = folder + "/wallpaper.bmp";
    {
        QFile old(QString::fromStdString(target));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old contents that are longer than nothing");
    }
    ASSERT_TRUE(image.Save(target, IMAGE_FORMAT_BMP, CImage::Durability::Cache));
    EXPECT_EQ(ReadFileBytes(target), ReadFileBytes(folder + "/synced.bmp"));
    EXPECT_TRUE(QFileInfo(QString::fromStdString(target)).isReadable());

    CImage empty;
    EXPECT_FALSE(empty.Save(target, IMAGE_FORMAT_BMP, CImage::Durability::Cache));
    EXPECT_FALSE(image.Save(target, IMAGE_FORMAT_GIF, CImage::Durability::Cache));
    EXPECT_FALSE(image.Save(folder + "/missing/x.bmp", IMAGE_FORMAT_BMP, CImage::Durability::Cache));
    EXPECT_EQ(ReadFileBytes(target), ReadFileBytes(folder + "/synced.bmp")); // failures keep the file
    // Only synced.bmp and wallpaper.bmp may remain, so no temporary from the success or from any
    // of the three failures is left in the folder.
    EXPECT_EQ(QDir(QString::fromStdString(folder)).entryList(QDir::Files).size(), 2);
}

// Every pixel lands where a quarter turn counter-clockwise puts it: the
// source's top-right corner becomes the top-left.
TEST(CImageRotateTest, TurnsAQuarterCounterClockwiseInEveryFormat)
{
    QImage source(5, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) source.setPixel(x, y, qRgb(x * 60, y * 120, (x + y) % 2 ? 255 : 0));
    for (QImage::Format format : kFormats) {
        // Threshold dithering maps each pixel to black or white on its own, so the expected pixels
        // don't depend on their neighbours.
        const QImage before = format == QImage::Format_Mono
                                  ? source.convertToFormat(format, Qt::ThresholdDither)
                                  : source.convertToFormat(format);
        CImage image;
        image.SetPicture(before);
        ASSERT_TRUE(image.RotateLeft()) << format;
        const QImage& after = image.Picture();
        ASSERT_EQ(after.size(), QSize(3, 5)) << format;
        EXPECT_EQ(after.format(), before.format()) << format;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) ASSERT_EQ(after.pixel(y, 4 - x), before.pixel(x, y)) << format << " " << x << "," << y;
    }
}

TEST(CImageRotateTest, LargePictureCrossesTiles)
{
    // Putting x, y and the low byte of x*y in the three channels gives nearly every pixel of the
    // 130x70 source a distinct value.
    QImage source(130, 70, QImage::Format_BGR888);
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 130; ++x) source.setPixel(x, y, qRgb(x, y, (x * y) & 0xFF));
    CImage image;
    image.SetPicture(source);
    ASSERT_TRUE(image.RotateLeft());
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 130; ++x) ASSERT_EQ(image.Picture().pixel(y, 129 - x), source.pixel(x, y));
    // Four quarter turns in all must return exactly the original, format included.
    ASSERT_TRUE(image.RotateLeft() && image.RotateLeft() && image.RotateLeft());
    EXPECT_EQ(image.Picture(), source);
}

TEST(CImageRotateTest, EmptyPictureIsNotRotated)
{
    CImage image;
    EXPECT_FALSE(image.RotateLeft());
    EXPECT_TRUE(image.IsEmpty());
}

TEST(CImageDrawTest, StretchesOverTheRectangleAndBlendsAlpha)
{
    // 2x2 source: opaque red and green on top, fully transparent blue and half-transparent white
    // below.
    QImage picture(2, 2, QImage::Format_ARGB32);
    picture.setPixel(0, 0, qRgba(255, 0, 0, 255));
    picture.setPixel(1, 0, qRgba(0, 255, 0, 255));
    picture.setPixel(0, 1, qRgba(0, 0, 255, 0));   // fully transparent
    picture.setPixel(1, 1, qRgba(255, 255, 255, 128)); // half
    CImage image;
    image.SetPicture(picture);
    QImage canvas(40, 30, QImage::Format_ARGB32);
    canvas.fill(qRgb(0, 0, 0));
    {
        QPainter painter(&canvas);
        // Each source pixel covers a 10x5 block of the 20x10 rectangle at (10, 5), so (12, 6) lies
        // in the red block, (27, 6) in the green, (12, 13) in the transparent one and (27, 13) in
        // the half-white one.
        image.Draw(painter, QRect(10, 5, 20, 10)); // twice as wide as high: aspect not kept
    }
    EXPECT_EQ(canvas.pixel(12, 6), qRgb(255, 0, 0));
    EXPECT_EQ(canvas.pixel(27, 6), qRgb(0, 255, 0));
    EXPECT_EQ(canvas.pixel(12, 13), qRgb(0, 0, 0));
    const QRgb half = canvas.pixel(27, 13);
    // Half-transparent white over black gives about 128 on each channel, allowing for rounding in
    // the blend.
    EXPECT_NEAR(qRed(half), 128, 3);
    EXPECT_EQ(qRed(half), qBlue(half));
    // The rectangle's corners are covered, and nothing outside it.
    EXPECT_EQ(canvas.pixel(10, 5), qRgb(255, 0, 0));
    EXPECT_EQ(canvas.pixel(29, 5), qRgb(0, 255, 0));
    // The rectangle spans x 10 to 29 and y 5 to 14, so these four points lie just outside it.
    for (QPoint outside : {QPoint(9, 5), QPoint(30, 5), QPoint(10, 4), QPoint(10, 15)})
        EXPECT_EQ(canvas.pixel(outside), qRgb(0, 0, 0)) << outside.x() << "," << outside.y();
}

TEST(CImageDrawTest, EmptyPictureDrawsNothing)
{
    QImage canvas(8, 8, QImage::Format_RGB32);
    canvas.fill(qRgb(1, 2, 3));
    // QImage shares its data until written, so painting detaches canvas and before keeps the
    // original pixels.
    const QImage before = canvas;
    CImage image(IMAGE_FORMAT_UNKNOWN);
    {
        QPainter painter(&canvas);
        image.Draw(painter, QRect(0, 0, 8, 8));
    }
    EXPECT_EQ(canvas, before);
}

TEST(CImageTest, DestroyEmptiesThePicture)
{
    CImage image;
    EXPECT_TRUE(image.IsEmpty());
    image.SetPicture(QuadrantPicture(Pattern::Colour));
    EXPECT_FALSE(image.IsEmpty());
    // The quadrant picture is 32 pixels wide; after Destroy the width must drop to 0.
    EXPECT_EQ(image.Width(), 32);
    image.Destroy();
    EXPECT_TRUE(image.IsEmpty());
    EXPECT_EQ(image.Width(), 0);
}

// Previews decode to at most the box, aspect kept, through each kind of
// decoder: libjpeg's scaling, Qt's and the kit's own.
TEST(CImageLoadScaledTest, FitsTheBoxKeepingTheAspect)
{
    const std::string folder = lumora::test::MakeTempFolder("scaled");
    // 640x480 keeps the 4:3 aspect of the 32x24 quadrant picture.
    const QImage big = QuadrantPicture(Pattern::Colour).scaled(640, 480);
    const struct {
        const char* name;
        const char* qtFormat;
        int format;
        int tolerance;
    } cases[] = {
        {"big.jpg", "jpeg", IMAGE_FORMAT_JPG, 48},
        {"big.png", "png", IMAGE_FORMAT_PNG, 0},
        {"big.bmp", "bmp", IMAGE_FORMAT_BMP, 0},
    };
    for (const auto& c : cases) {
        const std::string path = folder + "/" + c.name;
        ASSERT_TRUE(QImageWriter(QString::fromStdString(path), c.qtFormat).write(big));
        CImage image;
        ASSERT_TRUE(image.LoadScaled(path, c.format, 64, 64)) << c.name;
        // The 64x64 box limits the width: 640 / 10 = 64, so the height becomes 480 / 10 = 48.
        EXPECT_EQ(image.Picture().size(), QSize(64, 48)) << c.name;
        // A 32x100 box gives 32x24; this pass goes through detection instead of the given code.
        ASSERT_TRUE(image.LoadScaled(path, IMAGE_FORMAT_UNKNOWN, 32, 100)) << c.name;
        // JPEG is lossy, hence the tolerance of 48; PNG and BMP must reproduce the colours
        // exactly.
        EXPECT_EQ(CheckQuadrants(image.Picture(), Pattern::Colour, c.tolerance), "") << c.name;
    }
    CImage pcx;
    ASSERT_TRUE(pcx.LoadScaled(std::string(LUMORA_IMAGE_FIXTURES) + "/quad-24.pcx", IMAGE_FORMAT_PCX, 16, 16));
    // The 32x24 fixture fits a 16x16 box as 16x12.
    EXPECT_EQ(pcx.Picture().size(), QSize(16, 12));
    ASSERT_TRUE(pcx.LoadScaled(std::string(LUMORA_IMAGE_FIXTURES) + "/quad-24.pcx", IMAGE_FORMAT_PCX, 100, 100));
    EXPECT_EQ(pcx.Picture().size(), QSize(32, 24)); // never enlarged
}

} // namespace
