// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CCallbackRegistry.h"
#include "CDiskWriter.h"
#include "CHostCache.h"
#include "CQueryLog.h"
#include "Clock.h"
#include "GnutellaTypes.h"

#include <sys/select.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace lumora {

class CPeerConnection;

// The Gnutella leaf client: owns every connection (peers and downloads), runs
// them from one socket thread with select, and a maintenance thread that
// opens peer connections from the host cache, delivers hits and download
// events and removes dead connections. Only outgoing connections.
class CGnutellaNode {
public:
    static constexpr int kWantedConnections = 4;
    static constexpr uint32_t kSelectWaitMs = 1000;
    static constexpr uint32_t kSocketPauseMs = 250;
    static constexpr uint32_t kMaintenancePauseMs = 450;
    // With no connection and nothing to deliver, the threads wait to be
    // woken (a connection, hosts, a hit or event, Stop) instead of stepping;
    // they look again after this long all the same.
    static constexpr uint32_t kIdleWaitMs = 60000;
    static constexpr uint32_t kAfterConnectPauseMs = 2000;
    static constexpr uint32_t kInactivityMs = 20000;
    static constexpr int kMaxSockets = 64;
    // Peers that drop our SYNs must not pile up sockets: at most this many
    // connects are under way at once, and each gets this long.
    static constexpr int kMaxConnecting = 8;
    static constexpr uint32_t kConnectDeadlineMs = 10000;
    // An ultrapeer bans an address that reconnects too often.
    static constexpr int64_t kReconnectDelaySeconds = 60;

    // `queryLogFolder` holds the query log "query"; empty keeps no file.
    explicit CGnutellaNode(IClock& clock = DefaultClock(), const std::string& queryLogFolder = std::string());
    ~CGnutellaNode();
    CGnutellaNode(const CGnutellaNode&) = delete;
    CGnutellaNode& operator=(const CGnutellaNode&) = delete;

    // For the application.
    int Start();
    void Stop();
    bool IsRunning() const { return running_; }
    // Never wait for the socket thread: the window asks for these.
    int GetConnectedCount() const { return connectedCount_; }
    bool HasConnections() const { return hasConnections_; }
    bool LoadHostCache(const std::string& path);
    bool SaveHostCache(const std::string& path);
    // The handle is valid until StopQuery; never null.
    GnutellaGuid* StartQuery(const std::string& text, HitCallback callback, void* context);
    void StopQuery(GnutellaGuid* handle);
    // "http://host:port/path" (prefix optional, port 80 by default). Null
    // when the URL has no path or no connection can be started. The handle
    // is freed once the close event (DL_CLOSE) has been delivered. An answer
    // announcing more than maxBytes (0: no bound) ends with DL_CLOSE at its
    // header, before the local file is created.
    GnutellaGuid* StartDownload(const std::string& url, DownloadEventCallback callback, void* context,
                                const std::string& localPath, uint64_t maxBytes = 0);
    // Where the client's network log lines go; set before Start().
    void SetLogSink(LogSink sink);
    // How downloaded files are created (tests make the disk slow or full);
    // set before Start().
    void SetFileOpener(DownloadFileOpener opener) { writer_.SetOpener(std::move(opener)); }

    // For the other parts of the client.
    bool Connect(const std::string& host, int port);
    void BroadcastQuery(const std::string& text, const GnutellaGuid& guid);
    CPeerConnection* FindConnection(const std::string& host, int port, int kind);
    void AddHostFromPong(CDescriptor* pong);
    bool OpenDownload(const GnutellaGuid& guid, const std::string& host, int port, const std::string& path,
                      const std::string& localPath, uint64_t maxBytes = 0);
    void SelectOnce();
    // The socket thread's pause after a cycle: kSocketPauseMs, cut short as
    // soon as a download can go on (bytes ready, request to send, a started
    // download); skipped when one can go on at once. With every connection
    // at rest it lasts until the first deadline among them instead, cut
    // short by bytes from a peer or anything queued to send.
    void PauseAfterCycle();
    // Ends the current pause of the socket thread.
    void WakeSocketThread();
    // Ends the maintenance thread's wait for work.
    void WakeMaintenance();
    // Nothing for the maintenance thread to do until woken: no hit, event or
    // query line to deliver, no dead connection to remove, and no connection
    // to open (enough established, or no host to connect to).
    bool MaintenanceIdle();
    bool ConnectMoreHosts(int* cursor, int want);
    void RemoveConnections(bool all);
    void SetHasConnections(bool flag);
    // Puts a connection at the head of the list (also used by tests that
    // drive handlers without sockets).
    // False (and the connection deleted) once Stop() has begun.
    bool AddConnection(CPeerConnection* connection);
    int ConnectionCount();
    // Calls `fn` for every connection, under the node lock.
    void ForEachConnection(const std::function<void(CPeerConnection&)>& fn);
    // Connects under way (the SYN not yet answered).
    int ConnectingCount();
    // Connections ended because a peer missed a deadline (connect,
    // handshake, answer head, ping) or fell silent.
    int TimedOutCount() const { return timedOut_; }
    void Log(const std::string& text);

    std::recursive_mutex& Lock() { return lock_; }
    IClock& Clock() { return clock_; }
    CCallbackRegistry& Registry() { return registry_; }
    CDiskWriter& Writer() { return writer_; }
    CHostCache& HostCache() { return hostCache_; }
    CQueryLog& QueryLog() { return queryLog_; }
    bool StopRequested() const { return stop_; }

private:
    void SocketThread();
    void MaintenanceThread();
    bool IsConnectedTo(uint32_t addressNetOrder, int port);
    enum class ConnectResult { Started, Failed, NoRoom };
    // Connect, telling a connect that failed at once from one our own
    // socket limits (or Stop) refused.
    ConnectResult TryConnect(const std::string& host, int port);
    bool StartHost(CHostEntry* entry, uint32_t address, uint16_t port);
    void Service(CPeerConnection* c, const fd_set& readSet, const fd_set& writeSet, const fd_set& exceptSet);
    // True when `c` needs no step until its socket is ready for *events
    // (POLLIN, and POLLOUT while bytes wait to go out) or its next deadline,
    // *dueInMs from now; under the node lock.
    bool Rests(CPeerConnection& c, uint32_t now, uint32_t* dueInMs, short* events);
    // Counts live, established and dead connections after a cycle and wakes
    // the maintenance thread when there is something for it; under the node lock.
    void CountConnections();
    // Ends connections whose peer is silent or late; under the node lock.
    void ApplyDeadlines();
    // Claims room for one more socket within the caps; false when full.
    bool ReserveSocket(bool peerConnect);
    void ReleaseSocket(bool peerConnect);
    void DeleteConnections(bool onlyDead);

    IClock& clock_;
    std::atomic<int> connectedCount_{0};
    int deadCount_ = 0;
    std::recursive_mutex lock_;
    std::atomic<bool> hasConnections_{false};
    std::atomic<int> timedOut_{0};
    // The lowest id among hosts learned since the last look for hosts, -1
    // when none.
    std::atomic<int> learnedFrom_{-1};
    // Sockets being opened outside the node lock, counted against the caps.
    int reservedSockets_ = 0;
    int reservedConnects_ = 0;
    uint64_t nextSerial_ = 0;
    CPeerConnection* connections_ = nullptr;
    int wakeFd_ = -1;
    int maintenanceWakeFd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::thread socketThread_;
    std::thread maintenanceThread_;
    std::mutex logLock_;
    LogSink logSink_;
    CCallbackRegistry registry_;
    // After the registry, whose events it raises.
    CDiskWriter writer_;
    CQueryLog queryLog_;
    CHostCache hostCache_;
};

} // namespace lumora
