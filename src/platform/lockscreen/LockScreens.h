// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DesktopWallpaper.h"

#include <memory>
#include <string>

namespace lumora {

// The lock screen's picture, behind the DesktopWallpaper interface so that
// saving and putting back the user's picture works as for the desktop:
// - KDE Plasma: kscreenlockerrc (KdeLockScreen);
// - GNOME family: org.gnome.desktop.screensaver picture-uri.
// Null where the desktop keeps no lock-screen picture we can set; `whyNot`
// then gets the line the settings page shows.
std::unique_ptr<DesktopWallpaper> CreateLockScreen(WallpaperBackendKind kind, std::string* whyNot);

// KDE Plasma's screen locker: group [Greeter][Wallpaper][org.kde.image][General]
// of kscreenlockerrc, key Image, a file:// URI. Every other byte of the file
// stays as it was.
class KdeLockScreen : public DesktopWallpaper {
public:
    // An empty path means kscreenlockerrc in the user's config folder.
    explicit KdeLockScreen(std::string configPath = {});

    std::string Name() const override { return "kde-lockscreen"; }
    // "1" and the value as it stands, "0" for no value, "2" for no file.
    std::string Get() override;
    bool Set(const std::string& imagePath) override;
    bool Restore(const std::string& saved) override;

    const std::string& ConfigPath() const { return path_; }

private:
    bool ReadFile(std::string* text) const;
    bool WriteFile(const std::string& text) const;

    std::string path_;
};

} // namespace lumora
