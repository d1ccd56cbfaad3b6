// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScreenLayoutWatcher.h"

#include <QSocketNotifier>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace lumora {

ScreenLayoutWatcher::ScreenLayoutWatcher(QObject* parent)
    : QObject(parent)
{
    // Each burst restarts the single-shot timer, so layoutChanged fires once, 500 ms after the
    // last event.
    settle_.setSingleShot(true);
    settle_.setInterval(500);
    connect(&settle_, &QTimer::timeout, this, &ScreenLayoutWatcher::layoutChanged);
}

ScreenLayoutWatcher::~ScreenLayoutWatcher()
{
    // The notifier watches the display's socket, so it goes before the display is closed.
    delete notifier_;
    if (display_)
        XCloseDisplay(display_);
}

bool ScreenLayoutWatcher::Start()
{
    // A second Start keeps the existing connection.
    if (display_)
        return true;
    display_ = XOpenDisplay(nullptr);
    if (!display_)
        return false;
    int errorBase = 0;
    if (!XRRQueryExtension(display_, &eventBase_, &errorBase)) {
        XCloseDisplay(display_);
        display_ = nullptr;
        return false;
    }
    XRRSelectInput(display_, DefaultRootWindow(display_),
        RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    // Sends the selection now instead of leaving it in Xlib's buffer.
    XFlush(display_);
    notifier_ = new QSocketNotifier(ConnectionNumber(display_), QSocketNotifier::Read);
    connect(notifier_, &QSocketNotifier::activated, this, &ScreenLayoutWatcher::ReadEvents);
    return true;
}

void ScreenLayoutWatcher::ReadEvents()
{
    bool changed = false;
    // Drains everything queued, since events already read into Xlib's queue would not make the
    // socket readable again.
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        // Keeps Xlib's cached screen size in step with screen-change events.
        XRRUpdateConfiguration(&event);
        if (event.type == eventBase_ + RRScreenChangeNotify || event.type == eventBase_ + RRNotify)
            changed = true;
    }
    if (changed)
        settle_.start();
}

} // namespace lumora
