// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DesktopWallpaper.h"

#include <functional>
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
    // `layout` gives the monitors (tests inject one); empty: the running Qt
    // screens, read on the thread of the QGuiApplication.
    using MonitorLayout = std::function<std::vector<MonitorInfo>()>;
    explicit XfceWallpaper(std::vector<std::string> monitors = {}, MonitorLayout layout = {});

    std::string Name() const override { return "xfce"; }
    std::string Get() override;
    bool Set(const std::string& imagePath) override;
    bool Restore(const std::string& saved) override;

    // The monitors of the display, named after their outputs as xfdesktop
    // names its "monitor<NAME>" properties. xfconf keeps the properties of
    // every monitor ever plugged in, and no sizes, so it cannot say which
    // monitors are there now.
    std::vector<MonitorInfo> Monitors() override;
    // Writes each monitor's last-image on every workspace of screen0 (those
    // any monitor has, or workspace0). Nothing is written when a monitor is
    // gone or new since Monitors(), or a name could leave its own property;
    // when xfconf refuses a write partway, what was written is put back.
    bool SetPerScreen(const std::vector<ScreenPicture>& pictures) override;

    // The running Qt screens in device pixels; empty without a QGuiApplication.
    static std::vector<MonitorInfo> QtScreenLayout();

    // True for /backdrop/screen*/monitor*/workspace*/last-image.
    static bool IsLastImageProperty(const std::string& property);

private:
    // (property, value) of every last-image, sorted by property.
    bool ReadLastImages(std::vector<std::pair<std::string, std::string>>* images);
    bool WriteProperty(const std::string& property, const std::string& value);
    bool ResetProperty(const std::string& property);
    std::vector<std::string> MonitorNames() const;

    std::vector<std::string> monitors_;
    MonitorLayout layout_;
};

} // namespace lumora
