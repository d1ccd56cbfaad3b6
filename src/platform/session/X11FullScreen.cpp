// SPDX-License-Identifier: GPL-3.0-or-later
#include "X11FullScreen.h"

#include "XErrorLock.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cstdlib>
#include <vector>

namespace lumora {

namespace {

// Windows come and go while we look; a BadWindow then is no fault.
int IgnoreXError(Display*, XErrorEvent*)
{
    // Returns without acting on the error, so every X error (not only BadWindow) is dropped while
    // an XErrorIgnorer is alive.
    return 0;
}

// Swaps in IgnoreXError for the life of one scope and puts the previous handler back at its end,
// holding the handler lock throughout so no other scope can swap handlers in between.
class XErrorIgnorer {
public:
    explicit XErrorIgnorer(Display* display)
        : lock_(XErrorHandlerLock())
        , display_(display)
    {
        // Flushes earlier requests first, so errors they cause still reach the previous handler
        // instead of being swallowed.
        XSync(display_, False);
        previous_ = XSetErrorHandler(IgnoreXError);
    }
    ~XErrorIgnorer()
    {
        // Waits for the replies and errors of every request made in the scope, so they reach
        // IgnoreXError before the old handler returns.
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    XErrorIgnorer(const XErrorIgnorer&) = delete;
    XErrorIgnorer& operator=(const XErrorIgnorer&) = delete;

private:
    // Declared first, so the lock is taken before the constructor body runs and released only
    // after the destructor body has restored the handler.
    std::lock_guard<std::recursive_mutex> lock_;
    Display* display_;
    XErrorHandler previous_ = nullptr;
};

// A property of 32-bit items of `type` (atoms, windows), at most `length` of
// them; empty when the window lacks it or it has another type.
template <typename Item>
std::vector<Item> PropertyItems(Display* display, Window window, Atom property, Atom type, long length)
{
    std::vector<Item> items;
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Passing `type` as the requested type makes the server return no items when the actual type
    // differs. Format-32 items come back as one C long each, which is why Atom and Window can be
    // read in place.
    if (XGetWindowProperty(display, window, property, 0, length, False, type, &actualType, &format, &count, &after,
            &data) == Success
        && data) {
        if (actualType == type && format == 32) {
            const auto* values = reinterpret_cast<const Item*>(data);
            // `count` is what was returned, at most `length`; `after` is ignored, so a longer
            // property is cut off.
            items.assign(values, values + count);
        }
        XFree(data);
    }
    return items;
}

std::vector<Atom> AtomList(Display* display, Window window, Atom property)
{
    return PropertyItems<Atom>(display, window, property, XA_ATOM, 1024);
}

std::vector<Window> WindowList(Display* display, Window root, Atom clientList)
{
    // With no client list (no window manager), falls back to the root's children.
    std::vector<Window> windows = PropertyItems<Window>(display, root, clientList, XA_WINDOW, 65536);
    if (!windows.empty())
        return windows;
    Window rootReturn = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    // XQueryTree returns zero on failure; the child array is the caller's to XFree.
    if (XQueryTree(display, root, &rootReturn, &parent, &children, &n) && children) {
        windows.assign(children, children + n);
        XFree(children);
    }
    return windows;
}

bool Contains(const std::vector<Atom>& atoms, Atom atom)
{
    for (const Atom a : atoms)
        if (a == atom)
            return true;
    return false;
}

} // namespace

X11FullScreen::X11FullScreen(const std::string& displayName)
{
    // DISPLAY unset or empty leaves display_ null, so IsAvailable is false and AnyWindowFullScreen
    // returns false.
    const char* name = displayName.empty() ? std::getenv("DISPLAY") : displayName.c_str();
    if (name && *name)
        display_ = XOpenDisplay(name);
}

X11FullScreen::~X11FullScreen()
{
    if (display_)
        XCloseDisplay(display_);
}

bool X11FullScreen::AnyWindowFullScreen()
{
    if (!display_)
        return false;
    // Windows can vanish between listing and querying them; their errors are swallowed for the
    // whole scan.
    XErrorIgnorer ignore(display_);
    // With only_if_exists False the atoms are created if missing, so each one is a real atom even
    // when no window manager set them.
    const Atom state = XInternAtom(display_, "_NET_WM_STATE", False);
    const Atom fullScreen = XInternAtom(display_, "_NET_WM_STATE_FULLSCREEN", False);
    const Atom hidden = XInternAtom(display_, "_NET_WM_STATE_HIDDEN", False);
    const Atom clientList = XInternAtom(display_, "_NET_CLIENT_LIST", False);
    for (int s = 0; s < ScreenCount(display_); ++s) {
        for (const Window w : WindowList(display_, RootWindow(display_, s), clientList)) {
            XWindowAttributes attributes{};
            // A failed query (a window that went away) or a window that is not viewable (it or an
            // ancestor unmapped) is skipped.
            if (!XGetWindowAttributes(display_, w, &attributes) || attributes.map_state != IsViewable)
                continue;
            const std::vector<Atom> states = AtomList(display_, w, state);
            // The first viewable window that is full screen and not hidden ends the scan of every
            // screen.
            if (Contains(states, fullScreen) && !Contains(states, hidden))
                return true;
        }
    }
    return false;
}

} // namespace lumora
