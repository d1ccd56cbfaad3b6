// SPDX-License-Identifier: GPL-3.0-or-later
#include "SingleInstance.h"

#include "Clock.h"
#include "Trace.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <future>
#include <cstring>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumora {
namespace {

// Each test takes a name of its own, so that runs in parallel never meet.
QString UniqueName()
{
    static int counter = 0;
    return QStringLiteral("LUMORAMTX-test-%1-%2").arg(::getpid()).arg(++counter);
}

// Runs the event loop until `done` or the deadline.
template <typename Pred>
bool SpinUntil(Pred done, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Counts closeRequested.
class CloseCounter {
public:
    explicit CloseCounter(SingleInstance& instance)
    {
        QObject::connect(&instance, &SingleInstance::closeRequested, &context_, [this] { ++count_; });
    }
    int count() const { return count_; }
    void clear() { count_ = 0; }

private:
    QObject context_;
    int count_ = 0;
};

// Starts the helper and returns its first line ("FIRST" or "SECOND").
QString StartHelper(QProcess& process, const QString& name)
{
    process.start(LUMORA_SINGLE_INSTANCE_HELPER, {name});
    if (!process.waitForStarted(5000))
        return {};
    QElapsedTimer timer;
    timer.start();
    while (!process.canReadLine() && timer.elapsed() < 10000)
        process.waitForReadyRead(100);
    return QString::fromUtf8(process.readLine()).trimmed();
}

TEST(SingleInstance, NameCarriesTheUserId)
{
    EXPECT_EQ(SingleInstance::DefaultName(), QStringLiteral("LUMORAMTX-%1").arg(::getuid()));
}

TEST(SingleInstance, SecondStartSeesTheFirstAndAKilledFirstLeavesNothingBehind)
{
    const QString name = UniqueName();
    QProcess first;
    ASSERT_EQ(StartHelper(first, name), "FIRST");

    QProcess second;
    EXPECT_EQ(StartHelper(second, name), "SECOND");
    ASSERT_TRUE(second.waitForFinished(5000));
    EXPECT_EQ(second.exitCode(), 3);

    first.kill(); // SIGKILL: no clean-up code runs
    ASSERT_TRUE(first.waitForFinished(5000));

    QProcess third;
    ASSERT_EQ(StartHelper(third, name), "FIRST");
    EXPECT_TRUE(SingleInstance::SendClose(name));
    ASSERT_TRUE(third.waitForFinished(5000)) << "CLOSE_LUMORA must end the first instance";
    EXPECT_EQ(third.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(third.exitCode(), 0);
}

TEST(SingleInstance, ReleasedWhenTheOwnerGoes)
{
    const QString name = UniqueName();
    auto owner = std::make_unique<SingleInstance>(name);
    ASSERT_TRUE(owner->Acquire());
    EXPECT_TRUE(owner->Acquire()) << "asking twice keeps it";
    SingleInstance other(name);
    EXPECT_FALSE(other.Acquire());
    owner.reset();
    EXPECT_TRUE(other.Acquire());
    EXPECT_FALSE(SingleInstance::SendClose(UniqueName(), 500)) << "nobody listens there";
}

TEST(SingleInstance, OnlyTheCloseLineTriggersTheSignal)
{
    const struct {
        QByteArray sent;
        bool closes;
    } cases[] = {
        {"CLOSE_LUMORA\n", true},
        {"CLOSE_LUMORA\r\n", true},
        {"CLOSE_LUMORA", true}, // unterminated, then the client leaves
        {"HELLO\nCLOSE_LUMORA\n", true},
        {"close_lumora\n", false},
        {"CLOSE_LUMORAX\n", false},
        {"\n", false},
        {QByteArray(4096, 'x') + "\nCLOSE_LUMORA\n", false}, // not a line of ours
    };
    const QString name = UniqueName();
    SingleInstance instance(name);
    ASSERT_TRUE(instance.Acquire());
    CloseCounter spy(instance);
    for (const auto& c : cases) {
        spy.clear();
        QLocalSocket client;
        client.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
        client.connectToServer(name);
        ASSERT_TRUE(client.waitForConnected(2000));
        client.write(c.sent);
        ASSERT_TRUE(client.waitForBytesWritten(2000));
        if (c.closes) {
            client.disconnectFromServer();
            EXPECT_TRUE(SpinUntil([&] { return spy.count() > 0; })) << c.sent.left(40).toStdString();
        } else {
            SpinUntil([] { return false; }, 200);
            client.disconnectFromServer();
            SpinUntil([] { return false; }, 100);
            EXPECT_EQ(spy.count(), 0) << c.sent.left(40).toStdString();
        }
    }
}

// SendCommand blocks, and the server answers from the event loop: run the
// client on a thread of its own and spin the loop until it has its reply.
SingleInstance::Reply SendFromThread(const QByteArray& line, const QString& name, int timeoutMs = 3000)
{
    auto reply = std::async(std::launch::async, [=] { return SingleInstance::SendCommand(line, name, timeoutMs); });
    SpinUntil([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, timeoutMs + 2000);
    return reply.get();
}

TEST(SingleInstance, CommandsAreAnsweredWithWhatCameOfThem)
{
    using Reply = SingleInstance::Reply;
    const QString name = UniqueName();
    SingleInstance instance(name);
    ASSERT_TRUE(instance.Acquire());
    CloseCounter closes(instance);
    int nexts = 0;
    QObject context;
    QObject::connect(&instance, &SingleInstance::nextRequested, &context, [&] { ++nexts; });
    // Nobody listens for SHOW_LUMORA here: the instance must say so.
    const struct {
        QByteArray line;
        Reply reply;
        int nexts, closes;
    } cases[] = {
        {"NEXT_LUMORA", Reply::Done, 1, 0},
        {"SHOW_LUMORA", Reply::Refused, 0, 0},
        {"next_lumora", Reply::Refused, 0, 0},
        {"SOMETHING_ELSE", Reply::Refused, 0, 0},
        {"CLOSE_LUMORA", Reply::Done, 0, 1},
    };
    for (const auto& c : cases) {
        nexts = 0;
        closes.clear();
        EXPECT_EQ(SendFromThread(c.line, name), c.reply) << c.line.toStdString();
        SpinUntil([] { return false; }, 50);
        EXPECT_EQ(nexts, c.nexts) << c.line.toStdString();
        EXPECT_EQ(closes.count(), c.closes) << c.line.toStdString();
    }
}

// The next wallpaper asked for from the shell says what came of it: shown,
// no picture in any source, or a picture that could not be shown.
TEST(SingleInstance, NextIsAnsweredWithItsOutcome)
{
    using Reply = SingleInstance::Reply;
    using Outcome = SingleInstance::NextOutcome;
    const QString name = UniqueName();
    SingleInstance instance(name);
    ASSERT_TRUE(instance.Acquire());
    Outcome outcome = Outcome::Shown;
    int calls = 0;
    instance.SetNextHandler([&] {
        ++calls;
        return outcome;
    });
    const std::pair<Outcome, Reply> cases[] = {
        {Outcome::Shown, Reply::Done},
        {Outcome::NoPicture, Reply::NoPicture},
        {Outcome::Failed, Reply::Refused},
    };
    for (const auto& [o, reply] : cases) {
        outcome = o;
        calls = 0;
        EXPECT_EQ(SendFromThread("NEXT_LUMORA", name), reply);
        EXPECT_EQ(calls, 1);
    }
    // Without the handler, as before: nobody acts on it.
    instance.SetNextHandler({});
    EXPECT_EQ(SendFromThread("NEXT_LUMORA", name), Reply::Refused);
}

TEST(SingleInstance, CommandsWithoutAnInstanceOrAnswer)
{
    using Reply = SingleInstance::Reply;
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(SingleInstance::SendCommand("NEXT_LUMORA", UniqueName()), Reply::NoInstance);
    EXPECT_LT(timer.elapsed(), 1000) << "nobody there must be known at once";
    EXPECT_FALSE(SingleInstance::IsRunning(UniqueName()));

    // A server that hangs up without an answer, and one that never answers.
    for (const bool hangUp : {true, false}) {
        const QString name = UniqueName();
        QLocalServer server;
        server.setSocketOptions(QLocalServer::AbstractNamespaceOption);
        ASSERT_TRUE(server.listen(name));
        QObject::connect(&server, &QLocalServer::newConnection, &server, [&] {
            QLocalSocket* socket = server.nextPendingConnection();
            if (hangUp)
                socket->abort();
        });
        EXPECT_TRUE(SingleInstance::IsRunning(name));
        timer.restart();
        EXPECT_EQ(SendFromThread("NEXT_LUMORA", name, 500), Reply::Refused) << hangUp;
        EXPECT_LT(timer.elapsed(), 3000);
    }
}

// The address QLocalServer uses for an abstract name.
sockaddr_un AbstractAddress(const QString& name, socklen_t* length)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray bytes = name.toLocal8Bit();
    std::memcpy(addr.sun_path + 1, bytes.constData(), size_t(bytes.size()));
    *length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + bytes.size());
    return addr;
}

// In a child with the uid of nobody: connect to `name` and send the line.
// Returns the child's result through a pipe (Qt reaps children itself, so
// waitpid cannot be relied on): 0 when the line was sent.
int SendAsNobody(const QString& name)
{
    socklen_t length = 0;
    const sockaddr_un addr = AbstractAddress(name, &length);
    int result[2];
    if (::pipe(result) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(result[0]);
        char code = 0;
        const char line[] = "CLOSE_LUMORA\n";
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            code = 2;
        else if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0)
            code = 3;
        else if (::write(fd, line, sizeof line - 1) != ssize_t(sizeof line - 1))
            code = 4;
        (void)!::write(result[1], &code, 1);
        ::_exit(0);
    }
    ::close(result[1]);
    char code = -1;
    pollfd p{result[0], POLLIN, 0};
    if (pid > 0 && ::poll(&p, 1, 5000) == 1 && ::read(result[0], &code, 1) != 1)
        code = -1;
    ::close(result[0]);
    return code;
}

// A raw client of our own user, connected and sending nothing yet.
int ConnectRaw(const QString& name)
{
    socklen_t length = 0;
    const sockaddr_un addr = AbstractAddress(name, &length);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True once the server has closed the client (it reads the end of stream).
bool CutOff(int fd)
{
    char sink[256];
    for (;;) {
        const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            return true;
        if (n < 0)
            return false;
    }
}

// Clients that connect and send nothing are held only up to a cap and a
// short deadline; the one over the cap is cut off at once, and commands
// work again as soon as the held ones are gone.
TEST(SingleInstance, HeldClientsAreCappedAndCutOff)
{
    const QString name = UniqueName();
    SingleInstance instance(name);
    ASSERT_TRUE(instance.Acquire());
    std::vector<int> held;
    for (int i = 0; i < SingleInstance::kMaxClients; ++i) {
        held.push_back(ConnectRaw(name));
        ASSERT_GE(held.back(), 0);
    }
    SpinUntil([] { return false; }, 200); // every one accepted
    const int over = ConnectRaw(name);
    ASSERT_GE(over, 0);
    EXPECT_TRUE(SpinUntil([&] { return CutOff(over); })) << "the client over the cap is kept";
    for (int fd : held)
        EXPECT_FALSE(CutOff(fd)) << "a held client was cut before its deadline";
    EXPECT_TRUE(SpinUntil([&] { return std::all_of(held.begin(), held.end(), CutOff); },
                          4 * SingleInstance::kClientDeadlineMs))
        << "held past the deadline";
    for (int fd : held)
        ::close(fd);
    ::close(over);
    QObject context;
    int shown = 0;
    QObject::connect(&instance, &SingleInstance::showRequested, &context, [&] { ++shown; });
    auto reply = std::async(std::launch::async, [&] { return SingleInstance::SendCommand("SHOW_LUMORA", name, 5000); });
    SpinUntil([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    EXPECT_EQ(reply.get(), SingleInstance::Reply::Done);
    EXPECT_EQ(shown, 1);
}

// A client that sends line after line and never reads is cut off after a
// few: neither what we read nor the answers we queue grow with it.
TEST(SingleInstance, AClientThatFloodsLinesIsCutOff)
{
    const QString name = UniqueName();
    SingleInstance instance(name);
    ASSERT_TRUE(instance.Acquire());
    QObject context;
    int shown = 0;
    QObject::connect(&instance, &SingleInstance::showRequested, &context, [&] { ++shown; });
    const int fd = ConnectRaw(name);
    ASSERT_GE(fd, 0);
    const std::string line = "SHOW_LUMORA\n";
    std::string flood;
    for (int i = 0; i < 1000; ++i)
        flood += line;
    auto sent = std::async(std::launch::async, [&] {
        size_t done = 0;
        while (done < flood.size()) {
            const ssize_t n = ::send(fd, flood.data() + done, flood.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        return done;
    });
    EXPECT_TRUE(SpinUntil([&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(SpinUntil([&] { return CutOff(fd); }));
    EXPECT_LE(shown, SingleInstance::kMaxLinesPerClient);
    EXPECT_GE(shown, 1);
    ::close(fd);
}

// The file handles the process holds.
int OpenHandles()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files).size());
}

// A client that comes while the process has no file handle left is taken
// and let go, so it neither keeps the instance busy nor blocks the clients
// after it; and once handles are free again, commands are answered.
TEST(SingleInstance, ServesAgainAfterTheProcessRanOutOfFileHandles)
{
    std::vector<std::string> traces;
    SetTraceSink([&](const std::string& line) { traces.push_back(line); });
    const QString name = UniqueName();
    SingleInstance instance(name);
    ASSERT_TRUE(instance.Acquire());
    const int handles = OpenHandles();

    std::vector<int> clients(3);
    for (int& fd : clients)
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = rlim_t(OpenHandles() + 32);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        filler.push_back(fd);
    ASSERT_EQ(errno, EMFILE);

    socklen_t length = 0;
    const sockaddr_un addr = AbstractAddress(name, &length);
    for (int fd : clients)
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), length), 0);
    const bool allLetGo = SpinUntil([&] { return std::all_of(clients.begin(), clients.end(), CutOff); });

    for (int fd : filler)
        ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    for (int fd : clients)
        ::close(fd);
    EXPECT_TRUE(allLetGo) << "a client that came without a free handle was kept waiting";
    EXPECT_TRUE(instance.IsAcquired());
    SetTraceSink(nullptr);
    // The clients were ours, and nothing else happened to tell of.
    EXPECT_TRUE(traces.empty()) << traces.front();

    QObject context;
    int shown = 0;
    QObject::connect(&instance, &SingleInstance::showRequested, &context, [&] { ++shown; });
    EXPECT_EQ(SendFromThread("SHOW_LUMORA", name), SingleInstance::Reply::Done);
    EXPECT_EQ(shown, 1);
    SpinUntil([&] { return OpenHandles() <= handles; }, 2000);
    EXPECT_EQ(OpenHandles(), handles) << "handles of clients that are gone are still open";
}

// An instance that nobody talks to runs no timer: at rest it must cost the
// process no wakeup. Clients that came and went leave none behind.
TEST(SingleInstance, AnInstanceAtRestHoldsNoTimer)
{
    const QString name = UniqueName();
    SingleInstance instance(name);
    ASSERT_TRUE(instance.Acquire());
    auto timers = [&] {
        int count = int(QAbstractEventDispatcher::instance()->registeredTimers(&instance).size());
        for (QObject* child : instance.findChildren<QObject*>())
            count += int(QAbstractEventDispatcher::instance()->registeredTimers(child).size());
        return count;
    };
    EXPECT_EQ(timers(), 0);
    EXPECT_EQ(SendFromThread("SHOW_LUMORA", name), SingleInstance::Reply::Refused);
    const int fd = ConnectRaw(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(SpinUntil([&] { return timers() == 0; })) << "a timer is left after the clients went";
    EXPECT_TRUE(instance.IsAcquired());
}

TEST(SingleInstance, ClientsOfAnotherUserAreNotObeyed)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const QString name = UniqueName();
    SingleInstance instance(name);
    ASSERT_TRUE(instance.Acquire());
    CloseCounter spy(instance);

    ASSERT_EQ(SendAsNobody(name), 0) << "the foreign client reached the server";
    SpinUntil([] { return false; }, 300);
    EXPECT_EQ(spy.count(), 0);

    // The same line from our own user does act, so the refusal was the uid.
    EXPECT_TRUE(SingleInstance::SendClose(name));
    EXPECT_TRUE(SpinUntil([&] { return spy.count() == 1; }));
}

// Refusals of other users' clients reach the trace once a minute, with a
// count of those in between.
TEST(SingleInstance, RefusalsOfOtherUsersAreTracedOnceAMinute)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    ManualClock clock;
    SetDefaultClock(&clock);
    std::vector<std::string> traces;
    SetTraceSink([&](const std::string& line) {
        if (line.find("another user") != std::string::npos)
            traces.push_back(line);
    });
    const QString name = UniqueName();
    SingleInstance instance(name);
    ASSERT_TRUE(instance.Acquire());
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(SendAsNobody(name), 0);
    SpinUntil([] { return false; }, 300);
    EXPECT_EQ(traces.size(), 1u);
    clock.AdvanceMs(SingleInstance::kRefusalTraceMs);
    ASSERT_EQ(SendAsNobody(name), 0);
    SpinUntil([&] { return traces.size() >= 3; }, 2000);
    SetTraceSink(nullptr);
    SetDefaultClock(nullptr);
    ASSERT_EQ(traces.size(), 3u);
    EXPECT_NE(traces[1].find("refused 19 more clients of another user"), std::string::npos) << traces[1];
}

TEST(SingleInstance, ANameTakenByAnotherUserDoesNotKeepUsFromRunning)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const QString name = UniqueName();
    socklen_t length = 0;
    const sockaddr_un addr = AbstractAddress(name, &length);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t squatter = ::fork();
    if (squatter == 0) {
        ::close(ready[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0 || ::listen(fd, 4) != 0)
            ::_exit(3);
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);

    SingleInstance instance(name);
    EXPECT_TRUE(instance.Acquire());
    // Nor is the squatter taken for our instance by the command line client.
    EXPECT_EQ(SingleInstance::SendCommand("NEXT_LUMORA", name, 500), SingleInstance::Reply::NoInstance);
    EXPECT_FALSE(SingleInstance::IsRunning(name));
    ::kill(squatter, SIGKILL);
    ::waitpid(squatter, nullptr, 0);
}

} // namespace
} // namespace lumora
