// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

namespace lumora {

class DesktopWallpaper;

// What the lock screen shows. Kept in the own settings file as
// "LockScreen/mode" (0, 1, 2) and "LockScreen/folder".
enum class LockScreenMode { LeaveAlone = 0, AsDesktop = 1, OwnFolder = 2 };
LockScreenMode ReadLockScreenMode();
std::string ReadLockScreenFolder();
bool WriteLockScreenSettings(LockScreenMode mode, const std::string& folder);

// Keeps the lock screen's picture as the settings ask, and puts the user's
// own picture back like the desktop's: its value is saved in a
// WallpaperRestoreRecord ("saved-wallpaper-<lock backend>") before the first
// change, so a run that is killed leaves it for the next start, which puts it
// back when the mode is "leave it alone" by then.
//
// UI thread only. With the mode at "leave it alone" and no record left over
// it touches nothing at all.
class LockScreenKeeper {
public:
    // `lock` is the desktop's lock-screen backend, null where no desktop
    // allows it; `settingsFolder` holds the record, `pictureFolder` the
    // copies the lock screen reads ("lockscreen.<ext>").
    LockScreenKeeper(std::unique_ptr<DesktopWallpaper> lock, std::string settingsFolder, std::string pictureFolder);
    ~LockScreenKeeper();
    LockScreenKeeper(const LockScreenKeeper&) = delete;
    LockScreenKeeper& operator=(const LockScreenKeeper&) = delete;

    bool Available() const { return lock_ != nullptr; }

    // At start: the picture of a run that ended without putting it back.
    void Start();
    // After each wallpaper change, with the file the desktop was given.
    void WallpaperChanged(const std::string& wallpaperFile);
    // At a clean end: the user's own picture back.
    void End();

    // For tests: whether a picture of ours may be on the lock screen.
    bool Changed() const { return begun_; }

private:
    bool Begin();
    bool Show(const std::string& source);
    std::string NextOwnFolderPicture(const std::string& folder);

    std::unique_ptr<DesktopWallpaper> lock_;
    std::string settingsFolder_;
    std::string pictureFolder_;
    bool begun_ = false;
    std::string saved_;
    std::string lastOwn_;
};

} // namespace lumora
