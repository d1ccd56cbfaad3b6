// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QSocketNotifier;

namespace lumora {

// One changer per user: a local stream socket listening on a name in the
// abstract namespace, watched by the event loop (no timer: at rest it costs
// no wakeup). The
// kernel drops an abstract name with its last socket, so a crashed instance
// (even kill -9) leaves nothing that blocks the next start. Another process
// of the same user ends the running instance by sending the line
// "CLOSE_LUMORA", asks for the next wallpaper with "NEXT_LUMORA" and for the
// sheet with "SHOW_LUMORA". Each line is answered with "OK" when the instance
// acts on it and "REFUSED" when it does not, and "NEXT_LUMORA" with
// "NO_PICTURE" when no image source holds a picture; a client of another user
// is cut off without an answer.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // What a command sent to the running instance came to.
    enum class Reply {
        Done,       // the instance answered "OK"
        NoInstance, // nobody of our user listens
        Refused,    // "REFUSED", no answer in time, or cut off
        NoPicture,  // "NO_PICTURE": asked for the next wallpaper, none to show
    };

    // "LUMORAMTX-" and the user id.
    static QString DefaultName();

    explicit SingleInstance(QString name = DefaultName(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the one instance; false when another
    // instance of the same user already runs.
    bool Acquire();
    bool IsAcquired() const;

    // Connects to the running instance (within `timeoutMs`) and sends
    // "CLOSE_LUMORA"; true when the line was delivered. For scripts, tests
    // and a second start that wants the first one gone.
    static bool SendClose(const QString& name = DefaultName(), int timeoutMs = 3000);

    // Sends one command line ("CLOSE_LUMORA", "NEXT_LUMORA", "SHOW_LUMORA")
    // and waits for the answer. Works without an event loop, so the command
    // line client needs no more than a QCoreApplication.
    static Reply SendCommand(const QByteArray& line, const QString& name = DefaultName(),
                             int timeoutMs = 15000);

    // True while an instance of our user holds the name.
    static bool IsRunning(const QString& name = DefaultName());

    // What the instance made of "NEXT_LUMORA".
    enum class NextOutcome {
        Shown,     // "OK": a new wallpaper is on the desktop
        NoPicture, // "NO_PICTURE": no image source holds a picture
        Failed,    // "REFUSED": a picture was there but could not be shown
    };
    // What "NEXT_LUMORA" runs when set, instead of emitting nextRequested.
    void SetNextHandler(std::function<NextOutcome()> handler) { nextHandler_ = std::move(handler); }

signals:
    // A client of our own user sent "CLOSE_LUMORA".
    void closeRequested();
    // ... "NEXT_LUMORA": change the wallpaper now, as when the period ran out.
    void nextRequested();
    // ... "SHOW_LUMORA": show the sheet and bring it to the front.
    void showRequested();

public:
    // Clients of our user held at once, each until its line or the
    // deadline; more are cut off at once, so that they cannot use up the
    // process's file handles.
    static constexpr int kMaxClients = 16;
    static constexpr int kClientDeadlineMs = 2000;
    // Lines one client may send; one that sends more and never reads would
    // make us queue answers without end.
    static constexpr int kMaxLinesPerClient = 8;
    // Refused clients of other users: one trace line a minute at most.
    static constexpr uint32_t kRefusalTraceMs = 60000;

    // How long connecting to a holder of the name may take: a holder that
    // accepts nobody fills its queue, and connecting then waits.
    static constexpr int kConnectDeadlineMs = 1000;

private:
    class Client;
    // Takes every connection waiting. One that comes when the process has no
    // file handle left is taken with the reserve handle and closed, so the
    // waiting queue never blocks later clients.
    void OnNewConnection();
    // When even the reserve is gone: listen again once handles are back.
    void PauseAccepting();
    void TraceRefusal();
    void OnReadable(Client* client);
    // Acts on `line` and gives its answer line.
    QByteArray Dispatch(const QByteArray& line);

    QString name_;
    std::function<NextOutcome()> nextHandler_;
    int listenFd_ = -1;
    QSocketNotifier* listening_ = nullptr;
    int clients_ = 0;
    int reserveFd_ = -1;
    uint32_t refusalTraceTick_ = 0;
    bool refusalTraced_ = false;
    int refusedSinceTrace_ = 0;
};

// The user id of the process at the other end of a connected local socket,
// or -1 when it cannot be told.
long PeerUid(qintptr socketDescriptor);

} // namespace lumora
