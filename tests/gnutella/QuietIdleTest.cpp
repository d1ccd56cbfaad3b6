// SPDX-License-Identifier: GPL-3.0-or-later
// A node whose peers are quiet sleeps until its next deadline instead of
// looking at its sockets four times a second: it must still keep every rule
// of the keep-alive and react at once to whatever comes meanwhile.
#include "CGnutellaHandler.h"
#include "CGnutellaNode.h"
#include "NodeAtRest.h"
#include "PeerSocket.h"
#include "TempXdg.h"
#include "TestPeers.h"
#include "TestRig.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace lumora;
using namespace lumora::test;

namespace {

// Time that never moves. Its short sleeps and polls pace the node's busy
// cycles as usual; a wait with a deadline (everything the node waits for
// with WaitIdleMs) lasts until a descriptor is ready, since the deadline
// never comes. So whatever the node does here, it did because something
// arrived or was asked for, not because a deadline passed.
class FrozenClock final : public IClock {
public:
    uint32_t TickMs() override { return 7000; }
    int64_t Now() override { return 1700000000; }
    void SleepMs(uint32_t) override { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
    int PollMs(pollfd* fds, nfds_t count, uint32_t ms) override
    {
        const int ready = ::poll(fds, count, 0);
        if (ready != 0)
            return ready;
        SleepMs(ms);
        return 0;
    }
    int WaitIdleMs(pollfd* fds, nfds_t count, uint32_t ms) override
    {
        // The socket thread's wait for a deadline of its connections (the
        // maintenance thread and an empty node wait for kIdleWaitMs).
        const bool deadline = ms < CGnutellaNode::kIdleWaitMs;
        // Counted as asleep only once nothing is ready, so that what the
        // test does next can end the wait only by waking it.
        const int ready = ::poll(fds, count, 0);
        if (ready != 0)
            return ready;
        if (deadline) {
            lastDeadlineMs = ms;
            ++waitsBegun;
            ++socketWaits;
        }
        const int woken = ::poll(fds, count, -1);
        if (deadline)
            --socketWaits;
        return woken;
    }

    std::atomic<uint32_t> lastDeadlineMs{0};
    // Socket-thread waits under way, and begun so far.
    std::atomic<int> socketWaits{0};
    std::atomic<long> waitsBegun{0};
};

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// Four quiet peers: the node sleeps until its keep-alive is due, and a query
// it sends, the hits that answer it and a query a peer sends all go through
// at once while it sleeps.
TEST(QuietIdle, ARestingNodeReactsAtOnceToWhatComes)
{
    constexpr int kPeers = 4;
    static_assert(kPeers >= CGnutellaNode::kWantedConnections, "the maintenance thread must have nothing to open");
    LoopbackPeers loopback(true);
    UltrapeerOptions options;
    options.files = {TestFile{3, "sunset beach.jpg", "x"}};
    std::vector<std::unique_ptr<TestUltrapeer>> peers;
    std::string cacheLines;
    for (int i = 0; i < kPeers; ++i) {
        peers.push_back(std::make_unique<TestUltrapeer>(options));
        cacheLines += "127.0.0.1:" + std::to_string(peers.back()->Port()) + ",0,0,0\r\n";
    }
    FrozenClock clock;
    const std::string folder = MakeTempFolder("quiet-idle");
    CGnutellaNode node(clock, folder);
    std::ofstream(folder + "/cache", std::ios::binary) << cacheLines;
    ASSERT_TRUE(node.LoadHostCache(folder + "/cache"));
    node.Start();
    // Asleep with nothing owed either way, all through one wait: the peers
    // have our first pings (which the kernel may hold back a moment after
    // the handshake), have answered everything, and the node has read the
    // answers.
    const auto sleeping = [&] {
        const long wait = clock.waitsBegun;
        for (const auto& peer : peers) {
            if (peer->PingsReceived() < 1)
                return false;
        }
        return node.GetConnectedCount() == kPeers && clock.socketWaits > 0 && NodeAtRest(node) &&
               detail::PeersAtRest() && NodeAtRest(node) && clock.socketWaits > 0 && clock.waitsBegun == wait;
    };
    ASSERT_TRUE(WaitUntil(sleeping)) << node.GetConnectedCount() << " peers established";
    // Every first ping has its pong, so the keep-alive is the first deadline,
    // a full interval away, as time stands still.
    EXPECT_EQ(clock.lastDeadlineMs, CGnutellaHandler::kKeepAliveMs);

    HitNames hits;
    GnutellaGuid* query = node.StartQuery("sunset", HitNames::Callback, &hits);
    EXPECT_TRUE(WaitUntil([&] {
        for (const auto& peer : peers) {
            if (peer->QueriesReceived() != 1)
                return false;
        }
        return true;
    })) << "the query waited for a deadline";
    EXPECT_TRUE(WaitUntil([&] { return hits.Count() == size_t(kPeers); }))
        << "hits delivered while the node slept: " << hits.Count();
    node.StopQuery(query);

    ASSERT_TRUE(WaitUntil(sleeping));
    const uint8_t guid[16] = {5, 1};
    peers[1]->SendToClients(MakeDescriptorBytes(guid, 0x80, 3, 1, std::string("\0\0harbour at dusk\0", 18)));
    EXPECT_TRUE(WaitUntil([&] { return ReadAll(folder + "/query").find("harbour at dusk") != std::string::npos; }))
        << "the peer's query did not reach the query log";
    EXPECT_EQ(node.TimedOutCount(), 0);
    EXPECT_EQ(node.GetConnectedCount(), kPeers);
    node.Stop();
}

// On the test clock, which moves only while nothing is on its way, four
// peers stay connected through several keep-alive rounds while the node
// rests between them, and a peer that never answers a ping is still dropped
// by the pong rule while the others stay.
TEST(QuietIdle, KeepAliveRulesHoldWhileTheNodeRests)
{
    struct Case {
        const char* what;
        int deafPeers; // of four: never answer a ping
    } cases[] = {{"four quiet peers", 0}, {"one of them never answers a ping", 1}};
    for (const Case& c : cases) {
        constexpr int kPeers = 4;
        std::vector<std::unique_ptr<TestUltrapeer>> peers;
        std::vector<uint16_t> ports;
        for (int i = 0; i < kPeers; ++i) {
            UltrapeerOptions options;
            options.answerPings = i >= c.deafPeers;
            peers.push_back(std::make_unique<TestUltrapeer>(options));
            ports.push_back(peers.back()->Port());
        }
        NodeRig rig;
        rig.UseHosts(ports);
        rig.node.Start();
        ASSERT_TRUE(rig.Established(kPeers)) << c.what;
        // Four keep-alive pings each span twice the inactivity limit.
        EXPECT_TRUE(WaitUntil(
            [&] {
                for (int i = c.deafPeers; i < kPeers; ++i) {
                    if (peers[size_t(i)]->PingsWithTtl1() < 5)
                        return false;
                }
                return true;
            },
            std::chrono::seconds(60)))
            << c.what;
        if (c.deafPeers > 0) {
            EXPECT_TRUE(WaitUntil([&] { return rig.node.TimedOutCount() >= c.deafPeers; })) << c.what;
        }
        EXPECT_EQ(rig.node.TimedOutCount() >= 1, c.deafPeers > 0) << c.what;
        for (int i = c.deafPeers; i < kPeers; ++i)
            EXPECT_EQ(peers[size_t(i)]->Connections(), 1) << c.what << ": peer " << i << " was dropped";
    }
}
