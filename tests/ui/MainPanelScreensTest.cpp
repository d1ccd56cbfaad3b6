// SPDX-License-Identifier: GPL-3.0-or-later
// The main panel under the "Screens" setting, against a fake desktop of a
// landscape monitor (primary) beside a portrait one.
#include "CMainPanelPage.h"
#include "Clock.h"
#include "FakeDesktopWallpaper.h"
#include "FileNames.h"
#include "OwnSettings.h"
#include "TempXdg.h"
#include "Trace.h"
#include "UiTestSupport.h"

#include <QComboBox>
#include <QFile>
#include <QImage>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>

namespace {

using lumora::MonitorInfo;
using lumora::ScreensMode;

// Each test gets a fresh temporary folder holding four solid-colour pictures and a library
// settings file that points at them in sequential order. It also gets a fake desktop with a 160x90
// primary at the origin and a 90x160 monitor just to its right. Make builds the page from that
// state.
class MainPanelScreens : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = lumora::test::MakeTempFolder("screens");
        images = root + "/images";
        std::filesystem::create_directories(images);
        wallFolder = root + "/wall";
        settings = root + "/settings.00c";
        // Two landscape and two portrait pictures, each its own colour:
        // no green in landscape ones, full green in portrait ones.
        Write("l1.png", QColor(200, 0, 0), {64, 36});
        Write("l2.png", QColor(0, 0, 200), {64, 36});
        Write("p1.png", QColor(0, 200, 0), {36, 64});
        Write("p2.png", QColor(200, 200, 0), {36, 64});
        // The library is saved before any page exists, and Make hands the page this same settings
        // path, so the page starts from this download folder and this order.
        CWallpaperLibrary lib(clock);
        lib.ClearFolders();
        lib.downloadFolder.SetPath(images);
        lib.modeSequential = true;
        lib.modeRandom = false;
        ASSERT_TRUE(lib.Save(settings));
        // The sizes here are what the tests expect back as bitmap sizes: 160x90 for DP-1 and
        // 90x160 for DP-2, with DP-2 starting at x 160 directly beside DP-1.
        wallpaper.monitors = {MonitorInfo{"DP-1", 0, 0, 160, 90, 1.0, true},
                              MonitorInfo{"DP-2", 160, 0, 90, 160, 1.0, false}};
    }
    // Some tests install a trace sink that captures a local vector by reference, so the sink is
    // cleared here before that vector goes out of scope.
    void TearDown() override { lumora::SetTraceSink(nullptr); }

    void Write(const std::string& name, QColor colour, QSize size)
    {
        QImage img(size, QImage::Format_RGB32);
        img.fill(colour);
        QFile file; // by the name's bytes, which need not be UTF-8
        // The full path goes in as a std::string, so a name made of bytes that are not UTF-8 ends
        // up on disk byte for byte.
        ASSERT_TRUE(lumora::OpenFileByName(file, images + "/" + name, QIODevice::WriteOnly));
        ASSERT_TRUE(img.save(&file, "PNG"));
    }

    // The mode is written to the app's own settings before the page is built, because the page is
    // expected to pick it up while it is created. Timers stay off, so pictures change only on
    // explicit OnNext or OnTimer calls. Calling Make again replaces the previous page.
    void Make(ScreensMode mode)
    {
        ASSERT_TRUE(lumora::WriteOwnValue(QStringLiteral("Screens/mode"), static_cast<int>(mode)));
        CMainPanelPage::Options o;
        o.settingsPath = settings;
        o.wallpaperFolder = wallFolder;
        o.moduleFolder = LUMORA_SKINS_DIR;
        o.startTimers = false;
        page = std::make_unique<CMainPanelPage>(clock, wallpaper, nullptr, o);
        page->Create();
        page->resize(page->minimumSize());
    }

    // Reads the n-th per-screen bitmap the page wrote, counting from 1 in monitor order. A missing
    // file gives a null QImage, and a null image fails every size check below.
    QImage Bitmap(int n) const
    {
        return QImage(QString::fromStdString(wallFolder + "/wallpaper-" + std::to_string(n) + ".bmp"));
    }

    // Moved only by AdvanceMs in the tests, so the change interval elapses only when a test says
    // so.
    lumora::ManualClock clock{1000, 1700000000};
    lumora::FakeDesktopWallpaper wallpaper;
    std::string root, images, wallFolder, settings;
    std::unique_ptr<CMainPanelPage> page;
};

// One Next picks a picture per monitor. One Apply then writes a bitmap per monitor and gives the
// desktop a single list of monitor, bitmap and source entries.
TEST_F(MainPanelScreens, NextAndApplyShowAPictureOfItsShapeOnEachScreen)
{
    Make(ScreensMode::PerScreen);
    page->OnNext();
    const std::vector<std::string> picks = page->screens.Pictures();
    ASSERT_EQ(picks.size(), 2u);
    EXPECT_EQ(picks[0], page->library.GetCurrentImage()) << "the preview shows the primary's picture";
    // The tooltip has one "Screen " entry per monitor, and DP-2's entry names a file starting with
    // p, which is one of the portrait pictures.
    EXPECT_EQ(page->preview.toolTip().count(QStringLiteral("Screen ")), 2) << page->preview.toolTip().toStdString();
    EXPECT_TRUE(page->preview.toolTip().contains(QStringLiteral("(DP-2): p"))) << page->preview.toolTip().toStdString();

    EXPECT_TRUE(page->OnApply());
    EXPECT_TRUE(wallpaper.setCalls.empty()) << "no one picture for every screen";
    ASSERT_EQ(wallpaper.perScreenCalls.size(), 1u);
    const auto& shown = wallpaper.perScreenCalls[0];
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].imagePath, wallFolder + "/wallpaper-1.bmp");
    EXPECT_EQ(shown[1].imagePath, wallFolder + "/wallpaper-2.bmp");
    EXPECT_EQ(shown[1].monitor.name, "DP-2");
    EXPECT_EQ(shown[0].sourcePath, picks[0]);
    EXPECT_EQ(shown[1].sourcePath, picks[1]);
    // Each bitmap at its monitor's pixel size, in its picture's colour.
    EXPECT_EQ(Bitmap(1).size(), QSize(160, 90));
    EXPECT_EQ(Bitmap(2).size(), QSize(90, 160));
    // Landscape pictures are red or blue, portrait ones green or yellow.
    EXPECT_EQ(Bitmap(1).pixelColor(80, 45).green(), 0) << "a landscape picture on the landscape screen";
    EXPECT_EQ(Bitmap(2).pixelColor(45, 80).green(), 200) << "a portrait picture on the portrait screen";
}

TEST_F(MainPanelScreens, TimerAndDeleteChangeEveryScreen)
{
    Make(ScreensMode::PerScreen);
    // An hour passes before each tick, so the timer finds a change due and sends one more
    // per-screen call each time.
    clock.AdvanceMs(3600000);
    page->OnTimer(CMainPanelPage::TIMER_CHANGE);
    ASSERT_EQ(wallpaper.perScreenCalls.size(), 1u);
    const std::vector<std::string> first = page->screens.Pictures();
    clock.AdvanceMs(3600000);
    page->OnTimer(CMainPanelPage::TIMER_CHANGE);
    ASSERT_EQ(wallpaper.perScreenCalls.size(), 2u);
    const std::vector<std::string> second = page->screens.Pictures();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_NE(second[0], first[0]);
    EXPECT_NE(second[1], first[1]);
    // Only two landscape pictures exist, so the primary's second pick must be the one it did not
    // show first.
    EXPECT_EQ(std::set<std::string>(first.begin(), first.end()).count(second[0]), 0u) << "no repeat within the cycle";

    // Delete removes the primary's current file from disk and picks new pictures for both screens,
    // not just the primary.
    page->OnDelete();
    const std::vector<std::string> afterDelete = page->screens.Pictures();
    ASSERT_EQ(afterDelete.size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(second[0]));
    EXPECT_NE(afterDelete[0], second[0]);
    EXPECT_NE(afterDelete[1], second[1]);
}

TEST_F(MainPanelScreens, ADesktopThatCannotShowsOnePictureAndSaysSoOnce)
{
    std::vector<std::string> lines;
    lumora::SetTraceSink([&](const std::string& l) { lines.push_back(l); });
    // The fake desktop refuses per-screen pictures. Across two applies the page should try
    // per-screen only once, fall back to the single wallpaper.bmp both times, and trace the
    // warning only once.
    wallpaper.perScreenResult = false;
    Make(ScreensMode::PerScreen);
    for (int i = 0; i < 2; ++i) {
        page->OnNext();
        EXPECT_TRUE(page->OnApply());
    }
    EXPECT_EQ(wallpaper.perScreenCalls.size(), 1u);
    ASSERT_EQ(wallpaper.setCalls.size(), 2u);
    EXPECT_EQ(wallpaper.setCalls[0], wallFolder + "/wallpaper.bmp");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                  [](const std::string& l) { return l.find("cannot show a picture per screen") != std::string::npos; }),
        1);
}

TEST_F(MainPanelScreens, TheDefaultIsOnePictureAsAlways)
{
    // In Same mode no per-screen bitmap is written at all, not even for the primary.
    Make(ScreensMode::Same);
    page->OnNext();
    EXPECT_TRUE(page->preview.toolTip().isEmpty());
    EXPECT_TRUE(page->OnApply());
    EXPECT_TRUE(wallpaper.perScreenCalls.empty());
    ASSERT_EQ(wallpaper.setCalls.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(wallFolder + "/wallpaper-1.bmp"));
}

TEST_F(MainPanelScreens, OneScreenLeftIsOnePicture)
{
    // With only DP-1 left, PerScreen falls back to the plain single-picture call.
    wallpaper.monitors.resize(1);
    Make(ScreensMode::PerScreen);
    page->OnNext();
    EXPECT_TRUE(page->OnApply());
    EXPECT_TRUE(wallpaper.perScreenCalls.empty());
    EXPECT_EQ(wallpaper.setCalls.size(), 1u);
}

// Span cuts one source picture at each monitor's rectangle. Because the picture is one solid
// colour, both centre pixels must come out equal.
TEST_F(MainPanelScreens, OnePictureAcrossAllScreensIsCutAtTheMonitors)
{
    Make(ScreensMode::Span);
    page->OnNext();
    EXPECT_TRUE(page->OnApply());
    ASSERT_EQ(wallpaper.perScreenCalls.size(), 1u);
    const auto& shown = wallpaper.perScreenCalls[0];
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].sourcePath, shown[1].sourcePath) << "one picture";
    EXPECT_EQ(Bitmap(1).size(), QSize(160, 90));
    EXPECT_EQ(Bitmap(2).size(), QSize(90, 160));
    EXPECT_EQ(Bitmap(1).pixelColor(80, 45), Bitmap(2).pixelColor(45, 80));
}

TEST_F(MainPanelScreens, PicturesNamedInBytesThatAreNoUtf8ShowOnEachScreenAndAcrossThem)
{
    // The four default pictures are removed, so only the two oddly named ones below can be picked.
    std::filesystem::remove_all(images);
    std::filesystem::create_directories(images);
    Write("land \xe9.png", QColor(200, 0, 0), {64, 36});
    Write("port \xff\xfe.png", QColor(0, 200, 0), {36, 64});
    std::vector<std::string> traces;
    lumora::SetTraceSink([&](const std::string& line) { traces.push_back(line); });
    for (const ScreensMode mode : {ScreensMode::PerScreen, ScreensMode::Span}) {
        Make(mode);
        page->OnNext();
        EXPECT_TRUE(page->OnApply());
        ASSERT_FALSE(wallpaper.perScreenCalls.empty());
        EXPECT_EQ(Bitmap(1).size(), QSize(160, 90));
        EXPECT_EQ(Bitmap(2).size(), QSize(90, 160));
        // Only these two colours exist on disk, so each centre pixel must be one of them. Any
        // other value means the file was not read.
        const std::set<QRgb> pictured{QColor(200, 0, 0).rgb(), QColor(0, 200, 0).rgb()};
        EXPECT_EQ(pictured.count(Bitmap(1).pixelColor(80, 45).rgb()), 1u);
        EXPECT_EQ(pictured.count(Bitmap(2).pixelColor(45, 80).rgb()), 1u);
        if (mode == ScreensMode::PerScreen) {
            EXPECT_NE(Bitmap(1).pixelColor(80, 45), Bitmap(2).pixelColor(45, 80)) << "a picture for each screen";
        }
        // The page is destroyed before Make builds the next one for the other mode.
        page.reset();
    }
    // The image loader must not have reported an unreadable file in either mode.
    for (const std::string& line : traces)
        EXPECT_EQ(line.find("cannot read"), std::string::npos) << line;
}

TEST_F(MainPanelScreens, TheChoiceIsStoredOnApply)
{
    Make(ScreensMode::Same);
    // Choice 1080 is the Screens combo box. Its item index is the value stored under Screens/mode.
    auto* choice = page->Item<QComboBox>(1080);
    ASSERT_NE(choice, nullptr);
    ASSERT_EQ(choice->count(), 3);
    EXPECT_EQ(choice->itemText(0), QStringLiteral("The same picture on every screen"));
    EXPECT_EQ(choice->itemText(1), QStringLiteral("A picture for each screen"));
    EXPECT_EQ(choice->itemText(2), QStringLiteral("One picture across all screens"));
    EXPECT_EQ(choice->currentIndex(), 0);
    page->OnNext();
    // Changing the combo alone is not enough: the test expects the stored mode to change only
    // through OnApply.
    choice->setCurrentIndex(1);
    EXPECT_TRUE(page->OnApply());
    EXPECT_EQ(lumora::ReadOwnInt(QStringLiteral("Screens/mode"), 0, 0, 2), 1);
    EXPECT_EQ(wallpaper.perScreenCalls.size(), 1u) << "Apply shows it at once";
}

} // namespace

namespace {

TEST_F(MainPanelScreens, AChangedLayoutKeepsThePicturesOfTheMonitorsStillThere)
{
    // HDMI-1 sits to the right of DP-2 at x 250, giving three monitors and three pictures.
    wallpaper.monitors.push_back(MonitorInfo{"HDMI-1", 250, 0, 160, 90, 1.0, false});
    Make(ScreensMode::PerScreen);
    page->OnNext();
    const std::vector<std::string> before = page->screens.Pictures();
    ASSERT_EQ(before.size(), 3u);
    // DP-2 moves down, HDMI-1 goes away: nothing new is picked.
    wallpaper.monitors[1].y = 40;
    wallpaper.monitors.pop_back();
    EXPECT_TRUE(page->OnApply());
    // Pictures follow monitors by name: DP-2 keeps its picture after moving, and HDMI-1's picture
    // is dropped with it.
    EXPECT_EQ(page->screens.Pictures(), (std::vector<std::string>{before[0], before[1]}));
    // The entry for DP-2 carries its new position, so the layout is read again at Apply time.
    EXPECT_EQ(wallpaper.perScreenCalls.back()[1].monitor.y, 40);
    // A monitor never seen before gets a picture of its own.
    wallpaper.monitors.push_back(MonitorInfo{"DP-3", 250, 0, 160, 90, 1.0, false});
    EXPECT_TRUE(page->OnApply());
    const std::vector<std::string> after = page->screens.Pictures();
    ASSERT_EQ(after.size(), 3u);
    // DP-3 is a name never seen before, so it gets a new pick that differs from the two pictures
    // kept.
    EXPECT_EQ(std::set<std::string>(after.begin(), after.end()).size(), 3u);
}

} // namespace
