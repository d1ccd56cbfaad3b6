// SPDX-License-Identifier: GPL-3.0-or-later
// The node against broken and hostile peers on loopback: silent, trickling,
// flooding, unreachable, and peers naming addresses we must never touch.
#include "CDescriptor.h"
#include "CGnutellaNode.h"
#include "CHostCache.h"
#include "CHttpHandler.h"
#include "NodeAtRest.h"
#include "PeerAddress.h"
#include "PeerSocket.h"
#include "TempXdg.h"
#include "TestPeers.h"
#include "TestRig.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace lumora;
using namespace lumora::test;

namespace {

// A query hit descriptor for `guid`, offering one file.
std::string HitFor(const GnutellaGuid& guid, uint32_t index)
{
    return MakeDescriptorBytes(guid.bytes, 0x81, 7, 1,
                               MakeQueryHitPayload({{index, "flood" + std::to_string(index) + ".jpg", "x"}},
                                                   "198.51.100.7", 6346));
}

// Sends descriptors to the peer's clients from a thread of its own until destroyed.
// By default steady, not faster than the node reads, so that the hits wait
// in the node rather than in the socket buffers; with a pause of 0 as fast
// as the sockets take them.
class Flood {
public:
    Flood(TestUltrapeer& peer, std::function<std::string(long)> next,
          std::chrono::milliseconds pause = std::chrono::milliseconds(5))
        : thread_([this, &peer, next, pause] {
              for (long i = 0; !stop_; ++i) {
                  peer.SendToClients(next(i));
                  ++sent_;
                  if (pause.count() > 0)
                      std::this_thread::sleep_for(pause);
              }
          })
    {
    }
    ~Flood()
    {
        stop_ = true;
        thread_.join();
    }
    long Sent() const { return sent_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> sent_{0};
    std::thread thread_;
};

// A hit of about 4 KB for `guid`: one file with a long name.
std::string BigHitFor(const GnutellaGuid& guid, uint32_t index)
{
    const std::string name = "flood" + std::to_string(index) + std::string(4000, 'x') + ".jpg";
    return MakeDescriptorBytes(guid.bytes, 0x81, 7, 1, MakeQueryHitPayload({{index, name, "x"}}, "198.51.100.7", 6346));
}

// A consumer slower than the peer's flood, so that hits wait in the node.
int SlowCallback(CDescriptor* hit, void* context)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return HitNames::Callback(hit, context);
}

} // namespace

// A peer that completes the handshake and then sends nothing, or chatters
// without ever answering a ping, is let go and the host is tried again
// later instead of holding a slot as "connected".
TEST(HostilePeers, SilentPeerIsDroppedAndTriedAgain)
{
    UltrapeerOptions options;
    options.answerPings = false;
    TestUltrapeer peer(options);
    NodeRig rig;
    rig.UseHosts({peer.Port()});
    rig.node.Start();
    ASSERT_TRUE(rig.Established());
    ASSERT_TRUE(WaitUntil([&] { return rig.node.GetConnectedCount() == 0; })) << "still connected";
    EXPECT_GE(rig.node.TimedOutCount(), 1);
    EXPECT_TRUE(WaitUntil([&] { return peer.Connections() >= 2; })) << "the host is tried again";
}

TEST(HostilePeers, ChattyPeerThatNeverAnswersPingsIsDropped)
{
    UltrapeerOptions options;
    options.answerPings = false;
    TestUltrapeer peer(options);
    NodeRig rig;
    rig.UseHosts({peer.Port()});
    rig.node.Start();
    ASSERT_TRUE(rig.Established());
    const uint8_t guid[16] = {7};
    const std::string query = MakeDescriptorBytes(guid, 0x80, 1, 0, std::string("\0\0chatter\0", 10));
    {
        // Paced so that the node keeps up: a backlog of unread descriptors
        // would be our delay, not the peer's.
        Flood chatter(peer, [&](long) {
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            return query;
        });
        EXPECT_TRUE(WaitUntil([&] { return rig.node.TimedOutCount() >= 1; })) << "kept although it never answers";
    }
}

// Streams that never end, and never bring a pong: a payload announced as
// gigabytes, or compressed zeros (a flood of empty pings). Each is thrown
// away as it comes and the peer is dropped by the ping rule.
TEST(HostilePeers, EndlessStreamsWithoutAPongAreDropped)
{
    const uint8_t guid[16] = {9};
    struct Case {
        const char* what;
        bool deflate;
        std::string first; // sent once before the stream
    } cases[] = {
        {"a payload of 4 GB", false, MakeDescriptorBytes(guid, 0x81, 7, 1, std::string()).replace(19, 4, "\xff\xff\xff\xff")},
        {"compressed zeros", true, std::string()},
    };
    for (const Case& c : cases) {
        UltrapeerOptions options;
        options.answerPings = false;
        options.deflate = c.deflate;
        TestUltrapeer peer(options);
        NodeRig rig;
        rig.UseHosts({peer.Port()});
        rig.node.Start();
        ASSERT_TRUE(rig.Established()) << c.what;
        peer.SendToClients(c.first);
        {
            // Each piece once the node has read the last one and a socket
            // cycle of node time has passed since: the test clock then moves
            // by the peer's pace, however slowly the node's threads run, and
            // the peer is judged by node time alone.
            const uint32_t start = rig.clock.TickMs();
            uint32_t lastPiece = start;
            Flood zeros(peer, [&](long) {
                WaitUntil([&] { return NodeAtRest(rig.node) && rig.clock.TickMs() - lastPiece >= 250; },
                          std::chrono::seconds(5));
                lastPiece = rig.clock.TickMs();
                return std::string(460, '\0');
            });
            WaitUntil([&] { return rig.node.TimedOutCount() >= 1 || rig.clock.TickMs() - start > 45000; },
                      std::chrono::seconds(120));
            EXPECT_GE(rig.node.TimedOutCount(), 1) << c.what << ": kept for 45 s of node time";
        }
        EXPECT_EQ(rig.node.Registry().PendingHits(), 0u) << c.what;
    }
}

TEST(HostilePeers, TrickledHandshakeIsCutOff)
{
    UltrapeerOptions options;
    options.trickleHandshake = true;
    TestUltrapeer peer(options);
    NodeRig rig;
    TricklePace pace([&rig] { return rig.clock.TickMs(); });
    rig.UseHosts({peer.Port()});
    rig.node.Start();
    ASSERT_TRUE(WaitUntil([&] { return peer.CutOffs() >= 1; })) << "the trickle was never cut";
    EXPECT_EQ(peer.Handshakes(), 0);
    EXPECT_EQ(rig.node.GetConnectedCount(), 0);
}

// The head of the answer must arrive within 30 s of the request, however
// steadily its header lines trickle in.
TEST(HostilePeers, TrickledHttpHeadIsCutOff)
{
    HttpServerOptions options;
    options.trickleHead = true;
    TestHttpServer server(options);
    NodeRig rig;
    TricklePace pace([&rig] { return rig.clock.TickMs(); });
    rig.node.Start();
    EventLog events;
    ASSERT_NE(rig.node.StartDownload("http://127.0.0.1:" + std::to_string(server.Port()) + "/get/1/a.jpg",
                                     EventLog::Callback, &events, rig.folder + "/a"),
              nullptr);
    ASSERT_TRUE(Closed(events));
    EXPECT_EQ(events.Codes(), (std::vector<int>{DL_OPENED, DL_READ_HEADERS, DL_CLOSE}));
    EXPECT_TRUE(WaitUntil([&] { return server.CutOffs() == 1; }));
}

// A head line up to the size of the receive buffer is taken; a longer one
// ends the download at once, long before the head's deadline, and says why.
TEST(HostilePeers, LongHeadLines)
{
    const std::string picture(3000, 'p');
    struct Case {
        size_t lineBytes;
        bool success;
    } cases[] = {{6000, true}, {size_t(CHttpHandler::kMaxHeaderLine), true}, {9000, false}, {200000, false}};
    for (const Case& c : cases) {
        HttpServerOptions options;
        options.extraHeaders = "X-Long: " + std::string(c.lineBytes - 10, 'h') + "\r\n";
        TestHttpServer server(options);
        server.AddFile({1, "a.jpg", picture});
        NodeRig rig;
        std::mutex logLock;
        std::string log;
        rig.node.SetLogSink([&](const std::string& text) {
            std::lock_guard<std::mutex> guard(logLock);
            log += text;
        });
        rig.node.Start();
        EventLog events;
        const uint32_t start = rig.clock.TickMs();
        ASSERT_NE(rig.node.StartDownload("http://127.0.0.1:" + std::to_string(server.Port()) + "/get/1/a.jpg",
                                         EventLog::Callback, &events, rig.folder + "/a"),
                  nullptr);
        ASSERT_TRUE(Closed(events)) << c.lineBytes;
        EXPECT_LT(rig.clock.TickMs() - start, CHttpHandler::kHeaderDeadlineMs) << c.lineBytes;
        rig.node.Stop();
        if (c.success) {
            EXPECT_EQ(ReadFileBytes(rig.folder + "/a"), picture) << c.lineBytes;
        } else {
            EXPECT_EQ(events.Codes(), (std::vector<int>{DL_OPENED, DL_READ_HEADERS, DL_CLOSE})) << c.lineBytes;
            EXPECT_NE(log.find("Header line longer than 8192 bytes, download refused\r\n"), std::string::npos)
                << c.lineBytes;
        }
    }
}

// Connects that are never answered are bounded in number and time, so the
// node never runs out of descriptors and keeps trying other hosts.
TEST(HostilePeers, BlackholedConnectsStayBounded)
{
    std::vector<std::unique_ptr<BlackholePort>> holes;
    std::vector<uint16_t> ports;
    for (int i = 0; i < 30; ++i) {
        holes.push_back(std::make_unique<BlackholePort>());
        ASSERT_TRUE(holes.back()->Ready());
        ports.push_back(holes.back()->Port());
    }
    const int before = OpenDescriptorCount();
    NodeRig rig;
    rig.UseHosts(ports);
    rig.node.Start();
    int most = 0;
    int mostDescriptors = 0;
    WaitUntil(
        [&] {
            most = std::max(most, rig.node.ConnectingCount());
            mostDescriptors = std::max(mostDescriptors, OpenDescriptorCount() - before);
            return rig.node.TimedOutCount() >= 3 * CGnutellaNode::kMaxConnecting;
        },
        std::chrono::seconds(60));
    EXPECT_GE(rig.node.TimedOutCount(), 3 * CGnutellaNode::kMaxConnecting) << "connects never time out";
    EXPECT_LE(most, CGnutellaNode::kMaxConnecting);
    EXPECT_GT(most, 0);
    // Timed-out sockets close at the next maintenance cycle, so for a moment
    // they exist beside their replacements; plus the query log file.
    EXPECT_LE(mostDescriptors, 2 * CGnutellaNode::kMaxConnecting + 4);
    EXPECT_TRUE(rig.node.SaveHostCache(rig.folder + "/saved"));
    EXPECT_EQ(rig.node.GetConnectedCount(), 0);
}

// Under a steady flood of hits for one query, a second query still gets
// its hits, and the pending hits stay bounded.
TEST(HostilePeers, FloodOnOneQueryLeavesRoomForAnother)
{
    TestUltrapeer peer;
    NodeRig rig;
    rig.UseHosts({peer.Port()});
    rig.node.Start();
    ASSERT_TRUE(rig.Established());
    HitNames first;
    HitNames second;
    GnutellaGuid* q1 = rig.node.StartQuery("jpg", SlowCallback, &first);
    const GnutellaGuid g1 = *q1;
    size_t most = 0;
    {
        Flood flood(peer, [&](long i) { return HitFor(g1, static_cast<uint32_t>(i)); });
        ASSERT_TRUE(WaitUntil([&] { return rig.node.Registry().PendingHits() >= 50; }));
        GnutellaGuid* q2 = rig.node.StartQuery("sunset jpg", HitNames::Callback, &second);
        const GnutellaGuid g2 = *q2;
        for (uint32_t i = 0; i < 5; ++i)
            peer.SendToClients(HitFor(g2, 1000 + i));
        EXPECT_TRUE(WaitUntil([&] {
            most = std::max(most, rig.node.Registry().PendingHits());
            return second.Count() >= 5;
        })) << "the second query got " << second.Count() << " hits";
        rig.node.StopQuery(q2);
        rig.node.StopQuery(q1);
    }
    EXPECT_GT(first.Count(), 0u);
    EXPECT_LE(most, CCallbackRegistry::kMaxPendingHits);
    EXPECT_TRUE(WaitUntil([&] { return rig.node.Registry().PendingHits() == 0; }))
        << "hits of stopped queries are not kept";
}

// Four peers flood 4-KB hits for one query as fast as loopback takes them
// while a new query runs. Read a few KB per cycle, the flood backs up in the
// sockets and the new query's hits wait behind it for minutes of node time.
// Node time is counted in socket cycles here (a pause each), since the
// gated clock cannot move while the flooding peers never rest.
TEST(HostilePeers, FloodingPeersLeaveANewQueryItsHitsWithinSeconds)
{
    constexpr int kPeers = 4;
    constexpr int kMostCycles = 5000 / CGnutellaNode::kSocketPauseMs; // a few seconds
    std::vector<std::unique_ptr<TestUltrapeer>> peers;
    std::vector<uint16_t> ports;
    for (int i = 0; i < kPeers; ++i) {
        peers.push_back(std::make_unique<TestUltrapeer>());
        ports.push_back(peers.back()->Port());
    }
    NodeRig rig;
    std::atomic<long> cycles{0};
    rig.clock.SetAdvanceGate([&](uint32_t ms, const std::function<void()>& advance) {
        if (ms == CGnutellaNode::kSocketPauseMs)
            ++cycles;
        // As GateOnPeers does.
        std::unique_lock<std::recursive_mutex> lock(rig.node.Lock(), std::try_to_lock);
        if (lock.owns_lock() && NodeAtRest(rig.node) && detail::PeersAtRest())
            advance();
    });
    rig.UseHosts(ports);
    rig.node.Start();
    ASSERT_TRUE(rig.Established(kPeers));
    HitNames first;
    HitNames second;
    GnutellaGuid* q1 = rig.node.StartQuery("jpg", HitNames::Callback, &first);
    const GnutellaGuid g1 = *q1;
    long waited = 0;
    {
        std::vector<std::unique_ptr<Flood>> floods;
        for (auto& peer : peers)
            floods.push_back(std::make_unique<Flood>(
                *peer, [&](long i) { return BigHitFor(g1, static_cast<uint32_t>(i)); }, std::chrono::milliseconds(0)));
        // Enough sent to fill the socket buffers between each peer and us.
        ASSERT_TRUE(WaitUntil([&] {
            return std::all_of(floods.begin(), floods.end(), [](const auto& f) { return f->Sent() >= 2000; });
        })) << "the floods did not get going";
        GnutellaGuid* q2 = rig.node.StartQuery("sunset jpg", HitNames::Callback, &second);
        const GnutellaGuid g2 = *q2;
        for (int i = 0; i < kPeers; ++i)
            peers[static_cast<size_t>(i)]->SendToClients(HitFor(g2, 1000 + static_cast<uint32_t>(i)));
        // Counted from when the last one is in its socket, behind the flood:
        // how long the send itself waits for the flood thread is the peer's.
        const long start = cycles;
        // Arrived: delivered, or waiting in the node for its turn.
        ASSERT_TRUE(WaitUntil([&] {
            return second.Count() + rig.node.Registry().PendingHitsFor(g2) >= static_cast<size_t>(kPeers);
        })) << "the new query got " << second.Count() << " hits";
        waited = cycles - start;
        EXPECT_TRUE(WaitUntil([&] { return second.Count() >= static_cast<size_t>(kPeers); }))
            << "the new query got " << second.Count() << " hits";
        EXPECT_LE(rig.node.Registry().PendingHits(), CCallbackRegistry::kMaxPendingHits);
        rig.node.StopQuery(q2);
        rig.node.StopQuery(q1);
    }
    EXPECT_LE(waited, kMostCycles) << "the new query's hits came " << waited << " socket cycles late";
    EXPECT_GT(first.Count(), 0u);
    EXPECT_GT(rig.node.Registry().DroppedHits(), 0u) << "the flood's excess hits are dropped and counted";
    EXPECT_TRUE(WaitUntil([&] { return rig.node.Registry().PendingHits() == 0; }));
}

// Pongs naming this machine, the local networks or nowhere teach the node
// nothing; hosts the user put in the cache file stay.
TEST(HostilePeers, PongsNamingLocalAddressesAreRefused)
{
    UltrapeerOptions options;
    options.pongHosts = {{"127.0.0.5", 6346},    {"10.1.2.3", 6346},   {"172.16.0.1", 6346},
                         {"172.31.255.1", 6346}, {"192.168.0.9", 6346}, {"169.254.1.1", 6346},
                         {"0.1.2.3", 6346},      {"224.0.0.1", 6346},  {"239.1.1.1", 6346},
                         {"255.255.255.255", 6346}};
    TestUltrapeer peer(options);
    NodeRig rig(false);
    rig.UseHosts({peer.Port()});
    rig.node.Start();
    ASSERT_TRUE(rig.Established());
    // Our own pong for the peer (127.0.0.1) plus the ten above.
    ASSERT_TRUE(WaitUntil([&] { return rig.node.HostCache().RefusedFromPongs() >= 11; }));
    EXPECT_EQ(rig.node.HostCache().Count(), 1) << "only the host from the file";
    EXPECT_NE(rig.node.HostCache().Find(::inet_addr("127.0.0.1"), peer.Port()), nullptr);
    rig.node.Stop();
}

TEST(PeerAddresses, WhatPeersMayNameAndWhatNot)
{
    const struct {
        const char* address;
        bool forbidden;
    } cases[] = {
        {"127.0.0.1", true},     {"127.255.0.9", true},    {"0.0.0.0", true},       {"0.9.9.9", true},
        {"10.0.0.1", true},      {"172.16.0.1", true},     {"172.31.1.1", true},    {"172.15.1.1", false},
        {"172.32.1.1", false},   {"192.168.1.1", true},    {"192.0.2.1", true},     {"169.254.9.9", true},
        {"169.253.9.9", false},  {"224.0.0.1", true},      {"239.255.255.255", true}, {"240.0.0.1", true},
        {"255.255.255.255", true}, {"8.8.4.4", false},     {"198.51.100.7", false}, {"11.0.0.1", false},
        {"localhost", true},     {"1.2.3", true},          {"", true},
    };
    LoopbackPeers strict(false);
    for (const auto& c : cases)
        EXPECT_EQ(IsForbiddenPeerHost(c.address), c.forbidden) << c.address;
    LoopbackPeers loopback(true);
    EXPECT_FALSE(IsForbiddenPeerHost("127.0.0.1"));
    EXPECT_FALSE(IsForbiddenPeerHost("127.1.2.3"));
    EXPECT_TRUE(IsForbiddenPeerHost("10.0.0.1")) << "the switch is for loopback alone";
    EXPECT_TRUE(IsForbiddenPeerHost("0.0.0.0"));
}
