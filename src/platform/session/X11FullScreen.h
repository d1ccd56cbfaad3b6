// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

typedef struct _XDisplay Display;

namespace lumora {

// Whether a mapped window of an X11 display is in the full-screen state
// (_NET_WM_STATE_FULLSCREEN, and not _NET_WM_STATE_HIDDEN). The windows are
// the window manager's client list where it keeps one, and the root
// window's children otherwise (no window manager, as under Xvfb).
class X11FullScreen {
public:
    // An empty name means $DISPLAY; no display means never full screen.
    explicit X11FullScreen(const std::string& displayName = {});
    ~X11FullScreen();
    X11FullScreen(const X11FullScreen&) = delete;
    X11FullScreen& operator=(const X11FullScreen&) = delete;

    bool IsAvailable() const { return display_ != nullptr; }
    bool AnyWindowFullScreen();

private:
    Display* display_ = nullptr;
};

} // namespace lumora
