// SPDX-License-Identifier: GPL-3.0-or-later
#include "CGnutellaNode.h"

#include "CDescriptor.h"
#include "CGnutellaHandler.h"
#include "CHttpHandler.h"
#include "CPeerConnection.h"
#include "CProtocolHandler.h"

#include <arpa/inet.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace lumora {

using Guard = std::lock_guard<std::recursive_mutex>;

CGnutellaNode::CGnutellaNode(IClock& clock, const std::string& queryLogFolder)
    : clock_(clock), registry_(clock), writer_(registry_, [this] { WakeSocketThread(); },
                                               [this](const std::string& text) { Log(text); }),
      queryLog_(queryLogFolder), hostCache_(clock)
{
    queryLog_.SetNetworkLog([this](const std::string& text) { Log(text); });
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    maintenanceWakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    registry_.SetQueuedSignal([this] { WakeMaintenance(); });
    queryLog_.SetPendingSignal([this] { WakeMaintenance(); });
    // Hosts a pong names are the likeliest to answer: the next look for
    // hosts starts at the first of them, at once.
    hostCache_.SetLearnedSignal([this](int id) {
        int first = learnedFrom_.load();
        while ((first < 0 || id < first) && !learnedFrom_.compare_exchange_weak(first, id)) {
        }
        WakeMaintenance();
    });
}

CGnutellaNode::~CGnutellaNode()
{
    Stop();
    RemoveConnections(true);
    stop_ = true;
    registry_.SetQueuedSignal(nullptr);
    queryLog_.SetPendingSignal(nullptr);
    hostCache_.SetLearnedSignal(nullptr);
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
    if (maintenanceWakeFd_ >= 0)
        ::close(maintenanceWakeFd_);
}

void CGnutellaNode::SetLogSink(LogSink sink)
{
    std::lock_guard<std::mutex> guard(logLock_);
    logSink_ = std::move(sink);
}

void CGnutellaNode::Log(const std::string& text)
{
    std::lock_guard<std::mutex> guard(logLock_);
    if (logSink_)
        logSink_(text);
}

int CGnutellaNode::Start()
{
    if (running_)
        return 0;
    stop_ = false;
    hasConnections_ = false;
    connectedCount_ = 0;
    running_ = true;
    writer_.Start();
    socketThread_ = std::thread([this] { SocketThread(); });
    maintenanceThread_ = std::thread([this] { MaintenanceThread(); });
    return 0;
}

void CGnutellaNode::Stop()
{
    if (!running_)
        return;
    stop_ = true;
    WakeSocketThread();
    WakeMaintenance();
    RemoveConnections(true);
    SetHasConnections(false);
    connectedCount_ = 0;
    if (socketThread_.joinable())
        socketThread_.join();
    if (maintenanceThread_.joinable())
        maintenanceThread_.join();
    // A download started while the threads were ending has nobody to run it.
    RemoveConnections(true);
    // Last: the files of the downloads just ended are deleted here.
    writer_.Stop();
    running_ = false;
}

void CGnutellaNode::SocketThread()
{
    while (!stop_) {
        SelectOnce();
        PauseAfterCycle();
    }
}

void CGnutellaNode::PauseAfterCycle()
{
    std::vector<pollfd> waits;
    if (wakeFd_ >= 0)
        waits.push_back(pollfd{wakeFd_, POLLIN, 0});
    bool idle = false;
    bool rests = wakeFd_ >= 0;
    uint32_t restMs = kIdleWaitMs;
    std::vector<pollfd> restWaits;
    {
        Guard guard(lock_);
        // Without a connection a cycle does nothing but count none, so the
        // thread waits for one to be added (which wakes it) instead of
        // counting none four times a second.
        idle = connections_ == nullptr && wakeFd_ >= 0;
        // With every connection at rest the next cycle has nothing to do
        // before a peer sends, a socket takes what waits to go out, something
        // is queued (which wakes us) or the first deadline among them.
        const uint32_t now = clock_.TickMs();
        for (CPeerConnection* c = connections_; rests && !idle && c != nullptr; c = c->next) {
            uint32_t due = 0;
            short events = 0;
            if (c->IsDead())
                continue;
            rests = Rests(*c, now, &due, &events);
            restWaits.push_back(pollfd{c->Socket(), events, 0});
            restMs = due < restMs ? due : restMs;
        }
        for (CPeerConnection* c = connections_; c != nullptr; c = c->next) {
            if (c->IsDead() || c->Socket() < 0 || c->Handler()->Kind() != KIND_HTTP)
                continue;
            const int wait = static_cast<CHttpHandler*>(c->Handler())->NextWait();
            if (wait == CHttpHandler::kReadyNow)
                return;
            if (wait != 0)
                waits.push_back(pollfd{c->Socket(), static_cast<short>(wait), 0});
        }
    }
    rests = rests && !idle && !stop_;
    if (rests)
        waits.insert(waits.end(), restWaits.begin(), restWaits.end());
    // A socket closed meanwhile by the maintenance thread only ends the
    // wait early.
    const int ready = idle && !stop_ ? clock_.WaitIdleMs(waits.data(), waits.size(), kIdleWaitMs)
                      : rests        ? clock_.WaitIdleMs(waits.data(), waits.size(), restMs)
                                     : clock_.PollMs(waits.data(), waits.size(), kSocketPauseMs);
    if (ready <= 0 || wakeFd_ < 0 || (waits[0].revents & POLLIN) == 0)
        return;
    uint64_t count = 0;
    if (::read(wakeFd_, &count, sizeof count) < 0)
        count = 0; // taken by nobody else: the next pause sees it again
}

void CGnutellaNode::WakeSocketThread()
{
    const uint64_t one = 1;
    if (wakeFd_ >= 0 && ::write(wakeFd_, &one, sizeof one) < 0)
        return; // the counter is full: a wake-up is pending anyway
}

void CGnutellaNode::WakeMaintenance()
{
    const uint64_t one = 1;
    if (maintenanceWakeFd_ >= 0 && ::write(maintenanceWakeFd_, &one, sizeof one) < 0)
        return; // the counter is full: a wake-up is pending anyway
}

bool CGnutellaNode::MaintenanceIdle()
{
    {
        Guard guard(lock_);
        for (CPeerConnection* c = connections_; c != nullptr; c = c->next) {
            if (c->IsDead())
                return false;
        }
    }
    // The socket thread wakes us when a connection dies or the count of
    // established ones changes.
    const bool enough = GetConnectedCount() >= kWantedConnections;
    return (enough || hostCache_.Count() == 0) && registry_.PendingHits() == 0 &&
           registry_.PendingEventRecords() == 0 && !queryLog_.HasPending();
}

void CGnutellaNode::MaintenanceThread()
{
    int cursor = static_cast<int>(clock_.TickMs() % CHostCache::kMaxEntries);
    while (!stop_) {
        if (ConnectMoreHosts(&cursor, kWantedConnections))
            clock_.SleepMs(kAfterConnectPauseMs);
        if (maintenanceWakeFd_ >= 0 && MaintenanceIdle() && !stop_) {
            // Everything that ends the idleness wakes us; the counter is
            // read after the look, so a wake-up in between is not lost.
            pollfd wait{maintenanceWakeFd_, POLLIN, 0};
            if (clock_.WaitIdleMs(&wait, 1, kIdleWaitMs) > 0) {
                uint64_t count = 0;
                if (::read(maintenanceWakeFd_, &count, sizeof count) < 0)
                    count = 0;
            }
            continue;
        }
        clock_.SleepMs(kMaintenancePauseMs);
        // Hits keep their pace of one per cycle; a download's events all go
        // out, or a file of n chunks would close n cycles after its last byte.
        registry_.DispatchOne();
        registry_.DispatchEvents();
        RemoveConnections(false);
        // The disk is written here, outside the node lock.
        queryLog_.Flush();
    }
}

void CGnutellaNode::SetHasConnections(bool flag)
{
    hasConnections_ = flag;
}

bool CGnutellaNode::LoadHostCache(const std::string& path)
{
    const bool loaded = hostCache_.Load(path);
    WakeMaintenance();
    return loaded;
}

bool CGnutellaNode::SaveHostCache(const std::string& path)
{
    return hostCache_.Save(path);
}

GnutellaGuid* CGnutellaNode::StartQuery(const std::string& text, HitCallback callback, void* context)
{
    auto* guid = new GnutellaGuid;
    MakeGuid(*guid, clock_);
    registry_.AddQuery(guid, callback, context, text);
    BroadcastQuery(text, *guid);
    return guid;
}

void CGnutellaNode::StopQuery(GnutellaGuid* handle)
{
    registry_.RemoveQuery(handle);
}

GnutellaGuid* CGnutellaNode::StartDownload(const std::string& url, DownloadEventCallback callback, void* context,
                                           const std::string& localPath, uint64_t maxBytes)
{
    const size_t start = strncasecmp(url.c_str(), "http://", 7) == 0 ? 7 : 0;
    const size_t separator = url.find_first_of("/\\", start);
    if (separator == std::string::npos)
        return nullptr;
    std::string host = url.substr(start, separator - start);
    const std::string path = url.substr(separator + 1);
    int port = 80;
    const size_t colon = host.find(':');
    if (colon != std::string::npos) {
        port = std::atoi(host.c_str() + colon + 1);
        host.resize(colon);
    }
    auto* guid = new GnutellaGuid;
    MakeGuid(*guid, clock_);
    registry_.AddDownload(guid, callback, context);
    if (!OpenDownload(*guid, host, port, path, localPath, maxBytes)) {
        registry_.RemoveDownload(guid);
        return nullptr;
    }
    return guid;
}

bool CGnutellaNode::OpenDownload(const GnutellaGuid& guid, const std::string& host, int port,
                                 const std::string& path, const std::string& localPath, uint64_t maxBytes)
{
    // A path that cannot fit the request is refused before any connection.
    if (CHttpHandler::FormatRequest(path, "255.255.255.255:65535").empty())
        return false;
    {
        Guard guard(lock_);
        const uint32_t address = ::inet_addr(host.c_str());
        for (CPeerConnection* c = connections_; c != nullptr; c = c->next) {
            if (c->IsDead() || c->RemoteAddress() != address || c->Port() != port ||
                c->Handler()->Kind() != KIND_HTTP)
                continue;
            auto* candidate = static_cast<CHttpHandler*>(c->Handler());
            if (candidate->IsReusable()) {
                // The idle time before this request is not the server's.
                c->TouchActivity();
                candidate->StartRequest(guid, path, localPath, maxBytes);
                return true;
            }
        }
    }
    // Name lookup and connect run without the node lock.
    if (!ReserveSocket(false))
        return false;
    auto* connection = new CPeerConnection(this);
    auto* handler = new CHttpHandler(connection, this);
    connection->SetHandler(handler);
    if (!connection->Open(host, port)) {
        if (!connection->InProgress()) {
            delete connection;
            ReleaseSocket(false);
            return false;
        }
        Log("Contacting host:" + host + "\r\n");
    }
    Guard guard(lock_);
    ReleaseSocket(false);
    if (!AddConnection(connection))
        return false;
    handler->StartRequest(guid, path, localPath, maxBytes);
    WakeSocketThread();
    return true;
}

bool CGnutellaNode::Connect(const std::string& host, int port)
{
    return TryConnect(host, port) == ConnectResult::Started;
}

CGnutellaNode::ConnectResult CGnutellaNode::TryConnect(const std::string& host, int port)
{
    if (!ReserveSocket(true))
        return ConnectResult::NoRoom;
    auto* connection = new CPeerConnection(this);
    if (!connection->Open(host, port) && !connection->InProgress()) {
        delete connection;
        ReleaseSocket(true);
        return ConnectResult::Failed;
    }
    Guard guard(lock_);
    ReleaseSocket(true);
    return AddConnection(connection) ? ConnectResult::Started : ConnectResult::NoRoom;
}

bool CGnutellaNode::ReserveSocket(bool peerConnect)
{
    Guard guard(lock_);
    int sockets = reservedSockets_;
    int connecting = reservedConnects_;
    for (CPeerConnection* c = connections_; c != nullptr; c = c->next) {
        ++sockets; // a dead connection holds its socket until it is deleted
        if (!c->IsDead() && c->Connecting())
            ++connecting;
    }
    if (sockets >= kMaxSockets || (peerConnect && connecting >= kMaxConnecting))
        return false;
    ++reservedSockets_;
    if (peerConnect)
        ++reservedConnects_;
    return true;
}

void CGnutellaNode::ReleaseSocket(bool peerConnect)
{
    Guard guard(lock_);
    --reservedSockets_;
    if (peerConnect)
        --reservedConnects_;
}

bool CGnutellaNode::AddConnection(CPeerConnection* connection)
{
    Guard guard(lock_);
    if (stop_) {
        delete connection;
        return false;
    }
    connection->serial = ++nextSerial_;
    connection->next = connections_;
    connections_ = connection;
    WakeSocketThread();
    WakeMaintenance();
    return true;
}

int CGnutellaNode::ConnectingCount()
{
    Guard guard(lock_);
    int n = 0;
    for (CPeerConnection* c = connections_; c != nullptr; c = c->next) {
        if (!c->IsDead() && c->Connecting())
            ++n;
    }
    return n;
}

int CGnutellaNode::ConnectionCount()
{
    Guard guard(lock_);
    int n = 0;
    for (CPeerConnection* c = connections_; c != nullptr; c = c->next)
        ++n;
    return n;
}

void CGnutellaNode::ForEachConnection(const std::function<void(CPeerConnection&)>& fn)
{
    Guard guard(lock_);
    for (CPeerConnection* c = connections_; c != nullptr; c = c->next)
        fn(*c);
}

void CGnutellaNode::BroadcastQuery(const std::string& text, const GnutellaGuid& guid)
{
    Guard guard(lock_);
    for (CPeerConnection* c = connections_; c != nullptr; c = c->next) {
        if (!c->IsDead())
            c->Handler()->SendQuery(text, guid);
    }
    // The socket thread may be sleeping until a far deadline.
    WakeSocketThread();
}

CPeerConnection* CGnutellaNode::FindConnection(const std::string& host, int port, int kind)
{
    Guard guard(lock_);
    const uint32_t address = ::inet_addr(host.c_str());
    for (CPeerConnection* c = connections_; c != nullptr; c = c->next) {
        if (c->RemoteAddress() == address && c->Port() == port && c->Handler()->Kind() == kind)
            return c;
    }
    return nullptr;
}

bool CGnutellaNode::IsConnectedTo(uint32_t addressNetOrder, int port)
{
    Guard guard(lock_);
    for (CPeerConnection* c = connections_; c != nullptr; c = c->next) {
        if (!c->IsDead() && c->Handler()->Kind() != KIND_HTTP && c->RemoteAddress() == addressNetOrder &&
            c->Port() == port)
            return true;
    }
    return false;
}

void CGnutellaNode::AddHostFromPong(CDescriptor* pong)
{
    hostCache_.AddFromPong(pong);
}

// The select waits without the node lock, so that nothing else (the window
// asking for the state, a query going out, a download starting) waits for
// the network. Connections are told apart by serial number, because a socket
// number may be closed and reused while the select runs.
void CGnutellaNode::SelectOnce()
{
    fd_set readSet;
    fd_set writeSet;
    fd_set exceptSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);
    uint64_t watchedSerials[kMaxSockets];
    int watched = 0;
    int maxSocket = -1;
    // Whether the select may wait: only while every socket is watched for
    // writing, as all were before rest; otherwise the pause does the waiting.
    bool allWrite = true;
    {
        Guard guard(lock_);
        const uint32_t now = clock_.TickMs();
        int connected = 0;
        deadCount_ = 0;
        bool live = false;
        for (CPeerConnection* c = connections_; c != nullptr; c = c->next) {
            if (c->IsDead()) {
                ++deadCount_;
                continue;
            }
            live = true;
            if (c->Handler()->State() == GN_RUNNING)
                ++connected;
            const int s = c->Socket();
            if (s >= 0 && s < FD_SETSIZE && watched < kMaxSockets) {
                // A connection at rest is not written to: its socket would
                // always be writable and end every wait at once.
                uint32_t due = 0;
                short events = POLLOUT;
                if (Rests(*c, now, &due, &events) && (events & POLLOUT) == 0)
                    allWrite = false;
                else
                    FD_SET(s, &writeSet);
                FD_SET(s, &readSet);
                FD_SET(s, &exceptSet);
                watchedSerials[watched++] = c->serial;
                maxSocket = s > maxSocket ? s : maxSocket;
            }
        }
        connectedCount_ = connected;
        SetHasConnections(live);
        if (!live || watched == 0) {
            ApplyDeadlines();
            CountConnections();
            return;
        }
    }
    timeval timeout{};
    if (allWrite) {
        timeout.tv_sec = kSelectWaitMs / 1000;
        timeout.tv_usec = (kSelectWaitMs % 1000) * 1000;
    }
    const int ready = ::select(maxSocket + 1, &readSet, &writeSet, &exceptSet, &timeout);
    Guard guard(lock_);
    for (CPeerConnection* c = connections_; ready > 0 && c != nullptr; c = c->next) {
        if (c->IsDead())
            continue;
        const uint64_t* begin = watchedSerials;
        const uint64_t* end = begin + watched;
        if (std::find(begin, end, c->serial) != end)
            Service(c, readSet, writeSet, exceptSet);
    }
    // After reading, so that bytes that came while this thread was held up
    // count before the peer is judged.
    ApplyDeadlines();
    CountConnections();
}

// The maintenance thread may be waiting for work: a connection that died
// here, or fewer established than it wants, is work for it.
void CGnutellaNode::CountConnections()
{
    int connected = 0;
    int dead = 0;
    bool live = false;
    for (CPeerConnection* c = connections_; c != nullptr; c = c->next) {
        if (c->IsDead()) {
            ++dead;
            continue;
        }
        live = true;
        if (c->Handler()->State() == GN_RUNNING)
            ++connected;
    }
    const bool changed = connected != connectedCount_;
    deadCount_ = dead;
    connectedCount_ = connected;
    SetHasConnections(live);
    if (dead > 0 || changed)
        WakeMaintenance();
}

bool CGnutellaNode::Rests(CPeerConnection& c, uint32_t now, uint32_t* dueInMs, short* events)
{
    // Bytes to work on, a connect or handshake under way and a peer that
    // closed keep the old pace of a step every cycle.
    if (c.Socket() < 0 || c.Connecting() || c.PeerClosed() || c.HoldsInput())
        return false;
    uint32_t due = 0;
    if (!c.Handler()->RestsUntil(now, &due))
        return false;
    const uint32_t quiet = now - c.LastActivity();
    const uint32_t silent = quiet > kInactivityMs ? 0 : kInactivityMs + 1 - quiet;
    *dueInMs = silent < due ? silent : due;
    *events = static_cast<short>(c.SendBuffer().UsedSpace() > 0 ? POLLIN | POLLOUT : POLLIN);
    return true;
}

void CGnutellaNode::ApplyDeadlines()
{
    const uint32_t now = clock_.TickMs();
    for (CPeerConnection* c = connections_; c != nullptr; c = c->next) {
        if (c->IsDead())
            continue;
        const bool late = (c->Connecting() && now - c->StartTick() > kConnectDeadlineMs) ||
                          static_cast<uint32_t>(now - c->LastActivity()) > kInactivityMs ||
                          c->Handler()->DeadlinePassed(now);
        if (late) {
            c->SetDead();
            ++timedOut_;
        }
    }
}

// At most one protocol step per connection and cycle; what a download's body
// or a peer's descriptors bring is the exception (ReceiveReady).
void CGnutellaNode::Service(CPeerConnection* c, const fd_set& readSet, const fd_set& writeSet,
                            const fd_set& exceptSet)
{
    const int s = c->Socket();
    const bool inSet = s >= 0 && s < FD_SETSIZE;
    const bool readable = inSet && FD_ISSET(s, &readSet);
    const bool writable = inSet && FD_ISSET(s, &writeSet);
    if (readable)
        c->OnReadable();
    if (writable)
        c->OnWritable();
    if (inSet && FD_ISSET(s, &exceptSet)) {
        c->SetDead();
        c->Handler()->SetState(-1);
    }
    const bool handshaking = c->Handler()->Kind() == KIND_HANDSHAKE;
    if (readable || writable)
        c->Step();
    // What the handshake queued (our request, our final reply) leaves in
    // this cycle rather than the next: the peer waits for it.
    if (handshaking && writable && !c->IsDead() && c->SendBuffer().UsedSpace() > 0)
        c->OnWritable();
    // A body moves at the speed of the link: what the socket holds is taken
    // now rather than one buffer per cycle.
    if (readable && !c->IsDead() && c->Handler()->Kind() == KIND_HTTP)
        static_cast<CHttpHandler*>(c->Handler())->ReceiveReady(CHttpHandler::kBodyBytesPerCycle);
    // So do a peer's descriptors: read once per cycle, a flood would back
    // up in the socket and later answers would wait behind it for minutes.
    if (readable && !c->IsDead() && c->Handler()->Kind() == KIND_GNUTELLA)
        static_cast<CGnutellaHandler*>(c->Handler())->ReceiveReady(CGnutellaHandler::kReceiveBytesPerCycle);
}

bool CGnutellaNode::StartHost(CHostEntry* entry, uint32_t address, uint16_t port)
{
    // An ultrapeer bans an address that reconnects within about a minute,
    // and a second connection to the same peer brings nothing.
    const int64_t now = clock_.Now();
    const int64_t lastStart = entry->lastStart;
    if (lastStart != 0 && now - lastStart < kReconnectDelaySeconds)
        return false;
    if (IsConnectedTo(address, port))
        return false;
    in_addr a{};
    a.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    const ConnectResult result = TryConnect(text, port);
    // A connect that fails at once (no route, a bad address) is a try like
    // any other: without the stamp the host would be tried at every cycle.
    // Only our own socket limits leave the host untouched.
    if (result != ConnectResult::NoRoom)
        entry->lastStart = now;
    return result == ConnectResult::Started;
}

bool CGnutellaNode::ConnectMoreHosts(int* cursor, int want)
{
    const int learned = learnedFrom_.exchange(-1);
    const int n = hostCache_.Count();
    if (n < 1 || stop_ || GetConnectedCount() >= want)
        return false;
    if (learned >= 0 && learned < n)
        *cursor = learned;
    int started = 0;
    while (!stop_ && started < want) {
        int id = *cursor;
        if (id > n) {
            *cursor = 0;
            return false;
        }
        ++*cursor;
        uint32_t address = 0;
        uint16_t port = 0;
        CHostEntry* entry = hostCache_.GetHost(id, &address, &port);
        if (stop_)
            return false;
        started = 0;

        while (entry != nullptr && started < want) {
            // Connects already under way fill the allowance: wait for them.
            if (ConnectingCount() >= kMaxConnecting)
                return started > 0;
            if (StartHost(entry, address, port))
                ++started;
            id = (*cursor)++;
            entry = hostCache_.GetHost(id, &address, &port);
            if (stop_)
                break;
        }
    }
    return started > 0;
}

void CGnutellaNode::RemoveConnections(bool all)
{
    Guard guard(lock_);
    if (!all && deadCount_ <= 0)
        return;
    DeleteConnections(!all);
}

void CGnutellaNode::DeleteConnections(bool onlyDead)
{
    CPeerConnection** link = &connections_;
    while (*link != nullptr) {
        CPeerConnection* c = *link;
        if (onlyDead && !c->IsDead()) {
            link = &c->next;
            continue;
        }
        *link = c->next;
        delete c;
    }
}

} // namespace lumora
