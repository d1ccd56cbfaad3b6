// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Socket plumbing shared by the test ultrapeer and the test file server.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumora::test {

// For its lifetime, trickles send their next piece only once `tick` has
// moved: a deadline on a gated test clock then passes after a fixed number
// of pieces, however the threads are scheduled.
class TricklePace {
public:
    explicit TricklePace(std::function<uint32_t()> tick);
    ~TricklePace();
    TricklePace(const TricklePace&) = delete;
    TricklePace& operator=(const TricklePace&) = delete;
};

} // namespace lumora::test

namespace lumora::test::detail {

void PutLe16(std::string& out, uint16_t v);
void PutLe32(std::string& out, uint32_t v);
std::string Lower(std::string s);
bool StartsWithNoCase(const std::string& text, const char* prefix);
std::string PercentDecode(const std::string& text);
bool SendAll(int fd, const std::string& data);
// Sends `piece` every `intervalMs` until the client closes (true: it cut us
// off) or the stop flag is set (false). `piece` is called with a counter.
// While a pace is set (TricklePace), the next piece waits instead until the
// paced clock has moved since the last one.
bool Trickle(int fd, const std::function<std::string(long)>& piece, int intervalMs, const std::atomic<bool>& stop);

// True while no test peer of this process owes an answer: no connection
// waits to be accepted, no client socket holds bytes its peer has not read,
// and every client thread waits (for input, or between the pieces of a
// trickle) or has ended. A clock that lets time pass only then never runs a
// deadline out while a peer thread merely waits to be scheduled.
bool PeersAtRest();

// Marks the calling client thread as waiting for its lifetime: a peer that
// waits in a poll owes nothing until its socket has bytes again.
class PeerWait {
public:
    PeerWait();
    ~PeerWait();
    PeerWait(const PeerWait&) = delete;
    PeerWait& operator=(const PeerWait&) = delete;
};

// Blocking reads that give up when the stop flag is set, polled in short slices.
class Reader {
public:
    Reader(int fd, const std::atomic<bool>& stop) : fd_(fd), stop_(stop) {}

    bool ReadLine(std::string& line);
    bool ReadExact(size_t n, std::string& out);

private:
    bool Fill();

    int fd_;
    const std::atomic<bool>& stop_;
    std::string buffer_;
};

// Listens on 127.0.0.1 at a free port, accepts clients on a thread and runs
// each on a thread of its own.
class Server {
public:
    using ClientFn = std::function<void(int fd)>;

    // `address`: where to listen, 127.0.0.1 unless another loopback address.
    explicit Server(ClientFn fn, const std::string& address = "127.0.0.1");
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    void Begin();
    // Stops accepting, drops every client and joins all threads.
    void End();
    void DropClients();
    uint16_t Port() const { return port_; }
    const std::atomic<bool>& StopFlag() const { return stop_; }
    // Nothing waits in the backlog and no client socket holds unread bytes.
    bool AtRest();

    std::atomic<int> connections{0};

private:
    void AcceptLoop();

    ClientFn fn_;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptThread_;
    std::mutex lock_;
    std::vector<std::thread> threads_;
    std::vector<int> fds_;
};

} // namespace lumora::test::detail
