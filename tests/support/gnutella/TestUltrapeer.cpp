// SPDX-License-Identifier: GPL-3.0-or-later
#include "PeerSocket.h"
#include "TestPeers.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <thread>

namespace lumora::test {

using namespace detail;

namespace {

// What we send after the answer: plain, or one zlib stream flushed per write.
class PeerWriter {
public:
    // One writer lives on the stack of each established connection's Serve, with a single zlib
    // stream kept for the whole connection.
    PeerWriter(int fd, bool deflate) : fd_(fd), deflate_(deflate)
    {
        if (deflate_)
            deflateInit(&z_, Z_DEFAULT_COMPRESSION);
    }
    ~PeerWriter()
    {
        if (deflate_)
            deflateEnd(&z_);
    }

    // Called from the connection's own thread for answers and from SendToClients on the test's
    // thread; the mutex keeps the two from interleaving bytes or using the zlib stream at once.
    bool Send(const std::string& data)
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!deflate_)
            return SendAll(fd_, data);
        std::string out;
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z_.avail_in = static_cast<uInt>(data.size());
        char chunk[4096];
        do {
            z_.next_out = reinterpret_cast<Bytef*>(chunk);
            z_.avail_out = sizeof chunk;
            // Z_SYNC_FLUSH ends every call on a byte boundary, so the client can inflate each
            // message at once without waiting for more data.
            deflate(&z_, Z_SYNC_FLUSH);
            out.append(chunk, sizeof chunk - z_.avail_out);
        } while (z_.avail_out == 0);
        return SendAll(fd_, out);
    }

private:
    int fd_;
    bool deflate_;
    z_stream z_{};
    std::mutex lock_;
};

} // namespace

struct TestUltrapeer::Impl {
    // The server's callback hands each accepted client descriptor to Serve.
    explicit Impl(UltrapeerOptions o) : options(std::move(o)), server([this](int fd) { Serve(fd); }) {}

    // Returns a copy taken under the lock, so a SetOptions on another thread cannot change the
    // options while a connection reads them.
    UltrapeerOptions Options()
    {
        std::lock_guard<std::mutex> guard(lock);
        return options;
    }

    void Serve(int fd);
    void Answer(const UltrapeerOptions& o, PeerWriter& writer, uint16_t port, const std::string& header,
                const std::string& payload);

    std::mutex lock;
    UltrapeerOptions options;
    std::vector<std::string> queryTexts;
    std::string lastConnect;
    std::string lastReply;
    // These point at PeerWriter objects on Serve threads' stacks; each is added after the
    // handshake and removed under the lock before its Serve returns, so SendToClients, holding the
    // same lock, does not reach one whose Serve has ended.
    std::vector<PeerWriter*> writers;
    std::atomic<int> handshakes{0}, offeredDeflate{0}, pings{0}, pongs{0}, pingsTtl1{0}, queries{0}, hits{0}, cutOffs{0};
    Server server;
};

void TestUltrapeer::Impl::Serve(int fd)
{
    Reader reader(fd, server.StopFlag());
    // The handshake uses this one snapshot, while each later descriptor gets fresh options in
    // Answer.
    const UltrapeerOptions o = Options();
    std::string request;
    std::string line;
    bool offers = false;
    do {
        if (!reader.ReadLine(line))
            return;
        request += line;
        // Deflate counts as offered when an Accept-Encoding header, in any letter case, names it
        // anywhere in its value; the headers end at a line that is just CR LF.
        if (StartsWithNoCase(line, "Accept-Encoding:") && Lower(line).find("deflate") != std::string::npos)
            offers = true;
    } while (line != "\r\n");
    {
        std::lock_guard<std::mutex> guard(lock);
        // Recorded before any refusal, so a test can inspect the CONNECT of a refused client too.
        lastConnect = request;
    }
    if (offers)
        ++offeredDeflate;
    // A set refusal wins over requireDeflate, and both win over trickling.
    if (!o.refusal.empty()) {
        SendAll(fd, o.refusal + "\r\n\r\n");
        return;
    }
    if (o.requireDeflate && !offers) {
        SendAll(fd, "GNUTELLA/0.6 403 Gnet connection not compressed\r\n\r\n");
        return;
    }
    if (o.trickleHandshake) {
        SendAll(fd, "GNUTELLA/0.6 200 OK\r\n");
        const auto piece = [](long i) { return "X-Trickle-" + std::to_string(i) + ": a\r\n"; };
        // A true result from Trickle is counted as the client cutting us off.
        if (Trickle(fd, piece, 5, server.StopFlag()))
            ++cutOffs;
        return;
    }
    // Compression needs both our option and the client's offer, and only our outgoing side is
    // compressed: the Reader keeps reading the client's bytes as sent.
    const bool compress = o.deflate && offers;
    std::string answer = "GNUTELLA/0.6 200 OK\r\nUser-Agent: LumoraTestPeer\r\nX-Ultrapeer: True\r\n";
    if (compress)
        answer += "Content-Encoding: deflate\r\n";
    answer += "\r\n";
    if (!SendAll(fd, answer) || o.closeAfterAnswer)
        return;
    std::string reply;
    // The client's final handshake reply is read as plain text before any compressed byte goes
    // out.
    do {
        if (!reader.ReadLine(line))
            return;
        reply += line;
    } while (line != "\r\n");
    {
        std::lock_guard<std::mutex> guard(lock);
        lastReply = reply;
    }
    PeerWriter writer(fd, compress);
    {
        std::lock_guard<std::mutex> guard(lock);
        writers.push_back(&writer);
    }
    ++handshakes;
    for (;;) {
        std::string header;
        std::string payload;
        // The 23-byte descriptor header holds the payload length at offset 19.
        if (!reader.ReadExact(23, header))
            break;
        uint32_t length = 0;
        std::memcpy(&length, header.data() + 19, 4);
        // A payload over 64 KiB, or a short read, ends the connection.
        if (length > 65536 || !reader.ReadExact(length, payload))
            break;
        // Options are fetched for each descriptor, so SetOptions also affects connections that are
        // already established.
        Answer(Options(), writer, server.Port(), header, payload);
    }
    // Every break leads here, so the writer is unregistered before it goes out of scope.
    std::lock_guard<std::mutex> guard(lock);
    writers.erase(std::remove(writers.begin(), writers.end(), &writer), writers.end());
}

void TestUltrapeer::Impl::Answer(const UltrapeerOptions& o, PeerWriter& writer, uint16_t port,
                                 const std::string& header, const std::string& payload)
{
    const auto* guid = reinterpret_cast<const uint8_t*>(header.data());
    const auto type = static_cast<uint8_t>(header[16]);
    // Type 0x00 is a ping, 0x01 a pong and 0x80 a query; header[17] is the TTL.
    if (type == 0x00) {
        ++pings;
        if (header[17] == 1)
            ++pingsTtl1;
        if (!o.answerPings)
            return;
        // Each pong carries port, IPv4 address, then 3 files and 300 KB shared, under the ping's
        // GUID so the client can route it back.
        auto pong = [&](const std::string& host, uint16_t p) {
            std::string body;
            PutLe16(body, p);
            const uint32_t address = ::inet_addr(host.c_str());
            body.append(reinterpret_cast<const char*>(&address), 4);
            PutLe32(body, 3);
            PutLe32(body, 300);
            writer.Send(MakeDescriptorBytes(guid, 0x01, 1, 0, body));
        };
        // Our own pong comes first, with the ultrapeer's listening port, then one for each
        // pongHosts entry in order.
        pong("127.0.0.1", port);
        for (const auto& h : o.pongHosts)
            pong(h.first, h.second);
    } else if (type == 0x01) {
        ++pongs;
    } else if (type == 0x80) {
        ++queries;
        // The text starts after the two-byte minimum speed and stops at its first NUL, so any
        // extension data after it is dropped.
        const std::string text = payload.size() > 2 ? std::string(payload.c_str() + 2) : std::string();
        {
            std::lock_guard<std::mutex> guard(lock);
            queryTexts.push_back(text);
        }
        std::vector<std::string> words;
        std::istringstream split(Lower(text));
        for (std::string w; split >> w;)
            words.push_back(w);
        std::vector<TestFile> matching;
        for (const TestFile& f : o.files) {
            const std::string name = Lower(f.name);
            // With no words all_of is true, so an empty query matches every file.
            const bool all = std::all_of(words.begin(), words.end(),
                                         [&](const std::string& w) { return name.find(w) != std::string::npos; });
            if (o.matchAll || all)
                matching.push_back(f);
        }
        if (matching.empty())
            return;
        // This wait also stops reading from this client; it ends when the server stops as well,
        // and it is skipped when nothing matched.
        while (o.answerQueriesWhen && !o.answerQueriesWhen() && !server.StopFlag())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Hit h takes up to per files starting at h * per, wrapping around: with 3 matching files,
        // per 2 and 2 hits, hit 0 offers files 0 and 1, and hit 1 offers files 2 and 0.
        const size_t per = static_cast<size_t>(std::max(1, o.resultsPerHit));
        for (int h = 0; h < o.hitsPerQuery; ++h) {
            std::vector<TestFile> part;
            for (size_t i = 0; i < per && i < matching.size(); ++i)
                part.push_back(matching[(h * per + i) % matching.size()]);
            // Hits reuse the query's GUID with TTL 7 and hops 1; only a successful send is
            // counted.
            if (writer.Send(MakeDescriptorBytes(guid, 0x81, 7, 1,
                                                MakeQueryHitPayload(part, o.hitHost, o.hitPort))))
                ++hits;
        }
    }
}

TestUltrapeer::TestUltrapeer(UltrapeerOptions options) : impl_(std::make_unique<Impl>(std::move(options)))
{
    // Started once impl_ is set, since each connection's Serve uses Impl's members.
    impl_->server.Begin();
}

TestUltrapeer::~TestUltrapeer()
{
    // End runs in the destructor's body, while impl_ still exists.
    impl_->server.End();
}

uint16_t TestUltrapeer::Port() const { return impl_->server.Port(); }

void TestUltrapeer::SetOptions(const UltrapeerOptions& options)
{
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->options = options;
}

UltrapeerOptions TestUltrapeer::Options() const
{
    return impl_->Options();
}

void TestUltrapeer::SendToClients(const std::string& bytes)
{
    // The lock keeps each writer registered while it sends; with deflate on, the bytes go through
    // that connection's zlib stream.
    std::lock_guard<std::mutex> guard(impl_->lock);
    for (PeerWriter* w : impl_->writers)
        w->Send(bytes);
}

void TestUltrapeer::DropClients() { impl_->server.DropClients(); }
int TestUltrapeer::Connections() const { return impl_->server.connections; }
int TestUltrapeer::Handshakes() const { return impl_->handshakes; }
int TestUltrapeer::ClientsOfferedDeflate() const { return impl_->offeredDeflate; }
int TestUltrapeer::PingsReceived() const { return impl_->pings; }
int TestUltrapeer::PongsReceived() const { return impl_->pongs; }
int TestUltrapeer::PingsWithTtl1() const { return impl_->pingsTtl1; }
int TestUltrapeer::QueriesReceived() const { return impl_->queries; }
int TestUltrapeer::HitsSent() const { return impl_->hits; }
int TestUltrapeer::CutOffs() const { return impl_->cutOffs; }

std::vector<std::string> TestUltrapeer::QueryTexts() const
{
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->queryTexts;
}

std::string TestUltrapeer::LastConnectRequest() const
{
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->lastConnect;
}

std::string TestUltrapeer::LastFinalReply() const
{
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->lastReply;
}

} // namespace lumora::test
