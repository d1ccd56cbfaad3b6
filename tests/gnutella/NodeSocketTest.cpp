// SPDX-License-Identifier: GPL-3.0-or-later
// The node over loopback sockets against the test ultrapeer and file server.
#include "CGnutellaNode.h"
#include "CHandshakeHandler.h"
#include "CHostCache.h"
#include "CHttpHandler.h"
#include "CQueryHitReader.h"
#include "PeerSocket.h"
#include "TempXdg.h"
#include "TestPeers.h"
#include "TestRig.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

using namespace lumora;
using namespace lumora::test;

namespace {

bool FileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

const std::string kImageName = "sunset_beach.png";

TestFile Image()
{
    return TestFile{9, kImageName, ReadFixture(kImageName)};
}

std::vector<int> SuccessfulEvents(size_t bytes)
{
    std::vector<int> codes = {DL_OPENED, DL_READ_HEADERS, DL_STARTED};
    codes.insert(codes.end(), (bytes + 4095) / 4096, DL_RECEIVE_BODY);
    codes.push_back(DL_COMPLETE);
    codes.push_back(DL_CLOSE);
    return codes;
}

} // namespace

// Runs the same scenario twice, once with no compression and once with the peer both offering and
// requiring deflate; each pass checks the handshake, at least one ping, and host cache growth from
// the pongs.
TEST(NodeSockets, HandshakePingPongAndHostCacheFromPongs)
{
    struct Case {
        bool deflate;
        bool requireDeflate;
    } cases[] = {{false, false}, {true, true}};
    for (const Case& c : cases) {
        UltrapeerOptions options;
        options.deflate = c.deflate;
        options.requireDeflate = c.requireDeflate;
        // The two extra pong hosts carry ports from ClosedPort(), so they add entries to the cache
        // without giving the node another live peer.
        options.pongHosts = {{"127.0.0.2", ClosedPort()}, {"127.0.0.3", ClosedPort()}};
        TestUltrapeer peer(options);
        NodeRig rig;
        std::vector<std::string> log;
        std::mutex logLock;
        // The sink can be called from a thread other than the test's, so each append takes
        // logLock.
        rig.node.SetLogSink([&](const std::string& text) {
            std::lock_guard<std::mutex> guard(logLock);
            log.push_back(text);
        });
        rig.UseHosts({peer.Port()});
        rig.node.Start();
        ASSERT_TRUE(rig.Established()) << "deflate " << c.deflate;
        EXPECT_TRUE(rig.node.HasConnections());
        ASSERT_TRUE(WaitUntil([&] { return peer.Handshakes() == 1; }));
        // The connect request must offer deflate in both passes, including the one where the peer
        // does not compress.
        EXPECT_NE(peer.LastConnectRequest().find("Accept-Encoding: deflate\r\n"), std::string::npos);
        // The node's final handshake reply is compared byte for byte, including the empty line
        // that ends it.
        EXPECT_EQ(peer.LastFinalReply(), "GNUTELLA/0.6 200 OK\r\n\r\n");
        EXPECT_TRUE(WaitUntil([&] { return peer.PingsReceived() >= 1; }));
        // The peer's pong for itself refreshes its entry; the other two are new.
        EXPECT_TRUE(WaitUntil([&] { return rig.node.HostCache().Count() == 3; })) << "deflate " << c.deflate;
        rig.node.Stop();
        // The sink is cleared after Stop and before std::find reads the vector, so the search runs
        // after the node has stopped logging.
        rig.node.SetLogSink(nullptr);
        EXPECT_NE(std::find(log.begin(), log.end(), "Running p2p\r\n"), log.end());
    }
}

// The peer sends nothing after the handshake, so only the node's own pings can keep the connection
// alive; the wait is allowed up to 60 s.
TEST(NodeSockets, KeepAlivePingsHoldAQuietConnection)
{
    UltrapeerOptions options;
    options.deflate = true;
    TestUltrapeer peer(options);
    NodeRig rig;
    rig.UseHosts({peer.Port()});
    rig.node.Start();
    ASSERT_TRUE(rig.Established());
    // Three keep-alive pings span more than the inactivity limit.
    ASSERT_TRUE(WaitUntil([&] { return peer.PingsWithTtl1() >= 4; }, std::chrono::seconds(60)));
    // A single connection on the peer's side shows that the link was neither dropped nor replaced
    // while the pings went out.
    EXPECT_EQ(peer.Connections(), 1) << "never dropped, never reconnected";
    EXPECT_EQ(rig.node.GetConnectedCount(), 1);
}

TEST(NodeSockets, QueryOutAndHitsBack)
{
    TestHttpServer files;
    UltrapeerOptions options;
    options.deflate = true;
    // Two of the three files contain both query words; the third ("forest.jpg") matches neither.
    options.files = {{9, "sunset_beach.jpg", "a"}, {8, "sunset over lake.jpg", "b"}, {2, "forest.jpg", "c"}};
    options.hitsPerQuery = 2;
    // Hits advertise the file server's port, so the URLs built from them point at a server that
    // really listens.
    options.hitPort = files.Port();
    TestUltrapeer peer(options);
    NodeRig rig;
    rig.UseHosts({peer.Port()});
    rig.node.Start();
    ASSERT_TRUE(rig.Established());
    HitNames hits;
    // StartQuery returns the handle that StopQuery needs later; a null handle means the query did
    // not start.
    GnutellaGuid* query = rig.node.StartQuery("sunset jpg", HitNames::Callback, &hits);
    ASSERT_NE(query, nullptr);
    // At least four names must arrive before the first two are checked in order.
    ASSERT_TRUE(WaitUntil([&] { return hits.Count() >= 4; }));
    rig.node.StopQuery(query);
    // The peer recorded exactly one query text, so the search went out once and the text was not
    // altered on the way.
    EXPECT_EQ(peer.QueryTexts(), std::vector<std::string>{"sunset jpg"});
    // The callback can still be adding names on another thread, so the vectors are read under
    // their lock.
    std::lock_guard<std::mutex> guard(hits.lock);
    EXPECT_EQ(hits.names[0], "sunset_beach.jpg");
    EXPECT_EQ(hits.names[1], "sunset over lake.jpg");
    EXPECT_EQ(hits.urls[1], "http://127.0.0.1:" + std::to_string(files.Port()) + "/get/8/sunset over lake.jpg");
}

// No second connection to a host that has one, and none within a minute of
// the last start: an ultrapeer bans addresses that reconnect that fast.
TEST(NodeSockets, NoHammeringOfOneHost)
{
    UltrapeerOptions options;
    // Every handshake is refused, so nothing keeps the host busy and only the spacing rules decide
    // when a new connection starts.
    options.refusal = "GNUTELLA/0.6 503 Busy";
    TestUltrapeer peer(options);
    NodeRig rig;
    rig.UseHosts({peer.Port()});
    // The cursor keeps the scan position across calls; with a single cached host, the first call
    // already reaches the end of the cache.
    int cursor = 0;
    EXPECT_FALSE(rig.node.ConnectMoreHosts(&cursor, 4)) << "reached the end of the cache";
    EXPECT_EQ(rig.node.ConnectionCount(), 1);
    // Both extra calls find the host already connected and add nothing.
    rig.node.ConnectMoreHosts(&cursor, 4);
    rig.node.ConnectMoreHosts(&cursor, 4);
    EXPECT_EQ(rig.node.ConnectionCount(), 1);
    // RemoveConnections drops the pending connection, so the next calls are limited only by the
    // time since the last start.
    rig.node.RemoveConnections(true);
    // The rig's clock is advanced by hand: 30 s after the start is too soon to connect again.
    rig.clock.AdvanceMs(30000);
    rig.node.ConnectMoreHosts(&cursor, 4);
    rig.node.ConnectMoreHosts(&cursor, 4);
    EXPECT_EQ(rig.node.ConnectionCount(), 0) << "started 30 s ago";
    // This brings the total to 61 s since the first start, past the one-minute spacing, so one
    // connection starts.
    rig.clock.AdvanceMs(31000);
    rig.node.ConnectMoreHosts(&cursor, 4);
    EXPECT_EQ(rig.node.ConnectionCount(), 1);
    // Even after 61 more seconds, the host still has a connection in the list, and that alone
    // blocks a second one.
    rig.clock.AdvanceMs(61000);
    rig.node.ConnectMoreHosts(&cursor, 4);
    rig.node.ConnectMoreHosts(&cursor, 4);
    EXPECT_EQ(rig.node.ConnectionCount(), 1) << "the host already has a connection";
    // The peer sees two connections in all: the first start and the one made after 61 s.
    EXPECT_TRUE(WaitUntil([&] { return peer.Connections() == 2; }));
}

// A connect that fails at once (a bad address, a port nobody can listen on;
// on the road, no route) is a try like any other: the host waits the
// reconnect delay, instead of drawing a connect at every cycle.
TEST(NodeSockets, AConnectThatFailsAtOnceWaitsTheReconnectDelay)
{
    // Each line is a one-host cache file; both addresses make the connect fail at once, with no
    // socket left open.
    for (const char* line : {"255.255.255.255:6346,0,0,0\r\n", "127.0.0.1:0,0,0,0\r\n"}) {
        NodeRig rig;
        const std::string path = rig.folder + "/cache";
        std::ofstream(path, std::ios::binary) << line;
        // LoadHostCache reads the file written just above; the single entry is looked up as id 0.
        ASSERT_TRUE(rig.node.LoadHostCache(path));
        CHostEntry* host = rig.node.HostCache().FindById(0);
        ASSERT_NE(host, nullptr);
        int cursor = 0;
        EXPECT_FALSE(rig.node.ConnectMoreHosts(&cursor, 4)) << line;
        EXPECT_EQ(rig.node.ConnectionCount(), 0) << line;
        // A connect that fails at once still stamps lastStart with the clock's current time.
        EXPECT_EQ(host->lastStart, rig.clock.Now()) << line << "the failed connect is stamped";
        const int64_t tried = host->lastStart;
        // This moves the clock to one second short of the reconnect delay. Three more scans at
        // that time must leave the stamp unchanged.
        rig.clock.AdvanceMs(uint32_t(CGnutellaNode::kReconnectDelaySeconds * 1000 - 1000));
        for (int i = 0; i < 3; ++i)
            rig.node.ConnectMoreHosts(&cursor, 4);
        EXPECT_EQ(host->lastStart, tried) << line << "not tried again within the delay";
        // The final second reaches the delay exactly, so the next scan tries the host again and
        // restamps it.
        rig.clock.AdvanceMs(1000);
        rig.node.ConnectMoreHosts(&cursor, 4);
        rig.node.ConnectMoreHosts(&cursor, 4);
        EXPECT_EQ(host->lastStart, rig.clock.Now()) << line << "tried again after it";
        // lastSeen stays at zero because a connect attempt alone never counts as hearing from the
        // host.
        EXPECT_EQ(host->lastSeen, 0u) << line << "a try is no sign of the host";
    }
}

// A servent answers with twenty-odd header lines in one segment: the
// connection is established, and our final reply sent, in the socket cycle
// that reads them.
TEST(NodeSockets, HandshakeEstablishedInTheCycleOfThePeersAnswer)
{
    // The node is built on a manual clock and is never started, so only the explicit SelectOnce
    // calls below move its sockets.
    ManualClock clock;
    CGnutellaNode node(clock, MakeTempFolder("handshake-cycle"));
    // Binding to port 0 (sin_port is still zero) lets the kernel pick a free port; getsockname
    // then reads that port back into sa.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof sa;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &length);
    ASSERT_TRUE(node.Connect("127.0.0.1", ntohs(sa.sin_port)));
    // accept returns the server side of the node's connection; the test plays the peer on this
    // socket.
    const int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    // Each pass runs one node cycle, then drains whatever the peer socket holds. It stops after 50
    // passes or once the marker text has been seen.
    auto receive = [&](const std::string& until) {
        std::string got;
        for (int cycle = 0; cycle < 50 && got.find(until) == std::string::npos; ++cycle) {
            node.SelectOnce();
            char buffer[4096];
            pollfd p{peer, POLLIN, 0};
            // The 10 ms poll timeout ends the drain once the node has nothing more queued.
            while (::poll(&p, 1, 10) == 1) {
                const ssize_t n = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n <= 0)
                    break;
                got.append(buffer, size_t(n));
            }
        }
        return got;
    };
    ASSERT_NE(receive("\r\n\r\n").find("GNUTELLA CONNECT/0.6\r\n"), std::string::npos);

    const std::string answer = ReadFixture("handshake-response.txt");
    // The fixture must hold at least 20 lines, so the answer matches the many-header case this
    // test is about.
    ASSERT_GE(std::count(answer.begin(), answer.end(), '\n'), 20);
    ASSERT_EQ(::send(peer, answer.data(), answer.size(), 0), ssize_t(answer.size()));
    // This waits until the node's socket has the whole answer buffered (FIONREAD). That way the
    // single cycle below is certain to find every header line in one read.
    ASSERT_TRUE(WaitUntil([&] {
        int unread = 0;
        node.ForEachConnection([&](CPeerConnection& c) { ::ioctl(c.Socket(), FIONREAD, &unread); });
        return unread >= int(answer.size());
    }));

    // Exactly one cycle: both the connected state and the sent final reply must come out of this
    // call.
    node.SelectOnce();
    EXPECT_EQ(node.GetConnectedCount(), 1);
    char reply[64] = {};
    pollfd p{peer, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1) << "our reply left in that cycle";
    // Only as many bytes as the final reply are read, so anything the node sends after it is left
    // out of the comparison.
    const ssize_t n = ::recv(peer, reply, std::strlen(CHandshakeHandler::kFinalReply), MSG_DONTWAIT);
    // std::max clamps a failed recv (-1) to an empty string, so the comparison fails instead of
    // building a string with a bad length.
    EXPECT_EQ(std::string(reply, size_t(std::max<ssize_t>(n, 0))), CHandshakeHandler::kFinalReply);
    ::close(peer);
    ::close(listener);
}

TEST(NodeSockets, RefusedAndDeadPeersAreRemoved)
{
    UltrapeerOptions options;
    // The peer refuses with a 429 status line, so its connection must be removed after the
    // handshake answer.
    options.refusal = "GNUTELLA/0.6 429 Banned for 5m 0s";
    TestUltrapeer peer(options);
    NodeRig rig;
    rig.node.Start();
    ASSERT_TRUE(rig.node.Connect("127.0.0.1", peer.Port()));
    ASSERT_TRUE(rig.node.Connect("127.0.0.1", ClosedPort()));
    // An address with an octet over 255 fails inside Connect and never becomes a connection.
    EXPECT_FALSE(rig.node.Connect("256.1.1.1", 6346)) << "an address that does not resolve";
    // Both the refused connection and the one to the closed port must disappear from the list.
    EXPECT_TRUE(WaitUntil([&] { return rig.node.ConnectionCount() == 0; }));
    EXPECT_EQ(rig.node.GetConnectedCount(), 0);
    // One connection on the peer's side means the refused host was not retried during the wait.
    EXPECT_EQ(peer.Connections(), 1);
}

TEST(NodeSockets, DownloadOfARealImage)
{
    TestHttpServer server;
    server.AddFile(Image());
    NodeRig rig;
    rig.node.Start();
    EventLog events;
    const std::string local = rig.folder + "/9_" + kImageName;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/get/9/" + kImageName;
    // The local file name is the index, an underscore and the file name, placed in the rig's
    // folder.
    ASSERT_NE(rig.node.StartDownload(url, EventLog::Callback, &events, local), nullptr);
    EXPECT_EQ(events.Codes(), std::vector<int>{DL_OPENED}) << "delivered inside StartDownload";
    ASSERT_TRUE(Closed(events));
    // The full sequence has one receive-body event per 4096-byte chunk of the fixture.
    EXPECT_EQ(events.Codes(), SuccessfulEvents(Image().content.size()));
    EXPECT_EQ(ReadFileBytes(local), Image().content);
    // This guards the fixture itself: anything over 16000 bytes spans at least four chunks, so the
    // receive-body path runs several times.
    EXPECT_GT(Image().content.size(), 16000u);
}

// Produces n bytes that look random but are fully set by the seed, so the same call always gives
// the same content and different seeds give different files.
std::string Noise(size_t n, uint32_t seed)
{
    std::string s(n, '\0');
    for (char& c : s) {
        // A 32-bit linear congruential step; its unsigned wraparound is defined. Each byte is
        // taken from the high bits of the state.
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 23);
    }
    return s;
}

// Events of several downloads in the order the application saw them, and
// the handle each was started with.
struct SharedEvents {
    // One Source per download is passed as the callback context; it ties events to an id and
    // remembers the download's guid.
    struct Source {
        SharedEvents* all;
        int id;
        GnutellaGuid guid{};
    };
    // Events from every download go through this one mutex, so order holds the sequence across all
    // downloads; the callback always returns 0.
    static int Callback(int code, CDownload* download, void* context)
    {
        auto* source = static_cast<Source*>(context);
        std::lock_guard<std::mutex> guard(source->all->lock);
        // The guid is captured at the opened event, so later checks on the registry can use it
        // after the download object is gone.
        if (code == DL_OPENED)
            source->guid = download->Guid();
        source->all->order.emplace_back(source->id, code);
        return 0;
    }
    // Filters the shared log down to one download's codes, keeping their order.
    std::vector<int> Codes(int id)
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<int> codes;
        for (const auto& e : order) {
            if (e.first == id)
                codes.push_back(e.second);
        }
        return codes;
    }
    // A download counts as closed only when its last recorded code is the close event; an empty
    // log counts as not closed.
    bool Closed(int id)
    {
        const std::vector<int> codes = Codes(id);
        return !codes.empty() && codes.back() == DL_CLOSE;
    }
    std::mutex lock;
    // Pairs of (source id, event code) in the order the callbacks ran.
    std::vector<std::pair<int, int>> order;
};

// A body moves in one piece as fast as it comes, yet the application still
// sees every chunk of at most 4096 bytes, in order, and then 9 and 11; the
// subscription ends with the close.
TEST(NodeSockets, LargeDownloadKeepsEveryEventInOrder)
{
    // 2 MiB + 123 = 2097275 bytes, so SuccessfulEvents expects (2097275 + 4095) / 4096 = 513
    // receive-body events, the last one carrying 123 bytes.
    const TestFile picture{5, "big sunset.jpg", Noise(2 * 1024 * 1024 + 123, 7)};
    TestHttpServer server;
    server.AddFile(picture);
    NodeRig rig;
    rig.node.Start();
    SharedEvents events;
    // source lives until the end of the test, so the context pointer stays valid for every
    // callback.
    SharedEvents::Source source{&events, 1};
    const std::string local = rig.folder + "/5_big sunset.jpg";
    ASSERT_NE(rig.node.StartDownload("http://127.0.0.1:" + std::to_string(server.Port()) + "/get/5/big sunset.jpg",
                                     SharedEvents::Callback, &source, local),
              nullptr);
    ASSERT_TRUE(WaitUntil([&] { return events.Closed(1); }, std::chrono::seconds(60)));
    EXPECT_EQ(events.Codes(1), SuccessfulEvents(picture.content.size()));
    EXPECT_TRUE(ReadFileBytes(local) == picture.content) << "byte for byte";
    // After the close, the registry keeps no subscription for the guid and has no undelivered
    // event.
    EXPECT_FALSE(rig.node.Registry().HasSubscription(&source.guid));
    EXPECT_EQ(rig.node.Registry().PendingEvents(), 0u);
}

// Two downloads at once from two servers: in a cycle where both sockets have
// bytes ready both move, neither by more than the bound of one cycle, and
// both complete. The test runs the socket cycles itself.
TEST(NodeSockets, TwoDownloadsAtOnceBothMove)
{
    // Each file is 3 MiB; the different seeds make the two bodies differ, so a mixed-up stream
    // would show in the byte comparison.
    const size_t size = 3 * 1024 * 1024;
    const TestFile pictures[2] = {{1, "a.jpg", Noise(size, 1)}, {2, "b.jpg", Noise(size, 2)}};
    TestHttpServer servers[2];
    NodeRig rig;
    EventLog events[2];
    CDownload* downloads[2] = {};
    CPeerConnection* connections[2] = {};
    int sockets[2] = {};
    for (int i = 0; i < 2; ++i) {
        servers[i].AddFile(pictures[i]);
        ASSERT_NE(rig.node.StartDownload("http://127.0.0.1:" + std::to_string(servers[i].Port()) + "/get/" +
                                             std::to_string(pictures[i].index) + "/" + pictures[i].name,
                                         EventLog::Callback, &events[i], rig.folder + "/" + pictures[i].name),
                  nullptr);
        // The connection is looked up right after StartDownload so its socket and download can be
        // watched directly.
        CPeerConnection* c = rig.node.FindConnection("127.0.0.1", servers[i].Port(), KIND_HTTP);
        ASSERT_NE(c, nullptr);
        connections[i] = c;
        sockets[i] = c->Socket();
        // The handler of a KIND_HTTP connection is cast to CHttpHandler to reach its current
        // download. AddRef keeps the download readable after it closes; the Release calls at the
        // end balance it.
        downloads[i] = static_cast<CHttpHandler*>(c->Handler())->CurrentDownload();
        downloads[i]->AddRef();
    }
    // Bytes written so far, read from GetStatus; the total it also returns is not used.
    const auto written = [&](int i) {
        int value = 0;
        int total = 0;
        downloads[i]->GetStatus(&value, &total);
        return static_cast<size_t>(value);
    };
    // Both requests go out before any body is read, so neither download can
    // finish before the other one's server has answered.
    ASSERT_TRUE(WaitUntil([&] {
        for (CPeerConnection* c : connections) {
            // While either connection still has a request to send or unsent bytes, one more cycle
            // runs and the wait goes on.
            if (c->Handler()->State() == DL_SEND_REQUEST || c->SendBuffer().UsedSpace() > 0) {
                rig.node.SelectOnce();
                return false;
            }
        }
        return true;
    })) << "both requests sent";

    int bothMoved = 0;
    // The loop ends when both files are complete, or after 10000 cycles as a safeguard.
    for (int cycle = 0; cycle < 10000 && (written(0) < size || written(1) < size); ++cycle) {
        // Until every running body has bytes ready on its socket.
        pollfd ready[2] = {{sockets[0], POLLIN, 0}, {sockets[1], POLLIN, 0}};
        // A finished download's entry gets fd -1, which poll ignores, so only running bodies are
        // waited on.
        for (int i = 0; i < 2; ++i)
            ready[i].fd = written(i) < size ? sockets[i] : -1;
        // The wait ends when every running socket reports data, so the next cycle has input on all
        // of them. A timeout here is not checked; the loop simply goes on.
        WaitUntil([&] {
            const int wanted = (ready[0].fd >= 0) + (ready[1].fd >= 0);
            return ::poll(ready, 2, 0) == wanted;
        });
        const size_t before[2] = {written(0), written(1)};
        rig.node.SelectOnce();
        for (int i = 0; i < 2; ++i)
            ASSERT_LE(written(i) - before[i], size_t(CHttpHandler::kBodyBytesPerCycle + 2 * CRingBuffer::kSize));
        // A cycle counts only if both downloads were unfinished beforehand and both advanced in
        // it.
        if (before[0] < size && before[1] < size && written(0) > before[0] && written(1) > before[1])
            ++bothMoved;
    }
    EXPECT_GT(bothMoved, 0);
    for (int cycle = 0; cycle < 10; ++cycle)
        rig.node.SelectOnce(); // raises 9 and 11
    // With no node thread delivering events, DispatchEvents hands the queued events to the
    // callbacks before they are checked.
    rig.node.Registry().DispatchEvents();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(events[i].Codes(), SuccessfulEvents(size)) << i;
        EXPECT_TRUE(ReadFileBytes(rig.folder + "/" + pictures[i].name) == pictures[i].content) << i;
        downloads[i]->Release();
    }
}

// Partial content that starts at byte 0 must count as a full download; a ban (429) or a missing
// file (404) ends after the headers with a close.
TEST(NodeSockets, AnswersThatCountAsSuccessOrRefusal)
{
    HttpServerOptions partial;
    partial.partialContent = true;
    HttpServerOptions banned;
    banned.refusal = "HTTP/1.1 429 Banned for 5m 0s";
    struct Case {
        const char* name;
        HttpServerOptions options;
        std::string path;
        bool success;
    } cases[] = {
        {"206 from byte 0", partial, "/get/9/" + kImageName, true},
        {"429", banned, "/get/9/" + kImageName, false},
        {"404", HttpServerOptions{}, "/get/9/other.png", false},
    };
    for (const Case& c : cases) {
        TestHttpServer server(c.options);
        server.AddFile(Image());
        NodeRig rig;
        rig.node.Start();
        EventLog events;
        const std::string local = rig.folder + "/file";
        ASSERT_NE(rig.node.StartDownload("127.0.0.1:" + std::to_string(server.Port()) + c.path, EventLog::Callback,
                                         &events, local),
                  nullptr);
        ASSERT_TRUE(Closed(events)) << c.name;
        if (c.success) {
            EXPECT_EQ(events.Codes(), SuccessfulEvents(Image().content.size())) << c.name;
            EXPECT_EQ(ReadFileBytes(local), Image().content) << c.name;
        } else {
            // A refused answer still reports the headers as read, then closes without ever
            // starting the body.
            EXPECT_EQ(events.Codes(), (std::vector<int>{DL_OPENED, DL_READ_HEADERS, DL_CLOSE})) << c.name;
        }
    }
}

// The bound on the body holds at the header: an oversize answer never
// creates the local file and raises neither 15 nor 9.
TEST(NodeSockets, DownloadBoundedByItsAnnouncedLength)
{
    // The bound is compared with the length the server announces: 0 means no bound; size - 1 is
    // the smallest value that rejects the fixture.
    const size_t size = Image().content.size();
    struct Case {
        const char* name;
        uint64_t maxBytes;
        bool success;
    } cases[] = {
        {"no bound", 0, true},
        {"exactly the bound", size, true},
        {"one byte over", size - 1, false},
        {"far over", 1024, false},
    };
    for (const Case& c : cases) {
        TestHttpServer server;
        server.AddFile(Image());
        NodeRig rig;
        rig.node.Start();
        EventLog events;
        const std::string local = rig.folder + "/9_" + kImageName;
        ASSERT_NE(rig.node.StartDownload("http://127.0.0.1:" + std::to_string(server.Port()) + "/get/9/" + kImageName,
                                         EventLog::Callback, &events, local, c.maxBytes),
                  nullptr);
        ASSERT_TRUE(Closed(events)) << c.name;
        if (c.success) {
            EXPECT_EQ(events.Codes(), SuccessfulEvents(size)) << c.name;
            EXPECT_EQ(ReadFileBytes(local), Image().content) << c.name;
        } else {
            EXPECT_EQ(events.Codes(), (std::vector<int>{DL_OPENED, DL_READ_HEADERS, DL_CLOSE})) << c.name;
            // A rejected answer leaves no file behind, and its connection is dropped rather than
            // kept.
            EXPECT_FALSE(FileExists(local)) << c.name;
            EXPECT_TRUE(WaitUntil([&] { return rig.node.ConnectionCount() == 0; })) << c.name;
        }
    }
}

// A body without Content-Length runs to the end of the connection: none of
// it is written, the download ends with its close event, and the connection
// is closed rather than kept for a request whose answer it would garble.
TEST(NodeSockets, AnswerWithoutLengthIsAbandonedUnread)
{
    // Set only when the handler stops reading because the client closed, not because the server
    // was told to stop.
    std::atomic<bool> clientClosed{false};
    // The handler needs the server's stop flag, so self is filled in after construction and before
    // Begin lets a connection reach the handler.
    detail::Server* self = nullptr;
    detail::Server server([&](int fd) {
        detail::Reader reader(fd, self->StopFlag());
        std::string line;
        // Reads request lines until the empty line that ends the head; a failed read ends the
        // handler.
        do {
            if (!reader.ReadLine(line))
                return;
        } while (line != "\r\n");
        // A 200 answer with no Content-Length and a 20000-byte body, so the body can only end when
        // the connection ends.
        detail::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n\r\n" + std::string(20000, 'b'));
        // Drains until the client closes or the server stops; the reason decides clientClosed
        // below.
        while (reader.ReadLine(line)) {
        }
        clientClosed = !self->StopFlag();
    });
    self = &server;
    server.Begin();
    // Runs without a bound and with a bound of 10000, below the 20000 bytes actually sent. Both
    // must abandon the answer the same way.
    for (const uint64_t maxBytes : {uint64_t{0}, uint64_t{10000}}) {
        clientClosed = false;
        NodeRig rig;
        rig.node.Start();
        EventLog events;
        const std::string local = rig.folder + "/a.png";
        ASSERT_NE(rig.node.StartDownload("http://127.0.0.1:" + std::to_string(server.Port()) + "/get/1/a.png",
                                         EventLog::Callback, &events, local, maxBytes),
                  nullptr);
        ASSERT_TRUE(Closed(events)) << maxBytes;
        EXPECT_EQ(events.Codes(), (std::vector<int>{DL_OPENED, DL_READ_HEADERS, DL_CLOSE})) << maxBytes;
        EXPECT_FALSE(FileExists(local)) << maxBytes;
        // The node closes its side, which ends the handler's read loop.
        EXPECT_TRUE(WaitUntil([&] { return clientClosed.load(); })) << maxBytes;
    }
    server.End();
}

TEST(NodeSockets, SecondDownloadReusesTheConnection)
{
    TestHttpServer server;
    server.AddFile(Image());
    // A second file on the same server, with a name containing spaces, to check how the second
    // request is encoded.
    server.AddFile({8, "sunset over lake.jpg", std::string(5000, 'L')});
    NodeRig rig;
    rig.node.Start();
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
    EventLog first;
    ASSERT_NE(rig.node.StartDownload(base + "/get/9/" + kImageName, EventLog::Callback, &first, rig.folder + "/a"),
              nullptr);
    ASSERT_TRUE(Closed(first));
    EventLog second;
    ASSERT_NE(rig.node.StartDownload(base + "/get/8/sunset over lake.jpg", EventLog::Callback, &second,
                                     rig.folder + "/b"),
              nullptr);
    ASSERT_TRUE(Closed(second));
    EXPECT_EQ(ReadFileBytes(rig.folder + "/b"), std::string(5000, 'L'));
    // One server connection for both downloads shows that the first connection was kept and
    // reused.
    EXPECT_EQ(server.Connections(), 1);
    ASSERT_EQ(server.RequestHeads().size(), 2u);
    const std::string head = server.RequestHeads()[1];
    // rfind with position 0 is a starts-with test: the spaces must be sent as %20.
    EXPECT_EQ(head.rfind("GET /get/8/sunset%20over%20lake.jpg HTTP/1.1\r\n", 0), 0u) << head;
    // The Host header carries both the address and the port.
    EXPECT_NE(head.find("\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"), std::string::npos);
}

TEST(NodeSockets, BytesBeyondTheBodyAreNeverTakenForTheNextAnswer)
{
    HttpServerOptions options;
    // After each body, the server appends bytes that look like a complete answer. Reusing the
    // connection would let them pass for the second file.
    options.trailingGarbage = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nbad";
    TestHttpServer server(options);
    server.AddFile({1, "a.jpg", std::string(100, 'a')});
    server.AddFile({2, "b.jpg", std::string(200, 'b')});
    NodeRig rig;
    rig.node.Start();
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port()) + "/get/";
    EventLog first;
    ASSERT_NE(rig.node.StartDownload(base + "1/a.jpg", EventLog::Callback, &first, rig.folder + "/a"), nullptr);
    ASSERT_TRUE(Closed(first));
    EventLog second;
    ASSERT_NE(rig.node.StartDownload(base + "2/b.jpg", EventLog::Callback, &second, rig.folder + "/b"), nullptr);
    ASSERT_TRUE(Closed(second));
    EXPECT_EQ(ReadFileBytes(rig.folder + "/a"), std::string(100, 'a'));
    EXPECT_EQ(ReadFileBytes(rig.folder + "/b"), std::string(200, 'b'));
    // Two connections show that the node did not reuse the connection after the extra bytes, and
    // the second file still holds its own 200 bytes.
    EXPECT_EQ(server.Connections(), 2);
}

TEST(NodeSockets, StalledServerEndsThroughInactivity)
{
    HttpServerOptions options;
    // The server stops sending after 100 bytes and keeps the connection open.
    options.stallAfterBytes = 100;
    TestHttpServer server(options);
    server.AddFile(Image());
    NodeRig rig;
    rig.node.Start();
    EventLog events;
    const std::string local = rig.folder + "/partial";
    ASSERT_NE(rig.node.StartDownload("http://127.0.0.1:" + std::to_string(server.Port()) + "/get/9/" + kImageName,
                                     EventLog::Callback, &events, local),
              nullptr);
    ASSERT_TRUE(Closed(events));
    // No receive-body or complete event: the download starts, then ends with only its close.
    EXPECT_EQ(events.Codes(), (std::vector<int>{DL_OPENED, DL_READ_HEADERS, DL_STARTED, DL_CLOSE}));
}

// A peer that closed will never answer; waiting for its line must not keep
// the connection, or a download would never get its close event.
TEST(NodeSockets, PeersThatCloseAreRemoved)
{
    HttpServerOptions options;
    // The HTTP server closes without answering, and the ultrapeer closes after its handshake
    // answer.
    options.closeWithoutAnswer = true;
    TestHttpServer server(options);
    UltrapeerOptions peerOptions;
    peerOptions.closeAfterAnswer = true;
    TestUltrapeer peer(peerOptions);
    NodeRig rig;
    rig.node.Start();
    ASSERT_TRUE(rig.node.Connect("127.0.0.1", peer.Port()));
    EventLog events;
    ASSERT_NE(rig.node.StartDownload("http://127.0.0.1:" + std::to_string(server.Port()) + "/get/1/a.jpg",
                                     EventLog::Callback, &events, rig.folder + "/a"),
              nullptr);
    ASSERT_TRUE(Closed(events));
    // A server that never answers yields only the opened and close events.
    EXPECT_EQ(events.Codes(), (std::vector<int>{DL_OPENED, DL_CLOSE}));
    EXPECT_TRUE(WaitUntil([&] { return rig.node.ConnectionCount() == 0; }));
    // The ultrapeer was not reconnected after it closed.
    EXPECT_EQ(peer.Connections(), 1);
}

// A server that closes the connection will send nothing more: its download
// ends as soon as the close is seen, not when the silence rule comes.
TEST(NodeSockets, ServerThatClosesEndsItsDownloadAtOnce)
{
    struct Case {
        const char* what;
        HttpServerOptions options;
        std::vector<int> codes;
    } cases[] = {
        {"before answering", [] { HttpServerOptions o; o.closeWithoutAnswer = true; return o; }(),
         {DL_OPENED, DL_CLOSE}},
        {"after the status line", [] { HttpServerOptions o; o.closeAfterPart = 0; return o; }(),
         {DL_OPENED, DL_READ_HEADERS, DL_CLOSE}},
        {"after the head", [] { HttpServerOptions o; o.closeAfterPart = 1; return o; }(),
         {DL_OPENED, DL_READ_HEADERS, DL_STARTED, DL_CLOSE}},
    };
    for (const Case& c : cases) {
        TestHttpServer server(c.options);
        server.AddFile(Image());
        NodeRig rig;
        rig.node.Start();
        EventLog events;
        // The rig's clock is read before the download starts, so the check below bounds the whole
        // download against the inactivity limit.
        const uint32_t start = rig.clock.TickMs();
        const std::string local = rig.folder + "/a";
        ASSERT_NE(rig.node.StartDownload("http://127.0.0.1:" + std::to_string(server.Port()) + "/get/9/" + kImageName,
                                         EventLog::Callback, &events, local),
                  nullptr);
        ASSERT_TRUE(Closed(events)) << c.what;
        EXPECT_EQ(events.Codes(), c.codes) << c.what;
        // Ending in less than kInactivityMs of rig time, with TimedOutCount still 0, shows the
        // close was detected directly and not through the timeout.
        EXPECT_LT(rig.clock.TickMs() - start, CGnutellaNode::kInactivityMs) << c.what;
        EXPECT_EQ(rig.node.TimedOutCount(), 0) << c.what;
        // The disk writer deletes the file after the close is reported.
        EXPECT_TRUE(WaitUntil([&] { return !FileExists(local); })) << c.what;
    }
    // Half the body: whatever of it was written goes with the file.
    HttpServerOptions half;
    half.closeAfterPart = 2;
    TestHttpServer server(half);
    server.AddFile(Image());
    NodeRig rig;
    rig.node.Start();
    EventLog events;
    const uint32_t start = rig.clock.TickMs();
    ASSERT_NE(rig.node.StartDownload("http://127.0.0.1:" + std::to_string(server.Port()) + "/get/9/" + kImageName,
                                     EventLog::Callback, &events, rig.folder + "/b"),
              nullptr);
    ASSERT_TRUE(Closed(events));
    const std::vector<int> codes = events.Codes();
    // How much of the body arrives varies, so the half-body case checks only that the download
    // never completes and ends with a close.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), DL_COMPLETE), 0);
    EXPECT_EQ(codes.back(), DL_CLOSE);
    EXPECT_LT(rig.clock.TickMs() - start, CGnutellaNode::kInactivityMs);
    EXPECT_EQ(rig.node.TimedOutCount(), 0);
    EXPECT_TRUE(WaitUntil([&] { return !FileExists(rig.folder + "/b"); }));
}

TEST(NodeSockets, DownloadFromAPortWithoutServer)
{
    NodeRig rig;
    rig.node.Start();
    EventLog events;
    // The port has no listener, yet StartDownload still returns a download; the refused connect is
    // reported later.
    ASSERT_NE(rig.node.StartDownload("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/get/1/a.jpg",
                                     EventLog::Callback, &events, rig.folder + "/a"),
              nullptr)
        << "the connection is under way when StartDownload returns";
    ASSERT_TRUE(Closed(events));
    // No headers were ever read, so the opened event is followed directly by the close.
    EXPECT_EQ(events.Codes(), (std::vector<int>{DL_OPENED, DL_CLOSE}));
}

TEST(NodeSockets, StopDuringADownload)
{
    HttpServerOptions options;
    // Stalling after 5000 bytes gives the download at least one receive-body event and then keeps
    // it running until Stop.
    options.stallAfterBytes = 5000;
    TestHttpServer server(options);
    server.AddFile(Image());
    NodeRig rig;
    rig.node.Start();
    EventLog events;
    ASSERT_NE(rig.node.StartDownload("http://127.0.0.1:" + std::to_string(server.Port()) + "/get/9/" + kImageName,
                                     EventLog::Callback, &events, rig.folder + "/partial"),
              nullptr);
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<int> codes = events.Codes();
        return std::find(codes.begin(), codes.end(), DL_RECEIVE_BODY) != codes.end();
    }));
    rig.node.Stop();
    // Stop leaves no connection behind, whether it was pending or established.
    EXPECT_EQ(rig.node.ConnectionCount(), 0);
    EXPECT_FALSE(rig.node.HasConnections());
    // Events queued before Stop are delivered here, one at a time, until none are left.
    while (rig.node.Registry().DispatchOne()) {
    }
    const std::vector<int> codes = events.Codes();
    EXPECT_EQ(codes.back(), DL_CLOSE);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), DL_COMPLETE), 0);
    EXPECT_FALSE(FileExists(rig.folder + "/partial")) << "the partial file is deleted";
}

TEST(NodeSockets, DownloadsThatCannotStart)
{
    NodeRig rig;
    EventLog events;
    // A URL with no path, an address with an octet over 255, and a 5000-character path must all be
    // rejected before any connection or event.
    EXPECT_EQ(rig.node.StartDownload("http://127.0.0.1:6346", EventLog::Callback, &events, "x"), nullptr);
    EXPECT_EQ(rig.node.StartDownload("http://256.0.0.1:80/get/1/a", EventLog::Callback, &events, "x"), nullptr);
    EXPECT_EQ(rig.node.StartDownload("http://1.2.3.4/" + std::string(5000, 'a'), EventLog::Callback, &events, "x"),
              nullptr);
    EXPECT_TRUE(events.Codes().empty());
    EXPECT_EQ(rig.node.ConnectionCount(), 0);
}

TEST(NodeSockets, StopWithoutStartReturnsAtOnce)
{
    NodeRig rig;
    rig.node.Stop();
    // Stop on a node that never started returns without blocking and leaves it stopped.
    EXPECT_FALSE(rig.node.IsRunning());
    rig.node.Start();
    rig.node.Stop();
    rig.node.Start(); // a stopped node starts again
    EXPECT_TRUE(rig.node.IsRunning());
}

namespace {

// Downloaded files on a disk the test controls: the writes of files whose
// path contains `heldPath` wait while the gate is shut; the write number
// `failingWrite` (from 1), the close or the open can be made to fail.
struct TestDisk {
    // Wraps the real file so each write can wait at the gate or fail on cue, while successful
    // writes still reach the disk.
    struct File final : IDownloadFile {
        File(TestDisk& disk, std::unique_ptr<IDownloadFile> real, bool held)
            : disk(disk), real(std::move(real)), held(held)
        {
        }
        // A held file registers as a waiting writer, wakes anyone checking Holding, and sleeps
        // until the gate opens. The write count is raised under the lock. With failingWrite = 3,
        // writes 1 and 2 go through and write 3 returns false without touching the disk.
        bool Write(const void* data, size_t n) override
        {
            {
                std::unique_lock<std::mutex> guard(disk.lock);
                if (held) {
                    ++disk.heldWriters;
                    disk.changed.notify_all();
                    disk.changed.wait(guard, [&] { return disk.open; });
                    --disk.heldWriters;
                }
                if (++writes == disk.failingWrite)
                    return false;
            }
            return real->Write(data, n);
        }
        // The real Close always runs first, so the file is closed even when failingClose makes the
        // result false.
        bool Close() override { return real->Close() && !disk.failingClose; }
        TestDisk& disk;
        std::unique_ptr<IDownloadFile> real;
        bool held;
        int writes = 0;
    };

    // Whether a file is held is decided once, when it is opened, by looking for heldPath in its
    // path; an empty heldPath holds nothing.
    DownloadFileOpener Opener()
    {
        return [this](const std::string& path) -> std::unique_ptr<IDownloadFile> {
            // A failed open creates nothing.
            if (failingOpen)
                return nullptr;
            // If the stdio file cannot be opened, the failure is passed on as a null file.
            std::unique_ptr<IDownloadFile> real = OpenStdioDownloadFile(path);
            if (!real)
                return nullptr;
            const bool held = !heldPath.empty() && path.find(heldPath) != std::string::npos;
            return std::make_unique<File>(*this, std::move(real), held);
        };
    }
    // The gate closes immediately, but only files opened afterwards can match heldPath, so Shut
    // must come before the download opens its file.
    void Shut(const std::string& path)
    {
        std::lock_guard<std::mutex> guard(lock);
        heldPath = path;
        open = false;
    }
    // notify_all wakes every held writer, and each one rechecks open.
    void Open()
    {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        changed.notify_all();
    }
    // True while at least one writer is waiting at the gate.
    bool Holding()
    {
        std::lock_guard<std::mutex> guard(lock);
        return heldWriters > 0;
    }

    std::mutex lock;
    std::condition_variable changed;
    std::string heldPath;
    bool open = true;
    int heldWriters = 0;
    // 0 never matches, because the write count is already 1 at its first comparison.
    int failingWrite = 0;
    bool failingClose = false;
    bool failingOpen = false;
};

// Builds the same /get/<index>/<name> URL as the other tests, leaving the name unencoded.
std::string UrlOf(const TestHttpServer& server, const TestFile& file)
{
    return "http://127.0.0.1:" + std::to_string(server.Port()) + "/get/" + std::to_string(file.index) + "/" +
           file.name;
}

} // namespace

// A disk that stops answering holds up neither the socket thread nor the
// node lock nor the other downloads: while one file's write waits, another
// download is taken from its socket, written and closed with every event,
// and no connection is judged silent for it. Once the disk answers again the
// held one completes too, with every event in order and the whole file.
TEST(NodeSockets, SlowDiskHoldsUpNoConnection)
{
    // 2 MiB + 77 bytes for the held file and 300 KiB + 5 for the free one; both are larger than a
    // single write.
    const TestFile slow{1, "slow.jpg", Noise(2 * 1024 * 1024 + 77, 3)};
    const TestFile fast{2, "fast.jpg", Noise(300 * 1024 + 5, 4)};
    TestHttpServer servers[2];
    servers[0].AddFile(slow);
    servers[1].AddFile(fast);
    TestDisk disk;
    // The gate closes before either download starts, so only the slow file is opened as held.
    disk.Shut("slow.jpg");
    SharedEvents events;
    SharedEvents::Source sources[2] = {{&events, 1}, {&events, 2}};
    NodeRig rig;
    rig.node.SetFileOpener(disk.Opener());
    rig.node.Start();
    const std::string locals[2] = {rig.folder + "/slow.jpg", rig.folder + "/fast.jpg"};
    ASSERT_NE(rig.node.StartDownload(UrlOf(servers[0], slow), SharedEvents::Callback, &sources[0], locals[0]),
              nullptr);
    // The slow download's first write is now blocked inside the disk, not in the node.
    ASSERT_TRUE(WaitUntil([&] { return disk.Holding(); })) << "the first write waits for the disk";

    ASSERT_NE(rig.node.StartDownload(UrlOf(servers[1], fast), SharedEvents::Callback, &sources[1], locals[1]),
              nullptr);
    // The state is read under the node's recursive lock, so the connection cannot be removed
    // mid-read; -100 stands for no connection.
    const auto stateOf = [&](const TestHttpServer& server) {
        std::lock_guard<std::recursive_mutex> guard(rig.node.Lock());
        CPeerConnection* c = rig.node.FindConnection("127.0.0.1", server.Port(), KIND_HTTP);
        return c == nullptr ? -100 : c->Handler()->State();
    };
    EXPECT_TRUE(WaitUntil([&] { return events.Closed(2); }, std::chrono::seconds(60)))
        << "the second download is written and closed while the first one's disk is held";
    EXPECT_EQ(events.Codes(2), SuccessfulEvents(fast.content.size()));
    EXPECT_TRUE(ReadFileBytes(locals[1]) == fast.content) << "byte for byte";
    // Cycles on a clock the maintenance thread drives far past the silence limit.
    const uint32_t start = rig.clock.TickMs();
    // The wait result is not checked; the assertions below read the state at whatever point the
    // clock has reached.
    WaitUntil([&] { return rig.clock.TickMs() - start > 2 * CGnutellaNode::kInactivityMs; });
    EXPECT_TRUE(disk.Holding());
    // Still running: not judged silent while its disk is held (the idle
    // connection of the finished download may meet the silence rule).
    EXPECT_EQ(stateOf(servers[0]), DL_RECEIVE_BODY);
    // The held download has raised no receive-body event yet, because its first write has not
    // returned.
    EXPECT_EQ(events.Codes(1), (std::vector<int>{DL_OPENED, DL_READ_HEADERS, DL_STARTED}));

    // Opening the gate releases the blocked write; the rest of the slow body then follows in
    // order.
    disk.Open();
    ASSERT_TRUE(WaitUntil([&] { return events.Closed(1); }, std::chrono::seconds(60)));
    EXPECT_EQ(events.Codes(1), SuccessfulEvents(slow.content.size()));
    EXPECT_TRUE(ReadFileBytes(locals[0]) == slow.content) << "byte for byte";
    // Once both downloads are closed, no event is left waiting for delivery.
    EXPECT_EQ(rig.node.Registry().PendingEvents(), 0u);
}

// A file that cannot be written in full is never reported complete: the
// download closes without event 9 and its partial file is gone.
TEST(NodeSockets, FailedWritesAbandonTheDownload)
{
    struct Case {
        const char* what;
        int failingWrite;
        bool failingClose;
        bool failingOpen;
    } cases[] = {{"third write", 3, false, false}, {"close (full disk)", 0, true, false},
                 {"open", 0, false, true}};
    // 100 KiB + 9 = 102409 bytes, which is 26 chunks of 4096, so 26 is the full receive-body count
    // used as the limit below.
    const TestFile picture{3, "full.jpg", Noise(100 * 1024 + 9, 5)};
    TestHttpServer server;
    server.AddFile(picture);
    for (const Case& c : cases) {
        TestDisk disk;
        disk.failingWrite = c.failingWrite;
        disk.failingClose = c.failingClose;
        disk.failingOpen = c.failingOpen;
        NodeRig rig;
        rig.node.SetFileOpener(disk.Opener());
        rig.node.Start();
        EventLog events;
        const std::string local = rig.folder + "/full.jpg";
        ASSERT_NE(rig.node.StartDownload(UrlOf(server, picture), EventLog::Callback, &events, local), nullptr);
        ASSERT_TRUE(Closed(events)) << c.what;
        const std::vector<int> codes = events.Codes();
        EXPECT_EQ(std::count(codes.begin(), codes.end(), DL_COMPLETE), 0) << c.what;
        EXPECT_EQ(codes.back(), DL_CLOSE) << c.what;
        // With the third write failing, at most two receive-body events may appear; otherwise the
        // limit is the file's full 26.
        EXPECT_LE(std::count(codes.begin(), codes.end(), DL_RECEIVE_BODY), c.failingWrite ? c.failingWrite - 1 : 26)
            << c.what;
        EXPECT_FALSE(FileExists(local)) << c.what;
    }
}

// With no connection and nothing to deliver the node's threads wait to be
// woken instead of stepping on the real clock. Hosts given to the idle node,
// and a download started on it, must go on at once: the test's deadline is
// far shorter than the idle wait, so a missing wake-up fails it.
TEST(NodeSockets, AnIdleNodeWakesForHostsAndDownloads)
{
    // The 30 s and 50 s deadlines below stay well inside a wait of at least 60 s, so passing
    // requires a wake-up rather than the end of an idle wait.
    static_assert(CGnutellaNode::kIdleWaitMs >= 60000, "the deadlines below must be well inside the idle wait");
    LoopbackPeers loopback(true);
    TestUltrapeer peer;
    TestHttpServer server;
    server.AddFile(Image());
    // The real clock is used here, unlike the rigs, so the node's idle waits run on real time.
    SystemClock clock;
    const std::string folder = MakeTempFolder("idle-node");
    CGnutellaNode node(clock, folder);
    node.Start();
    // Whether the threads are already waiting or not, all below must hold;
    // this only makes it likely that the wake-ups are what is tested.
    ::usleep(200 * 1000);

    EventLog events;
    const std::string local = folder + "/9_" + kImageName;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/get/9/" + kImageName;
    ASSERT_NE(node.StartDownload(url, EventLog::Callback, &events, local), nullptr);
    // Up to 30 s for the whole download to close on real time.
    ASSERT_TRUE(WaitUntil([&] { return !events.Codes().empty() && events.Codes().back() == DL_CLOSE; },
                          std::chrono::seconds(30)));
    EXPECT_EQ(events.Codes(), SuccessfulEvents(Image().content.size()));

    // Idle again once the download's connection is gone (its inactivity
    // deadline, 20 s after the body, not a wake-up: the margin is for a slow
    // machine, still inside the idle wait); then hosts arrive.
    ASSERT_TRUE(WaitUntil([&] { return node.ConnectionCount() == 0; }, std::chrono::seconds(50)));
    ::usleep(200 * 1000);
    const std::string cache = folder + "/cache";
    // A one-host cache pointing at the ultrapeer; loading it must get the idle node connecting
    // before the 30 s deadline.
    std::ofstream(cache, std::ios::binary) << "127.0.0.1:" + std::to_string(peer.Port()) + ",0,0,0\r\n";
    ASSERT_TRUE(node.LoadHostCache(cache));
    EXPECT_TRUE(WaitUntil([&] { return node.GetConnectedCount() >= 1; }, std::chrono::seconds(30)));
    node.Stop();
}
