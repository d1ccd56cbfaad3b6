// SPDX-License-Identifier: GPL-3.0-or-later
#include "ImageDecoders.h"
#include "ImageDetection.h"

#include <QByteArray>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

const std::uint8_t* Data(const QByteArray& b)
{
    return reinterpret_cast<const std::uint8_t*>(b.constData());
}

QByteArray PcxHeader(int width, int height, int bitsPerPixel, int planes, int bytesPerLine)
{
    QByteArray h(128, '\0');
    h[0] = 0x0A, h[1] = 5, h[2] = 1, h[3] = static_cast<char>(bitsPerPixel), h[65] = static_cast<char>(planes);
    h[8] = static_cast<char>(width - 1), h[10] = static_cast<char>(height - 1), h[66] = static_cast<char>(bytesPerLine);
    return h;
}

TEST(PcxDecoderTest, RunsMayCrossScanlineEnds)
{
    // 4x2, 8-bit grey (no palette): one run of 8 covers both rows.
    const QByteArray file = PcxHeader(4, 2, 8, 1, 4) + QByteArray::fromHex("C87F");
    const QImage image = lumora::DecodePcx(Data(file), static_cast<std::size_t>(file.size()));
    ASSERT_EQ(image.size(), QSize(4, 2));
    EXPECT_EQ(image.pixel(0, 0), qRgb(0x7F, 0x7F, 0x7F));
    EXPECT_EQ(image.pixel(3, 1), qRgb(0x7F, 0x7F, 0x7F));
}

TEST(PcxDecoderTest, InconsistentHeadersAreRefused)
{
    const QByteArray data(64, '\x01');
    const QByteArray cases[] = {
        PcxHeader(8, 1, 8, 1, 4) + data,  // row bytes shorter than the width
        PcxHeader(4, 1, 8, 2, 4) + data,  // two planes of 8 bits
        PcxHeader(4, 1, 16, 1, 8) + data, // 16 bits a pixel
        PcxHeader(4, 1, 8, 1, 4),         // no pixel data
        QByteArray(127, '\x0A'),          // shorter than a header
    };
    for (const QByteArray& file : cases) EXPECT_TRUE(lumora::DecodePcx(Data(file), static_cast<std::size_t>(file.size())).isNull());
    EXPECT_TRUE(lumora::DecodePcx(nullptr, 0).isNull());
}

TEST(TgaDecoderTest, RlePacketsRunOverRowsAndOriginIsHonoured)
{
    // 2x2 true colour, top-left origin: a run of three red, then one raw blue.
    const QByteArray file = QByteArray::fromHex("00000a000000000000000000020002001820") + QByteArray::fromHex("820000ff00ff0000");
    const QImage image = lumora::DecodeTga(Data(file), static_cast<std::size_t>(file.size()));
    ASSERT_EQ(image.size(), QSize(2, 2));
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(0, 1), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(1, 1), qRgb(0, 0, 255));
    // The same pixels bottom-left: the last pixel read is the top-right one.
    QByteArray flipped = file;
    flipped[17] = 0;
    const QImage bottomUp = lumora::DecodeTga(Data(flipped), static_cast<std::size_t>(flipped.size()));
    EXPECT_EQ(bottomUp.pixel(1, 0), qRgb(0, 0, 255));
}

TEST(TgaDecoderTest, ImplausibleHeadersAreRefused)
{
    const QByteArray pixels(64, '\x10');
    const QByteArray cases[] = {
        QByteArray::fromHex("000004000000000000000000020002001800") + pixels, // image type 4
        QByteArray::fromHex("000001000000000000000000020002000800") + pixels, // mapped, no colour map
        QByteArray::fromHex("000002000000000000000000020002000700") + pixels, // 7 bits a pixel
        QByteArray::fromHex("000002000000000000000000000002001800") + pixels, // zero width
        QByteArray::fromHex("000002000000000000000000100010001800") + pixels, // data ends early
    };
    for (const QByteArray& file : cases) EXPECT_TRUE(lumora::DecodeTga(Data(file), static_cast<std::size_t>(file.size())).isNull());
}

QByteArray RleBmp(int bits, const QByteArray& commands)
{
    // 4x3 pixels, two colours: 0 red, 1 blue.
    QByteArray b = QByteArray::fromHex("424d" "00000000" "00000000" "3e000000") +
                   QByteArray::fromHex("28000000" "04000000" "03000000" "0100") +
                   QByteArray::fromHex(bits == 8 ? "0800" "01000000" : "0400" "02000000") +
                   QByteArray::fromHex("000000000000000000000000" "02000000" "00000000") +
                   QByteArray::fromHex("0000ff00" "ff000000");
    return b + commands;
}

TEST(BmpRleDecoderTest, JumpsAndEarlyEndLeaveIndexZeroNotGarbage)
{
    // Bottom row: two of index 1 then a jump of one column and one row; then
    // a literal pixel, and the picture ends with the top row untouched.
    const QByteArray rle8 = RleBmp(8, QByteArray::fromHex("0201" "00020101" "000301000100" "0001"));
    const QImage image = lumora::DecodeBmpRle(Data(rle8), static_cast<std::size_t>(rle8.size()));
    ASSERT_EQ(image.size(), QSize(4, 3));
    EXPECT_EQ(image.pixel(0, 2), qRgb(0, 0, 255));
    EXPECT_EQ(image.pixel(1, 2), qRgb(0, 0, 255));
    EXPECT_EQ(image.pixel(2, 2), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(3, 1), qRgb(0, 0, 255)); // literal 1 at x=3 of the middle row
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0));
    // RLE4: a run of four alternating nibbles 1,0,1,0 on the bottom row.
    const QByteArray rle4 = RleBmp(4, QByteArray::fromHex("0410" "0001"));
    const QImage four = lumora::DecodeBmpRle(Data(rle4), static_cast<std::size_t>(rle4.size()));
    ASSERT_EQ(four.size(), QSize(4, 3));
    EXPECT_EQ(four.pixel(0, 2), qRgb(0, 0, 255));
    EXPECT_EQ(four.pixel(1, 2), qRgb(255, 0, 0));
    EXPECT_EQ(four.pixel(2, 2), qRgb(0, 0, 255));
}

TEST(BmpRleDecoderTest, CommandsCutShortFail)
{
    for (const char* commands : {"0201", "02", "0005", "000401020304" "0002"}) {
        const QByteArray file = RleBmp(8, QByteArray::fromHex(commands));
        EXPECT_TRUE(lumora::DecodeBmpRle(Data(file), static_cast<std::size_t>(file.size())).isNull()) << commands;
    }
}

TEST(RasDecoderTest, ByteEncodingEscapesItsMarker)
{
    // 3x1 grey, rows padded to 4 bytes: 0x80 0x00 is one 0x80, then a run
    // 0x80 0x02 0x20 of three 0x20.
    const QByteArray file =
        QByteArray::fromHex("59a66a95000000030000000100000008000000000000000200000000000000008000800220");
    const QImage image = lumora::DecodeRas(Data(file), static_cast<std::size_t>(file.size()));
    ASSERT_EQ(image.size(), QSize(3, 1));
    EXPECT_EQ(image.pixel(0, 0), qRgb(0x80, 0x80, 0x80));
    EXPECT_EQ(image.pixel(2, 0), qRgb(0x20, 0x20, 0x20));
}

TEST(PgxDecoderTest, DepthSignAndByteOrder)
{
    const struct {
        QByteArray file;
        int first, second;
    } cases[] = {
        {QByteArray("PG LM 16 2 1\n") + QByteArray::fromHex("0000ffff"), 0, 255},
        {QByteArray("PG ML 16 2 1\n") + QByteArray::fromHex("80000000"), 127, 0},
        {QByteArray("PG ML - 8 2 1\n") + QByteArray::fromHex("807f"), 0, 255},
        {QByteArray("PG ML + 4 2 1\n") + QByteArray::fromHex("000f"), 0, 255},
    };
    for (const auto& c : cases) {
        const QImage image = lumora::DecodePgx(Data(c.file), static_cast<std::size_t>(c.file.size()));
        ASSERT_EQ(image.size(), QSize(2, 1)) << c.file.left(14).toStdString();
        EXPECT_EQ(qGray(image.pixel(0, 0)), c.first) << c.file.left(14).toStdString();
        EXPECT_EQ(qGray(image.pixel(1, 0)), c.second) << c.file.left(14).toStdString();
    }
    for (const char* bad : {"PG XX 8 2 1\n\x01\x02", "PG ML 8 2 1 \x01\x02", "PG ML 0 2 1\n\x01\x02", "PG ML 8 2 1\n\x01"}) {
        const QByteArray file(bad);
        EXPECT_TRUE(lumora::DecodePgx(Data(file), static_cast<std::size_t>(file.size())).isNull()) << bad;
    }
}

TEST(Jpeg2000DecoderTest, GarbageAfterTheSignatureIsRefused)
{
    const QByteArray codestream = QByteArray::fromHex("ff4fff51") + QByteArray(200, '\x33');
    EXPECT_TRUE(lumora::DecodeJpeg2000(Data(codestream), static_cast<std::size_t>(codestream.size())).isNull());
    const QByteArray jp2 = QByteArray::fromHex("0000000c6a5020200d0a870a") + QByteArray(200, '\0');
    EXPECT_TRUE(lumora::DecodeJpeg2000(Data(jp2), static_cast<std::size_t>(jp2.size())).isNull());
}

} // namespace

// Found by fuzzing: 170 bytes of progressive JPEG claiming 12568x7936, which
// libjpeg would paint grey at a cost of 300 MB and seconds.
TEST(JpegDecoderTest, FragmentClaimingAHugePictureIsRefused)
{
    const QByteArray file = QByteArray::fromBase64(
        "/9j/4AAQSkYBUwABAQAAAQABAAD/2wBDAIsCAgICAgMCAwICAgMDAwMEBgQEBAQECAgFCgkGBgYKCTYICQkKDA8MCgsOCwkJDRENDg8QEBEQ"
        "CgwSExIKDA8MCgsOCwkJDRENDg8QEBEQCgwSExIQkw8QEBD/wgALCB8AMRgBAREA/8QAFgABAQEAAAAAAAAAAAAAAAAAAAcI/9oACAEBAAAA"
        "AUMABgQFKKI=");
    ASSERT_EQ(file.size(), 170);
    EXPECT_TRUE(lumora::DecodeJpeg(Data(file), static_cast<std::size_t>(file.size())).isNull());
}

// Found by fuzzing: a 357-byte codestream claiming a 1.7-million-pixel-wide
// picture in 53000 tiles, which OpenJPEG spent seconds setting up.
TEST(Jpeg2000DecoderTest, FragmentClaimingThousandsOfTilesIsRefused)
{
    const QByteArray file = QByteArray::fromBase64(
        "/0//UQAvAQAAGgAgAAAAGAAAABMAAAAAAAAAIAAAABgAAAAAAAAAAAADBwEBBwEBBwEB/1IADAAAAAEBBAQEAAH/XAAQQEBISFBISFBISFBI"
        "SFD/ZAAlAAFDcmVhdGVkIGJ5IE9wZW5KUEVHIHZlcnNpb24gMi41LjD/kAAKAAAAAAGSAAH/k8+0FAj2VyOF/xgwC3HnbyXb/xgwBUicbZ4J"
        "x9oLD6gOD6gMEQwszpmgC56/AvC/x9oLPwAwAV2ZDKMJH3/fmDT8AOPwAwTx0LY5SQOA1qF335h0/ARj8AgiCXYUHowomhQoioMOIwnGbnUh"
        "DVSiYzROwifItarPI6NEGXNw9xPH2hcfaEQfUBiDJrTh2/dkZVuvx4SEA90xjakYgpNjz8AWPtBgNp5BcbFi3xGWNn/fmGT8BSPwBIKSmQF0"
        "1B29qjWef2OLAZDEJ2XTK+k66GGXv/j9PEhTgpNkH//Z");
    ASSERT_EQ(file.size(), 357);
    EXPECT_TRUE(lumora::DecodeJpeg2000(Data(file), static_cast<std::size_t>(file.size())).isNull());
}

// Found by fuzzing: Qt's GIF handler decodes in canRead(), so bytes without
// the GIF signature made it allocate and clear a 500 MB "screen".
TEST(DetectionTest, QtHandlersSeeOnlyTheirOwnSignatures)
{
    const QByteArray garbage = QByteArray::fromBase64(
        "WaYsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCws"
        "LCwsLCwsLCwsLAAAAAAALCwsLCwsLCwsLCwsLCwsLCwsLAMDAw==");
    ASSERT_EQ(garbage.size(), 118);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    for (int code = 0; code <= 12; ++code) EXPECT_TRUE(lumora::DecodeImage(garbage, code).isNull()) << code;
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);
}
