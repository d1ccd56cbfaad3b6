// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Drives a connection's protocol handler over its in-memory ring buffers,
// without sockets.

#include "CDownload.h"
#include "CGnutellaNode.h"
#include "CPeerConnection.h"
#include "Clock.h"

#include <mutex>
#include <string>
#include <vector>

namespace lumora::test {

std::string FixturePath(const std::string& name);
std::string ReadFixture(const std::string& name);
// "ca 18 7f" -> bytes.
std::string HexToBytes(const std::string& hex);
std::string ReadHexFixture(const std::string& name);
std::string Deflate(const std::string& data);

class Rig {
public:
    // `ringStart` places both buffers' positions, so that a test can make the
    // data wrap around the end of the ring. Allows loopback addresses from
    // peers, as NodeRig does.
    explicit Rig(int ringStart = 0);
    ~Rig();

    // Delivers `bytes` in pieces of `chunk`, stepping the handler after each;
    // bytes taken count as the peer's activity.
    void Feed(const std::string& bytes, size_t chunk);
    void Steps(int n);
    // Everything the handler queued for sending, taken out of the buffer.
    std::string TakeSent();

    ManualClock clock;
    CGnutellaNode node;
    CPeerConnection* connection;
    // All bytes taken from the send buffer so far.
    std::string sent;
};

// A node on a manual clock with its own folder, for tests against the test
// peers on 127.0.0.1. The clock runs only when the node's threads sleep, and
// only while no answer is on its way (NodeAtRest and PeersAtRest): however
// slowly the threads are scheduled, a deadline passes only for a peer that
// had the time to answer. A small real pause per sleep keeps the threads
// from spinning. Loopback addresses from peers are allowed
// (LUMORA_ALLOW_LOOPBACK_PEERS=1) unless told not to.
struct NodeRig {
    explicit NodeRig(bool allowLoopbackPeers = true);
    ~NodeRig();
    // Writes a host cache of 127.0.0.1 with these ports and loads it.
    void UseHosts(const std::vector<uint16_t>& ports);
    bool Established(int n = 1);

    ManualClock clock;
    std::string folder;
    CGnutellaNode node;
};

// Sets or clears LUMORA_ALLOW_LOOPBACK_PEERS for its lifetime; only while no
// node threads run.
class LoopbackPeers {
public:
    explicit LoopbackPeers(bool allowed);
    ~LoopbackPeers();

private:
    bool had_;
    std::string old_;
};

// Names and URLs of the results of every hit delivered.
struct HitNames {
    static int Callback(CDescriptor* hit, void* context);
    size_t Count();
    std::mutex lock;
    std::vector<std::string> names;
    std::vector<std::string> urls;
};

// A port on 127.0.0.1 where nothing listens.
uint16_t ClosedPort();

// Collects the events of downloads, in order.
struct EventLog {
    static int Callback(int code, CDownload* download, void* context);
    std::vector<int> Codes();
    std::mutex lock;
    std::vector<int> codes;
};

// Waits until the download's last event is DL_CLOSE.
bool Closed(EventLog& events);

} // namespace lumora::test
