// SPDX-License-Identifier: GPL-3.0-or-later
#include "SingleInstance.h"

#include "Trace.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <sys/socket.h>
#include <unistd.h>

namespace lumora {

namespace {

const QByteArray kCloseLine = "CLOSE_LUMORA";
// A client gets this long to send its line; anything longer than a line of
// ours is not one of ours.
constexpr int kClientDeadlineMs = 5000;
constexpr int kMaxLine = 64;

} // namespace

long PeerUid(qintptr socketDescriptor)
{
    struct ucred cred {};
    socklen_t length = sizeof cred;
    if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred)
        return -1;
    return long(cred.uid);
}

QString SingleInstance::DefaultName()
{
    return QStringLiteral("LUMORAMTX-%1").arg(::getuid());
}

SingleInstance::SingleInstance(QString name, QObject* parent)
    : QObject(parent)
    , name_(std::move(name))
{
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::IsAcquired() const
{
    return server_ && server_->isListening();
}

bool SingleInstance::Acquire()
{
    if (IsAcquired())
        return true;
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::AbstractNamespaceOption);
    if (server->listen(name_)) {
        server_ = server;
        connect(server_, &QLocalServer::newConnection, this, &SingleInstance::OnNewConnection);
        return true;
    }
    const QString error = server->errorString();
    delete server;

    // Abstract names carry no permissions: any local user can take ours. Only
    // a holder of our own user is another instance; anyone else must not keep
    // us from running, so we then run without the single-instance check.
    QLocalSocket probe;
    probe.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    probe.connectToServer(name_);
    if (!probe.waitForConnected(1000)) {
        Trace("single instance: cannot listen on %s: %s", qPrintable(name_), qPrintable(error));
        return true;
    }
    const long uid = PeerUid(probe.socketDescriptor());
    probe.abort();
    if (uid == long(::getuid()))
        return false;
    Trace("single instance: %s is held by user %ld; running without it", qPrintable(name_), uid);
    return true;
}

void SingleInstance::OnNewConnection()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (PeerUid(socket->socketDescriptor()) != long(::getuid())) {
            Trace("single instance: refused a client of another user");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
        // A client that ends without a line end still meant its last line.
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            if (socket->bytesAvailable() <= kMaxLine && socket->readAll().trimmed() == kCloseLine)
                emit closeRequested();
        });
        QTimer::singleShot(kClientDeadlineMs, socket, [socket] { socket->abort(); });
        OnReadyRead(socket);
    }
}

void SingleInstance::OnReadyRead(QLocalSocket* socket)
{
    while (socket->canReadLine()) {
        const QByteArray raw = socket->readLine(kMaxLine + 2);
        if (!raw.endsWith('\n')) {
            socket->abort(); // longer than any line of ours
            return;
        }
        if (raw.trimmed() == kCloseLine) {
            socket->disconnectFromServer();
            emit closeRequested();
            return;
        }
    }
    if (socket->bytesAvailable() > kMaxLine)
        socket->abort();
}

bool SingleInstance::SendClose(const QString& name, int timeoutMs)
{
    QLocalSocket socket;
    socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    socket.connectToServer(name);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kCloseLine + '\n');
    const bool written = socket.waitForBytesWritten(timeoutMs) || socket.bytesToWrite() == 0;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return written;
}

} // namespace lumora
