// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DesktopWallpaper.h"

#include <string>
#include <vector>

namespace lumora {

// KDE Plasma: scripts run by plasmashell over D-Bus (org.kde.plasmashell
// /PlasmaShell evaluateScript), one image per desktop.
class PlasmaWallpaper : public DesktopWallpaper {
public:
    std::string Name() const override { return "kde"; }
    std::string Get() override;
    bool Set(const std::string& imagePath) override;
    bool Restore(const std::string& saved) override;

    // Plasma numbers its screens and has a desktop containment per screen
    // (and per activity); it does not tell the scripts the outputs' names.
    // A monitor is therefore named "screen<N>" after Plasma's number N, and
    // screen 0, which Plasma keeps for the primary output, is the primary.
    // The position is Plasma's, in its logical pixels; the size too, unless
    // a Qt screen of this process lies at the same place: then the size is
    // in device pixels by that screen's ratio, which is the scale. Call it
    // on the thread of the QGuiApplication, if there is one.
    std::vector<MonitorInfo> Monitors() override;
    // One script sets each desktop's Image by its screen. It writes nothing
    // unless every named screen still has a desktop and every screen that
    // has one gets a picture.
    bool SetPerScreen(const std::vector<ScreenPicture>& pictures) override;

    // The scripts, public for tests. GetScript prints "image URL" for each
    // desktop, with nothing after the blank where the desktop shows Plasma's
    // default.
    static std::string GetScript();
    // The URLs of GetScript's lines, in desktop order.
    static std::vector<std::string> ImagesOf(const std::string& output);
    // urls[i] goes to desktop i; desktops past the end get the last URL. An
    // empty URL puts back Plasma's default picture.
    static std::string SetScript(const std::vector<std::string>& urls);
    // The first field of what Get returns: every desktop's entry follows,
    // empty ones included.
    static constexpr const char* kDesktopsRecord = "plasma desktops";
    // A JavaScript single-quoted string literal holding text.
    static std::string QuoteScriptString(const std::string& text);

    // Prints "screen N X Y WIDTH HEIGHT" once for every screen that has a
    // desktop.
    static std::string MonitorsScript();
    // (screen, first alias URL, second alias URL): a desktop on that screen
    // gets whichever of the two it does not show now, so that Plasma loads
    // the file again. Prints kPerScreenDone when it wrote, and what was wrong
    // otherwise.
    struct ScreenUrls {
        int screen = 0;
        std::string urlA;
        std::string urlB;
    };
    static std::string PerScreenScript(const std::vector<ScreenUrls>& screens);
    static constexpr const char* kPerScreenDone = "lumora: per-screen set";

    // "screen<N>" to N; -1 for any other name.
    static int ScreenNumber(const std::string& name);

private:
    bool Evaluate(const std::string& script, std::string* output);
};

} // namespace lumora
