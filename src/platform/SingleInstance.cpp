// SPDX-License-Identifier: GPL-3.0-or-later
#include "SingleInstance.h"

#include "Clock.h"
#include "Trace.h"

#include <QElapsedTimer>
#include <QMetaMethod>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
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
// As many as a burst of clients brings: past it, connecting waits.
constexpr int kListenBacklog = 50;
// Out of file handles with the reserve spent: how soon to try again.
constexpr int kRetryAcceptMs = 1000;

// The address of an abstract name, or false when the name is too long.
bool AbstractAddress(const QString& name, sockaddr_un* addr, socklen_t* length)
{
    const QByteArray bytes = name.toLocal8Bit();
    *addr = sockaddr_un {};
    if (size_t(bytes.size()) + 1 > sizeof addr->sun_path)
        return false;
    addr->sun_family = AF_UNIX;
    std::memcpy(addr->sun_path + 1, bytes.constData(), size_t(bytes.size()));
    *length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(bytes.size()));
    return true;
}

// A blocking client socket connected to the abstract name, or -1. A holder
// that never accepts makes connect wait while its queue is full: the send
// timeout bounds that wait.
int ConnectAbstract(const QString& name, int deadlineMs = SingleInstance::kConnectDeadlineMs)
{
    sockaddr_un addr;
    socklen_t length = 0;
    if (!AbstractAddress(name, &addr, &length))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    timeval deadline {deadlineMs / 1000, (deadlineMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &deadline, sizeof deadline);
    int result;
    do
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), length);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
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

// Waits up to `timeoutMs` for `fd` to become readable; false on the deadline.
bool WaitReadable(int fd, const QElapsedTimer& timer, int timeoutMs)
{
    for (;;) {
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0)
            return false;
        pollfd p {fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0;
    }
}

// The first line the server sends, without its end; empty when it closes,
// cuts us off or the deadline passes first.
QByteArray ReadAnswer(int fd, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    QByteArray answer;
    while (answer.size() <= kMaxLine) {
        if (!WaitReadable(fd, timer, timeoutMs))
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

// One connected client of our user: its socket, what it sent that is not a
// whole line yet, and its deadline. Deleted later, never from inside its own
// notifier's call.
class SingleInstance::Client : public QObject {
public:
    Client(int fd, SingleInstance* owner)
        : QObject(owner)
        , owner_(owner)
        , fd(fd)
        , notifier(fd, QSocketNotifier::Read, this)
    {
        ++owner_->clients_;
    }
    ~Client() override
    {
        Shut();
        --owner_->clients_;
    }

    // Cuts the client off; the object goes when the event loop next runs.
    void Close()
    {
        if (fd < 0)
            return;
        Shut();
        deleteLater();
    }

private:
    void Shut()
    {
        if (fd < 0)
            return;
        notifier.setEnabled(false);
        ::close(fd);
        fd = -1;
    }

    SingleInstance* owner_;

public:

    int fd;
    QSocketNotifier notifier;
    QByteArray pending;
    int lines = 0;
};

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
    // The clients count themselves out as they go: before we are gone.
    const QObjectList all = children();
    for (QObject* child : all)
        delete dynamic_cast<Client*>(child);
    delete listening_;
    if (listenFd_ >= 0)
        ::close(listenFd_);
    if (reserveFd_ >= 0)
        ::close(reserveFd_);
}

bool SingleInstance::IsAcquired() const
{
    return listenFd_ >= 0;
}

bool SingleInstance::Acquire()
{
    if (IsAcquired())
        return true;
    sockaddr_un addr;
    socklen_t length = 0;
    if (!AbstractAddress(name_, &addr, &length)) {
        Trace("single instance: cannot listen on %s: the name is too long", qPrintable(name_));
        return true;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), length) == 0
        && ::listen(fd, kListenBacklog) == 0) {
        listenFd_ = fd;
        listening_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(listening_, &QSocketNotifier::activated, this, &SingleInstance::OnNewConnection);
        reserveFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        return true;
    }
    const int error = errno;
    if (fd >= 0)
        ::close(fd);

    // Abstract names carry no permissions: any local user can take ours. Only
    // a holder of our own user is another instance; anyone else must not keep
    // us from running, so we then run without the single-instance check.
    const int probe = error == EADDRINUSE ? ConnectAbstract(name_) : -1;
    if (probe < 0) {
        Trace("single instance: cannot listen on %s: %s", qPrintable(name_), std::strerror(error));
        return true;
    }
    const long uid = PeerUid(probe);
    ::close(probe);
    if (uid == long(::getuid()))
        return false;
    Trace("single instance: %s is held by user %ld; running without it", qPrintable(name_), uid);
    return true;
}

void SingleInstance::PauseAccepting()
{
    listening_->setEnabled(false);
    QTimer::singleShot(kRetryAcceptMs, this, [this] {
        if (reserveFd_ < 0)
            reserveFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        listening_->setEnabled(true);
    });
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
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EMFILE && errno != ENFILE)
                return; // EAGAIN: nobody else waits
            // Out of handles: a client left waiting would wake us again at
            // once, and the queue would fill for everyone after it.
            if (reserveFd_ < 0) {
                PauseAccepting();
                return;
            }
            // (accept finds no handle before it looks at the queue, so
            // the queue may be empty by now.)
            ::close(reserveFd_);
            const int spare = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (spare >= 0)
                ::close(spare);
            reserveFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (spare < 0)
                return;
            continue;
        }
        if (PeerUid(fd) != long(::getuid())) {
            TraceRefusal();
            ::close(fd);
            continue;
        }
        if (clients_ >= kMaxClients) {
            ::close(fd);
            continue;
        }
        auto* client = new Client(fd, this);
        connect(&client->notifier, &QSocketNotifier::activated, client, [this, client] { OnReadable(client); });
        QTimer::singleShot(kClientDeadlineMs, client, [client] { client->Close(); });
        OnReadable(client);
    }
}

void SingleInstance::OnReadable(Client* client)
{
    if (client->fd < 0)
        return;
    bool ended = false;
    for (;;) {
        char buffer[256];
        const ssize_t n = ::recv(client->fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0) {
            ended = true;
            break;
        }
        client->pending.append(buffer, n);
        // What we hold stays within one line of ours plus what a read brings.
        if (client->pending.size() > kMaxLine + qsizetype(sizeof buffer))
            break;
    }

    // Every complete line is acted on before anything is answered: a client
    // that sends and leaves at once makes our answer fail, and that must not
    // lose its later lines.
    QList<QByteArray> lines;
    bool overrun = false;
    qsizetype end;
    while ((end = client->pending.indexOf('\n')) >= 0) {
        if (end > kMaxLine) {
            client->Close(); // longer than any line of ours
            return;
        }
        if (++client->lines > kMaxLinesPerClient) {
            overrun = true;
            break;
        }
        lines << client->pending.left(end).trimmed();
        client->pending.remove(0, end + 1);
    }
    if (!overrun && client->pending.size() > kMaxLine) {
        client->Close();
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
        if (!line.isEmpty()) {
            // A command may run the event loop; the client's deadline can
            // pass meanwhile.
            const QPointer<Client> alive(client);
            answers += Dispatch(line);
            if (!alive || client->fd < 0)
                return;
        }
    }
    // The answers are a few bytes: a client's socket always takes them.
    if (!answers.isEmpty())
        ::send(client->fd, answers.constData(), size_t(answers.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    // A client that ends without a line end still meant its last line.
    if (!close && ended && client->pending.trimmed() == kCloseLine)
        close = true;
    if (close || ended || overrun)
        client->Close();
    if (close)
        emit closeRequested();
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
    const int fd = ConnectAbstract(name, timeoutMs);
    if (fd < 0)
        return false;
    // Someone else holding our name is not our instance. The line waits for
    // the instance in its socket, also after we are gone.
    const bool written = PeerUid(fd) == long(::getuid()) && SendAll(fd, kCloseLine + '\n');
    ::close(fd);
    return written;
}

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
