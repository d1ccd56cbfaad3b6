// SPDX-License-Identifier: GPL-3.0-or-later
// The session state against stand-ins for logind, UPower, the portal and the
// screen saver on two private buses (one in the system bus's role), GNOME's
// colour-scheme key in GSettings' memory backend, and the full-screen check
// on a private Xvfb.
#include <gio/gio.h>

#include "DBusSessionState.h"
#include "GSettingsWallpaper.h"
#include "LockScreens.h"
#include "WallpaperFields.h"
#include "PrivateBus.h"
#include "StandInServices.h"
#include "TempXdg.h"
#include "X11FullScreen.h"
#include "XvfbServer.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

// After gtest, whose names Xlib's macros would replace.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace lumora {
namespace {

using test::PumpUntil;

class SessionBuses : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A bus without an address means dbus-daemon did not start, and nothing else can run.
        ASSERT_FALSE(systemBus.Address().empty()) << "dbus-daemon did not start";
        ASSERT_FALSE(sessionBus.Address().empty());
    }

    void Start(bool portal = true, const std::string& loginSession = {})
    {
        services = std::make_unique<test::StandInServices>(
            test::StandInServices::Options{systemBus.Address(), sessionBus.Address(), portal});
        ASSERT_TRUE(services->Ok());
        DBusSessionState::Options o;
        o.systemBusAddress = systemBus.Address();
        o.sessionBusAddress = sessionBus.Address();
        o.loginSessionId = loginSession;
        // With no usable display the full-screen check stays false, and with the GNOME fallback
        // off only the portal decides the colour scheme.
        o.x11Display = ":none";
        o.gnomeSchemeFallback = false;
        state = std::make_unique<DBusSessionState>(o);
        // Counts change notifications, so tests can check that a value change notifies once and an
        // unrelated one not at all.
        state->SetChangedCallback([this] { ++changes; });
        // GetSession, LockedHint, OnBattery, GetActive and the portal's Read.
        ASSERT_TRUE(PumpUntil([this] { return state->Answers() >= 5; }));
    }

    test::PrivateBus systemBus;
    test::PrivateBus sessionBus;
    std::unique_ptr<test::StandInServices> services;
    std::unique_ptr<DBusSessionState> state;
    int changes = 0;
};

TEST_F(SessionBuses, ReadsTheValuesTheServicesHaveAtStart)
{
    // The values are set before the state object exists, so they can only come from its first
    // reads, not from change signals.
    test::StandInServices early({systemBus.Address(), sessionBus.Address(), true});
    early.lockedHint = true;
    early.onBattery = true;
    // 1 is the portal's dark value, as FollowsThePortalsColorScheme also shows.
    early.colorScheme = 1;
    DBusSessionState::Options o{sessionBus.Address(), systemBus.Address(), "", ":none", false};
    DBusSessionState s(o);
    ASSERT_TRUE(PumpUntil([&] { return s.Answers() >= 5; }));
    EXPECT_TRUE(s.IsLocked());
    EXPECT_TRUE(s.OnBattery());
    EXPECT_EQ(s.Scheme(), ColorScheme::Dark);
    EXPECT_FALSE(s.IsFullScreen()) << "no display";
}

TEST_F(SessionBuses, FollowsLockedHintOfItsOwnSessionOnly)
{
    Start();
    EXPECT_FALSE(state->IsLocked());
    // _32 is another session; only the second call, on the default session, may change IsLocked
    // and notify.
    services->SetLockedHint(true, "_32");
    services->SetLockedHint(true);
    ASSERT_TRUE(PumpUntil([&] { return state->IsLocked(); }));
    EXPECT_EQ(changes, 1) << "another session's lock is not ours";
    services->SetLockedHint(false, "_32");
    services->SetLockedHint(false);
    ASSERT_TRUE(PumpUntil([&] { return !state->IsLocked(); }));
    EXPECT_EQ(changes, 2);
}

TEST_F(SessionBuses, AsksLogindForTheSessionNamedToIt)
{
    // Naming _32 makes that session ours, so the default session's hint is the one ignored.
    Start(true, "_32");
    services->SetLockedHint(true);
    services->SetLockedHint(true, "_32");
    ASSERT_TRUE(PumpUntil([&] { return state->IsLocked(); }));
    EXPECT_EQ(changes, 1);
}

TEST_F(SessionBuses, ScreenSaverActiveCountsAsLocked)
{
    Start();
    services->SetSaverActive(true);
    ASSERT_TRUE(PumpUntil([&] { return state->IsLocked(); }));
    services->SetSaverActive(false);
    ASSERT_TRUE(PumpUntil([&] { return !state->IsLocked(); }));
}

TEST_F(SessionBuses, FollowsOnBattery)
{
    Start();
    EXPECT_FALSE(state->OnBattery());
    services->SetOnBattery(true);
    ASSERT_TRUE(PumpUntil([&] { return state->OnBattery(); }));
    services->SetOnBattery(false);
    ASSERT_TRUE(PumpUntil([&] { return !state->OnBattery(); }));
    EXPECT_EQ(changes, 2);
}

TEST_F(SessionBuses, FollowsThePortalsColorScheme)
{
    Start();
    EXPECT_EQ(state->Scheme(), ColorScheme::NoPreference);
    services->SetColorScheme(1);
    ASSERT_TRUE(PumpUntil([&] { return state->Scheme() == ColorScheme::Dark; }));
    services->SetColorScheme(2);
    ASSERT_TRUE(PumpUntil([&] { return state->Scheme() == ColorScheme::Light; }));
    // 7 is no scheme the portal defines, so it maps to no preference, and that still counts as the
    // third change.
    services->SetColorScheme(7);
    ASSERT_TRUE(PumpUntil([&] { return state->Scheme() == ColorScheme::NoPreference; }))
        << "an unknown value is no preference";
    EXPECT_EQ(changes, 3);
}

TEST(SessionState, MissingServicesLeaveEverythingRunning)
{
    // "disabled:" gives no reachable bus; with nothing known, nothing is paused and no scheme is
    // preferred.
    DBusSessionState::Options o{"disabled:", "disabled:", "", ":none", false};
    DBusSessionState s(o);
    EXPECT_FALSE(IsChangePaused(s));
    EXPECT_FALSE(IsSearchPaused(s, true));
    EXPECT_EQ(s.Scheme(), ColorScheme::NoPreference);
}

TEST(SessionState, PausesFollowTheirConditions)
{
    struct Case {
        bool locked, fullScreen, battery, waitOnBattery;
        bool changePaused, searchPaused;
    };
    // By these cases, a lock or a full-screen window pauses changes; a lock, or battery when
    // waitOnBattery is set, pauses the search.
    const Case cases[] = {
        {false, false, false, true, false, false},
        {true, false, false, false, true, true},
        {false, true, false, true, true, false},
        {false, false, true, true, false, true},
        {false, false, true, false, false, false},
    };
    for (const Case& c : cases) {
        FakeSessionState s;
        s.locked = c.locked;
        s.fullScreen = c.fullScreen;
        s.battery = c.battery;
        EXPECT_EQ(IsChangePaused(s), c.changePaused) << c.locked << c.fullScreen << c.battery;
        EXPECT_EQ(IsSearchPaused(s, c.waitOnBattery), c.searchPaused) << c.locked << c.fullScreen << c.battery;
    }
}

// GNOME's key where no portal answers, in GSettings' memory backend.
TEST_F(SessionBuses, FallsBackToGnomesColorSchemeKey)
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
    // Skipped when the installed schemas lack the key; the memory backend set in main keeps the
    // value inside this process.
    if (!schema || !g_settings_schema_has_key(schema, "color-scheme"))
        GTEST_SKIP() << "gsettings-desktop-schemas without color-scheme";
    g_settings_schema_unref(schema);
    GSettings* gnome = g_settings_new("org.gnome.desktop.interface");
    // Set before the state object is made, so the first read already sees dark.
    g_settings_set_string(gnome, "color-scheme", "prefer-dark");

    // With no portal answering and the fallback option on, GNOME's key is the only source of the
    // scheme.
    test::StandInServices noPortal({systemBus.Address(), sessionBus.Address(), false});
    DBusSessionState::Options o{sessionBus.Address(), systemBus.Address(), "", ":none", true};
    DBusSessionState s(o);
    ASSERT_TRUE(PumpUntil([&] { return s.Scheme() == ColorScheme::Dark; }));
    g_settings_set_string(gnome, "color-scheme", "prefer-light");
    ASSERT_TRUE(PumpUntil([&] { return s.Scheme() == ColorScheme::Light; }));
    g_settings_set_string(gnome, "color-scheme", "default");
    ASSERT_TRUE(PumpUntil([&] { return s.Scheme() == ColorScheme::NoPreference; }));
    g_object_unref(gnome);
}

std::string ReadAll(const std::string& path)
{
    // An empty string stands for a file that could not be read.
    gchar* data = nullptr;
    gsize length = 0;
    std::string text;
    if (g_file_get_contents(path.c_str(), &data, &length, nullptr))
        text.assign(data, length);
    g_free(data);
    return text;
}

std::string KeyValue(const char* schema, const char* key)
{
    // A fresh GSettings for each read; all share the process's memory backend.
    GSettings* settings = g_settings_new(schema);
    gchar* value = g_settings_get_string(settings, key);
    std::string result = value;
    g_free(value);
    g_object_unref(settings);
    return result;
}

// GNOME's two keys in the memory backend: each gets its own picture, and the
// user's pair comes back.
TEST(GnomeLightDark, LightAndDarkPicturesGoToTheirKeys)
{
    GSettingsWallpaper gnome(GSettingsWallpaper::Gnome());
    if (!gnome.IsAvailable())
        GTEST_SKIP() << "gsettings-desktop-schemas is not installed";
    ASSERT_TRUE(gnome.HasLightDark());
    const std::string folder = test::MakeTempFolder("lightdark");
    const std::string light = folder + "/wallpaper.bmp";
    const std::string dark = folder + "/wallpaper-dark.bmp";
    ASSERT_TRUE(g_file_set_contents(light.c_str(), "light", -1, nullptr));
    ASSERT_TRUE(g_file_set_contents(dark.c_str(), "dark", -1, nullptr));
    // Saved first so the user's pair can be put back at the end.
    const std::string saved = gnome.Get();

    // Two rounds, so that even the second change must write the dark picture under a new path.
    for (int round = 0; round < 2; ++round) {
        const std::string before = KeyValue("org.gnome.desktop.background", "picture-uri-dark");
        ASSERT_TRUE(gnome.SetLightDark(light, dark));
        const std::string lightKey = KeyValue("org.gnome.desktop.background", "picture-uri");
        const std::string darkKey = KeyValue("org.gnome.desktop.background", "picture-uri-dark");
        EXPECT_EQ(ReadAll(PathFromFileUri(lightKey)), "light") << lightKey;
        EXPECT_EQ(ReadAll(PathFromFileUri(darkKey)), "dark") << darkKey;
        EXPECT_NE(darkKey, before) << "a new path at each change, so that the shell reloads";
    }
    ASSERT_TRUE(gnome.Restore(saved));
    EXPECT_EQ(gnome.Get(), saved);
}

TEST(GnomeLockScreen, SetsTheScreensaversPictureOnly)
{
    std::string why;
    auto lock = CreateLockScreen(WallpaperBackendKind::Gnome, &why);
    if (!lock)
        GTEST_SKIP() << why;
    const std::string folder = test::MakeTempFolder("gnomelock");
    const std::string picture = folder + "/lockscreen.bmp";
    ASSERT_TRUE(g_file_set_contents(picture.c_str(), "lock", -1, nullptr));
    // Read before the change to prove that the desktop picture is left alone.
    const std::string desktop = KeyValue("org.gnome.desktop.background", "picture-uri");
    const std::string saved = lock->Get();
    ASSERT_TRUE(lock->Set(picture));
    EXPECT_EQ(ReadAll(PathFromFileUri(KeyValue("org.gnome.desktop.screensaver", "picture-uri"))), "lock");
    EXPECT_EQ(KeyValue("org.gnome.desktop.background", "picture-uri"), desktop);
    ASSERT_TRUE(lock->Restore(saved));
    EXPECT_EQ(lock->Get(), saved);
}

// A window of the test's own, mapped and put in the full-screen state the
// way a window manager records it.
TEST(X11FullScreenTest, SeesAFullScreenWindowOnXvfb)
{
    // Without Xvfb the test is skipped; the window below covers the whole 320x240 screen.
    test::XvfbServer xvfb;
    if (!xvfb.Start(320, 240))
        GTEST_SKIP() << "Xvfb is not installed";
    X11FullScreen check(xvfb.Display());
    ASSERT_TRUE(check.IsAvailable());
    EXPECT_FALSE(check.AnyWindowFullScreen());

    Display* d = XOpenDisplay(xvfb.Display().c_str());
    ASSERT_NE(d, nullptr);
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 320, 240, 0, 0, 0);
    const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
    const Atom full = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    const Atom hidden = XInternAtom(d, "_NET_WM_STATE_HIDDEN", False);
    // The full-screen state is set before mapping, so the first check shows that an unmapped
    // window is ignored.
    XChangeProperty(d, w, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&full), 1);
    XSync(d, False);
    EXPECT_FALSE(check.AnyWindowFullScreen()) << "not mapped yet";
    XMapWindow(d, w);
    XSync(d, False);
    EXPECT_TRUE(check.AnyWindowFullScreen());

    // Full screen together with hidden must not count.
    const Atom both[] = {full, hidden};
    XChangeProperty(d, w, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(both), 2);
    XSync(d, False);
    EXPECT_FALSE(check.AnyWindowFullScreen()) << "minimised";

    // With the state removed the window is an ordinary one again.
    XDeleteProperty(d, w, state);
    XSync(d, False);
    EXPECT_FALSE(check.AnyWindowFullScreen());
    XCloseDisplay(d);
}

} // namespace
} // namespace lumora

int main(int argc, char** argv)
{
    // Before GLib reads it: GNOME's keys live in this process only.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    lumora::test::Xdg();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
