// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DesktopWallpaper.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace lumora {

class WallpaperRestoreRecord;

// A backend whose user wallpaper is saved (WallpaperRestoreRecord::Begin)
// beside the start of the window instead of before it: on the X11 root that
// save reads the screen's pixels and writes them to disk, half a second of a
// start on a busy machine. Every call but Name waits for the save, or makes
// it when it has not begun yet, so nothing is changed before the user's
// wallpaper is safe and the backend is never used by two threads at once.
class SavingWallpaper : public DesktopWallpaper {
public:
    // Starts `save` where it is to run and returns the thread that runs it,
    // or no thread when it ran (or will run) some other way.
    using Launcher = std::function<std::thread(std::function<void()> save)>;
    // A thread of its own where the backend allows Get there, else here and now.
    static Launcher LauncherFor(const DesktopWallpaper& backend);

    SavingWallpaper(DesktopWallpaper& backend, WallpaperRestoreRecord& record, const Launcher& launch);
    // Waits for the save.
    ~SavingWallpaper() override;
    SavingWallpaper(const SavingWallpaper&) = delete;
    SavingWallpaper& operator=(const SavingWallpaper&) = delete;

    // What Begin returned: the text that puts the user's wallpaper back.
    std::string Saved();

    std::string Name() const override { return backend_.Name(); }
    std::string Get() override;
    bool Set(const std::string& imagePath) override;
    bool SetPicture(const std::string& imagePath, const QImage& picture) override;
    std::function<bool()> PrepareSet(const std::string& imagePath, const QImage& picture) override;
    QSize CoverSize() override;
    std::vector<MonitorInfo> Monitors() override;
    bool SetPerScreen(const std::vector<ScreenPicture>& pictures) override;
    bool SetLightDark(const std::string& lightPath, const std::string& darkPath) override;
    bool HasLightDark() const override;
    bool SetPerScreenImages(const std::vector<ScreenPicture>& pictures, const std::vector<QImage>& images) override;
    bool Restore(const std::string& saved) override;
    void ForgetSaved(const std::string& saved) override;

private:
    // Makes the save when nobody has begun it, else waits for its end.
    void SaveOrWait() const;

    DesktopWallpaper& backend_;
    WallpaperRestoreRecord& record_;
    enum class State { NotBegun, Saving, Saved };
    mutable std::mutex mutex_;
    mutable std::condition_variable saved_;
    mutable State state_ = State::NotBegun;
    mutable std::string text_;
    std::thread thread_;
};

} // namespace lumora
