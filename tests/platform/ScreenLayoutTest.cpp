// SPDX-License-Identifier: GPL-3.0-or-later
// The canvas of a monitor layout, and the layout as GNOME's display
// configuration reports it.
#include "wallpaper/MutterMonitors.h"
#include "wallpaper/ScreenCanvas.h"

#include <QImage>
#include <gtest/gtest.h>

namespace lumora {
namespace {

MonitorInfo Monitor(const std::string& name, int x, int y, int w, int h, double scale = 1.0)
{
    MonitorInfo m;
    m.name = name;
    m.x = x;
    m.y = y;
    m.width = w;
    m.height = h;
    m.scale = scale;
    return m;
}

QImage Plain(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Left half `left`, right half `right`.
QImage Halves(int w, int h, QColor left, QColor right)
{
    QImage image = Plain(w, h, left);
    for (int y = 0; y < h; ++y)
        for (int x = w / 2; x < w; ++x)
            image.setPixel(x, y, right.rgb());
    return image;
}

// Every pixel of `rect` in `canvas` is `colour`.
::testing::AssertionResult Filled(const QImage& canvas, const QRect& rect, QColor colour)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (canvas.pixel(x, y) != colour.rgb())
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << std::hex
                                                     << canvas.pixel(x, y) << ", expected " << colour.rgb();
    return ::testing::AssertionSuccess();
}

TEST(ScreenCanvas, PortraitBesideLandscapeWithAGapIsExactToThePixel)
{
    // Landscape 160x90 at the left, a 20-pixel gap, portrait 90x160 beside it,
    // 30 pixels lower: the bounding box is 270x190.
    const std::vector<MonitorInfo> layout{Monitor("L", 0, 0, 160, 90), Monitor("P", 180, 30, 90, 160)};
    EXPECT_EQ(LayoutBounds(layout), QRect(0, 0, 270, 190));
    const QImage canvas = ComposeLayout(layout, {Plain(1600, 900, Qt::red), Plain(333, 777, Qt::green)});
    ASSERT_EQ(canvas.size(), QSize(270, 190));
    EXPECT_TRUE(Filled(canvas, QRect(0, 0, 160, 90), Qt::red));
    EXPECT_TRUE(Filled(canvas, QRect(180, 30, 90, 160), Qt::green));
    EXPECT_TRUE(Filled(canvas, QRect(160, 0, 20, 190), Qt::black)) << "the gap";
    EXPECT_TRUE(Filled(canvas, QRect(0, 90, 160, 100), Qt::black)) << "below the shorter monitor";
    EXPECT_TRUE(Filled(canvas, QRect(180, 0, 90, 30), Qt::black)) << "above the lower monitor";
}

TEST(ScreenCanvas, EachRegionAtItsMonitorsOwnPixelSize)
{
    // A 1x monitor of 40x20 beside a 2x one of 80x40 pixels. Each picture is
    // split down its middle: the split must land on the middle pixel of each
    // region, which it does only if each is scaled to its own pixel size.
    const std::vector<MonitorInfo> layout{Monitor("one", 0, 0, 40, 20, 1.0), Monitor("two", 40, 0, 80, 40, 2.0)};
    const QImage canvas = ComposeLayout(layout, {Halves(80, 40, Qt::red, Qt::blue), Halves(160, 80, Qt::green, Qt::yellow)});
    ASSERT_EQ(canvas.size(), QSize(120, 40));
    EXPECT_TRUE(Filled(canvas, QRect(0, 0, 20, 20), Qt::red));
    EXPECT_TRUE(Filled(canvas, QRect(20, 0, 20, 20), Qt::blue));
    EXPECT_TRUE(Filled(canvas, QRect(40, 0, 40, 40), Qt::green));
    EXPECT_TRUE(Filled(canvas, QRect(80, 0, 40, 40), Qt::yellow));
}

TEST(ScreenCanvas, LayoutLeftOfAndAboveTheOrigin)
{
    const std::vector<MonitorInfo> layout{Monitor("A", -100, -50, 100, 50), Monitor("B", 0, 0, 100, 50)};
    EXPECT_EQ(LayoutBounds(layout), QRect(-100, -50, 200, 100));
    const QImage canvas = ComposeLayout(layout, {Plain(10, 5, Qt::red), Plain(10, 5, Qt::blue)});
    ASSERT_EQ(canvas.size(), QSize(200, 100));
    EXPECT_TRUE(Filled(canvas, QRect(0, 0, 100, 50), Qt::red));
    EXPECT_TRUE(Filled(canvas, QRect(100, 50, 100, 50), Qt::blue));
    EXPECT_TRUE(Filled(canvas, QRect(100, 0, 100, 50), Qt::black));
}

TEST(ScreenCanvas, AMonitorOutsideTheCanvasIsCutNotDrawnOffIt)
{
    // The root shrank after the layout was read: the part beyond is dropped.
    QImage canvas(100, 50, QImage::Format_RGB32);
    DrawLayout(canvas, QPoint(0, 0), {Monitor("A", 0, 0, 60, 50), Monitor("gone", 60, 0, 400, 300)},
        {Plain(6, 5, Qt::red), Plain(40, 30, Qt::blue)});
    EXPECT_TRUE(Filled(canvas, QRect(0, 0, 60, 50), Qt::red));
    EXPECT_TRUE(Filled(canvas, QRect(60, 0, 40, 50), Qt::blue));
    // A missing picture leaves its monitor black; no picture list at all too.
    DrawLayout(canvas, QPoint(0, 0), {Monitor("A", 0, 0, 60, 50), Monitor("B", 60, 0, 40, 50)}, {QImage()});
    EXPECT_TRUE(Filled(canvas, canvas.rect(), Qt::black));
    EXPECT_TRUE(ComposeLayout({}, {}).isNull());
}

TEST(ScreenCanvas, OnePictureAcrossAllScreensIsSplitAtTheMonitorsEdge)
{
    const std::vector<MonitorInfo> layout{Monitor("L", 0, 0, 50, 40), Monitor("R", 50, 0, 50, 40)};
    const std::vector<QImage> parts = SplitAcrossLayout(layout, Halves(200, 80, Qt::red, Qt::blue));
    ASSERT_EQ(parts.size(), 2u);
    ASSERT_EQ(parts[0].size(), QSize(50, 40));
    EXPECT_TRUE(Filled(parts[0], parts[0].rect(), Qt::red));
    EXPECT_TRUE(Filled(parts[1], parts[1].rect(), Qt::blue));
}

// GetCurrentState of a 2x laptop panel (2560x1600, logical 1280x800 at 0,0)
// beside a 1x portrait screen (1080x1920 rotated from 1920x1080, at 1280,0).
const char* const kMutterState =
    "(uint32 7,"
    " [(('eDP-1', 'BOE', '0x0a1b', '0x00000000'),"
    "   [('2560x1600@60', 2560, 1600, 60.0, 2.0, [1.0, 2.0], {'is-current': <true>})], @a{sv} {}),"
    "  (('DP-2', 'DEL', 'U2720Q', 'ABC'),"
    "   [('1920x1080@60', 1920, 1080, 60.0, 1.0, [1.0], {'is-current': <true>}),"
    "    ('1280x720@60', 1280, 720, 60.0, 1.0, [1.0], @a{sv} {})], @a{sv} {})],"
    " [(0, 0, 2.0, uint32 0, true, [('eDP-1', 'BOE', '0x0a1b', '0x00000000')], @a{sv} {}),"
    "  (1280, 0, 1.0, uint32 1, false, [('DP-2', 'DEL', 'U2720Q', 'ABC')], @a{sv} {})],"
    " {'layout-mode': <uint32 1>})";

TEST(MutterMonitors, LogicalLayoutInPixelsOfTheLargestScale)
{
    const std::vector<MonitorInfo> monitors = MonitorsFromMutterState(kMutterState);
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_EQ(monitors[0].name, "eDP-1");
    EXPECT_TRUE(monitors[0].primary);
    EXPECT_EQ(QRect(monitors[0].x, monitors[0].y, monitors[0].width, monitors[0].height), QRect(0, 0, 2560, 1600));
    EXPECT_EQ(monitors[1].name, "DP-2");
    EXPECT_TRUE(monitors[1].IsPortrait()) << "turned by 90 degrees";
    EXPECT_EQ(QRect(monitors[1].x, monitors[1].y, monitors[1].width, monitors[1].height), QRect(2560, 0, 2160, 3840));
    EXPECT_TRUE(MonitorsFromMutterState("not a variant").empty());
    EXPECT_TRUE(MonitorsFromMutterState("(1, 2)").empty());
}

} // namespace
} // namespace lumora
