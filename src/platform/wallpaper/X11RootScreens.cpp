// SPDX-License-Identifier: GPL-3.0-or-later
// The X11 root's picture per monitor: monitors from RandR 1.5, one root
// pixmap composed of every monitor's picture.
#include "X11RootWallpaper.h"

#include "RandrMonitors.h"
#include "ScreenCanvas.h"
#include "Trace.h"

#include <QImage>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <memory>

namespace lumora {

namespace {

// Lets unique_ptr close the display on every return path.
struct DisplayCloser {
    void operator()(Display* dpy) const { XCloseDisplay(dpy); }
};

std::unique_ptr<Display, DisplayCloser> Open(const std::string& name)
{
    // An empty name passes null, so XOpenDisplay uses $DISPLAY.
    return std::unique_ptr<Display, DisplayCloser>(XOpenDisplay(name.empty() ? nullptr : name.c_str()));
}

bool HasMonitors(Display* dpy)
{
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // XRRGetMonitors needs RandR 1.5, so both the extension and its version are checked.
    return XRRQueryExtension(dpy, &eventBase, &errorBase) && XRRQueryVersion(dpy, &major, &minor)
        && (major > 1 || (major == 1 && minor >= 5));
}

} // namespace

std::vector<MonitorInfo> X11RootWallpaper::Monitors()
{
    return ReadRandrMonitors(displayName_);
}

std::vector<MonitorInfo> ReadRandrMonitors(const std::string& displayName)
{
    auto dpy = Open(displayName);
    if (!dpy || !HasMonitors(dpy.get()))
        return {};
    int count = 0;
    // True asks for active monitors only.
    XRRMonitorInfo* list = XRRGetMonitors(dpy.get(), DefaultRootWindow(dpy.get()), True, &count);
    std::vector<MonitorInfo> monitors;
    for (int i = 0; list && i < count; ++i) {
        MonitorInfo m;
        // A monitor without a name atom keeps an empty name.
        if (char* name = list[i].name != None ? XGetAtomName(dpy.get(), list[i].name) : nullptr) {
            m.name = name;
            XFree(name);
        }
        m.x = list[i].x;
        m.y = list[i].y;
        m.width = list[i].width;
        m.height = list[i].height;
        // Scale stays 1.0: X reports monitors in root pixels.
        m.primary = list[i].primary;
        monitors.push_back(std::move(m));
    }
    if (list)
        XRRFreeMonitors(list);
    return monitors;
}

bool X11RootWallpaper::SetPerScreen(const std::vector<ScreenPicture>& pictures)
{
    std::vector<QImage> images;
    return ReadScreenImages(pictures, images) && SetPerScreenImages(pictures, images);
}

bool X11RootWallpaper::SetPerScreenImages(const std::vector<ScreenPicture>& pictures, const std::vector<QImage>& images)
{
    if (pictures.empty() || images.size() != pictures.size())
        return false;
    // The root as it is now: a monitor that went away since the pictures were
    // chosen may leave its region outside, and that part is cut off.
    QSize rootSize;
    {
        // Scoped so the connection is closed before the canvas is drawn.
        auto dpy = Open(displayName_);
        if (!dpy)
            return false;
        const int screen = DefaultScreen(dpy.get());
        rootSize = QSize(DisplayWidth(dpy.get(), screen), DisplayHeight(dpy.get(), screen));
    }
    QImage canvas(rootSize, QImage::Format_RGB32);
    if (canvas.isNull())
        return false;
    std::vector<MonitorInfo> monitors;
    for (const ScreenPicture& p : pictures)
        monitors.push_back(p.monitor);
    // Origin (0,0): root coordinates are desktop pixels, and regions past the current root are
    // clipped by DrawLayout.
    DrawLayout(canvas, QPoint(0, 0), monitors, images);
    return SetImage(canvas);
}

} // namespace lumora
