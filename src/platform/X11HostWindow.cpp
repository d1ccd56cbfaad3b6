// SPDX-License-Identifier: GPL-3.0-or-later
#include "X11HostWindow.h"

#include <QSocketNotifier>
#include <QTimer>
#include <X11/Xlib.h>

namespace lumora {

namespace {

int g_errors = 0;

// The default handler ends the program; a host that is destroyed between two
// of our requests is normal here.
int CountError(Display*, XErrorEvent*)
{
    ++g_errors;
    return 0;
}

} // namespace

X11HostWindow::X11HostWindow(uint64_t window, QObject* parent)
    : QObject(parent)
    , window_(window)
{
}

X11HostWindow::~X11HostWindow()
{
    delete notifier_;
    if (display_)
        XCloseDisplay(display_);
}

bool X11HostWindow::Start()
{
    if (window_ == 0 || window_ > 0xffffffffu)
        return false;
    display_ = XOpenDisplay(nullptr);
    if (!display_)
        return false;
    XSetErrorHandler(CountError);
    const ::Window w = ::Window(window_);
    // Select first, then ask for the size: a host destroyed in between is
    // seen by one or the other.
    g_errors = 0;
    XSelectInput(display_, w, StructureNotifyMask);
    ::Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    const Status got = XGetGeometry(display_, w, &root, &x, &y, &width, &height, &border, &depth);
    XSync(display_, False);
    if (!got || g_errors) {
        XCloseDisplay(display_);
        display_ = nullptr;
        return false;
    }
    size_ = QSize(int(width), int(height));
    notifier_ = new QSocketNotifier(ConnectionNumber(display_), QSocketNotifier::Read);
    connect(notifier_, &QSocketNotifier::activated, this, &X11HostWindow::ReadEvents);
    // Events already read into Xlib's queue do not wake the notifier.
    QTimer::singleShot(0, this, &X11HostWindow::ReadEvents);
    return true;
}

void X11HostWindow::ReadEvents()
{
    if (!display_ || gone_)
        return;
    while (XPending(display_)) {
        XEvent ev;
        XNextEvent(display_, &ev);
        if (ev.type == ConfigureNotify && ev.xconfigure.window == ::Window(window_)) {
            const QSize size(ev.xconfigure.width, ev.xconfigure.height);
            if (size != size_) {
                size_ = size;
                emit resized(size);
            }
        } else if (ev.type == DestroyNotify && ev.xdestroywindow.window == ::Window(window_)) {
            gone_ = true;
            emit hostDestroyed();
            return;
        }
    }
}

} // namespace lumora
