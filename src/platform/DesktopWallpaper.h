// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "wallpaper/Screens.h"

#include <QSize>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QImage;

namespace lumora {

// Setting and remembering the desktop wallpaper. One backend per desktop
// (GNOME family, Cinnamon, MATE, KDE Plasma, XFCE, sway, plain X11 root
// window, the background layer of other Wayland compositors) and a fake one
// for tests.
class DesktopWallpaper {
public:
    virtual ~DesktopWallpaper() = default;

    // A short name for traces and tests, such as "gnome" or "x11-root".
    virtual std::string Name() const = 0;

    // What is needed to put the user's wallpaper back later: an opaque text
    // for Restore (a path, keys, or a file holding saved root pixels).
    virtual std::string Get() = 0;
    // Whether Get may run on another thread than the other calls (never at
    // the same time as one). Backends that talk to the desktop through
    // objects of the thread that made them say no.
    virtual bool GetOnAnyThread() const { return false; }

    // Shows the image file as the wallpaper. The file keeps one name for
    // every change, so each backend makes its desktop reload it.
    virtual bool Set(const std::string& imagePath) = 0;

    // Set, for a caller that has just decoded and written imagePath and still
    // holds its picture: a backend that puts the pixels on screen itself (the
    // X11 root) uses them instead of reading and decoding the file again.
    // The others hand the desktop the file as Set does.
    virtual bool SetPicture(const std::string& imagePath, const QImage& picture)
    {
        (void)picture;
        return Set(imagePath);
    }

    // For a caller about to write imagePath from `picture`: does now the work
    // that needs no file (the X11 root scales and uploads the pixels) and
    // returns the step that shows the wallpaper, to be run once the file is
    // written. Nothing shows before that step runs, and a step that is
    // dropped leaves nothing behind. The step may run on another thread than
    // this call, but not at the same time. By default the step is Set.
    virtual std::function<bool()> PrepareSet(const std::string& imagePath, const QImage& picture);

    // The size at which this backend puts pictures on screen itself (the X11
    // root: the screen, which the picture covers); empty for a backend that
    // hands the desktop the file and leaves the placing to it. A caller may
    // give PrepareSet a picture decoded only as large as this needs.
    virtual QSize CoverSize() { return {}; }

    // The monitors as this desktop lays them out; empty when it cannot tell,
    // which callers take as one screen.
    virtual std::vector<MonitorInfo> Monitors() { return {}; }

    // Shows each monitor its own picture, one entry per monitor of
    // Monitors(). False where this desktop cannot; the caller then logs it
    // once and shows one picture everywhere with Set.
    virtual bool SetPerScreen(const std::vector<ScreenPicture>& pictures)
    {
        (void)pictures;
        return false;
    }

    // Shows lightPath in the desktop's light style and darkPath in its dark
    // one, so that the desktop itself switches with its colour scheme. False
    // where the desktop keeps a single picture; the caller then shows the
    // picture of the scheme in force with Set.
    virtual bool SetLightDark(const std::string& lightPath, const std::string& darkPath)
    {
        (void)lightPath;
        (void)darkPath;
        return false;
    }
    virtual bool HasLightDark() const { return false; }
    // SetPerScreen, for a caller that has just written each imagePath and
    // still holds its pixels (`images`, one per entry, each at its monitor's
    // pixel size): a backend that puts pixels on screen itself (the X11 root)
    // uses them instead of reading the files again. By default SetPerScreen.
    virtual bool SetPerScreenImages(const std::vector<ScreenPicture>& pictures, const std::vector<QImage>& images)
    {
        (void)images;
        return SetPerScreen(pictures);
    }

    // Puts back what Get returned.
    virtual bool Restore(const std::string& saved) = 0;

    // What Get returned has been put back and will not be asked for again:
    // drops whatever Get kept on disk for it (the X11 root's saved pixels).
    virtual void ForgetSaved(const std::string& saved) { (void)saved; }
};

// Writes the wallpaper file with `write` while the backend prepares on a
// second thread, then shows it: the change costs the longer of the two, not
// their sum. When `write` fails nothing is shown and the result is false.
// `picture` is only read, by both threads.
bool WriteAndSetWallpaper(DesktopWallpaper& wallpaper, const std::string& imagePath, const QImage& picture,
    const std::function<bool()>& write);

// As above, but the picture for the backend is made by `decode` on the
// preparing thread too, so that a decode at the size the backend needs runs
// beside `write`. `decoded` gets that picture; when it is null nothing is
// shown and the result is false.
bool WriteAndSetWallpaper(DesktopWallpaper& wallpaper, const std::string& imagePath,
    const std::function<QImage()>& decode, const std::function<bool()>& write, QImage& decoded);

// Which backend a session gets. Pure, so that the choice can be tested.
enum class WallpaperBackendKind { Gnome, Cinnamon, Mate, Kde, Xfce, Sway, X11Root, None, LayerShell };

// desktop is XDG_CURRENT_DESKTOP (a ':'-separated list, the first known entry
// wins); null pointers stand for unset variables.
WallpaperBackendKind ChooseWallpaperBackend(const char* desktop, const char* waylandDisplay,
    const char* swaySocket, const char* x11Display);

// The backend for the running session, chosen from XDG_CURRENT_DESKTOP,
// WAYLAND_DISPLAY and SWAYSOCK. Never null: falls back to the background
// layer on Wayland, to the X11 root window, and to a backend that only
// reports failure where there is no display at all.
std::unique_ptr<DesktopWallpaper> CreateDesktopWallpaper();
std::unique_ptr<DesktopWallpaper> CreateDesktopWallpaper(WallpaperBackendKind kind);

} // namespace lumora
