// SPDX-License-Identifier: GPL-3.0-or-later
#include "CScreenSaverWnd.h"
#include "Clock.h"
#include "OwnSettings.h"
#include "TempXdg.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QImage>
#include <deque>
#include <set>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

const QColor kRed(220, 30, 30);
const QColor kBlue(30, 40, 220);

bool Near(QColor a, QColor b, int tolerance = 12)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Hands out fixed values for the box's jumps; the library seeds it too.
class FixedRandom : public CRandomGenerator {
public:
    void Seed(uint32_t) override {}
    int Next() override
    {
        if (values.empty())
            return 0;
        const int v = values.front();
        values.pop_front();
        return v;
    }
    std::deque<int> values;
};

// Pixels that are white, and their bounding box.
struct WhiteArea {
    QRect bounds;
    int count = 0;
};

WhiteArea FindWhite(const QImage& img, QRect within = {})
{
    if (within.isNull())
        within = img.rect();
    WhiteArea w;
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x)
            if (img.pixelColor(x, y) == QColor(Qt::white)) {
                w.bounds = w.bounds.united(QRect(x, y, 1, 1));
                ++w.count;
            }
    return w;
}

// Dark pixels inside a box's white interior: its text.
int InkInside(const QImage& img, const QRect& box)
{
    int ink = 0;
    for (int y = box.top() + 2; y < box.bottom() - 1; ++y)
        for (int x = box.left() + 2; x < box.right() - 1; ++x)
            if (qGray(img.pixel(x, y)) < 100)
                ++ink;
    return ink;
}

class SaverWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = lumora::test::MakeTempFolder("saver");
        images = root + "/images";
        std::filesystem::create_directories(images);
        settings = root + "/settings.00c";
        WriteImage("a.png", kRed);
        WriteImage("b.png", kBlue);
    }

    void WriteImage(const std::string& name, QColor colour)
    {
        QImage img(64, 48, QImage::Format_RGB32);
        img.fill(colour);
        ASSERT_TRUE(img.save(QString::fromStdString(images + "/" + name)));
    }

    void WriteSettings(bool showClock, int interval)
    {
        CWallpaperLibrary lib(std::string(), clock);
        lib.ClearFolders();
        lib.downloadFolder.SetPath(images);
        lib.showClock = showClock;
        lib.saverIntervalSec = interval;
        ASSERT_TRUE(lib.Save(settings));
    }

    std::unique_ptr<CScreenSaverWnd> Make(CScreenSaverWnd::Mode mode, bool showClock = true, int interval = 30)
    {
        WriteSettings(showClock, interval);
        CScreenSaverWnd::Options options;
        options.settingsPath = settings;
        options.startTimer = false;
        auto w = std::make_unique<CScreenSaverWnd>(clock, &random, options);
        w->getCursorPos = [this] { return cursor; };
        w->setCursorPos = [this](QPoint p) { cursor = p; };
        w->OnCreate(mode);
        return w;
    }

    lumora::ManualClock clock{1000, 1700000000};
    FixedRandom random;
    QPoint cursor{500, 400};
    std::string root, images, settings;
};

TEST_F(SaverWindow, FirstImageIsLoadedAtCreationAndChangesOnlyAfterTheInterval)
{
    auto w = Make(CScreenSaverWnd::Mode::FullScreen);
    ASSERT_FALSE(w->image.IsEmpty());
    const std::string first = w->library.GetCurrentImage();
    EXPECT_EQ(w->library.saverChangeTime, uint32_t(clock.Now()));

    // 30 s is not more than the interval of 30.
    clock.AdvanceMs(30000);
    w->OnTimer(CScreenSaverWnd::TIMER_STEP);
    EXPECT_EQ(w->library.GetCurrentImage(), first);
    clock.AdvanceMs(1000);
    w->OnTimer(CScreenSaverWnd::TIMER_STEP);
    EXPECT_NE(w->library.GetCurrentImage(), first);
    EXPECT_EQ(w->library.saverChangeTime, uint32_t(clock.Now()));

    // With the real 2-second steps the change comes on the first step with
    // at least 31 s, at 32 s.
    // (Both images have been shown, so the change time tells when it came.)
    int changedAt = -1;
    const uint32_t changed = w->library.saverChangeTime;
    for (int s = 2; s <= 40 && changedAt < 0; s += 2) {
        clock.AdvanceMs(2000);
        w->OnTimer(CScreenSaverWnd::TIMER_STEP);
        if (w->library.saverChangeTime != changed)
            changedAt = s;
    }
    EXPECT_EQ(changedAt, 32);

    // Other timer ids do nothing.
    clock.AdvanceMs(60000);
    const std::string now = w->library.GetCurrentImage();
    w->OnTimer(7);
    EXPECT_EQ(w->library.GetCurrentImage(), now);
}

TEST_F(SaverWindow, TextsFollowTheClock)
{
    auto w = Make(CScreenSaverWnd::Mode::FullScreen);
    const QDateTime at = QDateTime(QDate(2026, 12, 16), QTime(18, 7, 41));
    clock.SetNow(at.toSecsSinceEpoch());
    w->OnTimer(CScreenSaverWnd::TIMER_STEP);
    EXPECT_EQ(w->timeText, QStringLiteral("18:07"));
    EXPECT_EQ(w->dateText, QLocale::system().toString(QDate(2026, 12, 16), QStringLiteral("dddd d MMMM yyyy")));
    EXPECT_TRUE(w->dateText.contains(QStringLiteral("2026")));
}

TEST_F(SaverWindow, CursorKeysAndButtonsEndTheFullScreenSaver)
{
    struct Case {
        const char* name;
        std::vector<QPoint> moves; // cursor positions at successive moves
        bool ends;
    };
    const Case cases[] = {
        {"first move only records", {{900, 900}}, false},
        {"five pixels stay", {{500, 400}, {503, 402}}, false},
        {"five pixels up and left stay", {{500, 400}, {496, 399}}, false},
        {"six pixels end", {{500, 400}, {503, 403}}, true},
        {"six pixels in one direction end", {{500, 400}, {500, 394}}, true},
        {"measured from the first position", {{500, 400}, {504, 400}, {506, 400}}, true},
    };
    for (const Case& c : cases) {
        auto w = Make(CScreenSaverWnd::Mode::FullScreen);
        for (const QPoint& p : c.moves) {
            cursor = p;
            w->OnMouseMove();
        }
        EXPECT_EQ(w->IsClosePosted(), c.ends) << c.name;
    }

    // Losing activation is tested like a move.
    {
        auto w = Make(CScreenSaverWnd::Mode::FullScreen);
        w->OnDeactivate();
        EXPECT_FALSE(w->IsClosePosted());
        cursor += QPoint(6, 0);
        w->OnDeactivate();
        EXPECT_TRUE(w->IsClosePosted());
    }
    {
        auto w = Make(CScreenSaverWnd::Mode::FullScreen);
        w->OnKeyDown();
        EXPECT_TRUE(w->IsClosePosted());
    }
    {
        auto w = Make(CScreenSaverWnd::Mode::FullScreen);
        cursor = {500, 400};
        bool ended = false;
        QObject::connect(w.get(), &CScreenSaverWnd::ended, [&] { ended = true; });
        w->OnButtonDown();
        EXPECT_TRUE(w->IsClosePosted());
        // The close runs from the event loop and ends the saver.
        QCoreApplication::processEvents();
        EXPECT_TRUE(ended);
        // The cursor was nudged one pixel right and up.
        EXPECT_EQ(cursor, QPoint(501, 399));
    }
}

TEST_F(SaverWindow, ThePreviewNeverEndsItself)
{
    auto w = Make(CScreenSaverWnd::Mode::Preview);
    cursor = {0, 0};
    w->OnMouseMove();
    cursor = {300, 300};
    w->OnMouseMove();
    w->OnDeactivate();
    w->OnKeyDown();
    w->OnButtonDown();
    EXPECT_FALSE(w->IsClosePosted());
    EXPECT_EQ(cursor, QPoint(300, 300));
}

TEST_F(SaverWindow, PreviewBoxGetsItsTextsOnlyFrom1021By763)
{
    struct Case {
        QSize size;
        bool texts;
    };
    for (const Case c : {Case{{152, 112}, false}, Case{{1020, 763}, false}, Case{{1021, 762}, false},
                         Case{{1021, 763}, true}, Case{{1280, 1024}, true}}) {
        auto w = Make(CScreenSaverWnd::Mode::Preview);
        const QImage img = w->Render(c.size);
        // The image fills the window around the box.
        EXPECT_TRUE(Near(img.pixelColor(c.size.width() - 2, 1), w->library.GetCurrentImage().ends_with("a.png") ? kRed : kBlue));
        const int bw = int(std::lround(c.size.width() * 150.0 / 1024));
        const int bh = int(std::lround(c.size.height() * 70.0 / 768));
        const QRect box(10, c.size.height() - bh - 10, bw, bh);
        const WhiteArea white = FindWhite(img);
        EXPECT_EQ(white.bounds, box.adjusted(1, 1, -1, -1)) << c.size.width() << "x" << c.size.height();
        // The black frame.
        EXPECT_EQ(img.pixelColor(box.topLeft()), QColor(Qt::black));
        EXPECT_EQ(img.pixelColor(box.bottomRight()), QColor(Qt::black));
        EXPECT_EQ(InkInside(img, box) > 0, c.texts) << c.size.width() << "x" << c.size.height();
        // showClock does not hide the preview's box.
    }
}

TEST_F(SaverWindow, ShowClockFalseDrawsOnlyTheImage)
{
    auto w = Make(CScreenSaverWnd::Mode::FullScreen, false);
    random.values = {500, 500};
    const QImage img = w->Render({640, 480});
    EXPECT_EQ(FindWhite(img).count, 0);
    EXPECT_TRUE(Near(img.pixelColor(320, 240), kRed) || Near(img.pixelColor(320, 240), kBlue));

    auto p = Make(CScreenSaverWnd::Mode::Preview, false);
    EXPECT_GT(FindWhite(p->Render({200, 150})).count, 0);
}

// The box jumps at random but always stays whole on the screen, on small
// screens too, where the unbounded jump would push it off.
TEST_F(SaverWindow, FullScreenBoxStaysOnTheScreen)
{
    for (const QSize size : {QSize(1920, 1080), QSize(1024, 768), QSize(400, 300), QSize(200, 110)}) {
        for (const auto& draw : std::vector<std::pair<int, int>>{{0, 0}, {32767, 32767}, {767, 1023}, {12345, 999}}) {
            auto w = Make(CScreenSaverWnd::Mode::FullScreen);
            random.values = {draw.first, draw.second};
            const QImage img = w->Render(size);
            const WhiteArea white = FindWhite(img);
            // The 150 x 70 box: white inside a one-pixel frame.
            ASSERT_EQ(white.bounds.size(), QSize(148, 68)) << size.width() << "x" << size.height();
            const QRect box = white.bounds.adjusted(-1, -1, 1, 1);
            EXPECT_TRUE(img.rect().contains(box)) << size.width() << "x" << size.height() << " " << draw.first;
            EXPECT_GT(InkInside(img, box), 40);
        }
    }
    // Without a jump the box sits 40 px in and 30 px up from the bottom-left corner.
    auto w = Make(CScreenSaverWnd::Mode::FullScreen);
    random.values = {0, 0};
    const QImage img = w->Render({1024, 768});
    EXPECT_EQ(FindWhite(img).bounds.adjusted(-1, -1, 1, 1), QRect(40, 768 - 100, 150, 70));
    // On a large screen the jump is as wide as ever: 1023 right, 767 up.
    random.values = {767 + 768 * 3, 1023 + 1024 * 5};
    const QImage big = w->Render({2560, 1440});
    EXPECT_EQ(FindWhite(big).bounds.adjusted(-1, -1, 1, 1), QRect(40 + 1023, 1440 - 100 - 767, 150, 70));
}

TEST_F(SaverWindow, EveryMonitorIsCoveredAndTheBoxSitsOnThePrimary)
{
    auto w = Make(CScreenSaverWnd::Mode::FullScreen);
    // A 800 x 600 monitor left of the primary 640 x 480, whose top is 100 px lower.
    w->SetScreens({QRect(0, 0, 800, 600), QRect(800, 100, 640, 480)}, 1);
    random.values = {0, 0};
    const QImage img = w->Render({1440, 600});
    const QColor colour = w->library.GetCurrentImage().ends_with("a.png") ? kRed : kBlue;
    for (const QPoint p : {QPoint(5, 5), QPoint(795, 595), QPoint(805, 105), QPoint(1435, 575)})
        EXPECT_TRUE(Near(img.pixelColor(p), colour)) << p.x() << "," << p.y();
    // What no monitor shows stays black.
    EXPECT_EQ(img.pixelColor(1000, 50), QColor(Qt::black));
    EXPECT_EQ(FindWhite(img).bounds.adjusted(-1, -1, 1, 1), QRect(800 + 40, 580 - 100, 150, 70));
}

TEST_F(SaverWindow, UnderAPictureForEachScreenEveryMonitorShowsItsOwn)
{
    ASSERT_TRUE(lumora::WriteOwnValue(QStringLiteral("Screens/mode"), 1));
    auto w = Make(CScreenSaverWnd::Mode::FullScreen);
    w->SetScreens({QRect(0, 0, 800, 600), QRect(800, 100, 640, 480)}, 1);
    random.values = {0, 0};
    const QImage img = w->Render({1440, 600});
    lumora::WriteOwnValue(QStringLiteral("Screens/mode"), 0);
    const bool primaryRed = w->library.GetCurrentImage().ends_with("a.png");
    for (const QPoint p : {QPoint(805, 105), QPoint(1435, 575)})
        EXPECT_TRUE(Near(img.pixelColor(p), primaryRed ? kRed : kBlue)) << p.x() << "," << p.y();
    for (const QPoint p : {QPoint(5, 5), QPoint(795, 595)})
        EXPECT_TRUE(Near(img.pixelColor(p), primaryRed ? kBlue : kRed)) << p.x() << "," << p.y();
    EXPECT_EQ(img.pixelColor(1000, 50), QColor(Qt::black));
    EXPECT_EQ(FindWhite(img).bounds.adjusted(-1, -1, 1, 1), QRect(800 + 40, 580 - 100, 150, 70))
        << "the clock box stays on the primary monitor";
}

TEST_F(SaverWindow, BlackBeforeAnyPictureAndWithoutSettings)
{
    std::filesystem::remove(images + "/a.png");
    std::filesystem::remove(images + "/b.png");
    auto w = Make(CScreenSaverWnd::Mode::FullScreen);
    EXPECT_TRUE(w->image.IsEmpty());
    random.values = {0, 0};
    const QImage img = w->Render({640, 480});
    EXPECT_EQ(img.pixelColor(320, 100), QColor(Qt::black));
    EXPECT_EQ(img.pixelColor(639, 479), QColor(Qt::black));
    EXPECT_EQ(FindWhite(img).bounds.adjusted(-1, -1, 1, 1), QRect(40, 380, 150, 70));

    // No settings file at all: the defaults, and the saver still runs.
    CScreenSaverWnd::Options options;
    options.settingsPath = root + "/missing/settings.00c";
    options.startTimer = false;
    CScreenSaverWnd bare(clock, &random, options);
    bare.OnCreate(CScreenSaverWnd::Mode::FullScreen);
    EXPECT_EQ(bare.library.saverIntervalSec, 30);
    EXPECT_TRUE(bare.library.showClock);
    EXPECT_FALSE(std::filesystem::exists(options.settingsPath));
}

TEST_F(SaverWindow, NeverWritesTheSettings)
{
    auto w = Make(CScreenSaverWnd::Mode::FullScreen);
    const auto before = std::filesystem::last_write_time(settings);
    const auto size = std::filesystem::file_size(settings);
    for (int i = 0; i < 40; ++i) {
        clock.AdvanceMs(2000);
        w->OnTimer(CScreenSaverWnd::TIMER_STEP);
    }
    w.reset();
    EXPECT_EQ(std::filesystem::last_write_time(settings), before);
    EXPECT_EQ(std::filesystem::file_size(settings), size);
}

} // namespace

namespace {

// The default sources of a new user: the pictures folder with the pictures
// and the download folder, still empty, inside it.
class SaverSources : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = lumora::test::MakeTempFolder("saversources");
        pictures = root + "/Pictures";
        std::filesystem::create_directories(pictures + "/lumora");
        settings = root + "/settings.00c";
    }
    void Write(int pictureCount)
    {
        for (int i = 0; i < pictureCount; ++i) {
            QImage img(16, 12, QImage::Format_RGB32);
            img.fill(QColor(10 * i, 100, 200));
            ASSERT_TRUE(img.save(QString::fromStdString(pictures + "/p" + std::to_string(i) + ".png")));
        }
        CWallpaperLibrary lib(pictures, clock);
        ASSERT_TRUE(lib.Save(settings));
    }
    std::unique_ptr<CScreenSaverWnd> Start(CRandomGenerator* random)
    {
        CScreenSaverWnd::Options options;
        options.settingsPath = settings;
        options.startTimer = false;
        auto w = std::make_unique<CScreenSaverWnd>(clock, random, options);
        w->OnCreate(CScreenSaverWnd::Mode::FullScreen);
        return w;
    }

    lumora::ManualClock clock{1000, 1700000000};
    std::string root, pictures, settings;
};

// Whatever folder the draw names, an empty one gives way to the next: the
// saver never starts black while a source has a picture.
TEST_F(SaverSources, AnEmptyDownloadFolderNeverBlanksTheSaver)
{
    Write(1);
    for (int draw : {0, 1, 2, 3, 32766}) {
        FixedRandom random;
        random.values = {draw, draw, draw, draw};
        auto w = Start(&random);
        EXPECT_FALSE(w->image.IsEmpty()) << "draw " << draw;
        EXPECT_EQ(w->library.GetCurrentImage(), pictures + "/p0.png");
        // The next change, with the download folder drawn again, still shows it.
        random.values = {draw, draw};
        clock.AdvanceMs(31000);
        w->OnTimer(CScreenSaverWnd::TIMER_STEP);
        EXPECT_FALSE(w->image.IsEmpty());
    }
}

// With the saver's own draws every picture can open the show, even when all
// starts fall in the same second.
TEST_F(SaverSources, AnyPictureCanComeFirst)
{
    Write(4);
    std::set<std::string> firsts;
    for (int start = 0; start < 100 && firsts.size() < 4; ++start)
        firsts.insert(Start(nullptr)->library.GetCurrentImage());
    EXPECT_EQ(firsts.size(), 4u);
}

// Palette pictures are turned into full colour before they are stretched:
// a one-colour 1-bit picture stays that colour, an 8-bit one stays as
// smooth as the same picture in full colour.
TEST_F(SaverWindow, PalettePicturesAreStretchedInFullColour)
{
    QImage mono(37, 23, QImage::Format_Mono);
    mono.setColorTable({qRgb(40, 120, 200)}); // one colour, as some tools write it
    mono.fill(0);
    QImage ramp(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < ramp.height(); ++y)
        for (int x = 0; x < ramp.width(); ++x)
            ramp.setPixel(x, y, qRgb(x * 4, y * 5, 255 - x * 2));
    const QImage indexed = ramp.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    ASSERT_EQ(indexed.format(), QImage::Format_Indexed8);

    struct Case {
        const char* name;
        QImage picture;
    };
    for (const Case& c : {Case{"mono.png", mono}, Case{"palette.png", indexed}}) {
        std::filesystem::remove(images + "/a.png");
        std::filesystem::remove(images + "/b.png");
        std::filesystem::remove(images + "/mono.png");
        std::filesystem::remove(images + "/palette.png");
        ASSERT_TRUE(c.picture.save(QString::fromStdString(images + "/" + c.name)));
        auto w = Make(CScreenSaverWnd::Mode::FullScreen, false);
        ASSERT_FALSE(w->image.IsEmpty()) << c.name;
        const QSize size(1280, 720);
        const QImage shown = w->Render(size);
        const QImage expected = c.picture.convertToFormat(QImage::Format_RGB32)
                                    .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        double difference = 0;
        int n = 0;
        for (int y = 0; y < size.height(); y += 7)
            for (int x = 0; x < size.width(); x += 7, ++n) {
                const QColor a = shown.pixelColor(x, y);
                const QColor b = expected.pixelColor(x, y);
                difference += (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                               std::abs(a.blue() - b.blue())) / 3.0;
            }
        EXPECT_LT(difference / n, 2.0) << c.name;
    }
}

} // namespace
