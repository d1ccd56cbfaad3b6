// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumora {

// The role the command line asks for. The decision is pure; creating the
// screen saver window is the caller's job, and when that fails the changer
// starts instead.
enum class SaverRole {
    Changer,    // the settings window (also the fallback when a saver window cannot be made)
    FullScreen, // /s: full screen window of our own
    Preview,    // /p N, -window-id N: drawn inside the foreign window `window`
    RootWindow, // -root with $XSCREENSAVER_WINDOW set: full screen into `window`
};

struct SaverCommand {
    SaverRole role = SaverRole::Changer;
    uint64_t window = 0;
    bool operator==(const SaverCommand&) const = default;
};

// `commandLine` is the text after the program name (arguments joined by
// blanks). `xscreensaverWindow` is the value of $XSCREENSAVER_WINDOW or
// nullptr. The XScreenSaver hack forms (-root, --root, -window-id N,
// --window-id N) are checked before the Windows-style switches.
SaverCommand ParseSaverCommandLine(std::string_view commandLine, const char* xscreensaverWindow);

// A window id in decimal or with a 0x prefix in hex; false when it is not one.
bool ParseWindowId(std::string_view text, uint64_t& id);

} // namespace lumora
