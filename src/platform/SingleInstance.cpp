// SPDX-License-Identifier: GPL-3.0-or-later
#include "SingleInstance.h"

#include "Clock.h"
#include "Trace.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaMethod>
#include <QElapsedTimer>
#include <QTimer>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace lumora {

namespace {

const QByteArray kCloseLine = "CLOSE_LUMORA";
const QByteArray kNextLine = "NEXT_LUMORA";
const QByteArray kShowLine = "SHOW_LUMORA";
const QByteArray kDoneAnswer = "OK\n";
const QByteArray kRefusedAnswer = "REFUSED\n";
const QByteArray kNoPictureAnswer = "NO_PICTURE\n";
// Anything longer than a line of ours is not one of ours.
constexpr int kMaxLine = 64;
constexpr int kWatchMs = 1000;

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

SingleInstance::~SingleInstance()
{
    if (reserveFd_ >= 0)
        ::close(reserveFd_);
}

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
        reserveFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        auto* watch = new QTimer(this);
        connect(watch, &QTimer::timeout, this, &SingleInstance::KeepListening);
        watch->start(kWatchMs);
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

void SingleInstance::KeepListening()
{
    if (!server_ || server_->isListening())
        return;
    if (reserveFd_ >= 0) {
        ::close(reserveFd_);
        reserveFd_ = -1;
    }
    server_->close();
    if (server_->listen(name_))
        Trace("single instance: listening again on %s", qPrintable(name_));
    reserveFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void SingleInstance::TraceRefusal()
{
    const uint32_t now = DefaultClock().TickMs();
    if (refusalTraced_ && now - refusalTraceTick_ < kRefusalTraceMs) {
        ++refusedSinceTrace_;
        return;
    }
    if (refusedSinceTrace_ > 0)
        Trace("single instance: refused %d more clients of another user", refusedSinceTrace_);
    Trace("single instance: refused a client of another user");
    refusalTraced_ = true;
    refusalTraceTick_ = now;
    refusedSinceTrace_ = 0;
}

void SingleInstance::OnNewConnection()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (PeerUid(socket->socketDescriptor()) != long(::getuid())) {
            TraceRefusal();
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (clients_ >= kMaxClients) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++clients_;
        connect(socket, &QObject::destroyed, this, [this] { --clients_; });
        socket->setProperty("lines", 0);
        // What Qt reads ahead for us stays within one line of ours.
        socket->setReadBufferSize(kMaxLine + 2);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
        // A client that ends without a line end still meant its last line.
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            if (socket->bytesAvailable() <= kMaxLine && socket->readAll().trimmed() == kCloseLine)
                emit closeRequested();
        });
        QTimer::singleShot(kClientDeadlineMs, socket, [socket] { socket->abort(); });
        OnReadyRead(socket);
    }
    KeepListening();
}

void SingleInstance::OnReadyRead(QLocalSocket* socket)
{
    // Every complete line is acted on before anything is answered: a client
    // that sends and leaves at once makes our answer fail, and that must not
    // lose its later lines.
    QList<QByteArray> lines;
    while (socket->canReadLine()) {
        const QByteArray raw = socket->readLine(kMaxLine + 2);
        if (!raw.endsWith('\n')) {
            socket->abort(); // longer than any line of ours
            return;
        }
        lines << raw.trimmed();
    }
    const int seen = socket->property("lines").toInt() + int(lines.size());
    socket->setProperty("lines", seen);
    if (seen > kMaxLinesPerClient) {
        socket->abort();
        return;
    }
    if (lines.isEmpty() && socket->bytesAvailable() > kMaxLine) {
        socket->abort();
        return;
    }
    QByteArray answers;
    bool close = false;
    for (const QByteArray& line : lines) {
        if (line == kCloseLine) {
            answers += kDoneAnswer;
            close = true;
            break;
        }
        if (!line.isEmpty())
            answers += Dispatch(line);
    }
    if (!answers.isEmpty() && socket->state() == QLocalSocket::ConnectedState) {
        socket->write(answers);
        socket->flush();
    }
    if (close) {
        socket->disconnectFromServer();
        emit closeRequested();
    }
}

QByteArray SingleInstance::Dispatch(const QByteArray& line)
{
    if (line == kNextLine && nextHandler_) {
        switch (nextHandler_()) {
        case NextOutcome::Shown:
            return kDoneAnswer;
        case NextOutcome::NoPicture:
            return kNoPictureAnswer;
        case NextOutcome::Failed:
            break;
        }
        return kRefusedAnswer;
    }
    if (line == kNextLine && isSignalConnected(QMetaMethod::fromSignal(&SingleInstance::nextRequested))) {
        emit nextRequested();
        return kDoneAnswer;
    }
    if (line == kShowLine && isSignalConnected(QMetaMethod::fromSignal(&SingleInstance::showRequested))) {
        emit showRequested();
        return kDoneAnswer;
    }
    return kRefusedAnswer;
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

namespace {

// A blocking client socket connected to the abstract name, or -1.
int ConnectAbstract(const QString& name)
{
    const QByteArray bytes = name.toLocal8Bit();
    sockaddr_un addr {};
    if (size_t(bytes.size()) + 1 > sizeof addr.sun_path)
        return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, bytes.constData(), size_t(bytes.size()));
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(bytes.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const QByteArray& data)
{
    qsizetype sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// The first line the server sends, without its end; empty when it closes,
// cuts us off or the deadline passes first.
QByteArray ReadAnswer(int fd, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    QByteArray answer;
    while (answer.size() <= kMaxLine) {
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0)
            return {};
        pollfd p {fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return {};
        char buffer[64];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        answer.append(buffer, n);
        const qsizetype end = answer.indexOf('\n');
        if (end >= 0)
            return answer.left(end).trimmed();
    }
    return {};
}

} // namespace

SingleInstance::Reply SingleInstance::SendCommand(const QByteArray& line, const QString& name, int timeoutMs)
{
    const int fd = ConnectAbstract(name);
    if (fd < 0)
        return Reply::NoInstance;
    // Someone else holding our name is not our instance (ours then runs
    // without the name, see Acquire), and must not hear our commands.
    if (PeerUid(fd) != long(::getuid())) {
        ::close(fd);
        return Reply::NoInstance;
    }
    const QByteArray answer = SendAll(fd, line + '\n') ? ReadAnswer(fd, timeoutMs) + '\n' : QByteArray();
    ::close(fd);
    if (answer == kDoneAnswer)
        return Reply::Done;
    return answer == kNoPictureAnswer ? Reply::NoPicture : Reply::Refused;
}

bool SingleInstance::IsRunning(const QString& name)
{
    const int fd = ConnectAbstract(name);
    if (fd < 0)
        return false;
    const bool ours = PeerUid(fd) == long(::getuid());
    ::close(fd);
    return ours;
}

} // namespace lumora
