// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ScreenPicker.h"
#include "wallpaper/Screens.h"

#include <QImage>
#include <QString>
#include <string>
#include <vector>

class CWallpaperLibrary;

namespace lumora {

class DesktopWallpaper;

// The "Screens" setting at work: which picture each monitor shows and how a
// change reaches the desktop. With "The same picture on every screen", or
// with one monitor, it stays out of the way and the change goes the one
// picture's way ("wallpaper.bmp") as it always did.
class ScreenWallpapers {
public:
    // The setting's key in the own settings file; values are ScreensMode.
    static constexpr const char* kModeKey = "Screens/mode";

    // `mode` as stored; `reader` as ScreenPicker's.
    explicit ScreenWallpapers(ScreensMode mode, ScreenPicker::ShapeReader reader = {});
    // The mode stored in the own settings file.
    static ScreensMode StoredMode();

    ScreensMode Mode() const { return mode_; }
    void SetMode(ScreensMode mode);
    // True when the next Show puts a picture on each monitor (several
    // monitors, and a desktop that has not refused).
    bool Active() const { return monitors_.size() > 1 && !unsupportedSaid_; }

    // Picks a picture for every monitor of `wallpaper`'s layout; the
    // library's current image becomes the primary's. False when the mode
    // needs no more than one picture (the caller picks as always) or the
    // library has none.
    bool PickAll(CWallpaperLibrary& library, DesktopWallpaper& wallpaper);
    // The primary monitor shows `primaryPath` now: the other monitors keep
    // their pictures while the layout stays as it was and none shows that
    // one, and pick anew otherwise.
    void Follow(CWallpaperLibrary& library, DesktopWallpaper& wallpaper, const std::string& primaryPath);

    enum class Result { Shown, OnePicture, Failed };
    // Shows what Follow or PickAll chose: one bitmap per monitor beside
    // `wallpaperPath` ("wallpaper-1.bmp", ...) and SetPerScreenImages.
    // `primaryPicture` is the primary's picture when the caller has decoded
    // it already; null: Show decodes it at the size it needs. OnePicture
    // when this change is one picture's (one monitor, the default mode) or
    // the desktop cannot show a picture per monitor (said once in the log):
    // the caller then shows the primary's picture everywhere.
    Result Show(DesktopWallpaper& wallpaper, const std::string& wallpaperPath, const QImage& primaryPicture);

    // One line per monitor saying what it shows; empty with one picture.
    QString Description() const;
    const std::vector<MonitorInfo>& Monitors() const { return monitors_; }
    const std::vector<std::string>& Pictures() const { return picks_; }

    // "wallpaper-<n>.bmp" beside `wallpaperPath`, n counting from 1.
    static std::string ScreenBitmapPath(const std::string& wallpaperPath, size_t index);

private:
    // The monitors a change of this mode covers: none when it is one picture.
    std::vector<MonitorInfo> LayoutFor(DesktopWallpaper& wallpaper) const;
    std::vector<QImage> ScreenImages(const QImage& primaryPicture) const;
    // The picture at `path` decoded no larger than it must be to cover
    // `size` (a JPEG decodes at a fraction of its size for a fraction of the
    // time); null when it cannot be read.
    static QImage LoadCovering(const std::string& path, const QSize& size);

    ScreensMode mode_;
    ScreenPicker picker_;
    std::vector<MonitorInfo> monitors_;
    std::vector<std::string> picks_;
    bool unsupportedSaid_ = false;
};

} // namespace lumora
