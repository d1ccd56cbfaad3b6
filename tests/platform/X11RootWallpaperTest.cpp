// SPDX-License-Identifier: GPL-3.0-or-later
// The X11 root backend against a private Xvfb: pixels are read back from the
// server through a connection of the test's own.
#include "CImage.h"
#include "Folders.h"
#include "TempXdg.h"
#include "X11RootWallpaper.h"
#include "XvfbServer.h"

#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lumora {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

test::XvfbServer* g_xvfb = nullptr;

QImage GrabRoot()
{
    Display* dpy = XOpenDisplay(g_xvfb->Display().c_str());
    if (!dpy)
        return {};
    const Window root = DefaultRootWindow(dpy);
    XImage* x = XGetImage(dpy, root, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    for (int y = 0; x && y < kHeight; ++y) {
        for (int i = 0; i < kWidth; ++i)
            image.setPixel(i, y, 0xff000000u | (XGetPixel(x, i, y) & 0xffffffu));
    }
    if (x)
        XDestroyImage(x);
    XCloseDisplay(dpy);
    return image;
}

Pixmap RootProperty(const char* name)
{
    Display* dpy = XOpenDisplay(g_xvfb->Display().c_str());
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    Pixmap result = None;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, name, False), 0, 1, False, XA_PIXMAP, &type,
            &format, &count, &after, &data)
            == Success
        && count == 1)
        result = *reinterpret_cast<Pixmap*>(data);
    if (data)
        XFree(data);
    XCloseDisplay(dpy);
    return result;
}

int g_errors = 0;
int CountError(Display*, XErrorEvent*)
{
    ++g_errors;
    return 0;
}

bool PixmapExists(Pixmap pixmap)
{
    Display* dpy = XOpenDisplay(g_xvfb->Display().c_str());
    XSync(dpy, False);
    g_errors = 0;
    XErrorHandler old = XSetErrorHandler(CountError);
    Window root;
    int x, y;
    unsigned int w, h, b, d;
    const bool ok = XGetGeometry(dpy, pixmap, &root, &x, &y, &w, &h, &b, &d) != 0;
    XSync(dpy, False);
    XSetErrorHandler(old);
    XCloseDisplay(dpy);
    return ok && g_errors == 0;
}

// Left half `left`, right half `right`, so that the crop of "cover" shows.
std::string WriteImage(const std::string& path, QSize size, QColor left, QColor right)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(left);
    QPainter(&image).fillRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height(), right);
    EXPECT_TRUE(image.save(QString::fromStdString(path), "BMP"));
    return path;
}

class X11RootWallpaperTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_xvfb = new test::XvfbServer;
        if (!g_xvfb->Start(kWidth, kHeight)) {
            delete g_xvfb;
            g_xvfb = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete g_xvfb;
        g_xvfb = nullptr;
    }
    void SetUp() override
    {
        if (!g_xvfb)
            GTEST_SKIP() << "Xvfb could not be started";
        folder_ = test::MakeTempFolder("x11root");
        wallpaper_ = std::make_unique<X11RootWallpaper>(g_xvfb->Display(), folder_);
        bmp_ = folder_ + "/wallpaper.bmp";
    }

    std::string folder_;
    std::string bmp_;
    std::unique_ptr<X11RootWallpaper> wallpaper_;
};

TEST_F(X11RootWallpaperTest, TwoChangesInARowBothShowAndRestoreBringsTheStartBack)
{
    const QImage before = GrabRoot();
    const std::string saved = wallpaper_->Get();
    ASSERT_FALSE(saved.empty());
    EXPECT_TRUE(std::filesystem::exists(saved));

    WriteImage(bmp_, {64, 48}, Qt::red, Qt::red);
    ASSERT_TRUE(wallpaper_->Set(bmp_));
    EXPECT_EQ(GrabRoot().pixel(kWidth / 2, kHeight / 2), qRgb(255, 0, 0));
    const Pixmap first = RootProperty("_XROOTPMAP_ID");
    EXPECT_NE(first, Pixmap(None));
    EXPECT_EQ(RootProperty("ESETROOT_PMAP_ID"), first);

    // The same file name with new content must show too.
    WriteImage(bmp_, {64, 48}, Qt::blue, Qt::blue);
    ASSERT_TRUE(wallpaper_->Set(bmp_));
    EXPECT_EQ(GrabRoot().pixel(kWidth / 2, kHeight / 2), qRgb(0, 0, 255));
    const Pixmap second = RootProperty("_XROOTPMAP_ID");
    EXPECT_EQ(RootProperty("ESETROOT_PMAP_ID"), second);
    if (second != first) {
        EXPECT_FALSE(PixmapExists(first)) << "the previous setter's pixmap must be freed";
    }
    EXPECT_TRUE(PixmapExists(second));

    ASSERT_TRUE(wallpaper_->Restore(saved));
    EXPECT_EQ(GrabRoot(), before);
}

TEST_F(X11RootWallpaperTest, PictureCoversTheScreenCroppedAtTheSides)
{
    // 2:1 on a 4:3 screen: the sides are cut, the left and right halves stay.
    WriteImage(bmp_, {200, 100}, Qt::red, Qt::green);
    ASSERT_TRUE(wallpaper_->Set(bmp_));
    const QImage root = GrabRoot();
    EXPECT_EQ(root.pixel(2, 2), qRgb(255, 0, 0));
    EXPECT_EQ(root.pixel(2, kHeight - 2), qRgb(255, 0, 0));
    EXPECT_EQ(root.pixel(kWidth - 3, kHeight / 2), qRgb(0, 255, 0));
}

TEST_F(X11RootWallpaperTest, UnreadableFileOrNothingSavedChangesNothing)
{
    WriteImage(bmp_, {8, 8}, Qt::yellow, Qt::yellow);
    ASSERT_TRUE(wallpaper_->Set(bmp_));
    const QImage shown = GrabRoot();

    const std::string garbage = folder_ + "/garbage.bmp";
    FILE* f = fopen(garbage.c_str(), "wb");
    fputs("BM not really", f);
    fclose(f);
    EXPECT_FALSE(wallpaper_->Set(garbage));
    EXPECT_FALSE(wallpaper_->Set(folder_ + "/missing.bmp"));
    EXPECT_FALSE(wallpaper_->Restore(""));
    EXPECT_EQ(GrabRoot(), shown);
}

TEST_F(X11RootWallpaperTest, WrittenWhilePreparedAndShownOnlyWhenTheWriteSucceeds)
{
    QImage red(64, 48, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(WriteAndSetWallpaper(*wallpaper_, bmp_, red, [&] { return red.save(QString::fromStdString(bmp_), "BMP"); }));
    EXPECT_EQ(GrabRoot().pixel(kWidth / 2, kHeight / 2), qRgb(255, 0, 0));
    const Pixmap shown = RootProperty("_XROOTPMAP_ID");

    // The file could not be written: the prepared picture must never show,
    // and the properties still name the red pixmap, which stays alive.
    QImage green(64, 48, QImage::Format_RGB32);
    green.fill(Qt::green);
    EXPECT_FALSE(WriteAndSetWallpaper(*wallpaper_, bmp_, green, [] { return false; }));
    EXPECT_EQ(GrabRoot().pixel(kWidth / 2, kHeight / 2), qRgb(255, 0, 0));
    EXPECT_EQ(RootProperty("_XROOTPMAP_ID"), shown);
    EXPECT_TRUE(PixmapExists(shown));

    // A null picture falls back to reading the file.
    WriteImage(bmp_, {64, 48}, Qt::blue, Qt::blue);
    EXPECT_TRUE(WriteAndSetWallpaper(*wallpaper_, bmp_, QImage(), [] { return true; }));
    EXPECT_EQ(GrabRoot().pixel(kWidth / 2, kHeight / 2), qRgb(0, 0, 255));
}

// A change decodes the picture only as large as the screen needs and writes
// the full-size bitmap from a second decode; the root must show what it
// showed when both came from one full decode, within what the decoder's
// scaling changes.
TEST_F(X11RootWallpaperTest, PictureDecodedAtTheScreensSizeShowsTheSamePixels)
{
    ASSERT_EQ(wallpaper_->CoverSize(), QSize(kWidth, kHeight));
    for (const QSize size : {QSize(1600, 1200), QSize(2000, 1000), QSize(700, 1400)}) {
        QImage photo(size, QImage::Format_RGB32);
        QPainter painter(&photo);
        QLinearGradient gradient(0, 0, size.width(), size.height());
        gradient.setColorAt(0, QColor(20, 90, 170));
        gradient.setColorAt(1, QColor(250, 190, 110));
        painter.fillRect(photo.rect(), gradient);
        painter.setPen(Qt::NoPen);
        for (int i = 0; i < 30; ++i) {
            painter.setBrush(QColor((i * 53) % 256, (i * 97) % 256, (i * 31) % 256));
            painter.drawEllipse((i * 137) % size.width(), (i * 71) % size.height(), size.width() / 6, size.height() / 7);
        }
        painter.end();
        const std::string jpeg = folder_ + "/photo.jpg";
        ASSERT_TRUE(photo.save(QString::fromStdString(jpeg), "JPEG", 90));

        CImage full;
        ASSERT_TRUE(full.Load(jpeg, IMAGE_FORMAT_JPG));
        ASSERT_TRUE(wallpaper_->SetImage(full.Picture()));
        const QImage before = GrabRoot();
        ASSERT_TRUE(full.Save(folder_ + "/full.bmp", IMAGE_FORMAT_BMP));
        full.Destroy();

        QImage decoded;
        ASSERT_TRUE(WriteAndSetWallpaper(*wallpaper_, bmp_,
            [&] {
                CImage c;
                c.LoadToCover(jpeg, IMAGE_FORMAT_JPG, kWidth, kHeight);
                return c.Picture();
            },
            [&] { return CImage::SaveFileAsBmp(jpeg, IMAGE_FORMAT_JPG, bmp_, CImage::Durability::Cache); }, decoded));
        EXPECT_LT(decoded.width(), size.width()) << "decoded whole";
        const QImage after = GrabRoot();

        // The same bitmap, byte for byte, for the desktops that read it.
        QFile a(QString::fromStdString(bmp_)), b(QString::fromStdString(folder_ + "/full.bmp"));
        ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        EXPECT_TRUE(a.readAll() == b.readAll());

        // On average the pixels agree within two levels; only where an edge
        // is sharper than a pixel (the decoder's scaling rings a little where
        // plain averaging does not) may a few differ more.
        double sum = 0;
        int far = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const QRgb p = before.pixel(x, y), q = after.pixel(x, y);
                for (const int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)}) {
                    sum += std::abs(d);
                    far += std::abs(d) > 24 ? 1 : 0;
                }
            }
        }
        const double mean = sum / (3.0 * kWidth * kHeight);
        EXPECT_LT(mean, 2.0) << size.width() << "x" << size.height();
        EXPECT_LT(far, kWidth * kHeight * 3 / 100) << size.width() << "x" << size.height(); // under 1 %
        std::printf("%dx%d: mean difference %.2f, %d of %d channel values more than 24 apart\n", size.width(),
            size.height(), mean, far, kWidth * kHeight * 3);
    }
}

TEST_F(X11RootWallpaperTest, SavedBackgroundOutlivesTheSessionUntilForgotten)
{
    // The runtime folder goes at logout; after a crash and a reboot the
    // saved pixels are all that is left of the user's background.
    X11RootWallpaper wallpaper(g_xvfb->Display());
    const std::string saved = wallpaper.Get();
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(std::filesystem::path(saved).parent_path(), std::filesystem::path(GetSettingsFolder()));
    EXPECT_FALSE(QImage(QString::fromStdString(saved)).isNull());
    EXPECT_EQ(std::filesystem::status(saved).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // Only the file Get wrote is ever removed.
    const std::string other = folder_ + "/mine.png";
    WriteImage(other, {8, 8}, Qt::red, Qt::red);
    wallpaper.ForgetSaved(other);
    EXPECT_TRUE(std::filesystem::exists(other));
    wallpaper.ForgetSaved(saved);
    EXPECT_FALSE(std::filesystem::exists(saved));
}

TEST_F(X11RootWallpaperTest, NoDisplayFailsWithoutEndingTheProcess)
{
    X11RootWallpaper nowhere(":999");
    EXPECT_EQ(nowhere.Get(), "");
    WriteImage(bmp_, {8, 8}, Qt::red, Qt::red);
    EXPECT_FALSE(nowhere.Set(bmp_));
}

TEST(X11RootWithoutSharedMemory, PixelsGoThroughTheSocketInstead)
{
    // A server that cannot share memory, as one on another machine.
    test::XvfbServer xvfb;
    if (!xvfb.Start(kWidth, kHeight, 15000, {"-extension", "MIT-SHM"}))
        GTEST_SKIP() << "Xvfb could not be started";
    test::XvfbServer* previous = g_xvfb;
    g_xvfb = &xvfb;
    const std::string folder = test::MakeTempFolder("noshm");
    X11RootWallpaper wallpaper(xvfb.Display(), folder);
    WriteImage(folder + "/wallpaper.bmp", {40, 30}, Qt::magenta, Qt::magenta);
    EXPECT_TRUE(wallpaper.Set(folder + "/wallpaper.bmp"));
    EXPECT_EQ(GrabRoot().pixel(kWidth / 2, kHeight / 2), qRgb(255, 0, 255));
    g_xvfb = previous;
}

TEST(X11RootScaleToCover, AlwaysFillsTheScreenExactly)
{
    const struct {
        QSize image, screen;
    } cases[] = {
        {{4000, 3000}, {1920, 1080}}, // wider screen: top and bottom cut
        {{1000, 3000}, {1920, 1080}}, // portrait photo
        {{1920, 1080}, {1920, 1080}}, // no scaling at all
        {{1, 1}, {640, 480}},         // a single pixel
        {{3, 2000}, {640, 480}},      // a sliver
    };
    for (const auto& c : cases) {
        QImage image(c.image, QImage::Format_RGB32);
        image.fill(Qt::cyan);
        const QImage out = X11RootWallpaper::ScaleToCover(image, c.screen);
        EXPECT_EQ(out.size(), c.screen) << c.image.width() << "x" << c.image.height();
        EXPECT_EQ(out.format(), QImage::Format_RGB32);
        EXPECT_EQ(out.pixel(c.screen.width() / 2, c.screen.height() / 2), qRgb(0, 255, 255));
    }
    EXPECT_TRUE(X11RootWallpaper::ScaleToCover(QImage(), {640, 480}).isNull());
}

TEST(X11RootScaleToCover, EveryPixelLayoutKeepsItsColours)
{
    // Decoders hand over 24-bit pictures in either byte order; both are read
    // in place, the rest through a conversion.
    const QImage::Format formats[] = {QImage::Format_RGB888, QImage::Format_BGR888, QImage::Format_RGB32,
        QImage::Format_ARGB32_Premultiplied, QImage::Format_ARGB32, QImage::Format_RGB16, QImage::Format_Indexed8};
    for (const QImage::Format format : formats) {
        QImage image(1600, 1200, QImage::Format_RGB32);
        image.fill(QColor(200, 30, 90));
        QPainter(&image).fillRect(800, 0, 800, 1200, QColor(20, 160, 240));
        image = format == QImage::Format_Indexed8 ? image.convertToFormat(format, Qt::ThresholdDither)
                                                  : image.convertToFormat(format);
        const QImage out = X11RootWallpaper::ScaleToCover(image, {400, 300});
        ASSERT_EQ(out.size(), QSize(400, 300)) << format;
        const auto near = [](QRgb a, QRgb b) {
            return std::abs(qRed(a) - qRed(b)) <= 8 && std::abs(qGreen(a) - qGreen(b)) <= 8
                && std::abs(qBlue(a) - qBlue(b)) <= 8;
        };
        EXPECT_TRUE(near(out.pixel(10, 150), qRgb(200, 30, 90))) << format << " " << std::hex << out.pixel(10, 150);
        EXPECT_TRUE(near(out.pixel(390, 150), qRgb(20, 160, 240))) << format << " " << std::hex << out.pixel(390, 150);
    }
}

TEST(X11RootScaleToCover, ShrinkingAveragesInsteadOfPickingPixels)
{
    // Black and white one-pixel stripes: picking pixels would show stripes or
    // a flat colour, averaging shows mid grey everywhere.
    QImage stripes(3000, 2000, QImage::Format_RGB888);
    for (int y = 0; y < stripes.height(); ++y) {
        uchar* line = stripes.scanLine(y);
        for (int x = 0; x < stripes.width(); ++x)
            std::memset(line + 3 * x, x % 2 ? 255 : 0, 3);
    }
    const QImage out = X11RootWallpaper::ScaleToCover(stripes, {700, 500});
    for (const QPoint p : {QPoint(0, 0), QPoint(351, 250), QPoint(699, 499), QPoint(123, 77)})
        EXPECT_NEAR(qGray(out.pixel(p)), 127, 12) << p.x() << "," << p.y();
}

} // namespace
} // namespace lumora
