// SPDX-License-Identifier: GPL-3.0-or-later
#include "CImage.h"
#include "ImageHeader.h"
#include "ImageSamples.h"
#include "TempXdg.h"

#include <QImage>
#include <gtest/gtest.h>

using lumora::ImageHeader;
using lumora::ReadImageHeader;
using lumora::test::ImageSample;
using lumora::test::ReadFileBytes;
using lumora::test::WriteFileBytes;

namespace {

// Every sample the decoders read is a 32x24 picture: its header must say so
// without a decode, and in the format the file really has.
TEST(ImageHeaderTest, ReadsTheSizeOfEverySampleTheKitDecodes)
{
    const std::string folder = lumora::test::MakeTempFolder("headers");
    for (const ImageSample& s : lumora::test::MakeImageSamples(folder)) {
        CImage decoded;
        // Samples the kit cannot decode are skipped, and the header is checked against the
        // decoder's own width and height rather than a literal 32x24, so both readers must agree
        // on every file that loads.
        if (!decoded.Load(s.path, IMAGE_FORMAT_UNKNOWN)) continue;
        const ImageHeader h = ReadImageHeader(s.path);
        EXPECT_TRUE(h.IsPicture()) << s.name;
        EXPECT_EQ(h.width, decoded.Width()) << s.name;
        EXPECT_EQ(h.height, decoded.Height()) << s.name;
        // Samples listed with IMAGE_FORMAT_UNKNOWN have only their size checked.
        if (s.format != IMAGE_FORMAT_UNKNOWN) {
            EXPECT_EQ(h.format, s.format) << s.name;
        }
    }
}

TEST(ImageHeaderTest, PortraitAndLandscapeJpegs)
{
    const std::string folder = lumora::test::MakeTempFolder("shapes");
    // The 1x1 case has equal sides, so IsPortrait must be false for a square; only a height
    // strictly greater than the width counts as portrait.
    for (const QSize size : {QSize(300, 200), QSize(200, 300), QSize(1, 1)}) {
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(Qt::red);
        // Each shape overwrites the same file, so every header read sees only the picture just
        // saved.
        const std::string path = folder + "/p.jpg";
        ASSERT_TRUE(picture.save(QString::fromStdString(path), "JPG"));
        const ImageHeader h = ReadImageHeader(path);
        EXPECT_EQ(h.format, IMAGE_FORMAT_JPG);
        EXPECT_EQ(QSize(h.width, h.height), size);
        EXPECT_EQ(h.IsPortrait(), size.height() > size.width());
    }
}

// The bytes of a literal, without its closing NUL, whatever they hold.
template <size_t N>
QByteArray Raw(const char (&text)[N])
{
    // N counts the literal's closing NUL, hence N - 1; the length is passed explicitly because
    // building a QByteArray from a bare char pointer stops at the first zero byte, which "jpeg
    // without frame" contains.
    return QByteArray(text, N - 1);
}

// Files that pass for pictures by their names only.
TEST(ImageHeaderTest, RefusesWhatIsNoPicture)
{
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // The plain literals hold no zero bytes, so converting them directly keeps every byte; "zeros"
    // is built with an explicit length for the same reason Raw exists.
    const Case cases[] = {
        {"html named jpg", "<!DOCTYPE html><html><body>Not found</body></html>"},
        {"empty", ""},
        {"jpeg start only", Raw("\xFF\xD8\xFF")},
        {"jpeg without frame", Raw("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xD9")},
        {"bmp of zero width", Raw("BM\x36\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x00\x00\x00"
                                  "\x00\x00\x00\x00\x10\x00\x00\x00\x01\x00\x18\x00")},
        {"huge claimed ras", Raw("\x59\xA6\x6A\x95\x00\xFF\xFF\xFF\x00\xFF\xFF\xFF\x00\x00\x00\x18"
                                 "\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00")},
        {"zeros", QByteArray(64, '\0')},
    };
    const std::string folder = lumora::test::MakeTempFolder("junk");
    for (const Case& c : cases) {
        // Every case is written under one .jpg name, so the file name can never decide the result,
        // only the bytes can.
        const std::string path = folder + "/x.jpg";
        WriteFileBytes(path, c.bytes);
        EXPECT_FALSE(ReadImageHeader(path).IsPicture()) << c.name;
    }
    // A path with no file behind it must also give a non-picture rather than fail in some other
    // way.
    EXPECT_FALSE(ReadImageHeader(folder + "/missing.jpg").IsPicture());
}

} // namespace
