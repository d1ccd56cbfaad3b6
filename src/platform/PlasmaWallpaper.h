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

    // The scripts, public for tests. An empty list of URLs means "keep".
    static std::string GetScript();
    // urls[i] goes to desktop i; desktops past the end get the last URL.
    static std::string SetScript(const std::vector<std::string>& urls);
    // A JavaScript single-quoted string literal holding text.
    static std::string QuoteScriptString(const std::string& text);

private:
    bool Evaluate(const std::string& script, std::string* output);
};

} // namespace lumora
