// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DesktopWallpaper.h"

#include <string>

class QImage;
class QSize;

namespace lumora {

// Any other X11 session: the picture becomes the root window's background
// pixmap, announced through _XROOTPMAP_ID and ESETROOT_PMAP_ID so that
// pseudo-transparent programs find it. The pixmap outlives our connection
// (RetainPermanent), and the next change kills the previous setter's client
// so that pixmaps do not pile up in the server. Every change uploads new
// pixels, so the one file name never hides a change.
class X11RootWallpaper : public DesktopWallpaper {
public:
    // displayName empty: $DISPLAY. saveFolder empty: the settings folder,
    // because the saved background must outlive a crash and a reboot, and the
    // runtime folder is emptied at logout.
    explicit X11RootWallpaper(std::string displayName = {}, std::string saveFolder = {});

    std::string Name() const override { return "x11-root"; }
    // Saves the background the user sees now to a file and returns its path.
    std::string Get() override;
    // Get has a connection of its own and shares no state with the rest.
    bool GetOnAnyThread() const override { return true; }
    bool Set(const std::string& imagePath) override;
    bool SetPicture(const std::string& imagePath, const QImage& picture) override;
    std::function<bool()> PrepareSet(const std::string& imagePath, const QImage& picture) override;
    // The screen's size.
    QSize CoverSize() override;
    bool Restore(const std::string& saved) override;
    // Removes the file Get wrote, and no other.
    void ForgetSaved(const std::string& saved) override;

    // The monitors of the screen through RandR 1.5; empty without it.
    std::vector<MonitorInfo> Monitors() override;
    // One root pixmap with each monitor's region cover-scaled from its own
    // picture, the rest black (wallpaper/X11RootScreens.cpp).
    bool SetPerScreen(const std::vector<ScreenPicture>& pictures) override;
    bool SetPerScreenImages(const std::vector<ScreenPicture>& pictures, const std::vector<QImage>& images) override;

    // Puts a decoded picture on the root, scaled to cover the screen.
    bool SetImage(const QImage& image);

    // The part of `image` with the screen's aspect ratio, centred, scaled to
    // `screen`; what "cover" means when there is no desktop style to ask.
    static QImage ScaleToCover(const QImage& image, const QSize& screen);

private:
    std::string SavePath() const;

    std::string displayName_;
    std::string saveFolder_;
};

} // namespace lumora
