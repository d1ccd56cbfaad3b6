// SPDX-License-Identifier: GPL-3.0-or-later
#include "CDescriptor.h"
#include "CGnutellaHandler.h"
#include "CQueryHitReader.h"
#include "TestPeers.h"
#include "TestRig.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>

using namespace lumora;
using namespace lumora::test;

namespace {

const uint8_t kGuidA[16] = {0xA1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 9, 10, 11, 12, 13, 14, 0};
const uint8_t kGuidB[16] = {0xB2, 2, 3, 4, 5, 6, 7, 8, 0xFF, 9, 10, 11, 12, 13, 14, 0};

std::string QueryPayload(const std::string& text)
{
    return std::string("\x05\x00", 2) + text + std::string(1, '\0');
}

// A rig whose connection already runs the descriptor exchange.
struct DescriptorRig : Rig {
    explicit DescriptorRig(int ringStart = 0) : Rig(ringStart)
    {
        node.SetLogSink([this](const std::string& text) { log.push_back(text); });
        connection->SetHandler(new CGnutellaHandler(connection, &node));
        Steps(1); // GN_START queues the first ping
    }
    ~DescriptorRig() { node.SetLogSink(nullptr); }
    std::vector<std::string> log;
};

// Everything a neighbour may send: a ping, the recorded pong with its GGEP
// block, a query, a recorded hit, a push and a bye, then another query.
std::string MixedStream()
{
    std::string s;
    s += MakeDescriptorBytes(kGuidA, 0x00, 3, 2, "");
    s += MakeDescriptorBytes(kGuidA, 0x01, 1, 0, ReadHexFixture("pong-payload.hex"));
    s += MakeDescriptorBytes(kGuidA, 0x80, 4, 1, QueryPayload("sunset jpg"));
    s += MakeDescriptorBytes(kGuidB, 0x81, 4, 1, ReadHexFixture("queryhit-1.hex"));
    s += MakeDescriptorBytes(kGuidA, 0x40, 4, 1, std::string(26, 'p'));
    s += MakeDescriptorBytes(kGuidA, 0x02, 1, 0, std::string("\x96\x01No reply\0", 11));
    s += MakeDescriptorBytes(kGuidA, 0x80, 4, 1, QueryPayload("beach"));
    return s;
}

} // namespace

TEST(Descriptors, MixedStreamAtEverySplit)
{
    const std::string stream = MixedStream();
    for (int ringStart : {0, CRingBuffer::kSize - 300}) {
        for (size_t chunk = 1; chunk <= stream.size(); ++chunk) {
            DescriptorRig rig(ringStart);
            auto* asked = new GnutellaGuid;
            std::memcpy(asked->bytes, kGuidB, 16);
            rig.node.Registry().AddQuery(asked, [](CDescriptor*, void*) { return 0; }, nullptr, "sunset");
            rig.Feed(stream, chunk);
            rig.Steps(20);
            rig.TakeSent();
            const std::string at = "chunk " + std::to_string(chunk);
            // our ping, then the pong that answers the neighbour's ping
            ASSERT_EQ(rig.sent.size(), 23u + 37u) << at;
            const std::string pong = rig.sent.substr(23);
            EXPECT_EQ(pong.substr(0, 16), std::string(reinterpret_cast<const char*>(kGuidA), 16)) << at;
            EXPECT_EQ(static_cast<uint8_t>(pong[16]), 0x01);
            EXPECT_EQ(static_cast<uint8_t>(pong[17]), 3) << "TTL as received";
            EXPECT_EQ(static_cast<uint8_t>(pong[18]), 2) << "hops as received";
            EXPECT_EQ(pong.substr(23, 2), std::string("\xCA\x18", 2)) << "port 6346";
            uint32_t address = 0;
            std::memcpy(&address, pong.data() + 25, 4);
            EXPECT_EQ(address, ::inet_addr("10.1.2.3")) << "the neighbour's own address";

            ASSERT_EQ(rig.node.HostCache().Count(), 1) << at;
            const CHostEntry* host = rig.node.HostCache().FindById(0);
            EXPECT_EQ(host->AddressText(), "127.0.0.1");
            EXPECT_EQ(host->port, 6346);
            EXPECT_EQ(host->files, 9u);
            EXPECT_EQ(host->kilobytes, 8u);

            EXPECT_EQ(rig.node.Registry().PendingHits(), 1u) << at;
            const std::vector<std::string> expectedLog = {"sunset jpg\r\n", "beach\r\n"};
            EXPECT_EQ(rig.log, expectedLog) << at;
            ASSERT_FALSE(HasFailure()) << at;
        }
    }
}

TEST(Descriptors, OversizedPayloadIsDroppedAndTheStreamStaysInStep)
{
    const std::string oversized = MakeDescriptorBytes(kGuidA, 0x80, 4, 1, std::string(5120, 'x'));
    const std::string largest = MakeDescriptorBytes(kGuidA, 0x80, 4, 1, QueryPayload(std::string(5116, 'q')));
    const std::string tail = MakeDescriptorBytes(kGuidA, 0x80, 4, 1, QueryPayload("after"));
    const std::string stream = oversized + largest + tail;
    for (size_t chunk : {size_t(1), size_t(23), size_t(1000), size_t(4096), size_t(4097), size_t(8192),
                         stream.size()}) {
        DescriptorRig rig;
        rig.Feed(stream, chunk);
        rig.Steps(20);
        ASSERT_EQ(rig.log.size(), 2u) << chunk;
        EXPECT_EQ(rig.log[0].size(), 5116u + 2u);
        EXPECT_EQ(rig.log[1], "after\r\n");
    }
}

TEST(Descriptors, QueryLogFileGetsEveryQuery)
{
    DescriptorRig rig;
    rig.Feed(MakeDescriptorBytes(kGuidA, 0x80, 4, 1, QueryPayload("red sunset")) +
                 MakeDescriptorBytes(kGuidA, 0x80, 4, 1, std::string("\x05\x00no-nul", 8)),
             100);
    rig.Steps(5);
    EXPECT_EQ(ReadFileBytes(rig.node.QueryLog().Path()), "") << "no disk write on the socket thread";
    rig.node.QueryLog().Flush();
    EXPECT_EQ(ReadFileBytes(rig.node.QueryLog().Path()), "red sunset\r\nno-nul\r\n");
}

TEST(Descriptors, QueriesGoOutInOrderOnePerStep)
{
    DescriptorRig rig;
    rig.Steps(1); // sends the first ping
    rig.TakeSent();
    rig.sent.clear();
    GnutellaGuid g1;
    GnutellaGuid g2;
    g1.bytes[0] = 1;
    g2.bytes[0] = 2;
    rig.connection->Handler()->SendQuery("sunset jpg", g1);
    rig.connection->Handler()->SendQuery("beach png", g2);
    rig.Steps(1);
    EXPECT_EQ(rig.TakeSent().size(), 23u + 13u);
    rig.Steps(1);
    EXPECT_EQ(rig.TakeSent().size(), 23u + 12u);
    const std::string& s = rig.sent;
    EXPECT_EQ(static_cast<uint8_t>(s[0]), 1);
    EXPECT_EQ(static_cast<uint8_t>(s[16]), 0x80);
    EXPECT_EQ(static_cast<uint8_t>(s[17]), 7) << "TTL 7";
    EXPECT_EQ(s.substr(23, 13), std::string("\x05\x00sunset jpg\0", 13));
    EXPECT_EQ(static_cast<uint8_t>(s[36]), 2);
    EXPECT_EQ(rig.log, (std::vector<std::string>{"Search:sunset jpg\r\n", "Search:beach png\r\n"}));
}

TEST(Descriptors, KeepAlivePingAfterQuietSeconds)
{
    DescriptorRig rig;
    rig.Steps(1);
    rig.TakeSent();
    rig.clock.AdvanceMs(CGnutellaHandler::kKeepAliveMs - 1);
    rig.Steps(1);
    EXPECT_EQ(rig.TakeSent(), "");
    rig.clock.AdvanceMs(1);
    rig.Steps(1);
    const std::string ping = rig.TakeSent();
    ASSERT_EQ(ping.size(), 23u);
    EXPECT_EQ(static_cast<uint8_t>(ping[16]), 0x00);
    EXPECT_EQ(static_cast<uint8_t>(ping[17]), 1) << "TTL 1: for the neighbour alone";
    EXPECT_NE(rig.connection->LastActivity(), rig.clock.TickMs()) << "our own ping is no sign of life";
}

// What the socket thread may sleep until while nothing is queued: the next
// keep-alive ping, or the end of the wait for a pong, whichever comes first,
// each at the very millisecond at which it acts.
TEST(Descriptors, RestsUntilTheKeepAliveOrThePongDeadline)
{
    constexpr uint32_t kKeepAlive = CGnutellaHandler::kKeepAliveMs;
    struct Case {
        const char* what;
        bool pong;         // the peer answered our first ping at once
        uint32_t quietMs;  // since the last ping went out
        int pingsBefore;   // keep-alive pings sent before, kKeepAlive apart
        bool rests;
        uint32_t dueInMs;
        int queryAfterMs = -1; // a query of ours goes out this long after the pong
    } cases[] = {
        {"just sent", true, 0, 0, true, kKeepAlive},
        {"a millisecond before the keep-alive", true, kKeepAlive - 1, 0, true, 1},
        {"keep-alive due", true, kKeepAlive, 0, false, 0},
        {"no pong yet, keep-alive first", false, 0, 0, true, kKeepAlive},
        // The first ping still owes its pong: its deadline counts from it.
        {"no pong, third keep-alive just sent", false, 0, 3, true, CGnutellaHandler::kPingAnswerMs + 1 - 3 * kKeepAlive},
        {"no pong, pong deadline passed", false, 1, 3, true, 0},
        // Our queries draw nothing from a peer without hits: the ping comes
        // as long after the peer's pong, not after the last query.
        {"query after the pong", true, 0, 0, true, kKeepAlive - 6000, 6000},
        {"query after the pong, the peer silent since", true, kKeepAlive - 6000, 0, false, 0, 6000},
    };
    const uint8_t guid[16] = {4, 2};
    for (const Case& c : cases) {
        DescriptorRig rig;
        rig.Steps(1); // the first ping goes out
        if (c.pong)
            rig.Feed(MakeDescriptorBytes(guid, 0x01, 1, 0, std::string(14, '\0')), 1000);
        for (int i = 0; i < c.pingsBefore; ++i) {
            rig.clock.AdvanceMs(kKeepAlive);
            rig.Steps(1);
        }
        const std::string sent = rig.TakeSent();
        ASSERT_EQ(sent.size() % 23, 0u) << c.what << ": nothing but pings went out";
        if (c.queryAfterMs >= 0) {
            rig.clock.AdvanceMs(uint32_t(c.queryAfterMs));
            GnutellaGuid query;
            MakeGuid(query, rig.clock);
            rig.connection->Handler()->SendQuery("harbour", query);
            rig.Steps(1);
            ASSERT_GT(rig.TakeSent().size(), 23u) << c.what;
        }
        rig.clock.AdvanceMs(c.quietMs);
        uint32_t due = 12345;
        EXPECT_EQ(rig.connection->Handler()->RestsUntil(rig.clock.TickMs(), &due), c.rests) << c.what;
        if (c.rests) {
            EXPECT_EQ(due, c.dueInMs) << c.what;
        }
    }
    // Something queued is never rest: it goes out at the next step. And
    // when the keep-alive is due, the step sends the ping.
    {
        DescriptorRig rig;
        rig.Steps(1);
        rig.Feed(MakeDescriptorBytes(guid, 0x01, 1, 0, std::string(14, '\0')), 1000);
        rig.clock.AdvanceMs(6000);
        GnutellaGuid query;
        MakeGuid(query, rig.clock);
        rig.connection->Handler()->SendQuery("harbour", query);
        rig.Steps(1);
        rig.TakeSent();
        rig.clock.AdvanceMs(kKeepAlive - 6000 - 1);
        rig.Steps(1);
        EXPECT_EQ(rig.TakeSent(), "");
        rig.clock.AdvanceMs(1);
        rig.Steps(1);
        const std::string ping = rig.TakeSent();
        ASSERT_EQ(ping.size(), 23u) << "the peer silent for the keep-alive interval is pinged";
        EXPECT_EQ(static_cast<uint8_t>(ping[16]), 0x00);
    }
    DescriptorRig queued;
    uint32_t due = 0;
    EXPECT_FALSE(queued.connection->Handler()->RestsUntil(queued.clock.TickMs(), &due)) << "the first ping is queued";
}

// The peer must answer our pings: bytes of other kinds keep the connection
// active, but a ping without a pong for 30 s ends it.
TEST(Descriptors, UnansweredPingEndsTheConnection)
{
    const uint8_t guid[16] = {1, 2, 3};
    for (const bool answers : {false, true}) {
        DescriptorRig rig;
        rig.Steps(1);
        rig.TakeSent();
        for (uint32_t t = 0; t <= CGnutellaHandler::kPingAnswerMs; t += 5000) {
            rig.clock.AdvanceMs(5000);
            rig.Feed(MakeDescriptorBytes(guid, 0x80, 1, 0, QueryPayload("chatter")), 1000);
            if (answers)
                rig.Feed(MakeDescriptorBytes(guid, 0x01, 1, 0, std::string(14, '\0')), 1000);
            rig.node.SelectOnce();
        }
        EXPECT_EQ(rig.connection->IsDead(), !answers) << "answers " << answers;
    }
}

TEST(Descriptors, GuidsCarryTheServentMarks)
{
    ManualClock clock;
    GnutellaGuid a;
    GnutellaGuid b;
    MakeGuid(a, clock);
    MakeGuid(b, clock);
    EXPECT_EQ(a.bytes[8], 0xFF);
    EXPECT_EQ(a.bytes[15], 0x00);
    EXPECT_FALSE(a == b) << "two GUIDs made in the same millisecond differ";
}
