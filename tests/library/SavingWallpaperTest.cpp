// SPDX-License-Identifier: GPL-3.0-or-later
// The user's wallpaper is saved while the window comes up: nothing may reach
// the desktop before that save, and the save is made once.
#include "FakeDesktopWallpaper.h"
#include "LibraryTestUtil.h"
#include "SavingWallpaper.h"
#include "TempXdg.h"
#include "WallpaperRestoreRecord.h"

#include <QImage>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using lumora::DesktopWallpaper;
using lumora::FakeDesktopWallpaper;
using lumora::SavingWallpaper;
using lumora::WallpaperRestoreRecord;
using lumora::test::MakeTempFolder;

namespace {

// The user's wallpaper before the run. It is what each test expects to find saved.
constexpr char kUsers[] = "file:///home/u/beach.jpg";

// Notes each call in order, and on which thread Get ran.
class RecordingWallpaper : public FakeDesktopWallpaper {
public:
    // Names of the overridden calls, in order. Each override records its name and then forwards to
    // FakeDesktopWallpaper.
    std::vector<std::string> calls;
    std::thread::id getThread;
    // Returned from GetOnAnyThread, which LauncherFor consults to choose how the save runs.
    bool anyThread = false;

    bool GetOnAnyThread() const override { return anyThread; }
    std::string Get() override
    {
        calls.push_back("Get");
        getThread = std::this_thread::get_id();
        return FakeDesktopWallpaper::Get();
    }
    bool Set(const std::string& path) override
    {
        calls.push_back("Set");
        return FakeDesktopWallpaper::Set(path);
    }
    std::function<bool()> PrepareSet(const std::string& path, const QImage& picture) override
    {
        calls.push_back("PrepareSet");
        return FakeDesktopWallpaper::PrepareSet(path, picture);
    }
    QSize CoverSize() override
    {
        calls.push_back("CoverSize");
        return FakeDesktopWallpaper::CoverSize();
    }
    std::vector<lumora::MonitorInfo> Monitors() override
    {
        calls.push_back("Monitors");
        return FakeDesktopWallpaper::Monitors();
    }
    bool SetLightDark(const std::string& light, const std::string& dark) override
    {
        calls.push_back("SetLightDark");
        return FakeDesktopWallpaper::SetLightDark(light, dark);
    }
    bool SetPerScreen(const std::vector<lumora::ScreenPicture>& pictures) override
    {
        calls.push_back("SetPerScreen");
        return FakeDesktopWallpaper::SetPerScreen(pictures);
    }
    bool Restore(const std::string& saved) override
    {
        calls.push_back("Restore");
        return FakeDesktopWallpaper::Restore(saved);
    }
};

// Keeps the save back until the test runs it.
struct HeldBack {
    std::function<void()> save;
    SavingWallpaper::Launcher Launcher()
    {
        // The returned std::thread is default-constructed, so no thread starts. The save runs only
        // when the test calls save().
        return [this](std::function<void()> task) {
            save = std::move(task);
            return std::thread();
        };
    }
};

} // namespace

TEST(SavingWallpaper, EveryCallThatReachesTheDesktopComesAfterTheSave)
{
    const struct {
        const char* call;
        // Each case makes one call through SavingWallpaper. The user's wallpaper must be read and
        // recorded before that call reaches the desktop.
        std::function<void(DesktopWallpaper&)> make;
    } cases[] = {
        {"Set", [](DesktopWallpaper& w) { w.Set("/p/wallpaper.bmp"); }},
        {"SetPicture", [](DesktopWallpaper& w) { w.SetPicture("/p/wallpaper.bmp", QImage(4, 4, QImage::Format_RGB32)); }},
        {"PrepareSet", [](DesktopWallpaper& w) { w.PrepareSet("/p/wallpaper.bmp", QImage())(); }},
        {"CoverSize", [](DesktopWallpaper& w) { w.CoverSize(); }},
        {"Monitors", [](DesktopWallpaper& w) { w.Monitors(); }},
        {"SetPerScreen", [](DesktopWallpaper& w) { w.SetPerScreen({}); }},
        {"SetLightDark", [](DesktopWallpaper& w) { w.SetLightDark("/p/l.bmp", "/p/d.bmp"); }},
        {"Restore", [](DesktopWallpaper& w) { w.Restore(kUsers); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        const std::string folder = MakeTempFolder("saving");
        RecordingWallpaper desktop;
        desktop.current = kUsers;
        desktop.lightDark = true;
        // The record lives in a fresh folder and is tied to the backend's name.
        WallpaperRestoreRecord record(folder, desktop.Name());
        HeldBack held;
        {
            SavingWallpaper saving(desktop, record, held.Launcher());
            // Name is answered without a Get.
            EXPECT_EQ(saving.Name(), "fake") << "the name needs no save";
            EXPECT_TRUE(desktop.calls.empty());

            c.make(saving);
            // At least the Get and the call itself.
            ASSERT_GE(desktop.calls.size(), 2u);
            EXPECT_EQ(desktop.calls.front(), "Get");
            std::string kept;
            // The record already holds the user's wallpaper once the call has returned.
            EXPECT_TRUE(record.Read(&kept));
            EXPECT_EQ(kept, kUsers);

            // The thread that was to save comes too late and saves nothing.
            held.save();
            // The late save does not run Get a second time.
            EXPECT_EQ(desktop.getCalls, 1);
            EXPECT_EQ(saving.Saved(), kUsers) << "a change must not be taken for the user's wallpaper";
        }
    }
}

TEST(SavingWallpaper, ASaveMadeBeforeTheFirstCallIsNotMadeAgain)
{
    const std::string folder = MakeTempFolder("saving");
    RecordingWallpaper desktop;
    desktop.current = kUsers;
    WallpaperRestoreRecord record(folder, desktop.Name());
    HeldBack held;
    SavingWallpaper saving(desktop, record, held.Launcher());
    // The save runs before any call, and the desktop sees only Get.
    held.save();
    EXPECT_EQ(desktop.calls, std::vector<std::string>{"Get"});

    // The save was already made, so Set goes straight through without a second Get.
    EXPECT_TRUE(saving.Set("/p/wallpaper.bmp"));
    EXPECT_EQ(saving.Saved(), kUsers);
    EXPECT_EQ(desktop.calls, (std::vector<std::string>{"Get", "Set"}));
}

// Only a backend that allows it has its Get run on another thread; the
// others save at once, on the thread that starts the changer.
TEST(SavingWallpaper, TheBackendSaysWhereItsWallpaperIsSaved)
{
    for (const bool anyThread : {false, true}) {
        SCOPED_TRACE(anyThread ? "any thread" : "this thread");
        const std::string folder = MakeTempFolder("saving");
        RecordingWallpaper desktop;
        desktop.current = kUsers;
        desktop.anyThread = anyThread;
        WallpaperRestoreRecord record(folder, desktop.Name());
        {
            // Nothing else asks for the save here: whoever was to make it did.
            SavingWallpaper saving(desktop, record, SavingWallpaper::LauncherFor(desktop));
            if (!anyThread)
                EXPECT_EQ(desktop.calls, std::vector<std::string>{"Get"}) << "saved before the constructor returns";
        }
        // By the time the scope ends, Get has run exactly once in both cases, also when it ran on
        // another thread.
        EXPECT_EQ(desktop.calls, std::vector<std::string>{"Get"});
        // Get runs on the test's own thread exactly when the backend does not allow any thread.
        EXPECT_EQ(desktop.getThread == std::this_thread::get_id(), !anyThread);
        std::string kept;
        EXPECT_TRUE(record.Read(&kept));
        EXPECT_EQ(kept, kUsers);
    }
}
