// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace lumora {

// One changer per user: a local server in the abstract socket namespace. The
// kernel drops an abstract name with its last socket, so a crashed instance
// (even kill -9) leaves nothing that blocks the next start. Another process
// of the same user ends the running instance by sending the line
// "CLOSE_LUMORA".
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // "LUMORAMTX-" and the user id.
    static QString DefaultName();

    explicit SingleInstance(QString name = DefaultName(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the one instance; false when another
    // instance of the same user already runs.
    bool Acquire();
    bool IsAcquired() const;

    // Connects to the running instance and sends "CLOSE_LUMORA"; true when the
    // line was delivered. For scripts, tests and a second start that wants
    // the first one gone.
    static bool SendClose(const QString& name = DefaultName(), int timeoutMs = 3000);

signals:
    // A client of our own user sent "CLOSE_LUMORA".
    void closeRequested();

private:
    void OnNewConnection();
    void OnReadyRead(QLocalSocket* socket);

    QString name_;
    QLocalServer* server_ = nullptr;
};

// The user id of the process at the other end of a connected local socket,
// or -1 when it cannot be told.
long PeerUid(qintptr socketDescriptor);

} // namespace lumora
