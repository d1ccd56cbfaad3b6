// SPDX-License-Identifier: GPL-3.0-or-later
#include "LockScreenKeeper.h"

#include "CWallpaperLibrary.h"
#include "DesktopWallpaper.h"
#include "Folders.h"
#include "OwnSettings.h"
#include "Trace.h"
#include "WallpaperRestoreRecord.h"

#include <QSettings>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace lumora {

namespace fs = std::filesystem;

LockScreenMode ReadLockScreenMode()
{
    // ReadOwnInt clamps the value to [0, 2] and falls back to 0, so 7 reads as OwnFolder, while -1
    // or a missing key reads as LeaveAlone.
    return LockScreenMode(ReadOwnInt(QStringLiteral("LockScreen/mode"), 0, 0, 2));
}

std::string ReadLockScreenFolder()
{
    return ReadOwnString(QStringLiteral("LockScreen/folder")).toStdString();
}

// Both keys reach the file in one sync. False when it could not be written.
bool WriteLockScreenSettings(LockScreenMode mode, const std::string& folder)
{
    auto settings = OpenOwnSettings();
    settings->setValue(QStringLiteral("LockScreen/mode"), int(mode));
    settings->setValue(QStringLiteral("LockScreen/folder"), QString::fromStdString(folder));
    settings->sync();
    return settings->status() == QSettings::NoError;
}

LockScreenKeeper::LockScreenKeeper(std::unique_ptr<DesktopWallpaper> lock, std::string settingsFolder,
    std::string pictureFolder)
    : lock_(std::move(lock))
    , settingsFolder_(std::move(settingsFolder))
    , pictureFolder_(std::move(pictureFolder))
{
}

LockScreenKeeper::~LockScreenKeeper() = default;

void LockScreenKeeper::Start()
{
    if (!lock_)
        return;
    WallpaperRestoreRecord record(settingsFolder_, lock_->Name());
    std::string saved;
    // No record left over means there is nothing to put back. In LeaveAlone mode, the lock screen
    // is then never touched.
    if (!record.Read(&saved))
        return;
    // A record from an earlier run combined with LeaveAlone mode now: that run's saved picture is
    // restored, and this run leaves the lock screen alone.
    if (ReadLockScreenMode() == LockScreenMode::LeaveAlone) {
        Trace("lock screen: an earlier run did not put the picture back; putting it back now");
        record.End(*lock_, saved);
        return;
    }
    // Still ours to change: the record stays the user's picture.
    Begin();
}

// Runs at most once per run until End. The saved value is taken from the backend before any
// picture of ours is shown.
bool LockScreenKeeper::Begin()
{
    if (begun_)
        return true;
    WallpaperRestoreRecord record(settingsFolder_, lock_->Name());
    saved_ = record.Begin(*lock_);
    std::string check;
    // Without a record a crash would lose the user's picture: change nothing.
    begun_ = record.Read(&check);
    if (!begun_)
        Trace("lock screen: cannot keep the user's picture; leaving the lock screen alone");
    return begun_;
}

void LockScreenKeeper::WallpaperChanged(const std::string& wallpaperFile)
{
    if (!lock_)
        return;
    // The mode is read at every change, so a new setting takes effect at the next change without a
    // restart.
    switch (ReadLockScreenMode()) {
    case LockScreenMode::LeaveAlone:
        // Switched back during the run: the user's picture again.
        End();
        return;
    case LockScreenMode::AsDesktop:
        Show(wallpaperFile);
        return;
    case LockScreenMode::OwnFolder: {
        // An empty or unreadable folder, or one without a known image file, gives an empty name:
        // the lock screen keeps what it shows.
        const std::string picture = NextOwnFolderPicture(ReadLockScreenFolder());
        if (!picture.empty())
            Show(picture);
        return;
    }
    }
}

bool LockScreenKeeper::Show(const std::string& source)
{
    // Begin comes first, so nothing is shown unless the user's picture is on record.
    if (!Begin())
        return false;
    // A copy of our own: the wallpaper file is rewritten at each change, and
    // the lock screen's backend puts aliases beside what it is given, which
    // must not land in the user's folder.
    const std::string extension = fs::path(source).extension().string();
    // The copy keeps the source's extension: "/x/a.jpg" becomes "<pictureFolder>/lockscreen.jpg".
    const std::string copy = JoinPath(pictureFolder_, "lockscreen" + extension);
    std::error_code ec;
    fs::create_directories(pictureFolder_, ec);
    ::unlink(copy.c_str());
    // A hard link avoids copying the data. When it fails, for example across file systems, a full
    // copy is made instead.
    if (::link(source.c_str(), copy.c_str()) != 0) {
        fs::copy_file(source, copy, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            Trace("lock screen: cannot copy %s: %s", source.c_str(), ec.message().c_str());
            return false;
        }
    }
    const bool ok = lock_->Set(copy);
    if (!ok)
        Trace("lock screen: setting the picture failed: %s", lock_->Name().c_str());
    return ok;
}

std::string LockScreenKeeper::NextOwnFolderPicture(const std::string& folder)
{
    if (folder.empty())
        return {};
    std::vector<std::string> pictures;
    std::error_code ec;
    // With the error_code overload, an unreadable folder yields no entries instead of throwing.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file(ec) && name[0] != '.' && CWallpaperLibrary::FormatOfFile(name) != 0)
            pictures.push_back(entry.path().string());
    }
    if (pictures.empty())
        return {};
    // In name order, one further at each change.
    std::sort(pictures.begin(), pictures.end());
    // Example: with pictures {a, b, c}, a lastOwn_ of "b" gives "c", "c" wraps round to "a", and
    // the empty start value gives "a". A removed "bb" gives "c".
    const auto next = std::upper_bound(pictures.begin(), pictures.end(), lastOwn_);
    lastOwn_ = next == pictures.end() ? pictures.front() : *next;
    return lastOwn_;
}

void LockScreenKeeper::End()
{
    if (!lock_ || !begun_)
        return;
    WallpaperRestoreRecord record(settingsFolder_, lock_->Name());
    if (!record.End(*lock_, saved_))
        Trace("lock screen: putting the user's picture back failed");
    // Cleared even when restoring fails, so a later change calls Begin again and saves the picture
    // anew.
    begun_ = false;
}

} // namespace lumora
