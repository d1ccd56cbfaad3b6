// SPDX-License-Identifier: GPL-3.0-or-later
#include "CDescriptor.h"
#include "CHttpHandler.h"
#include "Sha1Digest.h"
#include "TempXdg.h"
#include "TestPeers.h"
#include "TestRig.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>

#include <algorithm>

#include <string>
#include <vector>

using namespace lumora;
using namespace lumora::test;

namespace {

// A rig whose connection runs one download of "get/9/sunset_beach.jpg".
struct HttpRig : Rig {
    // Builds one download on the rig's connection: a handler is attached to it, a download is
    // registered under a fresh guid with EventLog as its callback, and the request is started with
    // an optional size bound (0 means none). With queueRequest false the constructor stops before
    // any step, so a test can first fill the send buffer and keep the request from being queued.
    explicit HttpRig(int ringStart = 0, const std::string& path = "get/9/sunset_beach.jpg", uint64_t maxLength = 0,
                     bool queueRequest = true)
        : Rig(ringStart)
    {
        localPath = MakeTempFolder("dl") + "/9_sunset_beach.jpg";
        handler = new CHttpHandler(connection, &node);
        connection->SetHandler(handler);
        auto* guid = new GnutellaGuid;
        MakeGuid(*guid, clock);
        node.Registry().AddDownload(guid, EventLog::Callback, &events);
        handler->StartRequest(*guid, path, localPath, maxLength);
        if (!queueRequest)
            return;
        Steps(1); // queues the request
        // Takes what the queued request put on the wire, so later reads of the sent bytes show
        // only what comes after it; the request test reads the request itself from sent.
        TakeSent();
    }

    // Steps the connection 40 times, then dispatches every pending registry event until none is
    // left, so each callback has reached the EventLog. It returns all codes since construction,
    // including DL_OPENED, not only the ones this call raised.
    std::vector<int> Drain()
    {
        Steps(40);
        while (node.Registry().DispatchOne()) {
        }
        return events.Codes();
    }

    CHttpHandler* handler;
    std::string localPath;
    EventLog events;
};

// A body that is the same on every call, with each byte i * 7 + 3 cut to a char (byte 0 is 3, byte
// 1 is 10). Since 7 is odd, the pattern repeats only every 256 bytes, so a part stored at a wrong
// offset, or a dropped byte, changes the file.
std::string Body(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char>(i * 7 + 3));
    return s;
}

// True for any path stat can see, so a refused download must leave no file behind, not even an
// empty one.
bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The events of an answer turned down at its head: the file is never started and no body event is
// raised.
const std::vector<int> kRefused = {DL_OPENED, DL_READ_HEADERS, DL_CLOSE};

} // namespace

TEST(HttpHandler, RequestCarriesTheRealHost)
{
    HttpRig rig;
    // The Host header carries the connection's real peer, and Range bytes=0- asks for the whole
    // file from its first byte.
    EXPECT_EQ(rig.sent,
              "GET /get/9/sunset_beach.jpg HTTP/1.1\r\nUser-Agent: Gnutella\r\nHost: 10.1.2.3:6346\r\n"
              "Connection: Keep-Alive\r\nRange: bytes=0-\r\n\r\n");
}

TEST(HttpHandler, RecordedOkAnswerAtEverySplit)
{
    const std::string body = Body(667);
    const std::string stream = ReadFixture("http-200.txt") + body;
    // Each split runs at ring start 0 and at 100 bytes before CRingBuffer::kSize, so parsing is
    // also checked at that second start.
    for (int ringStart : {0, CRingBuffer::kSize - 100}) {
        // Every piece size from 1 to the whole stream, so each boundary between status line,
        // headers and body is cut at least once; that is 2 x stream.size() full downloads.
        for (size_t chunk = 1; chunk <= stream.size(); ++chunk) {
            HttpRig rig(ringStart);
            rig.Feed(stream, chunk);
            const std::vector<int> expected = {DL_OPENED, DL_READ_HEADERS, DL_STARTED, DL_RECEIVE_BODY,
                                               DL_COMPLETE, DL_CLOSE};
            ASSERT_EQ(rig.Drain(), expected) << "chunk " << chunk;
            ASSERT_EQ(ReadFileBytes(rig.localPath), body) << "chunk " << chunk;
            // A 200 with an exact length and nothing after it leaves the connection alive and able
            // to carry the next request.
            ASSERT_FALSE(rig.connection->IsDead()) << "kept for reuse";
            ASSERT_TRUE(rig.handler->IsReusable());
        }
    }
}

TEST(HttpHandler, RecordedAnswers)
{
    // Turns the 206 fixture into one covering the whole body. "0-99/667" is 8 bytes and
    // "Content-Length: 100" is 19, so each replace swaps exactly the old text for its full-range
    // value.
    const std::string fullRange = [] {
        std::string head = ReadFixture("http-206-range-0-99.txt");
        head.replace(head.find("0-99/667"), 8, "0-666/667");
        head.replace(head.find("Content-Length: 100"), 19, "Content-Length: 667");
        return head;
    }();
    struct Case {
        const char* name;
        std::string head;
        size_t bodyLength;
        bool success;
    } cases[] = {
        {"200", ReadFixture("http-200.txt"), 667, true},
        {"206 of the whole file", fullRange, 667, true},
        {"404", ReadFixture("http-404.txt"), 0, false},
        {"429", ReadFixture("http-429.txt"), 0, false},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n", 5, false},
        {"lower case", "http/1.1 200 ok\r\nContent-Length: 5\r\n\r\n", 5, true},
    };
    for (const Case& c : cases) {
        HttpRig rig;
        rig.Feed(c.head + Body(c.bodyLength), 64);
        const std::vector<int> events = rig.Drain();
        if (c.success) {
            EXPECT_EQ(events.size(), 6u) << c.name;
            EXPECT_EQ(events.back(), DL_CLOSE) << c.name;
            EXPECT_EQ(ReadFileBytes(rig.localPath), Body(c.bodyLength)) << c.name;
        } else {
            // A refused answer closes the connection and creates no file; compare the zero-length
            // case, which refuses but keeps the connection.
            EXPECT_EQ(events, kRefused) << c.name;
            EXPECT_TRUE(rig.connection->IsDead()) << c.name;
            EXPECT_FALSE(Exists(rig.localPath)) << c.name;
        }
    }
}

// A head line may fill the whole receive buffer, as common servers allow;
// a longer line, or a head longer than any server sends, is refused as soon
// as it shows, with a line in the log that says why, never left to stall
// until the head's deadline.
TEST(HttpHandler, HeadLinesWithinTheirBounds)
{
    // Makes one header line of exactly total bytes: "X-Long: " is 8 bytes, then total - 10
    // letters, then CR LF. For example, line(8192) gives 8 + 8182 + 2 = 8192.
    const auto line = [](size_t total) { return "X-Long: " + std::string(total - 10, 'a') + "\r\n"; };
    // Besides these: the status line, the length and the empty line.
    const auto lines = [](int n) {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += "X-Line-" + std::to_string(i) + ": b\r\n";
        return text;
    };
    // Nine lines of 8000 bytes each, 72000 in all. Each one is within the line bound, so only the
    // bound on the whole head can refuse this answer.
    std::string manyBytes;
    for (int i = 0; i < 9; ++i)
        manyBytes += line(8000);
    // Together with the status line, the length line and the empty line, kMaxHeaderLines - 3 extra
    // lines make exactly kMaxHeaderLines lines in the head, and one more line is refused.
    struct Case {
        const char* name;
        std::string headers;
        const char* refusal; // null: the download succeeds
    } cases[] = {
        {"4097 bytes", line(4097), nullptr},
        {"8192 bytes, the whole buffer", line(CHttpHandler::kMaxHeaderLine), nullptr},
        {"8193 bytes", line(CHttpHandler::kMaxHeaderLine + 1),
         "Header line longer than 8192 bytes, download refused\r\n"},
        {"a megabyte", line(1 << 20), "Header line longer than 8192 bytes, download refused\r\n"},
        {"100 lines in all", lines(CHttpHandler::kMaxHeaderLines - 3), nullptr},
        {"101 lines in all", lines(CHttpHandler::kMaxHeaderLines - 2), "Answer head too large, download refused\r\n"},
        {"72000 bytes in lines of 8000", manyBytes, "Answer head too large, download refused\r\n"},
    };
    for (const Case& c : cases) {
        HttpRig rig;
        std::string log;
        rig.node.SetLogSink([&](const std::string& text) { log += text; });
        const uint32_t start = rig.clock.TickMs();
        rig.Feed("HTTP/1.1 200 OK\r\n" + c.headers + "Content-Length: 5\r\n\r\n" + Body(5), 1000);
        rig.Steps(2 * CHttpHandler::kMaxHeaderLines); // a line a step
        const std::vector<int> events = rig.Drain();
        // The test clock has not moved, so a refusal came as soon as the head showed it, not from
        // a deadline running out.
        EXPECT_EQ(rig.clock.TickMs(), start) << c.name;
        if (c.refusal == nullptr) {
            EXPECT_EQ(events.size(), 6u) << c.name;
            EXPECT_EQ(ReadFileBytes(rig.localPath), Body(5)) << c.name;
            // An accepted head is written to the log line for line.
            EXPECT_NE(log.find(c.headers), std::string::npos) << c.name;
        } else {
            EXPECT_EQ(events, kRefused) << c.name;
            EXPECT_TRUE(rig.connection->IsDead()) << c.name;
            EXPECT_NE(log.find(c.refusal), std::string::npos) << c.name;
            // The log stays within kMaxHeaderBytes plus a little, so a megabyte line is not copied
            // into the log before it is refused.
            EXPECT_LE(log.size(), size_t(CHttpHandler::kMaxHeaderBytes + 200)) << c.name;
        }
    }
}

TEST(HttpHandler, ChunksOfAtMost4096Bytes)
{
    struct Case {
        size_t length;
        int chunks;
    } cases[] = {{1, 1}, {4096, 1}, {4097, 2}, {20000, 5}};
    for (const Case& c : cases) {
        HttpRig rig;
        // Fed in pieces of 3000 bytes, so the chunk count follows the 4096 bound rather than the
        // size of each delivery.
        rig.Feed("HTTP/1.1 200 OK\r\nContent-length: " + std::to_string(c.length) + "\r\n\r\n" + Body(c.length),
                 3000);
        const std::vector<int> events = rig.Drain();
        EXPECT_EQ(std::count(events.begin(), events.end(), DL_RECEIVE_BODY), c.chunks) << c.length;
        EXPECT_EQ(ReadFileBytes(rig.localPath), Body(c.length));
    }
}

// HTTP allows blanks around the value, or none; anything but a plain
// decimal number is no length at all (the body stays unread, never stored cut).
TEST(HttpHandler, ContentLengthValues)
{
    struct Case {
        const char* line;
        long long value;
    } cases[] = {
        {"Content-Length: 5\r\n", 5},
        {"Content-Length:12345\r\n", 12345},
        {"content-length: \t 5 \t\r\n", 5},
        {"Content-Length: 0005\r\n", 5},
        {"Content-Length: 99999999999\r\n", 99999999999LL},
        {"Content-Length: 0\r\n", 0},
        {"Content-Length: 5x\r\n", -1},
        {"Content-Length: -5\r\n", -1},
        {"Content-Length: +5\r\n", -1},
        {"Content-Length: 5 5\r\n", -1},
        {"Content-Length: 0x10\r\n", -1},
        {"Content-Length: \r\n", -1},
        {"Content-Length: 99999999999999999999\r\n", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CHttpHandler::ParseContentLength(c.line), c.value) << c.line;
}

TEST(HttpHandler, LengthWithoutBlankCountsEveryDigit)
{
    {
        HttpRig rig;
        // With no blank after the colon, all four digits count. Dropping the first digit would
        // leave 005 and store a 5-byte file.
        rig.Feed("HTTP/1.1 200 OK\r\nContent-Length:1005\r\n\r\n" + Body(1005), 100);
        EXPECT_EQ(rig.Drain(), (std::vector<int>{DL_OPENED, DL_READ_HEADERS, DL_STARTED, DL_RECEIVE_BODY,
                                                 DL_COMPLETE, DL_CLOSE}));
        EXPECT_EQ(ReadFileBytes(rig.localPath), Body(1005));
    }
    {
        // Cut after 2345 of 12345 bytes: never reported complete.
        HttpRig rig;
        // The length is kept as announced even though the stream ends early, so a short body is
        // never reported as complete.
        rig.Feed("HTTP/1.1 200 OK\r\nContent-Length:12345\r\n\r\n" + Body(2345), 100);
        const std::vector<int> events = rig.Drain();
        EXPECT_EQ(std::count(events.begin(), events.end(), DL_COMPLETE), 0);
        EXPECT_EQ(rig.handler->CurrentDownload()->GetContentLength(), 12345);
    }
    {
        HttpRig rig;
        // An unreadable length refuses the answer before any file is created.
        rig.Feed("HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\n" + Body(5), 100);
        EXPECT_EQ(rig.Drain(), kRefused);
        EXPECT_FALSE(Exists(rig.localPath));
    }
}

// What the socket thread's pause waits for: a download that can go on at
// once skips it, one waiting for its peer ends it when bytes come.
TEST(HttpHandler, WhatADownloadWaitsFor)
{
    HttpRig rig;
    // NextWait gives the poll flags the socket thread should wait on, kReadyNow when the handler
    // can go on at once, and 0 when it waits for nothing.
    EXPECT_NE(rig.handler->NextWait() & POLLIN, 0) << "waiting for the status line";
    // 17 bytes is exactly "HTTP/1.1 200 OK\r\n", so one whole line is buffered and no more.
    rig.connection->Deliver("HTTP/1.1 200 OK\r\n", 17);
    EXPECT_EQ(rig.handler->NextWait(), CHttpHandler::kReadyNow) << "a whole line is buffered";
    const std::string rest = "Content-Length: 5000\r\n\r\n" + Body(100);
    rig.connection->Deliver(rest.data(), static_cast<int>(rest.size()));
    rig.Steps(3);
    // Only 100 of the 5000 body bytes are buffered, fewer than a 4096-byte chunk, so the handler
    // waits for input.
    EXPECT_NE(rig.handler->NextWait() & POLLIN, 0) << "less than a chunk of the body";
    const std::string more = Body(5000).substr(100);
    rig.connection->Deliver(more.data(), static_cast<int>(more.size()));
    // 5000 bytes are now buffered, at least a full chunk, so the handler can go on without
    // waiting.
    EXPECT_EQ(rig.handler->NextWait(), CHttpHandler::kReadyNow) << "a chunk is buffered";
    rig.Steps(1);
    EXPECT_EQ(rig.handler->NextWait(), CHttpHandler::kReadyNow) << "body complete: events 9 and 11 to raise";
    rig.Steps(2);
    EXPECT_EQ(rig.handler->NextWait(), 0) << "idle: nothing to wait for";
    EXPECT_EQ(ReadFileBytes(rig.localPath), Body(5000));
}

TEST(HttpHandler, ZeroLengthGivesNoFileAndKeepsTheConnection)
{
    HttpRig rig;
    // The refused event codes appear, yet the connection stays usable: with no body there is
    // nothing unread left on it.
    rig.Feed("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 100);
    EXPECT_EQ(rig.Drain(), kRefused);
    EXPECT_FALSE(Exists(rig.localPath));
    EXPECT_FALSE(rig.connection->IsDead());
    EXPECT_TRUE(rig.handler->IsReusable());
}

// Bytes beyond Content-Length must never be read as the next status line:
// the connection is closed rather than reused.
TEST(HttpHandler, BytesBeyondTheBodyCloseTheConnection)
{
    HttpRig rig;
    // Five body bytes are followed by the start of a second status line. The file holds only the
    // five, and the connection is ended.
    rig.Feed("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n" + Body(5) + "HTTP/1.1 200 OK\r\n", 100);
    const std::vector<int> events = rig.Drain();
    EXPECT_EQ(events.back(), DL_CLOSE);
    EXPECT_EQ(ReadFileBytes(rig.localPath), Body(5));
    EXPECT_TRUE(rig.connection->IsDead());
}

TEST(HttpHandler, CancelDuringTheBody)
{
    HttpRig rig;
    // Only 100 of 9000 bytes have arrived, less than a chunk, so no body event comes before the
    // cancel and DL_CLOSE follows DL_STARTED directly.
    rig.Feed("HTTP/1.1 200 OK\r\nContent-Length: 9000\r\n\r\n" + Body(100), 100);
    rig.Steps(5);
    GnutellaGuid guid = rig.handler->CurrentDownload()->Guid();
    rig.handler->Cancel(&guid);
    const std::vector<int> events = rig.Drain();
    EXPECT_EQ(events, (std::vector<int>{DL_OPENED, DL_READ_HEADERS, DL_STARTED, DL_CLOSE}));
    EXPECT_TRUE(rig.connection->IsDead());
}

// The bound is checked against the announced length, at the header: an
// oversize answer never creates the file, raises neither 15 nor 9, and leaves
// its unread body to a connection that is closed.
TEST(HttpHandler, BodyBoundedAtTheHeader)
{
    // Two body events for 5000 bytes: a chunk of 4096, then one of 904.
    const std::vector<int> kSuccess = {DL_OPENED, DL_READ_HEADERS, DL_STARTED, DL_RECEIVE_BODY, DL_RECEIVE_BODY,
                                       DL_COMPLETE, DL_CLOSE};
    struct Case {
        const char* name;
        uint64_t maxLength;
        std::string lengthHeader;
        bool success;
    } cases[] = {
        {"no bound", 0, "Content-Length: 5000\r\n", true},
        {"exactly the bound", 5000, "Content-Length: 5000\r\n", true},
        {"one byte over", 4999, "Content-Length: 5000\r\n", false},
        {"over, lower-case header", 4999, "content-length: 5000\r\n", false},
        {"beyond int", 100000, "Content-Length: 99999999999\r\n", false},
        {"no length with a bound", 100000, "", false},
        {"no length without a bound", 0, "", false},
    };
    for (const Case& c : cases) {
        // maxLength of 0 is no bound. The bound is checked against Content-Length, so 5000 passes
        // a bound of 5000 but not one of 4999, and an answer with no length is refused with or
        // without a bound.
        HttpRig rig(0, "get/9/sunset_beach.jpg", c.maxLength);
        rig.Feed("HTTP/1.1 200 OK\r\n" + c.lengthHeader + "\r\n" + Body(5000), 1000);
        const std::vector<int> events = rig.Drain();
        if (c.success) {
            EXPECT_EQ(events, kSuccess) << c.name;
            EXPECT_EQ(ReadFileBytes(rig.localPath), Body(5000)) << c.name;
            continue;
        }
        EXPECT_EQ(events, kRefused) << c.name;
        EXPECT_FALSE(Exists(rig.localPath)) << c.name;
        EXPECT_TRUE(rig.connection->IsDead()) << c.name;
    }
}

// The search tells an oversize answer from a refusal by this mark.
TEST(HttpHandler, OnlyAnOversizeAnswerIsMarkedTooLarge)
{
    struct Case {
        const char* head;
        bool tooLarge;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n", true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", false},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 11\r\n\r\n", false},
        {"HTTP/1.1 200 OK\r\n\r\n", false},
    };
    for (const Case& c : cases) {
        // A bound of 10 bytes. Only an ok answer announcing 11 is marked too large; a 404 of the
        // same length, or an answer with no length, is refused without the mark.
        HttpRig rig(0, "get/9/sunset_beach.jpg", 10);
        CDownload* download = rig.handler->CurrentDownload();
        // The extra reference keeps the download alive after the rig finishes it, so IsTooLarge
        // can be read after Drain; Release gives it back.
        download->AddRef();
        rig.Feed(c.head, 100);
        rig.Drain();
        EXPECT_EQ(download->IsTooLarge(), c.tooLarge) << c.head;
        download->Release();
    }
}

// A request that cannot be queued holds the download in its first state; a
// cancel must end it there, or it would wait forever.
TEST(HttpHandler, CancelWhileTheRequestCannotBeQueued)
{
    HttpRig rig(0, "get/9/sunset_beach.jpg", 0, false);
    // Leaves 10 bytes free in the send buffer, too few for the request. The assert checks that all
    // the filler was taken.
    const std::string filler(CRingBuffer::kSize - 10, 'z');
    ASSERT_EQ(rig.connection->SendBuffer().Write(filler.data(), static_cast<int>(filler.size())),
              static_cast<int>(filler.size()));
    rig.Steps(5);
    while (rig.node.Registry().DispatchOne()) {
    }
    // Stepping raises only DL_OPENED, and the connection stays alive while the request waits for
    // room.
    EXPECT_EQ(rig.events.Codes(), std::vector<int>{DL_OPENED});
    EXPECT_FALSE(rig.connection->IsDead());

    GnutellaGuid guid = rig.handler->CurrentDownload()->Guid();
    rig.handler->Cancel(&guid);
    EXPECT_EQ(rig.Drain(), (std::vector<int>{DL_OPENED, DL_CLOSE}));
    EXPECT_TRUE(rig.connection->IsDead());
    // The send buffer still holds only the filler: a cancelled download queues nothing afterwards.
    EXPECT_EQ(rig.TakeSent(), filler) << "no request queued after the cancel";
    EXPECT_FALSE(Exists(rig.localPath));
}

TEST(HttpHandler, PathEscaping)
{
    // Blanks, non-ASCII bytes, CR, LF and % become %XX in upper-case hex, while '/', '.', '-',
    // '_', '?', '=' and letters pass through unchanged.
    EXPECT_EQ(CHttpHandler::EscapePath("get/8/sunset over lake.jpg"), "get/8/sunset%20over%20lake.jpg");
    EXPECT_EQ(CHttpHandler::EscapePath("get/6/caf\xC3\xA9.jpg"), "get/6/caf%C3%A9.jpg");
    EXPECT_EQ(CHttpHandler::EscapePath("a\r\nX-Evil: 1%"), "a%0D%0AX-Evil:%201%25");
    EXPECT_EQ(CHttpHandler::EscapePath("plain/a-b_c.jpg?x=1"), "plain/a-b_c.jpg?x=1");
    const std::string request = CHttpHandler::FormatRequest("x\r\nHost: evil\r\n", "1.2.3.4:80");
    // A path holding CR LF cannot start a header line of its own in the request.
    EXPECT_EQ(request.find("\r\nHost: evil"), std::string::npos);
    // A 4000-byte path yields an empty request instead of one that is cut short.
    EXPECT_TRUE(CHttpHandler::FormatRequest(std::string(4000, 'a'), "1.2.3.4:80").empty());
}

TEST(HttpHandler, ContentRange)
{
    struct Case {
        const char* value;
        bool ok;
        uint64_t first, last, total;
    } cases[] = {
        {" bytes 0-666/667\r\n", true, 0, 666, 667},
        {"bytes=0-9/10", true, 0, 9, 10},
        {" bytes 524288-1048575/3145728\r\n", true, 524288, 1048575, 3145728},
        {" bytes 0-666/*\r\n", false, 0, 0, 0},
        {" bytes 0-667/667\r\n", false, 0, 0, 0},
        {" bytes 10-9/667\r\n", false, 0, 0, 0},
        {" bytes -5/667\r\n", false, 0, 0, 0},
        {" items 0-9/10\r\n", false, 0, 0, 0},
        {" bytes 0-9/1000000000000000000000\r\n", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        uint64_t first = 0, last = 0, total = 0;
        ASSERT_EQ(CHttpHandler::ParseContentRange(c.value, first, last, total), c.ok) << c.value;
        // The outputs are compared only when parsing succeeds; after a failure their values are
        // not part of the contract.
        if (c.ok)
            EXPECT_EQ(std::vector<uint64_t>({first, last, total}), std::vector<uint64_t>({c.first, c.last, c.total}));
    }
}

namespace {

// A download whose head check, when given, is set at DL_OPENED as the
// application does; keeps the download for inspection.
struct PartsRig : Rig {
    // Unlike HttpRig, no step is taken here. Each NextRange call steps and collects the next
    // request, and the head check with its byte count is installed from the callback at DL_OPENED.
    explicit PartsRig(HeadCheck check = nullptr, size_t headBytes = 0) : check(std::move(check)), headBytes(headBytes)
    {
        localPath = MakeTempFolder("parts") + "/9_sunset.jpg";
        handler = new CHttpHandler(connection, &node);
        connection->SetHandler(handler);
        node.SetLogSink([this](const std::string& text) { log += text; });
        auto* guid = new GnutellaGuid;
        MakeGuid(*guid, clock);
        node.Registry().AddDownload(guid, &PartsRig::Callback, this);
        handler->StartRequest(*guid, "get/9/sunset.jpg", localPath);
    }
    ~PartsRig()
    {
        // Gives back the reference the callback took at DL_OPENED, if the download ever opened.
        if (download != nullptr)
            download->Release();
    }
    static int Callback(int code, CDownload* d, void* context)
    {
        auto* rig = static_cast<PartsRig*>(context);
        if (code == DL_OPENED) {
            // Holds the download so a test can read its refusal and its hash after the handler is
            // done with it.
            d->AddRef();
            rig->download = d;
            d->SetHeadCheck(rig->check, rig->headBytes);
        }
        // Every code, DL_OPENED included, is still logged, so Drain returns the full sequence just
        // as HttpRig does.
        return EventLog::Callback(code, d, &rig->events);
    }
    // The Range the last request asked for ("4000-"), after stepping.
    std::string NextRange()
    {
        Steps(10);
        const std::string request = TakeSent();
        const size_t at = request.find("Range: bytes=");
        // 13 is the length of "Range: bytes="; the value runs from there up to the CR LF. The
        // result is empty when the request has no Range line.
        return at == std::string::npos ? std::string() : request.substr(at + 13, request.find("\r\n", at) - at - 13);
    }
    std::vector<int> Drain()
    {
        Steps(40);
        while (node.Registry().DispatchOne()) {
        }
        return events.Codes();
    }
    static std::string Part(const std::string& body, size_t first, size_t length)
    {
        const std::string part = body.substr(first, length);
        // The last byte is first + part.size() - 1 after substr clamps the part to the body.
        // Part(body, 65536, 100000) on 100000 bytes therefore gives 34464 bytes labelled
        // 65536-99999/100000.
        return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" +
               std::to_string(first + part.size() - 1) + "/" + std::to_string(body.size()) +
               "\r\nContent-Length: " + std::to_string(part.size()) + "\r\n\r\n" + part;
    }

    HeadCheck check;
    size_t headBytes;
    CHttpHandler* handler;
    CDownload* download = nullptr;
    std::string localPath;
    std::string log;
    EventLog events;
};

bool Has(const std::vector<int>& codes, int code)
{
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

} // namespace

// A server that hands out 4000 bytes per answer: each next part is asked for
// on the same connection, and the file and its hash cover them all.
TEST(HttpHandler, FileInPartsOnOneConnection)
{
    const std::string body = Body(10000);
    PartsRig rig;
    std::vector<std::string> ranges;
    // Three answers, at 0, 4000 and 8000; the last holds only 2000 bytes, since Part clamps it to
    // the body.
    for (size_t first = 0; first < body.size(); first += 4000) {
        ranges.push_back(rig.NextRange());
        rig.Feed(PartsRig::Part(body, first, 4000), 700);
    }
    EXPECT_EQ(ranges, (std::vector<std::string>{"0-", "4000-", "8000-"}));
    const std::vector<int> codes = rig.Drain();
    ASSERT_TRUE(Has(codes, DL_COMPLETE)) << rig.log;
    EXPECT_EQ(codes.back(), DL_CLOSE);
    // One start for the whole file, though it came in three answers.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), DL_STARTED), 1);
    EXPECT_EQ(ReadFileBytes(rig.localPath), body);
    CSha1Digest digest;
    digest.Update(body.data(), body.size());
    // The hash runs across every part, so it equals the hash of the whole body.
    EXPECT_EQ(rig.download->GetBodySha1(), digest.Final());
    EXPECT_TRUE(rig.handler->IsReusable());
}

// An answer to the second request that cannot continue the file ends the
// download with a line in the log, its file deleted.
TEST(HttpHandler, UnusablePartEndsTheDownload)
{
    const std::string body = Body(10000);
    const std::string rest = body.substr(4000, 4000);
    struct Case {
        const char* what;
        std::string answer;
    } cases[] = {
        {"starts later", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4001-8000/10000\r\nContent-Length: 4000\r\n\r\n" + rest},
        {"overlaps", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 3000-6999/10000\r\nContent-Length: 4000\r\n\r\n" + rest},
        {"another length", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4000-7999/20000\r\nContent-Length: 4000\r\n\r\n" + rest},
        {"length differs", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4000-7999/10000\r\nContent-Length: 100\r\n\r\n" + rest},
        {"unknown length", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4000-7999/*\r\nContent-Length: 4000\r\n\r\n" + rest},
        {"whole file again", "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n" + body},
    };
    for (const Case& c : cases) {
        PartsRig rig;
        rig.NextRange();
        rig.Feed(PartsRig::Part(body, 0, 4000), 4096);
        // The second request asks for the bytes right after the first 4000.
        ASSERT_EQ(rig.NextRange(), "4000-") << c.what;
        rig.Feed(c.answer, 4096);
        const std::vector<int> codes = rig.Drain();
        EXPECT_FALSE(Has(codes, DL_COMPLETE)) << c.what;
        EXPECT_EQ(codes.back(), DL_CLOSE) << c.what;
        EXPECT_FALSE(Exists(rig.localPath)) << c.what;
        EXPECT_NE(rig.log.find(", download ended\r\n"), std::string::npos) << c.what << rig.log;
    }
}

// The head check sees the first bytes before the rest is asked for.
TEST(HttpHandler, HeadCheckBeforeTheRest)
{
    const std::string body = Body(100000);
    // Any head is refused with reason 4. The text and the reason must both reach the download as
    // given.
    const auto refuse = [](const std::string&, uint64_t) {
        HeadVerdict v;
        v.action = HeadVerdict::Refuse;
        v.why = "too small (1 x 1)";
        v.reason = 4;
        return v;
    };
    {
        // The server honours the range: one part, and the connection stays.
        PartsRig rig(refuse, 16384);
        // With a head check of 16384 bytes, the first request asks for exactly that much instead
        // of the open range.
        EXPECT_EQ(rig.NextRange(), "0-16383");
        rig.Feed(PartsRig::Part(body, 0, 16384), 4096);
        const std::vector<int> codes = rig.Drain();
        EXPECT_FALSE(Has(codes, DL_COMPLETE));
        EXPECT_EQ(codes.back(), DL_CLOSE);
        EXPECT_EQ(rig.download->GetRefusal(), "too small (1 x 1)");
        EXPECT_EQ(rig.download->GetRefusalReason(), 4);
        EXPECT_FALSE(Exists(rig.localPath));
        // The server sent exactly the range asked for, so nothing unread is left and the
        // connection can be reused.
        EXPECT_TRUE(rig.handler->IsReusable());
    }
    {
        // The server ignores it: read only as far as the head, then closed.
        PartsRig rig(refuse, 16384);
        rig.NextRange();
        // The server ignores the range and sends everything. The handler reads up to the head
        // size, refuses, and closes the connection rather than read the rest.
        rig.Feed("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + body.substr(0, 30000), 4096);
        rig.Drain();
        EXPECT_EQ(rig.download->GetRefusal(), "too small (1 x 1)");
        EXPECT_TRUE(rig.connection->IsDead());
        EXPECT_NE(rig.log.find("too small (1 x 1) after 16384 bytes, download ended\r\n"), std::string::npos) << rig.log;
        EXPECT_FALSE(Exists(rig.localPath));
    }
    {
        // More, then accepted: the rest comes from where the head ended.
        std::vector<size_t> seen;
        PartsRig rig(
            [&seen](const std::string& head, uint64_t total) {
                seen.push_back(head.size());
                // The total passed to the check is the whole file from Content-Range, not the size
                // of the part.
                EXPECT_EQ(total, 100000u);
                HeadVerdict v;
                // A verdict left at its defaults lets the download go on, as the third request
                // "65536-" shows; More asks for the head up to wantBytes.
                if (head.size() < 65536) {
                    v.action = HeadVerdict::More;
                    v.wantBytes = 65536;
                }
                return v;
            },
            16384);
        EXPECT_EQ(rig.NextRange(), "0-16383");
        rig.Feed(PartsRig::Part(body, 0, 16384), 4096);
        // The next range starts where the head ended and stops at wantBytes - 1.
        EXPECT_EQ(rig.NextRange(), "16384-65535");
        rig.Feed(PartsRig::Part(body, 16384, 65536 - 16384), 4096);
        EXPECT_EQ(rig.NextRange(), "65536-");
        rig.Feed(PartsRig::Part(body, 65536, 100000), 4096);
        EXPECT_TRUE(Has(rig.Drain(), DL_COMPLETE)) << rig.log;
        // The check ran twice, once per head size, and never after accepting.
        EXPECT_EQ(seen, (std::vector<size_t>{16384, 65536}));
        EXPECT_EQ(ReadFileBytes(rig.localPath), body);
    }
}
