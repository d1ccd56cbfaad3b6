// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DesktopWallpaper.h"

#include <string>
#include <vector>

namespace lumora {

// sway: `swaymsg output * bg FILE fill`. sway starts a fresh swaybg for
// every command, which reads the file again, so the one file name shows every
// change. The only record of the current wallpaper is the running swaybg's
// command line.
class SwayWallpaper : public DesktopWallpaper {
public:
    // The program and /proc are injectable for tests.
    explicit SwayWallpaper(std::string swaymsg = "swaymsg", std::string procRoot = "/proc");

    std::string Name() const override { return "sway"; }
    std::string Get() override;
    bool Set(const std::string& imagePath) override;
    bool Restore(const std::string& saved) override;

    // From swaybg's arguments ("-i FILE -m MODE", long forms too): the image
    // and the mode, or an empty list when no image is named.
    static std::vector<std::string> ImageFromSwaybgArguments(const std::vector<std::string>& args);

    // One value as a quoted word of a sway command.
    static std::string QuoteSwayArgument(const std::string& value);

private:
    bool RunSwaymsg(const std::string& image, const std::string& mode);

    std::string swaymsg_;
    std::string procRoot_;
};

} // namespace lumora
