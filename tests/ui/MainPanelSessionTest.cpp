// SPDX-License-Identifier: GPL-3.0-or-later
// The main panel with the session: held changes while locked or full screen,
// searches that wait, and the pictures of the colour scheme. First with the
// fake session, then with the real one against stand-in services on private
// buses.
#include <gio/gio.h>

#include "CMainPanelPage.h"
#include "Clock.h"
#include "DBusSessionState.h"
#include "FakeDesktopWallpaper.h"
#include "FolderSchemes.h"
#include "LockScreenKeeper.h"
#include "OwnSettings.h"
#include "PrivateBus.h"
#include "SessionState.h"
#include "StandInServices.h"
#include "TempXdg.h"
#include "UiTestSupport.h"
#include "XvfbServer.h"

#include <QFile>
#include <QImage>
#include <filesystem>
#include <gtest/gtest.h>

// Last: Xlib's macros would replace names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using lumora::ColorScheme;
using lumora::test::FakeNet;

const QColor kDark(20, 20, 60);
const QColor kLight(250, 240, 200);
const QColor kOther(0, 200, 0);

bool Near(QColor a, QColor b, int tolerance = 12)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

QColor ColourOf(const std::string& file)
{
    return QImage(QString::fromStdString(file)).pixelColor(1, 1);
}

class PanelSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        QFile::remove(lumora::OwnSettingsPath());
        root = lumora::test::MakeTempFolder("session");
        darkFolder = root + "/dark";
        lightFolder = root + "/light";
        downloads = root + "/downloads";
        for (const std::string& f : {darkFolder, lightFolder, downloads})
            std::filesystem::create_directories(f);
        for (int i = 0; i < 3; ++i) {
            WriteImage(darkFolder + "/d" + std::to_string(i) + ".png", kDark);
            WriteImage(lightFolder + "/l" + std::to_string(i) + ".png", kLight);
        }
        wallFolder = root + "/wall";
        settings = root + "/settings.00c";
        CWallpaperLibrary lib(clock);
        lib.ClearFolders();
        lib.AddFolder(std::make_unique<CImageFolder>(darkFolder, true));
        lib.AddFolder(std::make_unique<CImageFolder>(lightFolder, true));
        lib.downloadFolder.SetPath(downloads);
        lib.modeSequential = false;
        lib.modeRandom = true;
        lib.modeManual = false;
        lib.periodHours = 0;
        lib.periodMinutes = 5;
        lib.lastChangeTime = static_cast<uint32_t>(clock.Now());
        ASSERT_TRUE(lib.Save(settings));
    }
    void TearDown() override
    {
        page.reset();
        QFile::remove(lumora::OwnSettingsPath());
    }

    static void WriteImage(const std::string& path, QColor colour)
    {
        QImage img(40, 30, QImage::Format_RGB32);
        img.fill(colour);
        ASSERT_TRUE(img.save(QString::fromStdString(path)));
    }

    void MarkFolders()
    {
        ASSERT_TRUE(lumora::WriteFolderScheme(darkFolder, lumora::FolderScheme::Dark));
        ASSERT_TRUE(lumora::WriteFolderScheme(lightFolder, lumora::FolderScheme::Light));
    }

    void Make(lumora::SessionState* session)
    {
        CMainPanelPage::Options o;
        o.settingsPath = settings;
        o.wallpaperFolder = wallFolder;
        o.moduleFolder = LUMORA_SKINS_DIR;
        o.startTimers = false;
        page = std::make_unique<CMainPanelPage>(clock, wallpaper, &net, o);
        page->SetSessionState(session);
        page->Create();
    }

    // The period runs out and the change timer ticks.
    void NextPeriod()
    {
        clock.AdvanceMs(300000);
        page->OnTimer(CMainPanelPage::TIMER_CHANGE);
    }

    std::string WallpaperFile() const { return wallFolder + "/wallpaper.bmp"; }
    QColor WallpaperColour() const { return ColourOf(WallpaperFile()); }

    lumora::ManualClock clock{1000, 1700000000};
    lumora::FakeDesktopWallpaper wallpaper;
    FakeNet net;
    std::string root, darkFolder, lightFolder, downloads, wallFolder, settings;
    std::unique_ptr<CMainPanelPage> page;
};

// Three periods pass while the session is locked. Each change tick sees the lock and only marks a
// change as pending, so no picture is set.
TEST_F(PanelSession, LockedHoldsTheChangeAndMakesItOnceOnUnlock)
{
    lumora::FakeSessionState session;
    session.locked = true;
    Make(&session);
    for (int i = 0; i < 3; ++i)
        NextPeriod();
    EXPECT_TRUE(wallpaper.setCalls.empty());
    EXPECT_TRUE(page->ChangePending());
    // SetLocked notifies the page, which makes the held change at once: one change for three
    // missed periods, not three.
    session.SetLocked(false);
    EXPECT_EQ(wallpaper.setCalls.size(), 1u) << "three missed periods, one change";
    EXPECT_FALSE(page->ChangePending());
    // A change tick and a status tick with no time passed make no further change, so the unlock
    // leaves nothing pending.
    page->OnTimer(CMainPanelPage::TIMER_CHANGE);
    page->OnTimer(CMainPanelPage::TIMER_STATUS);
    EXPECT_EQ(wallpaper.setCalls.size(), 1u);
    // The period goes on counting from before, so one more five-minute advance makes the second
    // change.
    NextPeriod();
    EXPECT_EQ(wallpaper.setCalls.size(), 2u) << "the period goes on as before";
}

TEST_F(PanelSession, FullScreenEndIsNoticedAtTheNextTick)
{
    lumora::FakeSessionState session;
    session.fullScreen = true;
    Make(&session);
    NextPeriod();
    // The status tick finds the window still full screen and keeps holding the change that came
    // due in NextPeriod.
    page->OnTimer(CMainPanelPage::TIMER_STATUS);
    EXPECT_TRUE(wallpaper.setCalls.empty());
    // Nobody reports the window's end; the next tick asks again.
    session.fullScreen = false;
    // Setting the field directly sends no notice, so this status tick is the first point at which
    // the page can see the end and make the held change.
    page->OnTimer(CMainPanelPage::TIMER_STATUS);
    EXPECT_EQ(wallpaper.setCalls.size(), 1u);
}

TEST_F(PanelSession, NoSessionChangesAsAlways)
{
    // With no session state at all, the page changes at the end of the period with no lock,
    // full-screen or scheme checks in the way.
    Make(nullptr);
    NextPeriod();
    EXPECT_EQ(wallpaper.setCalls.size(), 1u);
}

TEST_F(PanelSession, SearchesWaitWhileLockedOrOnBattery)
{
    struct Case {
        bool locked, battery;
        const char* searchOnBattery; // the option as stored, null for unset
        int searches;
    };
    // A lock holds the search in every case. Battery power holds it unless searchOnBattery is
    // stored as "true", and even then the lock still wins, as the last case shows.
    const Case cases[] = {
        {false, false, nullptr, 1},
        {true, false, nullptr, 0},
        {false, true, nullptr, 0},
        {false, true, "true", 1},
        {true, true, "true", 0},
    };
    for (const Case& c : cases) {
        // Each case starts with no own settings file and writes the option only when the case sets
        // it.
        QFile::remove(lumora::OwnSettingsPath());
        if (c.searchOnBattery)
            lumora::WriteOwnValue(QStringLiteral("Session/searchOnBattery"), QString(c.searchOnBattery));
        lumora::FakeSessionState session;
        session.locked = c.locked;
        session.battery = c.battery;
        // A fresh FakeNet resets the search count, so each case counts only the search from its
        // own status tick.
        net = FakeNet();
        Make(&session);
        page->OnTimer(CMainPanelPage::TIMER_STATUS);
        EXPECT_EQ(net.searches, c.searches) << c.locked << c.battery << (c.searchOnBattery ? 1 : 0);
        // The page is dropped at the end of each round, before the round's session object goes out
        // of scope.
        page.reset();
    }
}

TEST_F(PanelSession, SchemeChoosesTheFoldersAndASwitchChangesAtOnce)
{
    // The dark and light folders are tagged, which lets the colour scheme pick between them.
    MarkFolders();
    lumora::FakeSessionState session;
    session.scheme = ColorScheme::Dark;
    Make(&session);
    // Both ordinary periods under the dark scheme draw from the dark folder.
    NextPeriod();
    ASSERT_EQ(wallpaper.setCalls.size(), 1u);
    EXPECT_TRUE(Near(WallpaperColour(), kDark));
    NextPeriod();
    EXPECT_TRUE(Near(WallpaperColour(), kDark));

    // Switching to light changes the picture at once, with no tick: this is the third set call.
    session.SetScheme(ColorScheme::Light);
    ASSERT_EQ(wallpaper.setCalls.size(), 3u) << "at once, not at the next period";
    EXPECT_TRUE(Near(WallpaperColour(), kLight));
    // No preference is light: nothing to change.
    session.SetScheme(ColorScheme::NoPreference);
    EXPECT_EQ(wallpaper.setCalls.size(), 3u);
    // And the folder marks stay on the folders, the ticks as they were.
    EXPECT_EQ(page->library.EnabledFolderCount(), 2);
}

TEST_F(PanelSession, WithoutMarksASchemeSwitchChangesNothing)
{
    lumora::FakeSessionState session;
    Make(&session);
    // Without folder marks the scheme has nothing to choose between, so the switch sets nothing.
    // The two later periods still change, drawing from both folders.
    session.SetScheme(ColorScheme::Dark);
    EXPECT_TRUE(wallpaper.setCalls.empty());
    NextPeriod();
    NextPeriod();
    // Both folders as before.
    EXPECT_EQ(wallpaper.setCalls.size(), 2u);
}

TEST_F(PanelSession, SchemeSwitchWhileLockedWaitsForTheUnlock)
{
    MarkFolders();
    lumora::FakeSessionState session;
    session.scheme = ColorScheme::Light;
    session.locked = true;
    Make(&session);
    // The switch comes while the session is locked. It is held like a period's change and made
    // once on unlock, from the dark folder.
    session.SetScheme(ColorScheme::Dark);
    EXPECT_TRUE(wallpaper.setCalls.empty());
    session.SetLocked(false);
    ASSERT_EQ(wallpaper.setCalls.size(), 1u);
    EXPECT_TRUE(Near(WallpaperColour(), kDark));
}

TEST_F(PanelSession, DesktopWithBothKeysGetsALightAndADarkPicture)
{
    MarkFolders();
    // lightDark has the fake take a light and a dark picture in one call. Each is checked by the
    // colour of its own file.
    wallpaper.lightDark = true;
    for (const ColorScheme scheme : {ColorScheme::Light, ColorScheme::Dark}) {
        lumora::FakeSessionState session;
        session.scheme = scheme;
        // The fake is shared by both rounds, so its recorded calls are cleared before each new
        // page.
        wallpaper.lightDarkCalls.clear();
        Make(&session);
        NextPeriod();
        ASSERT_EQ(wallpaper.lightDarkCalls.size(), 1u);
        const auto& [light, dark] = wallpaper.lightDarkCalls.back();
        EXPECT_TRUE(Near(ColourOf(light), kLight)) << light;
        EXPECT_TRUE(Near(ColourOf(dark), kDark)) << dark;
        // Besides the pair, the page's own current picture follows whichever scheme is in force.
        EXPECT_TRUE(Near(WallpaperColour(), scheme == ColorScheme::Dark ? kDark : kLight))
            << "the preview and the current image are the scheme in force";
        page.reset();
    }
}

TEST_F(PanelSession, PictureOverSeveralScreensKeepsBothKeys)
{
    MarkFolders();
    wallpaper.lightDark = true;
    // With this Screens/mode value stored, the combined light-and-dark call is not made. The page
    // sets a single picture, still chosen by the scheme.
    ASSERT_TRUE(lumora::WriteOwnValue(QStringLiteral("Screens/mode"), 2));
    lumora::FakeSessionState session;
    session.scheme = ColorScheme::Dark;
    Make(&session);
    NextPeriod();
    EXPECT_TRUE(wallpaper.lightDarkCalls.empty());
    ASSERT_EQ(wallpaper.setCalls.size(), 1u);
    EXPECT_TRUE(Near(WallpaperColour(), kDark)) << "the scheme still picks the folders";
}

TEST_F(PanelSession, LockScreenFollowsEachChange)
{
    // The keeper gets its own fake. The raw pointer is taken before ownership moves, so the test
    // can still read the calls.
    auto lock = std::make_unique<lumora::FakeDesktopWallpaper>();
    lumora::FakeDesktopWallpaper* lockFake = lock.get();
    lumora::LockScreenKeeper keeper(std::move(lock), root, root + "/lockcopies");
    // AsDesktop makes the keeper give the lock screen the same picture as each desktop change.
    ASSERT_TRUE(lumora::WriteLockScreenSettings(lumora::LockScreenMode::AsDesktop, ""));
    Make(nullptr);
    page->SetLockScreen(&keeper);
    NextPeriod();
    ASSERT_EQ(lockFake->setCalls.size(), 1u);
    // After one period the lock screen's picture has the same colour as the desktop's.
    EXPECT_TRUE(Near(ColourOf(lockFake->setCalls[0]), WallpaperColour()));
    // End restores the lock screen exactly once.
    keeper.End();
    EXPECT_EQ(lockFake->restoreCalls.size(), 1u);
}

// ---- The real session state against stand-in services --------------------

TEST_F(PanelSession, FollowsPortalLogindAndUPowerOnPrivateBuses)
{
    lumora::test::PrivateBus system;
    lumora::test::PrivateBus session;
    // An empty address means that private bus did not start, and nothing after this could run.
    ASSERT_FALSE(system.Address().empty());
    ASSERT_FALSE(session.Address().empty());
    lumora::test::StandInServices services({system.Address(), session.Address(), true});
    ASSERT_TRUE(services.Ok());
    services.colorScheme = 1;
    lumora::DBusSessionState::Options o;
    o.systemBusAddress = system.Address();
    o.sessionBusAddress = session.Address();
    o.x11Display = ":none";
    o.gnomeSchemeFallback = false;
    lumora::DBusSessionState state(o);
    // Pumps events until the state has at least five answers, so its first readings are in before
    // the page is built on it.
    ASSERT_TRUE(lumora::test::PumpUntil([&] { return state.Answers() >= 5; }));
    MarkFolders();
    Make(&state);

    NextPeriod();
    ASSERT_EQ(wallpaper.setCalls.size(), 1u);
    EXPECT_TRUE(Near(WallpaperColour(), kDark));

    // The new scheme reaches the page as a bus signal. PumpUntil runs the event loop until the
    // second change lands, with no tick from the test.
    services.SetColorScheme(2);
    ASSERT_TRUE(lumora::test::PumpUntil([&] { return wallpaper.setCalls.size() == 2; }));
    EXPECT_TRUE(Near(WallpaperColour(), kLight));

    services.SetLockedHint(true);
    // Waits for the state to report the lock before time moves on, so the periods below are judged
    // against the lock.
    ASSERT_TRUE(lumora::test::PumpUntil([&] { return state.IsLocked(); }));
    // The search count is kept so each later check can compare against it.
    const int searches = net.searches;
    // Past the search period as well.
    for (int i = 0; i < 7; ++i)
        NextPeriod();
    page->OnTimer(CMainPanelPage::TIMER_STATUS);
    EXPECT_EQ(wallpaper.setCalls.size(), 2u) << "no change while locked";
    EXPECT_EQ(net.searches, searches) << "no search while locked";
    services.SetLockedHint(false);
    // The held change comes with the unlock signal, so the test pumps events rather than calling a
    // tick.
    ASSERT_TRUE(lumora::test::PumpUntil([&] { return wallpaper.setCalls.size() == 3; }));
    EXPECT_TRUE(Near(WallpaperColour(), kLight));

    services.SetOnBattery(true);
    ASSERT_TRUE(lumora::test::PumpUntil([&] { return state.OnBattery(); }));
    page->OnTimer(CMainPanelPage::TIMER_STATUS);
    // Back from the lock but on battery, the status tick still makes no search.
    EXPECT_EQ(net.searches, searches) << "searches wait on battery";
    services.SetOnBattery(false);
    ASSERT_TRUE(lumora::test::PumpUntil([&] { return !state.OnBattery(); }));
    page->OnTimer(CMainPanelPage::TIMER_STATUS);
    // Back on mains power, the next status tick makes exactly one search, and the picture stays as
    // it was.
    EXPECT_EQ(net.searches, searches + 1);
    EXPECT_EQ(wallpaper.setCalls.size(), 3u);
    page.reset();
}

// A test window put in the full-screen state on a private Xvfb holds the
// change; once it leaves that state, the next tick makes it.
TEST_F(PanelSession, FullScreenWindowOnXvfbHoldsTheChange)
{
    lumora::test::XvfbServer xvfb;
    // Without Xvfb the test is skipped rather than failed.
    if (!xvfb.Start(320, 240))
        GTEST_SKIP() << "Xvfb is not installed";
    lumora::DBusSessionState::Options o;
    // Both buses are disabled, so only the X11 display can report full screen.
    o.systemBusAddress = "disabled:";
    o.sessionBusAddress = "disabled:";
    o.x11Display = xvfb.Display();
    o.gnomeSchemeFallback = false;
    lumora::DBusSessionState state(o);
    Make(&state);

    Display* d = XOpenDisplay(xvfb.Display().c_str());
    ASSERT_NE(d, nullptr);
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 320, 240, 0, 0, 0);
    const Atom fullScreen = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    // The window's _NET_WM_STATE holds one 32-bit item, the full-screen atom.
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
        reinterpret_cast<const unsigned char*>(&fullScreen), 1);
    XMapWindow(d, w);
    // XSync makes the server apply the property and the map before the page's tick queries it.
    XSync(d, False);

    NextPeriod();
    page->OnTimer(CMainPanelPage::TIMER_STATUS);
    EXPECT_TRUE(wallpaper.setCalls.empty());
    EXPECT_TRUE(page->ChangePending());

    // Deleting the property ends the full-screen state. XSync again makes sure the next tick sees
    // that.
    XDeleteProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False));
    XSync(d, False);
    page->OnTimer(CMainPanelPage::TIMER_STATUS);
    EXPECT_EQ(wallpaper.setCalls.size(), 1u);
    // A second tick finds nothing pending and makes no second change.
    page->OnTimer(CMainPanelPage::TIMER_STATUS);
    EXPECT_EQ(wallpaper.setCalls.size(), 1u);
    XCloseDisplay(d);
    page.reset();
}

} // namespace
