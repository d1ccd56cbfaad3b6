// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace lumora {

// How pictures are laid over several monitors. Stored in the own settings
// file as "Screens/mode"; Same is what Lumora always did.
enum class ScreensMode { Same = 0, PerScreen = 1, Span = 2 };

// One monitor as the desktop reports it. The rectangle is in device pixels
// of the whole desktop (the root window on X11, the layout in a Wayland
// session), so that two monitors of different scale each get their own
// pixel size.
struct MonitorInfo {
    std::string name; // the output's name: "DP-1", "HDMI-A-1", "Virtual-1"
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    double scale = 1.0;
    bool primary = false;

    bool IsPortrait() const { return height > width; }
    bool operator==(const MonitorInfo&) const = default;
};

// What one monitor shows: `imagePath` is a file the desktop can read as it
// is (the changer writes one bitmap per monitor), `sourcePath` the picture of
// the library it was made from, for logs and tooltips.
struct ScreenPicture {
    MonitorInfo monitor;
    std::string imagePath;
    std::string sourcePath;
};

} // namespace lumora
