// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Small Gnutella ultrapeer and HTTP file server on 127.0.0.1 for tests and
// demos. Each listens on a free port of its own and serves every client on a
// thread of its own. Counters say what the peer received.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace lumora::test {

// A file offered in hits and served over HTTP at "/get/<index>/<name>".
struct TestFile {
    TestFile() = default;
    TestFile(uint32_t i, std::string n, std::string c, std::string u = std::string())
        : index(i), name(std::move(n)), content(std::move(c)), urn(std::move(u))
    {
    }

    uint32_t index = 0;
    std::string name;
    std::string content;
    // The SHA-1 URN written in hits; empty for the content's own.
    std::string urn;
};

// "urn:sha1:" and the base32 SHA-1 of the content.
std::string ContentUrn(const std::string& content);

// Reads a whole file (a real image for download tests); empty when missing.
std::string ReadFileBytes(const std::string& path);

// Polls `done` every few milliseconds until it holds or the deadline passes.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(20));

struct UltrapeerOptions {
    // Compress everything after the handshake answer with deflate, when the
    // client's CONNECT offers it.
    bool deflate = false;
    // Refuse a CONNECT that does not offer deflate with a 403, as a default
    // ultrapeer does.
    bool requireDeflate = false;
    // A status line to answer every CONNECT with instead of 200, such as
    // "GNUTELLA/0.6 503 Busy" (without CR LF).
    std::string refusal;
    // Answer pings with a pong for ourselves and one per host below.
    bool answerPings = true;
    std::vector<std::pair<std::string, uint16_t>> pongHosts;
    // Files offered in hits; a file answers a query when its name contains
    // every word of the query (letter case ignored), or always with matchAll.
    std::vector<TestFile> files;
    bool matchAll = false;
    // How many hit descriptors answer one query, and how many results each
    // holds at most (the matching files are spread over them).
    int hitsPerQuery = 1;
    int resultsPerHit = 10;
    // Address and port written in hits: the HTTP server that serves the files.
    std::string hitHost = "127.0.0.1";
    uint16_t hitPort = 0;
    // Hold the hits for a query until this holds (or the peer stops), so
    // that a test can put the answers of two peers in an order.
    std::function<bool()> answerQueriesWhen;
    // Close the connection right after the handshake answer.
    bool closeAfterAnswer = false;
    // Answer with the status line, then one header line every few
    // milliseconds, never ending the headers.
    bool trickleHandshake = false;
};

class TestUltrapeer {
public:
    explicit TestUltrapeer(UltrapeerOptions options = {});
    ~TestUltrapeer();
    TestUltrapeer(const TestUltrapeer&) = delete;
    TestUltrapeer& operator=(const TestUltrapeer&) = delete;

    uint16_t Port() const;
    void SetOptions(const UltrapeerOptions& options);
    UltrapeerOptions Options() const;

    // Sends raw descriptor bytes (header and payload) to every established client.
    void SendToClients(const std::string& bytes);
    // Closes every client connection (the listening socket stays).
    void DropClients();

    int Connections() const;      // TCP connections accepted
    int Handshakes() const;       // clients that reached the descriptor exchange
    int ClientsOfferedDeflate() const;
    int PingsReceived() const;
    int PongsReceived() const;
    int PingsWithTtl1() const;
    int QueriesReceived() const;
    int HitsSent() const;
    // Clients that closed the connection while we trickled at them.
    int CutOffs() const;
    std::vector<std::string> QueryTexts() const;
    std::string LastConnectRequest() const;
    std::string LastFinalReply() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

struct HttpServerOptions {
    // The loopback address to listen on (set before the server is made).
    std::string address = "127.0.0.1";
    // A status line to answer every request with, such as
    // "HTTP/1.1 429 Banned for 5m 0s" (without CR LF); the connection is closed after it.
    std::string refusal;
    // Answer with 206 and "Content-Range: bytes 0-<last>/<total>" instead of 200.
    bool partialContent = false;
    // Honour the request's Range, answering 206 with at most this many bytes
    // from where it starts (0: the whole file with 200, Range ignored).
    long partSize = 0;
    // Files whose name holds this: every part after the first names a
    // Content-Range one byte later than the bytes sent.
    std::string skewRangeFor;
    // Send the head and this many body bytes, then stall without closing.
    long stallAfterBytes = -1;
    // Send the status line (0), the head (1) or the head and half the body
    // (2), then close the connection.
    int closeAfterPart = -1;
    // Header lines (each with its CR LF) sent after the status line.
    std::string extraHeaders;
    // Bytes sent after each body beyond its Content-Length.
    std::string trailingGarbage;
    // Close the connection after each response instead of keeping it alive.
    bool closeAfterResponse = false;
    // Close the connection as soon as a request has arrived, without answering.
    bool closeWithoutAnswer = false;
    // Answer with the status line, then one header line every few
    // milliseconds, never ending the head.
    bool trickleHead = false;
    // Send the head at once, then the body `dripBytes` at a time with a
    // pause of `dripIntervalMs` after each piece (0: the whole body at once).
    int dripBytes = 0;
    int dripIntervalMs = 5;
};

class TestHttpServer {
public:
    explicit TestHttpServer(HttpServerOptions options = {});
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    uint16_t Port() const;
    void SetOptions(const HttpServerOptions& options);
    void AddFile(const TestFile& file);

    int Connections() const;
    int Requests() const;
    int FilesServed() const;
    // Body bytes sent for files whose name holds `part`.
    long BodyBytesSent(const std::string& part) const;
    // Clients that closed the connection while we trickled at them.
    int CutOffs() const;
    std::vector<std::string> RequestHeads() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 whose connects hang: its listener's backlog is full
// and nothing is ever accepted, so the kernel drops every further SYN, as a
// firewall that drops packets would.
class BlackholePort {
public:
    BlackholePort();
    ~BlackholePort();
    BlackholePort(const BlackholePort&) = delete;
    BlackholePort& operator=(const BlackholePort&) = delete;
    uint16_t Port() const { return port_; }
    // False when the backlog could not be filled.
    bool Ready() const { return ready_; }

private:
    int listenFd_ = -1;
    std::vector<int> fillers_;
    uint16_t port_ = 0;
    bool ready_ = false;
};

// Open file descriptors of this process.
int OpenDescriptorCount();

// Raw descriptor bytes for tests: header with the given GUID/type/TTL/hops
// and the payload after it.
std::string MakeDescriptorBytes(const uint8_t guid[16], uint8_t type, uint8_t ttl, uint8_t hops,
                                const std::string& payload);
// A query hit payload offering `files` from host:port, each result with an
// extension block "urn:sha1:..." 0x1C and a GGEP block, as real servents send.
// A file whose urn is "-" is offered without one.
std::string MakeQueryHitPayload(const std::vector<TestFile>& files, const std::string& host, uint16_t port);

} // namespace lumora::test
