// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DesktopWallpaper.h"

#include <string>
#include <utility>
#include <vector>

namespace lumora {

// XFCE: xfdesktop reads /backdrop/screen*/monitor*/workspace*/last-image in
// the xfconf channel "xfce4-desktop", spoken to over D-Bus (org.xfce.Xfconf).
class XfceWallpaper : public DesktopWallpaper {
public:
    // Monitor names for creating properties when the channel has none
    // (xfdesktop names them after the output, such as "monitorHDMI-1").
    // Empty: taken from the running Qt screens, else "monitor0".
    explicit XfceWallpaper(std::vector<std::string> monitors = {});

    std::string Name() const override { return "xfce"; }
    std::string Get() override;
    bool Set(const std::string& imagePath) override;
    bool Restore(const std::string& saved) override;

    // True for /backdrop/screen*/monitor*/workspace*/last-image.
    static bool IsLastImageProperty(const std::string& property);

private:
    // (property, value) of every last-image, sorted by property.
    bool ReadLastImages(std::vector<std::pair<std::string, std::string>>* images);
    bool WriteProperty(const std::string& property, const std::string& value);
    bool ResetProperty(const std::string& property);
    std::vector<std::string> MonitorNames() const;

    std::vector<std::string> monitors_;
};

} // namespace lumora
