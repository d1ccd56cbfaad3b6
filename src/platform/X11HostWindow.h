// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QSize>
#include <cstdint>

class QSocketNotifier;
typedef struct _XDisplay Display;

namespace lumora {

// Watches a window of another program that the saver draws into (a preview
// pane, or the window XScreenSaver gives): its size, and its end. It uses a
// connection of its own whose X errors are counted, never fatal, because the
// host may vanish at any moment.
class X11HostWindow : public QObject {
    Q_OBJECT
public:
    explicit X11HostWindow(uint64_t window, QObject* parent = nullptr);
    ~X11HostWindow() override;

    // False when there is no X display or `window` is no window.
    bool Start();
    uint64_t Window() const { return window_; }
    QSize Size() const { return size_; }

signals:
    void resized(QSize size);
    void hostDestroyed();

private:
    void ReadEvents();

    uint64_t window_;
    Display* display_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    QSize size_;
    bool gone_ = false;
};

} // namespace lumora
