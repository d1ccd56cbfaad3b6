// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace lumora {

class DesktopWallpaper;

// What puts the user's wallpaper back, kept on disk for as long as the
// changer may have changed it. The desktop shows our picture from the first
// change on, so a run that ends without putting the wallpaper back (killed,
// crashed, power lost) must not let the next start take that picture for the
// user's: the next start finds the record and keeps it instead of asking the
// desktop again. Only a restore that worked removes it.
//
// One file per backend, "saved-wallpaper-<backend>" in the given folder (the
// settings folder), so that a record left on one desktop is neither used nor
// lost on another. Its content is the line "lumora saved wallpaper 1" and
// then, to the end of the file, the backend's text from Get, byte for byte.
// Written atomically, so a record is either whole or absent.
class WallpaperRestoreRecord {
public:
    WallpaperRestoreRecord(const std::string& folder, const std::string& backendName);

    const std::string& Path() const { return path_; }

    // At start: the saved text of a record left by an earlier run, or else
    // `wallpaper.Get()`, written to a new record.
    std::string Begin(DesktopWallpaper& wallpaper);

    // At a clean end: puts `saved` back; the record goes when that worked
    // (or there was nothing to put back), and stays for the next run to try
    // again when it failed. Returns whether the restore worked.
    bool End(DesktopWallpaper& wallpaper, const std::string& saved);

    // False when there is no record, or none that we wrote.
    bool Read(std::string* saved) const;
    bool Write(const std::string& saved) const;
    bool Remove() const;

private:
    std::string path_;
};

} // namespace lumora
