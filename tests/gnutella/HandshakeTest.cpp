// SPDX-License-Identifier: GPL-3.0-or-later
#include "CGnutellaHandler.h"
#include "CHandshakeHandler.h"
#include "TestPeers.h"
#include "TestRig.h"

#include <gtest/gtest.h>

#include <string>

using namespace lumora;
using namespace lumora::test;

namespace {

const uint8_t kPingGuid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 9, 10, 11, 12, 13, 14, 0};

// A ping with TTL 1, hops 0 and no payload, so the whole descriptor is its 23-byte header.
std::string Ping()
{
    return MakeDescriptorBytes(kPingGuid, 0x00, 1, 0, "");
}

// After the handshake the node sends its own ping, then the pong that
// answers the peer's ping: 23 + 37 bytes.
void ExpectEstablishedAndPongAnswered(Rig& rig, const std::string& context)
{
    // Forty steps are run so the handshake and the fed ping are handled before the sent bytes are
    // taken in one piece.
    rig.Steps(40);
    rig.TakeSent();
    ASSERT_FALSE(rig.connection->IsDead()) << context;
    ASSERT_EQ(rig.connection->Handler()->Kind(), KIND_GNUTELLA) << context;
    const std::string expectedStart =
        std::string(CHandshakeHandler::kConnectRequest) + CHandshakeHandler::kFinalReply;
    ASSERT_EQ(rig.sent.substr(0, expectedStart.size()), expectedStart) << context;
    const std::string rest = rig.sent.substr(expectedStart.size());
    // Our ping is 23 bytes; the pong is a 23-byte header plus a 14-byte payload, hence 23 + 23 +
    // 14.
    ASSERT_EQ(rest.size(), 23u + 23u + 14u) << context;
    const std::string pong = rest.substr(23);
    // The pong has to reuse the GUID of the ping it answers.
    EXPECT_EQ(pong.substr(0, 16), std::string(reinterpret_cast<const char*>(kPingGuid), 16)) << context;
    EXPECT_EQ(static_cast<uint8_t>(pong[16]), 0x01) << context;
}

} // namespace

TEST(Handshake, RequestOffersDeflateAndReplyIsPlain)
{
    const std::string request = CHandshakeHandler::kConnectRequest;
    EXPECT_NE(request.find("\r\nAccept-Encoding: deflate\r\n"), std::string::npos);
    // rfind from position 0 can only match at the start, so this checks that the request begins
    // with the connect line and the user agent.
    EXPECT_EQ(request.rfind("GNUTELLA CONNECT/0.6\r\nUser-Agent: NetLumora alpha\r\n", 0), 0u);
    EXPECT_EQ(std::string(CHandshakeHandler::kFinalReply), "GNUTELLA/0.6 200 OK\r\n\r\n");
}

// The recorded answer and the peer's first descriptor, split at every size,
// with the ring buffers starting at the front and just before their end.
TEST(Handshake, RecordedAnswerAtEverySplit)
{
    const std::string stream = ReadFixture("handshake-response.txt") + Ping();
    // The stream must be longer than the 200 bytes left before the ring's end when it starts at
    // kSize - 200, so the data wraps around.
    ASSERT_GT(stream.size(), 500u);
    for (int ringStart : {0, CRingBuffer::kSize - 200}) {
        for (size_t chunk = 1; chunk <= stream.size(); ++chunk) {
            Rig rig(ringStart);
            rig.Feed(stream, chunk);
            ExpectEstablishedAndPongAnswered(rig, "chunk " + std::to_string(chunk));
            // Stop at the first fatal failure instead of repeating it for every chunk size.
            if (HasFatalFailure())
                return;
        }
    }
}

TEST(Handshake, DeflatedStreamAfterTheAnswerAtEverySplit)
{
    const std::string answer = "GNUTELLA/0.6 200 OK\r\nX-Ultrapeer: True\r\nContent-Encoding: deflate\r\n\r\n";
    // Only the bytes after the blank line are deflated, so the reader must switch to inflating
    // partway through a buffer, wherever the chunk split falls.
    const std::string stream = answer + Deflate(Ping());
    // The compressed stream is short, so the ring starts only 40 bytes before its end to make it
    // wrap.
    for (int ringStart : {0, CRingBuffer::kSize - 40}) {
        for (size_t chunk = 1; chunk <= stream.size(); ++chunk) {
            Rig rig(ringStart);
            rig.Feed(stream, chunk);
            ExpectEstablishedAndPongAnswered(rig, "chunk " + std::to_string(chunk));
            EXPECT_TRUE(rig.connection->IsInflating());
            if (HasFatalFailure())
                return;
        }
    }
}

TEST(Handshake, StatusLines)
{
    // Lower-case text is accepted; a non-200 code, a bare line feed, extra words after OK or a
    // missing version are refused.
    struct Case {
        const char* status;
        bool accepted;
    } cases[] = {
        {"GNUTELLA/0.6 200 OK\r\n", true},
        {"gnutella/0.6 200 ok\r\n", true},
        {"GNUTELLA/0.6 403 Gnet connection not compressed\r\n", false},
        {"GNUTELLA/0.6 429 Banned for 5m 0s\r\n", false},
        {"GNUTELLA/0.6 200 OK\n", false},
        {"GNUTELLA/0.6 200 OK fine\r\n", false},
        {"GNUTELLA OK\r\n", false},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.Feed(std::string(c.status) + "X-Ultrapeer: True\r\n\r\n", 1000);
        rig.Steps(6);
        // Acceptance shows both as a live connection and as the handler having turned into the
        // Gnutella kind.
        EXPECT_EQ(!rig.connection->IsDead(), c.accepted) << c.status;
        EXPECT_EQ(rig.connection->Handler()->Kind() == KIND_GNUTELLA, c.accepted) << c.status;
    }
}

TEST(Handshake, HeadersEndingInBareLineFeedNeverComplete)
{
    Rig rig;
    rig.Feed("GNUTELLA/0.6 200 OK\r\nX-Ultrapeer: True\n\n", 1000);
    rig.Steps(10);
    EXPECT_FALSE(rig.connection->IsDead());
    EXPECT_EQ(rig.connection->Handler()->Kind(), KIND_HANDSHAKE);
    // With only bare line feeds the blank line is never seen, so the handler stays in
    // HS_SKIP_HEADERS and these steps do not kill the connection.
    EXPECT_EQ(rig.connection->Handler()->State(), HS_SKIP_HEADERS);
}

// Waiting for a line is no activity, and a handshake that trickles in a
// line at a time still has to end within its deadline.
TEST(Handshake, SilentAndTricklingPeersMeetTheirDeadlines)
{
    {
        Rig rig;
        rig.Steps(2);
        // Exactly kInactivityMs of silence is still allowed; one more millisecond ends the
        // connection.
        rig.clock.AdvanceMs(CGnutellaNode::kInactivityMs);
        rig.Steps(1);
        rig.node.SelectOnce();
        EXPECT_FALSE(rig.connection->IsDead());
        rig.clock.AdvanceMs(1);
        rig.node.SelectOnce();
        EXPECT_TRUE(rig.connection->IsDead()) << "silent for more than 20 s";
    }
    {
        Rig rig;
        rig.Feed("GNUTELLA/0.6 200 OK\r\n", 100);
        // A header line arrives every 5 s, so the peer is never silent for long, yet the overall
        // handshake deadline still counts from the start.
        for (uint32_t t = 0; t < CHandshakeHandler::kDeadlineMs; t += 5000) {
            rig.node.SelectOnce();
            EXPECT_FALSE(rig.connection->IsDead()) << t;
            rig.clock.AdvanceMs(5000);
            rig.Feed("X-Pad: " + std::to_string(t) + "\r\n", 100);
        }
        // When kDeadlineMs is a multiple of 5 s, the loop leaves the clock exactly at the
        // deadline, so one more millisecond passes it.
        rig.clock.AdvanceMs(1);
        rig.node.SelectOnce();
        EXPECT_TRUE(rig.connection->IsDead()) << "no handshake after 30 s";
        EXPECT_EQ(rig.connection->Handler()->Kind(), KIND_HANDSHAKE);
    }
}

TEST(Handshake, CorruptCompressedStreamKillsTheConnection)
{
    Rig rig;
    // The text after the blank line is not a valid zlib stream, so inflating fails and the
    // connection dies.
    rig.Feed("GNUTELLA/0.6 200 OK\r\nContent-Encoding: deflate\r\n\r\nthis is not zlib at all", 1000);
    rig.Steps(6);
    EXPECT_TRUE(rig.connection->IsDead());
}
