// SPDX-License-Identifier: GPL-3.0-or-later
// Decoding at the size a screen needs, and the wallpaper bitmap written
// straight from the decoder: the screen gets no fewer pixels than it shows,
// and the bitmap is the very file a full decode and save would write.
#include "CImage.h"
#include "ImageSamples.h"
#include "TempXdg.h"

#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

using lumora::test::CheckQuadrants;
using lumora::test::Pattern;
using lumora::test::QuadrantPicture;
using lumora::test::ReadFileBytes;

std::string Fixture(const char* name)
{
    return std::string(LUMORA_IMAGE_FIXTURES) + "/" + name;
}

// Something like a photo: gradients and shapes with fine detail, so that
// every 8x8 block has coefficients to drop when scaling.
QImage PhotoLike(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, width, height);
    sky.setColorAt(0, QColor(30, 80, 160));
    sky.setColorAt(1, QColor(240, 180, 120));
    painter.fillRect(image.rect(), sky);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 40; ++i) {
        painter.setBrush(QColor((i * 53) % 256, (i * 97) % 256, (i * 31) % 256));
        painter.drawEllipse((i * 137) % width, (i * 71) % height, width / 8 + i, height / 9 + i);
    }
    painter.end();
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int n = ((x * 7 + y * 13) % 9) - 4;
            const QRgb p = line[x];
            line[x] = qRgb(std::clamp(qRed(p) + n, 0, 255), std::clamp(qGreen(p) + n, 0, 255),
                           std::clamp(qBlue(p) + n, 0, 255));
        }
    }
    return image;
}

std::string WriteJpeg(const std::string& path, const QImage& image, bool progressive = false)
{
    QImageWriter writer(QString::fromStdString(path), "jpeg");
    writer.setQuality(90);
    writer.setProgressiveScanWrite(progressive);
    EXPECT_TRUE(writer.write(image)) << path;
    return path;
}

// The size libjpeg gives for 1/d, rounded up as it rounds.
QSize Scaled(QSize size, int d)
{
    return QSize((size.width() + d - 1) / d, (size.height() + d - 1) / d);
}

TEST(CImageLoadToCoverTest, JpegShrinksOnlyAsFarAsTheTargetStaysCovered)
{
    const std::string folder = lumora::test::MakeTempFolder("cover");
    const struct {
        QSize picture;
        QSize target;
        int denominator;
    } cases[] = {
        {{2000, 1500}, {960, 540}, 2},  // the common case: half
        {{2000, 1500}, {1920, 1080}, 1}, // a screen this large needs every pixel
        {{2000, 1500}, {500, 375}, 4},   // exactly a quarter still covers
        {{2000, 1500}, {501, 375}, 2},   // one pixel wider does not
        {{2000, 500}, {960, 540}, 1},    // a panorama is too low for any scaling
        {{2048, 1536}, {160, 120}, 8},   // never below 1/8
        {{320, 240}, {960, 540}, 1},     // smaller than the screen: whole
        {{500, 1500}, {200, 150}, 2},    // portrait on a landscape screen
    };
    for (const auto& c : cases) {
        const std::string path = WriteJpeg(folder + "/p.jpg", QuadrantPicture(Pattern::Colour).scaled(c.picture));
        CImage image;
        ASSERT_TRUE(image.LoadToCover(path, IMAGE_FORMAT_JPG, c.target.width(), c.target.height()));
        const QSize got = image.Picture().size();
        EXPECT_EQ(got, Scaled(c.picture, c.denominator)) << c.picture.width() << "x" << c.picture.height() << " on "
                                                         << c.target.width() << "x" << c.target.height();
        // Covered: cropping to the target's shape and scaling never enlarges.
        EXPECT_TRUE(got == c.picture || (got.width() >= c.target.width() && got.height() >= c.target.height()));
        EXPECT_EQ(CheckQuadrants(image.Picture().scaled(32, 24), Pattern::Colour, 48), "");
    }
}

TEST(CImageLoadToCoverTest, OtherFormatsDecodeWholeAndFailuresKeepThePicture)
{
    const std::string folder = lumora::test::MakeTempFolder("cover-other");
    const QImage big = QuadrantPicture(Pattern::Colour).scaled(640, 480);
    const std::string png = folder + "/big.png";
    ASSERT_TRUE(big.save(QString::fromStdString(png), "PNG"));
    CImage image;
    ASSERT_TRUE(image.LoadToCover(png, IMAGE_FORMAT_PNG, 64, 48));
    EXPECT_EQ(image.Picture().size(), QSize(640, 480));
    // Detection by content still works, and a wrong code falls back to it.
    const std::string jpeg = WriteJpeg(folder + "/big.png.jpg", big);
    ASSERT_TRUE(image.LoadToCover(jpeg, IMAGE_FORMAT_PNG, 64, 48));
    EXPECT_EQ(image.Picture().size(), QSize(80, 60));
    // A file that decodes as nothing leaves the last picture.
    QFile junk(QString::fromStdString(folder + "/junk.jpg"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("\xFF\xD8 not a picture");
    junk.close();
    EXPECT_FALSE(image.LoadToCover(folder + "/junk.jpg", IMAGE_FORMAT_JPG, 64, 48));
    EXPECT_EQ(image.Picture().size(), QSize(80, 60));
}

// JPEG 2000 skips whole resolution levels, each halving the picture.
TEST(CImageLoadToCoverTest, Jpeg2000SkipsResolutionLevels)
{
    for (const char* name : {"quad.j2k", "quad.jp2"}) {
        CImage whole;
        ASSERT_TRUE(whole.Load(Fixture(name), IMAGE_FORMAT_UNKNOWN)) << name;
        ASSERT_EQ(whole.Picture().size(), QSize(32, 24));
        CImage reduced;
        ASSERT_TRUE(reduced.LoadToCover(Fixture(name), IMAGE_FORMAT_UNKNOWN, 8, 6)) << name;
        const QSize got = reduced.Picture().size();
        EXPECT_LT(got.width(), 32) << name;
        EXPECT_GE(got.width(), 8) << name;
        EXPECT_GE(got.height(), 6) << name;
        EXPECT_EQ(got.width() * 3, got.height() * 4) << name;
        EXPECT_EQ(CheckQuadrants(reduced.Picture().scaled(32, 24), Pattern::Colour, 48), "") << name;
        // A target the picture only just covers leaves it whole.
        ASSERT_TRUE(reduced.LoadToCover(Fixture(name), IMAGE_FORMAT_UNKNOWN, 17, 12)) << name;
        EXPECT_EQ(reduced.Picture().size(), QSize(32, 24)) << name;
        // Previews fit the box: levels are skipped, then the rest is scaled.
        ASSERT_TRUE(reduced.LoadScaled(Fixture(name), IMAGE_FORMAT_UNKNOWN, 16, 16)) << name;
        EXPECT_EQ(reduced.Picture().size(), QSize(16, 12)) << name;
    }
}

// The wallpaper bitmap holds the full picture; written from the decoder a
// band at a time it must be the same file, byte for byte, as the full
// decode and save that it replaces.
TEST(CImageSaveFileAsBmpTest, SameBytesAsLoadThenSave)
{
    const std::string folder = lumora::test::MakeTempFolder("bmp-stream");
    const struct {
        const char* name;
        std::string path;
        int format;
    } cases[] = {
        {"baseline, rows not a multiple of the band", WriteJpeg(folder + "/a.jpg", PhotoLike(301, 203)), IMAGE_FORMAT_JPG},
        {"progressive", WriteJpeg(folder + "/b.jpg", PhotoLike(130, 128), true), IMAGE_FORMAT_JPG},
        {"width padded to four bytes", WriteJpeg(folder + "/c.jpg", PhotoLike(33, 70)), IMAGE_FORMAT_JPG},
        {"CMYK", Fixture("quad-cmyk.jpg"), IMAGE_FORMAT_JPG},
        {"JPEG data under a .png name", WriteJpeg(folder + "/rotated.png.tmp", PhotoLike(64, 40)), IMAGE_FORMAT_PNG},
        {"detected by content", folder + "/a.jpg", IMAGE_FORMAT_UNKNOWN},
        {"not a JPEG at all", Fixture("quad-24.tga"), IMAGE_FORMAT_TGA},
    };
    for (const auto& c : cases) {
        CImage full;
        ASSERT_TRUE(full.Load(c.path, c.format)) << c.name;
        const std::string expected = folder + "/expected.bmp", streamed = folder + "/streamed.bmp";
        ASSERT_TRUE(full.Save(expected, IMAGE_FORMAT_BMP)) << c.name;
        for (auto durability : {CImage::Durability::Sync, CImage::Durability::Cache}) {
            ASSERT_TRUE(CImage::SaveFileAsBmp(c.path, c.format, streamed, durability)) << c.name;
            EXPECT_EQ(ReadFileBytes(streamed), ReadFileBytes(expected)) << c.name;
        }
    }
}

TEST(CImageSaveFileAsBmpTest, AFileThatDoesNotDecodeLeavesTheOldBitmap)
{
    const std::string folder = lumora::test::MakeTempFolder("bmp-stream-bad");
    const std::string bmp = folder + "/wallpaper.bmp";
    const std::string good = WriteJpeg(folder + "/good.jpg", PhotoLike(40, 30));
    ASSERT_TRUE(CImage::SaveFileAsBmp(good, IMAGE_FORMAT_JPG, bmp));
    const QByteArray before = ReadFileBytes(bmp);

    // A JPEG whose header claims far more than its data can hold, and a file
    // of nothing: no bitmap is written, and no temporary is left behind.
    QByteArray fragment = ReadFileBytes(WriteJpeg(folder + "/big.jpg", PhotoLike(1200, 900)));
    fragment.truncate(600);
    lumora::test::WriteFileBytes(folder + "/fragment.jpg", fragment);
    lumora::test::WriteFileBytes(folder + "/empty.jpg", QByteArray());
    for (const char* name : {"/fragment.jpg", "/empty.jpg", "/missing.jpg"}) {
        EXPECT_FALSE(CImage::SaveFileAsBmp(folder + name, IMAGE_FORMAT_JPG, bmp, CImage::Durability::Cache)) << name;
        EXPECT_EQ(ReadFileBytes(bmp), before) << name;
    }
    EXPECT_EQ(QDir(QString::fromStdString(folder)).entryList({"wallpaper.bmp.*"}, QDir::Files).size(), 0);
}

} // namespace
