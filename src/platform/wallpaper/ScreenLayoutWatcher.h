// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QTimer>

class QSocketNotifier;
typedef struct _XDisplay Display;

namespace lumora {

// Tells when the monitors of the X screen change (RandR screen, output, CRTC
// and monitor changes), so that a picture per monitor is composed again for
// the new layout. A burst of events (one unplug sends several) gives one
// signal, half a second after the last. Without an X display or RandR it
// never fires.
class ScreenLayoutWatcher : public QObject {
    Q_OBJECT
public:
    explicit ScreenLayoutWatcher(QObject* parent = nullptr);
    ~ScreenLayoutWatcher() override;

    // False when there is no X display with RandR.
    bool Start();

signals:
    void layoutChanged();

private:
    void ReadEvents();

    Display* display_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    int eventBase_ = 0;
    QTimer settle_;
};

} // namespace lumora
