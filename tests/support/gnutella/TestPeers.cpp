// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace lumora::test {

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

namespace {

void PutLe16(std::string& out, uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void PutLe32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

std::string PercentDecode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const std::string hex = text.substr(i + 1, 2);
            if (hex.size() == 2 && std::isxdigit(static_cast<unsigned char>(hex[0])) &&
                std::isxdigit(static_cast<unsigned char>(hex[1]))) {
                out.push_back(static_cast<char>(std::stoi(hex, nullptr, 16)));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// A listening socket on 127.0.0.1 with a free port.
int Listen(uint16_t* port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(fd, 64);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    *port = ntohs(sa.sin_port);
    return fd;
}

bool SendAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Blocking reads with a stop flag, polled in short slices.
class Reader {
public:
    Reader(int fd, const std::atomic<bool>& stop) : fd_(fd), stop_(stop) {}

    bool Fill()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            const int rc = ::poll(&p, 1, 20);
            if (rc < 0)
                return false;
            if (rc == 0)
                continue;
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            buffer_.append(chunk, static_cast<size_t>(n));
            return true;
        }
        return false;
    }

    bool ReadLine(std::string& line)
    {
        for (;;) {
            const auto lf = buffer_.find('\n');
            if (lf != std::string::npos) {
                line = buffer_.substr(0, lf + 1);
                buffer_.erase(0, lf + 1);
                return true;
            }
            if (!Fill())
                return false;
        }
    }

    bool ReadExact(size_t n, std::string& out)
    {
        while (buffer_.size() < n) {
            if (!Fill())
                return false;
        }
        out = buffer_.substr(0, n);
        buffer_.erase(0, n);
        return true;
    }

private:
    int fd_;
    const std::atomic<bool>& stop_;
    std::string buffer_;
};

// Accepts clients on a thread and runs each on a thread of its own.
class Server {
public:
    using ClientFn = std::function<void(int fd)>;

    explicit Server(ClientFn fn) : fn_(std::move(fn)) { listenFd_ = Listen(&port_); }

    void Begin() { acceptThread_ = std::thread([this] { AcceptLoop(); }); }

    ~Server() { End(); }

    void End()
    {
        if (stop_.exchange(true))
            return;
        if (acceptThread_.joinable())
            acceptThread_.join();
        DropClients();
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> guard(lock_);
            threads.swap(threads_);
        }
        for (auto& t : threads)
            t.join();
        ::close(listenFd_);
    }

    void DropClients()
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (int fd : fds_)
            ::shutdown(fd, SHUT_RDWR);
    }

    uint16_t Port() const { return port_; }
    const std::atomic<bool>& StopFlag() const { return stop_; }
    std::atomic<int> connections{0};

private:
    void AcceptLoop()
    {
        while (!stop_) {
            pollfd p{listenFd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++connections;
            std::lock_guard<std::mutex> guard(lock_);
            fds_.push_back(fd);
            threads_.emplace_back([this, fd] {
                fn_(fd);
                std::lock_guard<std::mutex> inner(lock_);
                fds_.erase(std::remove(fds_.begin(), fds_.end(), fd), fds_.end());
                ::close(fd);
            });
        }
    }

    ClientFn fn_;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptThread_;
    std::mutex lock_;
    std::vector<std::thread> threads_;
    std::vector<int> fds_;
};

} // namespace

std::string MakeDescriptorBytes(const uint8_t guid[16], uint8_t type, uint8_t ttl, uint8_t hops,
                                const std::string& payload)
{
    std::string out(reinterpret_cast<const char*>(guid), 16);
    out.push_back(static_cast<char>(type));
    out.push_back(static_cast<char>(ttl));
    out.push_back(static_cast<char>(hops));
    PutLe32(out, static_cast<uint32_t>(payload.size()));
    return out + payload;
}

std::string MakeQueryHitPayload(const std::vector<TestFile>& files, const std::string& host, uint16_t port)
{
    std::string out;
    out.push_back(static_cast<char>(files.size()));
    PutLe16(out, port);
    const uint32_t address = ::inet_addr(host.c_str());
    out.append(reinterpret_cast<const char*>(&address), 4);
    PutLe32(out, 1000);
    for (const TestFile& f : files) {
        PutLe32(out, f.index);
        PutLe32(out, static_cast<uint32_t>(f.content.size()));
        out += f.name;
        out.push_back('\0');
        out += "urn:sha1:ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
        out.push_back('\x1C');
        out += std::string("\xC3\x82" "CT" "\x44", 5) + std::string("\x35\x40\x22\x6B", 4);
        out.push_back('\0');
    }
    out += "LUMT";
    out += std::string("\x00\x00", 2);
    out += std::string(16, '\x11');
    return out;
}

// ---------------------------------------------------------------- ultrapeer

namespace {

// What we send after the answer: plain, or one zlib stream flushed per write.
class PeerWriter {
public:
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
    explicit Impl(UltrapeerOptions o) : options(std::move(o)), server([this](int fd) { Serve(fd); }) {}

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
    std::vector<PeerWriter*> writers;
    std::atomic<int> handshakes{0}, offeredDeflate{0}, pings{0}, pongs{0}, pingsTtl1{0}, queries{0}, hits{0};
    Server server;
};

void TestUltrapeer::Impl::Serve(int fd)
{
    Reader reader(fd, server.StopFlag());
    const UltrapeerOptions o = Options();
    std::string request;
    std::string line;
    bool offers = false;
    do {
        if (!reader.ReadLine(line))
            return;
        request += line;
        if (StartsWithNoCase(line, "Accept-Encoding:") && Lower(line).find("deflate") != std::string::npos)
            offers = true;
    } while (line != "\r\n");
    {
        std::lock_guard<std::mutex> guard(lock);
        lastConnect = request;
    }
    if (offers)
        ++offeredDeflate;
    if (!o.refusal.empty()) {
        SendAll(fd, o.refusal + "\r\n\r\n");
        return;
    }
    if (o.requireDeflate && !offers) {
        SendAll(fd, "GNUTELLA/0.6 403 Gnet connection not compressed\r\n\r\n");
        return;
    }
    const bool compress = o.deflate && offers;
    std::string answer = "GNUTELLA/0.6 200 OK\r\nUser-Agent: LumoraTestPeer\r\nX-Ultrapeer: True\r\n";
    if (compress)
        answer += "Content-Encoding: deflate\r\n";
    answer += "\r\n";
    if (!SendAll(fd, answer) || o.closeAfterAnswer)
        return;
    std::string reply;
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
        if (!reader.ReadExact(23, header))
            break;
        uint32_t length = 0;
        std::memcpy(&length, header.data() + 19, 4);
        if (length > 65536 || !reader.ReadExact(length, payload))
            break;
        Answer(Options(), writer, server.Port(), header, payload);
    }
    std::lock_guard<std::mutex> guard(lock);
    writers.erase(std::remove(writers.begin(), writers.end(), &writer), writers.end());
}

void TestUltrapeer::Impl::Answer(const UltrapeerOptions& o, PeerWriter& writer, uint16_t port,
                                 const std::string& header, const std::string& payload)
{
    const auto* guid = reinterpret_cast<const uint8_t*>(header.data());
    const auto type = static_cast<uint8_t>(header[16]);
    if (type == 0x00) {
        ++pings;
        if (header[17] == 1)
            ++pingsTtl1;
        if (!o.answerPings)
            return;
        auto pong = [&](const std::string& host, uint16_t p) {
            std::string body;
            PutLe16(body, p);
            const uint32_t address = ::inet_addr(host.c_str());
            body.append(reinterpret_cast<const char*>(&address), 4);
            PutLe32(body, 3);
            PutLe32(body, 300);
            writer.Send(MakeDescriptorBytes(guid, 0x01, 1, 0, body));
        };
        pong("127.0.0.1", port);
        for (const auto& h : o.pongHosts)
            pong(h.first, h.second);
    } else if (type == 0x01) {
        ++pongs;
    } else if (type == 0x80) {
        ++queries;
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
            const bool all = std::all_of(words.begin(), words.end(),
                                         [&](const std::string& w) { return name.find(w) != std::string::npos; });
            if (o.matchAll || all)
                matching.push_back(f);
        }
        if (matching.empty())
            return;
        const size_t per = static_cast<size_t>(std::max(1, o.resultsPerHit));
        for (int h = 0; h < o.hitsPerQuery; ++h) {
            std::vector<TestFile> part;
            for (size_t i = 0; i < per && i < matching.size(); ++i)
                part.push_back(matching[(h * per + i) % matching.size()]);
            if (writer.Send(MakeDescriptorBytes(guid, 0x81, 7, 1,
                                                MakeQueryHitPayload(part, o.hitHost, o.hitPort))))
                ++hits;
        }
    }
}

TestUltrapeer::TestUltrapeer(UltrapeerOptions options) : impl_(std::make_unique<Impl>(std::move(options)))
{
    impl_->server.Begin();
}

TestUltrapeer::~TestUltrapeer()
{
    impl_->server.End();
}

uint16_t TestUltrapeer::Port() const { return impl_->server.Port(); }

void TestUltrapeer::SetOptions(const UltrapeerOptions& options)
{
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->options = options;
}

void TestUltrapeer::SendToClients(const std::string& bytes)
{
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

// -------------------------------------------------------------- HTTP server

struct TestHttpServer::Impl {
    explicit Impl(HttpServerOptions o) : options(std::move(o)), server([this](int fd) { Serve(fd); }) {}

    void Serve(int fd);
    bool Respond(int fd, const std::string& head);

    std::mutex lock;
    HttpServerOptions options;
    std::vector<TestFile> files;
    std::vector<std::string> heads;
    std::atomic<int> requests{0}, served{0};
    Server server;
};

void TestHttpServer::Impl::Serve(int fd)
{
    Reader reader(fd, server.StopFlag());
    for (;;) {
        std::string head;
        std::string line;
        do {
            if (!reader.ReadLine(line))
                return;
            head += line;
        } while (line != "\r\n");
        ++requests;
        {
            std::lock_guard<std::mutex> guard(lock);
            heads.push_back(head);
        }
        if (!Respond(fd, head))
            return;
    }
}

bool TestHttpServer::Impl::Respond(int fd, const std::string& head)
{
    HttpServerOptions o;
    std::vector<TestFile> known;
    {
        std::lock_guard<std::mutex> guard(lock);
        o = options;
        known = files;
    }
    if (o.closeWithoutAnswer)
        return false;
    if (!o.refusal.empty()) {
        SendAll(fd, o.refusal + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return false;
    }
    // "GET /get/<index>/<name> HTTP/1.1"
    const std::string requestLine = head.substr(0, head.find("\r\n"));
    const auto first = requestLine.find(' ');
    const auto last = requestLine.rfind(' ');
    const std::string target = first != last ? PercentDecode(requestLine.substr(first + 1, last - first - 1)) : "";
    const TestFile* file = nullptr;
    for (const TestFile& f : known) {
        if (target == "/get/" + std::to_string(f.index) + "/" + f.name)
            file = &f;
    }
    if (file == nullptr) {
        return SendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n") && !o.closeAfterResponse;
    }
    const std::string& body = file->content;
    std::string answer = o.partialContent ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    answer += "Server: LumoraTestServer\r\nContent-Type: application/octet-stream\r\n";
    if (o.partialContent && !body.empty())
        answer += "Content-Range: bytes 0-" + std::to_string(body.size() - 1) + "/" + std::to_string(body.size()) +
                  "\r\n";
    answer += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    if (o.stallAfterBytes >= 0) {
        SendAll(fd, answer + body.substr(0, static_cast<size_t>(o.stallAfterBytes)));
        while (!server.StopFlag()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                char sink[256];
                if (::recv(fd, sink, sizeof sink, 0) <= 0)
                    break;
            }
        }
        return false;
    }
    if (!SendAll(fd, answer + body + o.trailingGarbage))
        return false;
    ++served;
    return !o.closeAfterResponse;
}

TestHttpServer::TestHttpServer(HttpServerOptions options) : impl_(std::make_unique<Impl>(std::move(options)))
{
    impl_->server.Begin();
}

TestHttpServer::~TestHttpServer()
{
    impl_->server.End();
}

uint16_t TestHttpServer::Port() const { return impl_->server.Port(); }

void TestHttpServer::SetOptions(const HttpServerOptions& options)
{
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->options = options;
}

void TestHttpServer::AddFile(const TestFile& file)
{
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->files.push_back(file);
}

int TestHttpServer::Connections() const { return impl_->server.connections; }
int TestHttpServer::Requests() const { return impl_->requests; }
int TestHttpServer::FilesServed() const { return impl_->served; }

std::vector<std::string> TestHttpServer::RequestHeads() const
{
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->heads;
}

} // namespace lumora::test
