// SPDX-License-Identifier: GPL-3.0-or-later
// The UDP host cache bootstrap against caches on 127.0.0.1, driven by a
// manual clock: the test decides when time passes.
#include "CDescriptor.h"
#include "CHandshakeHandler.h"
#include "CHostCache.h"
#include "CUdpHostCache.h"
#include "Clock.h"
#include "Ggep.h"
#include "NetworkPresence.h"
#include "TempXdg.h"
#include "TestPeers.h"
#include "TestRig.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

using namespace lumora;
using namespace lumora::test;

namespace {

// A UDP socket on 127.0.0.1 standing for one cache.
class FakeCache {
public:
    FakeCache()
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t length = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
    }
    ~FakeCache() { ::close(fd_); }
    std::string Name() const { return "127.0.0.1:" + std::to_string(port_); }

    // The next datagram, waiting up to a few seconds of real time; empty
    // when none came.
    std::string Receive(int waitMs = 5000)
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, waitMs) != 1)
            return {};
        char buffer[65536];
        socklen_t length = sizeof from_;
        const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from_), &length);
        return n > 0 ? std::string(buffer, size_t(n)) : std::string();
    }
    // Answers the last sender.
    void Reply(const std::string& datagram)
    {
        ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from_), sizeof from_);
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    sockaddr_in from_{};
};

std::string Pong(const std::string& ping, const std::vector<PackedHost>& hosts)
{
    std::string payload = std::string("\xD2\x04\x7F\x00\x00\x01", 6) + std::string(8, '\0');
    payload += BuildGgep({{"IPP", PackIpp(hosts)}});
    return MakeDescriptorBytes(reinterpret_cast<const uint8_t*>(ping.data()), 0x01, 1, 0, payload);
}

// Steps until the hosts show in the cache or some real seconds passed.
bool StepUntil(CUdpHostCache& uhc, const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        uhc.Step();
        ::usleep(1000);
    }
    return done();
}

struct UdpHostCache : ::testing::Test {
    LoopbackPeers loopback{true};
    ManualClock clock;
    CHostCache cache{clock};
};

} // namespace

TEST_F(UdpHostCache, PingWithScpGetsAnIppPongWhoseHostsAreLearned)
{
    FakeCache uhc;
    CUdpHostCache bootstrap(clock, cache);
    bootstrap.SetCaches({uhc.Name()});
    ASSERT_TRUE(bootstrap.NeedsHosts());
    bootstrap.Step();
    const std::string ping = uhc.Receive();
    ASSERT_GE(ping.size(), 23u);
    EXPECT_EQ(uint8_t(ping[16]), 0x00) << "a ping";
    EXPECT_EQ(uint8_t(ping[17]), 1) << "TTL 1";
    std::vector<GgepExtension> ggep;
    ASSERT_TRUE(ParseGgep(reinterpret_cast<const uint8_t*>(ping.data()) + 23, ping.size() - 23, ggep));
    ASSERT_EQ(ggep.size(), 1u);
    EXPECT_EQ(ggep[0].id, "SCP");

    // A stranger's datagram and a pong with another GUID teach nothing.
    std::string otherGuid = ping;
    otherGuid[0] = char(otherGuid[0] ^ 0xFF);
    uhc.Reply(Pong(otherGuid, {{::inet_addr("198.51.100.99"), 6346}}));
    uhc.Reply(Pong(ping, {{::inet_addr("198.51.100.1"), 6346},
                          {::inet_addr("127.0.0.1"), 7000},
                          {::inet_addr("10.1.2.3"), 6346},   // private: never learned
                          {::inet_addr("198.51.100.2"), 0}})); // no port
    ASSERT_TRUE(StepUntil(bootstrap, [&] { return bootstrap.PongsTaken() == 1; }));
    EXPECT_EQ(cache.Count(), 2);
    EXPECT_NE(cache.Find(::inet_addr("198.51.100.1"), 6346), nullptr);
    EXPECT_NE(cache.Find(::inet_addr("127.0.0.1"), 7000), nullptr);
    EXPECT_EQ(cache.Find(::inet_addr("198.51.100.99"), 6346), nullptr);
    EXPECT_EQ(bootstrap.HostsLearned(), 2);
    EXPECT_EQ(bootstrap.TimedOut(), 0);
}

// Between steps the thread that drives the bootstrap sleeps until what is
// due next (a datagram ends the sleep sooner).
TEST_F(UdpHostCache, SaysHowLongItsThreadMaySleep)
{
    FakeCache uhc;
    CUdpHostCache bootstrap(clock, cache);
    bootstrap.SetCaches({uhc.Name()});
    EXPECT_EQ(bootstrap.MsUntilDue(), CUdpHostCache::kStepMs) << "a ping is wanted";
    bootstrap.Step();
    ASSERT_EQ(bootstrap.PingsSent(), 1);
    EXPECT_GE(bootstrap.Socket(), 0);
    EXPECT_EQ(bootstrap.MsUntilDue(), CUdpHostCache::kPingDeadlineMs) << "the pong's deadline";
    clock.AdvanceMs(5000);
    EXPECT_EQ(bootstrap.MsUntilDue(), CUdpHostCache::kPingDeadlineMs - 5000);

    // Enough fresh hosts, the 20th newest of them 30 s from turning stale:
    // once the ping has timed out nothing is due until then.
    const auto now = uint32_t(clock.Now());
    for (int i = 0; i < CUdpHostCache::kFewHosts; ++i) {
        const std::string address = "198.51.100." + std::to_string(i + 1);
        const bool oldest = i == CUdpHostCache::kFewHosts - 1;
        ASSERT_TRUE(cache.AddLearned(::inet_addr(address.c_str()), 6346,
                                     oldest ? now - uint32_t(CUdpHostCache::kFreshSeconds) + 30 : now - 100));
    }
    clock.AdvanceMs(CUdpHostCache::kPingDeadlineMs - 5000);
    bootstrap.Step();
    ASSERT_EQ(bootstrap.TimedOut(), 1);
    ASSERT_FALSE(bootstrap.NeedsHosts());
    EXPECT_EQ(bootstrap.MsUntilDue(), (30 + 1 - 10) * 1000u) << "until the 20th newest host is a day old";
    // With all of them fresh, the sleep is bounded all the same.
    ASSERT_TRUE(cache.AddLearned(::inet_addr("198.51.100.20"), 6346, now));
    EXPECT_EQ(bootstrap.MsUntilDue(), CUdpHostCache::kLongestWaitMs);
    EXPECT_EQ(bootstrap.PingsSent(), 1);
}

// One cache never answers: it costs its deadline, then the next is asked;
// pings stay at most one per gap.
TEST_F(UdpHostCache, ACacheThatNeverAnswersCostsOnlyItsDeadline)
{
    FakeCache silent1, silent2;
    CUdpHostCache bootstrap(clock, cache);
    bootstrap.SetCaches({silent1.Name(), silent2.Name()});
    bootstrap.Step();
    EXPECT_EQ(bootstrap.PingsSent(), 1);
    const std::string first = silent1.Receive();
    ASSERT_FALSE(first.empty());

    clock.AdvanceMs(CUdpHostCache::kPingDeadlineMs - 1);
    bootstrap.Step();
    EXPECT_EQ(bootstrap.PingsSent(), 1) << "still waiting for the first";
    EXPECT_EQ(bootstrap.TimedOut(), 0);

    clock.AdvanceMs(1);
    bootstrap.Step();
    EXPECT_EQ(bootstrap.TimedOut(), 1);
    EXPECT_EQ(bootstrap.PingsSent(), 2) << "the next cache at once";
    EXPECT_FALSE(silent2.Receive().empty());

    // A late answer of the first is not read.
    silent1.Reply(Pong(first, {{::inet_addr("198.51.100.1"), 6346}}));
    ::usleep(20000);
    for (int i = 0; i < 5; ++i)
        bootstrap.Step();
    EXPECT_EQ(bootstrap.PingsSent(), 2);
    EXPECT_EQ(bootstrap.PongsTaken(), 0);
    EXPECT_EQ(cache.Count(), 0);

    // Over a minute, no more than a few pings.
    for (int ms = 0; ms < 60000; ms += 250) {
        clock.AdvanceMs(250);
        bootstrap.Step();
    }
    EXPECT_LE(bootstrap.PingsSent(), 2 + 4);
}

TEST_F(UdpHostCache, NoPingWhileTheCacheKnowsEnoughHostsNorToALocalCache)
{
    FakeCache uhc;
    {
        CUdpHostCache bootstrap(clock, cache);
        for (int i = 0; i < CUdpHostCache::kFewHosts; ++i)
            cache.AddLearned(::inet_addr("198.51.100.1"), uint16_t(1000 + i), uint32_t(clock.Now()));
        bootstrap.SetCaches({uhc.Name()});
        EXPECT_FALSE(bootstrap.NeedsHosts());
        bootstrap.Step();
        EXPECT_EQ(bootstrap.PingsSent(), 0);
    }
    LoopbackPeers noLoopback(false);
    CHostCache empty(clock);
    CUdpHostCache bootstrap(clock, empty);
    bootstrap.SetCaches({uhc.Name(), "10.0.0.1:6346", "no-port", "localhost:99999"});
    for (int i = 0; i < 8; ++i) {
        clock.AdvanceMs(CUdpHostCache::kPingGapMs);
        bootstrap.Step();
    }
    EXPECT_EQ(bootstrap.PingsSent(), 0);
    EXPECT_TRUE(uhc.Receive(50).empty());
}

// A cache that stays silent is asked less and less often, up to the longest
// wait; an answer makes it an ordinary cache again.
TEST_F(UdpHostCache, ASilentCacheIsAskedLessAndLessOften)
{
    FakeCache silent;
    CUdpHostCache bootstrap(clock, cache);
    bootstrap.SetCaches({silent.Name()});
    std::vector<uint32_t> pings;
    const uint32_t start = clock.TickMs();
    while (clock.TickMs() - start < 6u * 3600 * 1000) {
        const int before = bootstrap.PingsSent();
        bootstrap.Step();
        if (bootstrap.PingsSent() > before) {
            pings.push_back(clock.TickMs());
            ASSERT_FALSE(silent.Receive().empty());
        }
        clock.AdvanceMs(std::max(bootstrap.MsUntilDue(), 1u));
    }
    ASSERT_GE(pings.size(), 6u);
    std::vector<uint32_t> gaps;
    for (size_t i = 1; i < pings.size(); ++i)
        gaps.push_back(pings[i] - pings[i - 1]);
    for (size_t i = 1; i < gaps.size(); ++i) {
        if (gaps[i - 1] < CUdpHostCache::kBackoffMaxMs) {
            EXPECT_GT(gaps[i], gaps[i - 1]) << "ping " << i + 1;
        }
        EXPECT_LE(gaps[i], CUdpHostCache::kPingDeadlineMs + CUdpHostCache::kBackoffMaxMs);
    }
    EXPECT_EQ(gaps[0], CUdpHostCache::kPingDeadlineMs + CUdpHostCache::kBackoffBaseMs);
    EXPECT_LE(pings.size(), 14u) << "six hours of a silent cache";

    // It answers at last: the next silence waits the first, short wait.
    for (const int before = bootstrap.PingsSent(); bootstrap.PingsSent() == before;) {
        clock.AdvanceMs(std::max(bootstrap.MsUntilDue(), 1u));
        bootstrap.Step();
    }
    const std::string ping = silent.Receive();
    ASSERT_FALSE(ping.empty());
    silent.Reply(Pong(ping, {}));
    ASSERT_TRUE(StepUntil(bootstrap, [&] { return bootstrap.PongsTaken() == 1; }));
    const int sent = bootstrap.PingsSent();
    clock.AdvanceMs(CUdpHostCache::kPingGapMs);
    bootstrap.Step();
    ASSERT_EQ(bootstrap.PingsSent(), sent + 1) << "asked again after the gap, no backoff";
    ASSERT_FALSE(silent.Receive().empty());
    clock.AdvanceMs(CUdpHostCache::kPingDeadlineMs);
    bootstrap.Step();
    EXPECT_EQ(bootstrap.MsUntilDue(), CUdpHostCache::kBackoffBaseMs);
}

// While the node has an established connection its peers' pongs bring
// hosts, and without a network nothing can be asked: no ping then, and the
// driving thread sleeps long.
TEST_F(UdpHostCache, NoPingWhileConnectedOrWithoutANetwork)
{
    FakeCache uhc;
    struct Case {
        const char* what;
        bool connected;
        bool network;
        bool ping;
        uint32_t sleep;
    } cases[] = {
        {"connected", true, true, false, CUdpHostCache::kLongestWaitMs},
        {"no network", false, false, false, CUdpHostCache::kNetworkLookMs},
        {"neither", false, true, true, CUdpHostCache::kPingDeadlineMs},
    };
    for (const Case& c : cases) {
        CUdpHostCache bootstrap(clock, cache);
        bootstrap.SetCaches({uhc.Name()});
        bootstrap.SetConnectedCheck([&] { return c.connected; });
        bootstrap.SetNetworkCheck([&] { return c.network; });
        bootstrap.Step();
        EXPECT_EQ(bootstrap.PingsSent() > 0, c.ping) << c.what;
        EXPECT_EQ(bootstrap.MsUntilDue(), c.sleep) << c.what;
        while (!uhc.Receive(c.ping ? 2000 : 50).empty()) {
        }
    }
}

namespace {

// The node's clock for the wake-up test: it moves only when a thread
// sleeps, and a thread's idle wait lasts until what it waits for is ready,
// as on the system clock; only a wait that no wake-up ends moves it on by
// the whole wait (after some real seconds, for a node that is broken).
class IdleWaitClock final : public IClock {
public:
    uint32_t TickMs() override { return inner.TickMs(); }
    int64_t Now() override { return inner.Now(); }
    void SleepMs(uint32_t ms) override
    {
        inner.AdvanceMs(ms);
        ::usleep(1000);
    }
    int WaitIdleMs(pollfd* fds, nfds_t count, uint32_t ms) override
    {
        const int ready = ::poll(fds, count, 30000);
        if (ready == 0)
            inner.AdvanceMs(ms);
        return ready;
    }
    ManualClock inner;
};

} // namespace

// The node has no host and waits; the hosts of a UDP cache's pong wake it,
// and the first connect starts at once, not a minute later.
TEST(UdpHostCacheNode, HostsFromAPongStartTheFirstConnectAtOnce)
{
    LoopbackPeers loopback(true);
    TestUltrapeer peer;
    IdleWaitClock clock;
    CGnutellaNode node(clock, MakeTempFolder("uhc-wake"));
    node.Start();
    ::usleep(100 * 1000); // most likely both threads wait by now; either way all below holds

    FakeCache uhc;
    CUdpHostCache bootstrap(clock, node.HostCache());
    bootstrap.SetCaches({uhc.Name()});
    bootstrap.Step();
    const std::string ping = uhc.Receive();
    ASSERT_FALSE(ping.empty());
    uhc.Reply(Pong(ping, {{::inet_addr("127.0.0.1"), peer.Port()}}));
    ASSERT_TRUE(StepUntil(bootstrap, [&] { return bootstrap.PongsTaken() == 1; }));
    const int64_t pongAt = clock.Now();

    ASSERT_TRUE(WaitUntil([&] { return peer.Connections() >= 1; })) << "the node was never woken";
    const CHostEntry* host = node.HostCache().Find(::inet_addr("127.0.0.1"), peer.Port());
    ASSERT_NE(host, nullptr);
    EXPECT_LE(host->lastStart - pongAt, 1) << "seconds from the pong to the connect";
    node.Stop();
}

TEST(UdpHostCacheList, CommentsAndBlankLinesAreSkipped)
{
    ManualClock clock;
    CHostCache cache(clock);
    CUdpHostCache bootstrap(clock, cache);
    const std::string path = MakeTempFolder("uhc") + "/uhcs.txt";
    std::ofstream(path) << "# caches\n\n  uhc.example.net:1234  \r\nother.example.net:5678\n";
    EXPECT_EQ(bootstrap.LoadList(path), 2u);
    EXPECT_EQ(bootstrap.LoadList(path + ".missing"), 0u);
}

// Pongs over TCP carry IPP too; a handshake refusal names ultrapeers to try.
TEST(HostsFromPeers, PongIppAndTryUltrapeersAreLearned)
{
    LoopbackPeers noLoopback(false);
    ManualClock clock;
    CHostCache cache(clock);
    std::string payload = std::string("\xBA\x18", 2);
    const uint32_t own = ::inet_addr("198.51.100.50");
    payload.append(reinterpret_cast<const char*>(&own), 4);
    payload += std::string(8, '\0');
    payload += BuildGgep({{"DU", "x"}, {"IPP", PackIpp({{::inet_addr("203.0.113.1"), 6346},
                                                       {::inet_addr("192.168.0.1"), 6346}})}});
    const uint8_t guid[16] = {};
    const std::string bytes = MakeDescriptorBytes(guid, 0x01, 1, 0, payload);
    auto* pong = new CDescriptor(nullptr, 1700000000);
    pong->SetFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()),
                       reinterpret_cast<const uint8_t*>(bytes.data()) + 23);
    cache.AddFromPong(pong);
    EXPECT_NE(cache.Find(own, 6330), nullptr);
    EXPECT_NE(cache.Find(::inet_addr("203.0.113.1"), 6346), nullptr);
    EXPECT_EQ(cache.Find(::inet_addr("192.168.0.1"), 6346), nullptr);
    EXPECT_EQ(cache.Count(), 2);

    struct Case {
        const char* value;
        int learned;
    };
    const Case cases[] = {
        {" 203.0.113.5:6346, 203.0.113.6:6347\r\n", 2},
        {"203.0.113.7:0,10.0.0.1:6346,127.0.0.1:6346,junk,:1,203.0.113.8:", 0},
        {"203.0.113.9:65536,203.0.113.10:6346x,host.example:6346", 0},
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LearnTryUltrapeers(c.value, cache, 1700000000), c.learned) << c.value;
}

// The machine's way out, read from its routing tables as the kernel writes
// them: a default route through an interface that is up and not loopback.
TEST(NetworkPresence, ADefaultRouteThatIsUpAndNotLoopback)
{
    const std::string v4Head = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    const std::string v4Default = "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
    const std::string v4Link = "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
    const std::string v4Down = "wlan0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n";
    const std::string v6Default = "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                                  "fd000000000000000000000000000001 00000400 00000002 00000000 00000003     eth0\n";
    const std::string v6Reject = "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                                 "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";
    const std::string v6Local = "fe800000000000000000000000000000 40 00000000000000000000000000000000 00 "
                                "00000000000000000000000000000000 00000100 00000002 00000000 00000001     eth0\n";
    struct Case {
        const char* what;
        std::string v4;
        std::string v6;
        bool present;
    } cases[] = {
        {"IPv4 default route", v4Head + v4Link + v4Default, v6Reject, true},
        {"IPv6 default route only", v4Head, v6Local + v6Default, true},
        {"only the local network", v4Head + v4Link, v6Local + v6Reject, false},
        {"a default route that is down", v4Head + v4Down, v6Reject, false},
        {"loopback only", v4Head + "lo\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", "", false},
        {"empty tables", "", "", false},
        {"garbage", "eth0 zz\n\n\t\n", "00 00\n", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HasDefaultRoute(c.v4, c.v6), c.present) << c.what;
}
