// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesktopWallpaper.h"

#include "GSettingsWallpaper.h"
#include "LayerShellWallpaper.h"
#include "PlasmaWallpaper.h"
#include "SwayWallpaper.h"
#include "Trace.h"
#include "X11RootWallpaper.h"
#include "XfceWallpaper.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <cstdlib>
#include <thread>

namespace lumora {

namespace {

// Where nothing can show a wallpaper (no display at all): every call fails, and the program still runs.
class NoDesktopWallpaper : public DesktopWallpaper {
public:
    // The "none" backend; Get gives an empty text and every change reports failure.
    std::string Name() const override { return "none"; }
    std::string Get() override { return {}; }
    bool Set(const std::string&) override { return false; }
    bool Restore(const std::string&) override { return false; }
};

// An empty variable counts as unset.
bool IsSet(const char* value)
{
    return value && *value;
}

} // namespace

// The default step captures `this`, so it must run while the backend still exists; the picture
// plays no part and the file is read only when the step runs.
std::function<bool()> DesktopWallpaper::PrepareSet(const std::string& imagePath, const QImage& picture)
{
    (void)picture;
    return [this, imagePath] { return Set(imagePath); };
}

bool WriteAndSetWallpaper(DesktopWallpaper& wallpaper, const std::string& imagePath, const QImage& picture,
    const std::function<bool()>& write)
{
    // `show` is written by the helper thread and read only after the join, so no lock is needed.
    std::function<bool()> show;
    std::thread prepare([&] { show = wallpaper.PrepareSet(imagePath, picture); });
    const bool written = write();
    prepare.join();
    // The join comes first in every case, so a failed write drops the prepared step without
    // running it.
    if (!written)
        return false;
    // An empty step from PrepareSet counts as failure.
    return show && show();
}

bool WriteAndSetWallpaper(DesktopWallpaper& wallpaper, const std::string& imagePath,
    const std::function<QImage()>& decode, const std::function<bool()>& write, QImage& decoded)
{
    std::function<bool()> show;
    // The decode runs beside `write`; `decoded` is written only by this thread and read after the
    // join.
    std::thread prepare([&] {
        decoded = decode();
        // A null decode leaves `show` empty, and PrepareSet is never called.
        if (!decoded.isNull())
            show = wallpaper.PrepareSet(imagePath, decoded);
    });
    const bool written = write();
    prepare.join();
    if (!written || decoded.isNull())
        return false;
    return show && show();
}

WallpaperBackendKind ChooseWallpaperBackend(const char* desktop, const char* waylandDisplay,
    const char* swaySocket, const char* x11Display)
{
    // Compared in lower case, entries separated by ':' with empty ones skipped, in order:
    // "ubuntu:GNOME" matches "ubuntu" first and gives Gnome.
    const QStringList names = QString::fromUtf8(desktop ? desktop : "").toLower().split(':', Qt::SkipEmptyParts);
    for (const QString& name : names) {
        if (name == "gnome" || name == "gnome-classic" || name == "gnome-flashback" || name == "ubuntu"
            || name == "unity" || name == "budgie" || name == "pantheon")
            return WallpaperBackendKind::Gnome;
        if (name == "x-cinnamon" || name == "cinnamon")
            return WallpaperBackendKind::Cinnamon;
        if (name == "mate")
            return WallpaperBackendKind::Mate;
        if (name == "kde")
            return WallpaperBackendKind::Kde;
        if (name == "xfce")
            return WallpaperBackendKind::Xfce;
        if (name == "sway")
            return WallpaperBackendKind::Sway;
    }
    // With no known desktop name, a sway socket wins over the plain Wayland check below, so sway
    // gets its own backend instead of the background layer.
    if (IsSet(swaySocket))
        return WallpaperBackendKind::Sway;
    // XWayland's root window lies under the compositor's own background, so
    // any other compositor gets a picture on its background layer.
    if (IsSet(waylandDisplay))
        return WallpaperBackendKind::LayerShell;
    // The X11 root is chosen only when no Wayland display is set.
    if (IsSet(x11Display))
        return WallpaperBackendKind::X11Root;
    return WallpaperBackendKind::None;
}

std::unique_ptr<DesktopWallpaper> CreateDesktopWallpaper(WallpaperBackendKind kind)
{
    // Each kind has its own backend; None, like any value not listed, falls through to the backend
    // that only fails.
    switch (kind) {
    case WallpaperBackendKind::Gnome:
        return std::make_unique<GSettingsWallpaper>(GSettingsWallpaper::Gnome());
    case WallpaperBackendKind::Cinnamon:
        return std::make_unique<GSettingsWallpaper>(GSettingsWallpaper::Cinnamon());
    case WallpaperBackendKind::Mate:
        return std::make_unique<GSettingsWallpaper>(GSettingsWallpaper::Mate());
    case WallpaperBackendKind::Kde:
        return std::make_unique<PlasmaWallpaper>();
    case WallpaperBackendKind::Xfce:
        return std::make_unique<XfceWallpaper>();
    case WallpaperBackendKind::Sway:
        return std::make_unique<SwayWallpaper>();
    case WallpaperBackendKind::X11Root:
        return std::make_unique<X11RootWallpaper>();
    case WallpaperBackendKind::LayerShell:
        return std::make_unique<LayerShellWallpaper>();
    case WallpaperBackendKind::None:
        break;
    }
    return std::make_unique<NoDesktopWallpaper>();
}

std::unique_ptr<DesktopWallpaper> CreateDesktopWallpaper()
{
    // DISPLAY is read as well, for the X11 root fallback.
    const WallpaperBackendKind kind = ChooseWallpaperBackend(std::getenv("XDG_CURRENT_DESKTOP"),
        std::getenv("WAYLAND_DISPLAY"), std::getenv("SWAYSOCK"), std::getenv("DISPLAY"));
    std::unique_ptr<DesktopWallpaper> backend = CreateDesktopWallpaper(kind);
    // The backend is never null here, so its name can be traced.
    Trace("wallpaper: using the %s backend", backend->Name().c_str());
    return backend;
}

} // namespace lumora
