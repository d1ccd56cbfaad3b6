// SPDX-License-Identifier: GPL-3.0-or-later
// The saver's real full-screen window on a private X display, read back by
// the screen's pixels: after the first paint, a picture change, a new minute
// and the box's jump must all reach the screen. Drawing through Render()
// cannot show this, since it paints whatever the window asked for or not.
// Time comes from a manual clock, so a minute passes at once.
#include "CScreenSaverWnd.h"
#include "Clock.h"
#include "TempXdg.h"
#include "XvfbServer.h"

#include <QApplication>
#include <QColor>
#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <gtest/gtest.h>
// Xlib's macros (None, Bool, Status) clash with the test framework's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
const QColor kRed(220, 30, 30);
const QColor kBlue(30, 40, 220);

lumora::test::XvfbServer* g_xvfb = nullptr;

bool Near(QColor a, QColor b, int tolerance = 16)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// One fixed sequence, so the box's places are the same on every run; the
// library's reseeding with the time is ignored.
class SteadyRandom : public CRandomGenerator {
public:
    SteadyRandom() { CRandomGenerator::Seed(20261216); }
    void Seed(uint32_t) override {}
};

class Screen {
public:
    Screen() : display_(XOpenDisplay(g_xvfb->Display().c_str())) {}
    ~Screen()
    {
        if (display_)
            XCloseDisplay(display_);
    }
    bool Open() const { return display_ != nullptr; }
    QImage Grab()
    {
        XImage* xi = XGetImage(display_, DefaultRootWindow(display_), 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
        if (!xi)
            return {};
        QImage img(kWidth, kHeight, QImage::Format_RGB32);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                img.setPixel(x, y, 0xff000000u | uint32_t(XGetPixel(xi, x, y)));
        XDestroyImage(xi);
        return img;
    }

private:
    Display* display_;
};

// The colour that covers most of the screen, when one does.
std::optional<QColor> MainColour(const QImage& img)
{
    for (const QColor c : {kRed, kBlue}) {
        int hits = 0;
        int all = 0;
        for (int y = 0; y < img.height(); y += 8)
            for (int x = 0; x < img.width(); x += 8, ++all)
                hits += Near(img.pixelColor(x, y), c);
        if (hits * 10 > all * 8)
            return c;
    }
    return std::nullopt;
}

// The white inside of the clock box, framed in black.
QRect WhiteBounds(const QImage& img)
{
    QRect r;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y) == QColor(Qt::white))
                r = r.united(QRect(x, y, 1, 1));
    return r;
}

// Runs the event loop until the screen satisfies `done`, at most 10 s of
// wall time (the loop only waits for the X server, never for our clock).
bool ScreenUntil(Screen& screen, QImage& shot, const std::function<bool(const QImage&)>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        shot = screen.Grab();
        if (done(shot))
            return true;
    }
    return false;
}

class SaverRepaint : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = lumora::test::MakeTempFolder("saverpaint");
        const std::string images = root + "/images";
        std::filesystem::create_directories(images);
        for (const auto& [name, colour] : {std::pair{"a.png", kRed}, std::pair{"b.png", kBlue}}) {
            QImage img(64, 48, QImage::Format_RGB32);
            img.fill(colour);
            ASSERT_TRUE(img.save(QString::fromStdString(images + "/" + name)));
        }
        CWallpaperLibrary lib(std::string(), clock);
        lib.ClearFolders();
        lib.downloadFolder.SetPath(images);
        lib.saverIntervalSec = 30;
        settings = root + "/settings.00c";
        ASSERT_TRUE(lib.Save(settings));
    }

    // A full-screen saver whose timer the test steps with its clock, the
    // cursor held still so that no move ends it.
    std::unique_ptr<CScreenSaverWnd> FullScreenSaver()
    {
        CScreenSaverWnd::Options options;
        options.settingsPath = settings;
        options.startTimer = false;
        auto saver = std::make_unique<CScreenSaverWnd>(clock, &random, options);
        saver->getCursorPos = [] { return QPoint(300, 200); };
        saver->setCursorPos = [](QPoint) {};
        return saver;
    }

    // 10:15:50 local time: 31 s later is another minute.
    lumora::ManualClock clock{1000, QDateTime(QDate(2026, 12, 16), QTime(10, 15, 50)).toSecsSinceEpoch()};
    SteadyRandom random;
    std::string root;
    std::string settings;
};

TEST_F(SaverRepaint, PictureMinuteAndBoxPlaceReachTheScreen)
{
    if (!g_xvfb)
        GTEST_SKIP() << "Xvfb is not available";
    Screen screen;
    ASSERT_TRUE(screen.Open());
    const std::unique_ptr<CScreenSaverWnd> saverWnd = FullScreenSaver();
    CScreenSaverWnd& saver = *saverWnd;
    ASSERT_TRUE(saver.Create(0));

    QImage first;
    ASSERT_TRUE(ScreenUntil(screen, first, [](const QImage& s) {
        return MainColour(s) && WhiteBounds(s).size() == QSize(148, 68);
    })) << "the first paint never reached the screen";
    const QColor firstColour = *MainColour(first);
    const QRect firstBox = WhiteBounds(first);
    const QString firstTime = saver.timeText;
    EXPECT_EQ(firstTime, QStringLiteral("10:15"));

    // 31 s later: past the interval and into the next minute.
    clock.AdvanceMs(31000);
    saver.OnTimer(CScreenSaverWnd::TIMER_STEP);
    EXPECT_EQ(saver.timeText, QStringLiteral("10:16"));
    QImage second;
    EXPECT_TRUE(ScreenUntil(screen, second, [&](const QImage& s) {
        const auto c = MainColour(s);
        return c && *c != firstColour && WhiteBounds(s).size() == QSize(148, 68);
    })) << "the new picture never reached the screen";
    const QRect secondBox = WhiteBounds(second);
    EXPECT_NE(secondBox.topLeft(), firstBox.topLeft()) << "the box did not move";
    // The box's own pixels, wherever it sits: the time in it changed. Same
    // texts in the same fonts would give the same pixels.
    EXPECT_NE(first.copy(firstBox), second.copy(secondBox)) << "the clock still shows the old minute";

    // A step within the interval keeps the picture and still repaints: the
    // box jumps again.
    clock.AdvanceMs(2000);
    saver.OnTimer(CScreenSaverWnd::TIMER_STEP);
    QImage third;
    EXPECT_TRUE(ScreenUntil(screen, third, [&](const QImage& s) {
        const QRect box = WhiteBounds(s);
        return MainColour(s) == MainColour(second) && box.size() == QSize(148, 68) &&
               box.topLeft() != secondBox.topLeft();
    })) << "a timer step without a new picture did not repaint";
}

// Once the window is painted, the picture lives only there: from the first
// step on the saver keeps what lies under the box, puts it back when the box
// jumps, and decodes the picture again for a repaint of the whole window.
TEST_F(SaverRepaint, TheBoxJumpsOverThePictureTheSaverNoLongerHolds)
{
    if (!g_xvfb)
        GTEST_SKIP() << "Xvfb is not available";
    Screen screen;
    ASSERT_TRUE(screen.Open());
    const std::unique_ptr<CScreenSaverWnd> saverWnd = FullScreenSaver();
    CScreenSaverWnd& saver = *saverWnd;
    ASSERT_TRUE(saver.Create(0));

    QImage first;
    ASSERT_TRUE(ScreenUntil(screen, first, [&](const QImage& s) {
        return MainColour(s) && WhiteBounds(s).size() == QSize(148, 68);
    })) << "the first paint never reached the screen";
    const QColor colour = *MainColour(first);
    const QRect firstBox = WhiteBounds(first).adjusted(-1, -1, 1, 1); // with its frame

    // Steps within the interval: the box jumps, and where it was the picture
    // shows again, pixel for pixel.
    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(step);
        const QRect before = WhiteBounds(first).adjusted(-1, -1, 1, 1);
        clock.AdvanceMs(2000);
        saver.OnTimer(CScreenSaverWnd::TIMER_STEP);
        QImage moved;
        ASSERT_TRUE(ScreenUntil(screen, moved, [&](const QImage& s) {
            const QRect box = WhiteBounds(s);
            return box.size() == QSize(148, 68) && box.adjusted(-1, -1, 1, 1) != before;
        })) << "the box did not jump";
        const QRect now = WhiteBounds(moved).adjusted(-1, -1, 1, 1);
        int wrong = 0;
        for (int y = before.top(); y <= before.bottom(); ++y)
            for (int x = before.left(); x <= before.right(); ++x)
                if (!now.contains(x, y) && !Near(moved.pixelColor(x, y), colour, 4))
                    ++wrong;
        EXPECT_EQ(wrong, 0) << "pixels of the old box left on the picture";
        EXPECT_TRUE(saver.image.IsEmpty()) << "the window holds the picture, the saver need not";
        first = moved;
    }
    EXPECT_NE(WhiteBounds(first).adjusted(-1, -1, 1, 1), firstBox);

    // A repaint of the whole window, as an expose asks for: the picture is
    // decoded again, so the screen is not left black.
    saver.update();
    QImage whole;
    EXPECT_TRUE(ScreenUntil(screen, whole, [&](const QImage& s) {
        return MainColour(s) == colour && WhiteBounds(s).size() == QSize(148, 68)
            && WhiteBounds(s).adjusted(-1, -1, 1, 1) != WhiteBounds(first).adjusted(-1, -1, 1, 1);
    })) << "a full repaint lost the picture";
}

} // namespace

int main(int argc, char** argv)
{
    lumora::test::Xdg();
    ::testing::InitGoogleTest(&argc, argv);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
    ::unsetenv("WAYLAND_DISPLAY");
    // Listing the tests needs no display.
    lumora::test::XvfbServer xvfb;
    if (!GTEST_FLAG_GET(list_tests) && xvfb.Start(kWidth, kHeight)) {
        g_xvfb = &xvfb;
        ::setenv("DISPLAY", xvfb.Display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    g_xvfb = nullptr;
    return result;
}
