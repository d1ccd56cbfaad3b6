// SPDX-License-Identifier: GPL-3.0-or-later
#include "PeerSocket.h"
#include "TestPeers.h"

#include <poll.h>
#include <algorithm>
#include <map>
#include <sys/socket.h>

namespace lumora::test {

using namespace detail;

struct TestHttpServer::Impl {
    // server is the last member, so it is built after options (whose address it uses) and
    // destroyed first; its End joins the client threads before the data they use goes away.
    explicit Impl(HttpServerOptions o) : options(std::move(o)), server([this](int fd) { Serve(fd); }, options.address) {}

    void Serve(int fd);
    bool Respond(int fd, const std::string& head);

    std::mutex lock;
    HttpServerOptions options;
    std::vector<TestFile> files;
    std::vector<std::string> heads;
    // Per file name, the body bytes each response set out to send: the whole content for a full
    // answer, or the part's length for a range.
    std::map<std::string, long> bodyBytes;
    std::atomic<int> requests{0}, served{0}, cutOffs{0};
    Server server;
};

void TestHttpServer::Impl::Serve(int fd)
{
    Reader reader(fd, server.StopFlag());
    for (;;) {
        std::string head;
        std::string line;
        // The head is read line by line up to the blank line; the outer loop serves further
        // requests on the same connection until Respond returns false.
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
    // Options and files are copied under the lock, so SetOptions or AddFile during a response
    // affect only later requests.
    HttpServerOptions o;
    std::vector<TestFile> known;
    {
        std::lock_guard<std::mutex> guard(lock);
        o = options;
        known = files;
    }
    // Each false return ends Serve, and the client thread then closes the socket.
    if (o.closeWithoutAnswer)
        return false;
    if (o.trickleHead) {
        SendAll(fd, "HTTP/1.1 200 OK\r\n");
        const auto piece = [](long i) { return "X-Trickle-" + std::to_string(i) + ": a\r\n"; };
        if (Trickle(fd, piece, 5, server.StopFlag()))
            ++cutOffs;
        return false;
    }
    if (!o.refusal.empty()) {
        SendAll(fd, o.refusal + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return false;
    }
    // "GET /get/<index>/<name> HTTP/1.1"
    const std::string requestLine = head.substr(0, head.find("\r\n"));
    const auto first = requestLine.find(' ');
    const auto last = requestLine.rfind(' ');
    // The target lies between the first and last space; a line with fewer than two spaces gives an
    // empty target and so a 404.
    const std::string target = first != last ? PercentDecode(requestLine.substr(first + 1, last - first - 1)) : "";
    const TestFile* file = nullptr;
    for (const TestFile& f : known) {
        // Names are matched after percent-decoding: "GET /get/7/my%20cat.jpg HTTP/1.1" finds index
        // 7 named "my cat.jpg". A later match replaces an earlier one.
        if (target == "/get/" + std::to_string(f.index) + "/" + f.name)
            file = &f;
    }
    if (file == nullptr) {
        return SendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n") && !o.closeAfterResponse;
    }
    if (o.partSize > 0 && !file->content.empty()) {
        // "Range: bytes=<first>-[<last>]"
        const std::string& all = file->content;
        // Without a Range header the range starts at 0. For 1000 bytes, "Range: bytes=100-199" and
        // partSize 50, first is 100 and last is min(199, 149) = 149, a 50-byte part.
        size_t first = 0, last = all.size() - 1;
        const size_t at = head.find("Range: bytes=");
        if (at != std::string::npos) {
            first = std::stoul(head.substr(at + 13));
            const size_t dash = head.find('-', at + 13);
            // An open range such as "bytes=100-" keeps last at the final byte.
            if (dash != std::string::npos && head[dash + 1] >= '0' && head[dash + 1] <= '9')
                last = std::min(last, size_t(std::stoul(head.substr(dash + 1))));
        }
        if (first >= all.size())
            return SendAll(fd, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n");
        last = std::min(last, first + size_t(o.partSize) - 1);
        const std::string part = all.substr(first, last - first + 1);
        // When skewRangeFor matches the name, a range not starting at 0 is announced one byte
        // later than sent, such as "bytes 101-150/1000" for the part above.
        const size_t named = !o.skewRangeFor.empty() && first > 0 && file->name.find(o.skewRangeFor) != std::string::npos
                                 ? first + 1 : first;
        const std::string answer = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(named) + "-" +
                                   std::to_string(named + part.size() - 1) + "/" + std::to_string(all.size()) +
                                   "\r\nContent-Length: " + std::to_string(part.size()) + "\r\n\r\n";
        {
            std::lock_guard<std::mutex> guard(lock);
            bodyBytes[file->name] += long(part.size());
        }
        if (!SendAll(fd, answer + part))
            return false;
        // A file counts as served only when the part that reaches its last byte was sent.
        if (last + 1 == all.size())
            ++served;
        return true;
    }
    const std::string& body = file->content;
    {
        std::lock_guard<std::mutex> guard(lock);
        bodyBytes[file->name] += long(body.size());
    }
    std::string answer = o.partialContent ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    answer += "Server: LumoraTestServer\r\n" + o.extraHeaders + "Content-Type: application/octet-stream\r\n";
    if (o.partialContent && !body.empty())
        answer += "Content-Range: bytes 0-" + std::to_string(body.size() - 1) + "/" + std::to_string(body.size()) +
                  "\r\n";
    answer += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    if (o.closeAfterPart >= 0) {
        // closeAfterPart 0 sends only the status line, 1 the whole head, and 2 or more the head
        // plus half the body; then the connection closes.
        const std::string parts[] = {answer.substr(0, answer.find("\r\n") + 2), answer,
                                     answer + body.substr(0, body.size() / 2)};
        SendAll(fd, parts[std::min(o.closeAfterPart, 2)]);
        return false;
    }
    if (o.stallAfterBytes >= 0) {
        SendAll(fd, answer + body.substr(0, static_cast<size_t>(o.stallAfterBytes)));
        // After the first stallAfterBytes of the body nothing more is sent; client input is
        // drained, with the thread marked waiting, until the client closes or the server stops.
        while (!server.StopFlag()) {
            pollfd p{fd, POLLIN, 0};
            int ready = 0;
            {
                PeerWait wait;
                ready = ::poll(&p, 1, 20);
            }
            if (ready > 0) {
                char sink[256];
                if (::recv(fd, sink, sizeof sink, 0) <= 0)
                    break;
            }
        }
        return false;
    }
    if (o.dripBytes > 0) {
        if (!SendAll(fd, answer))
            return false;
        const size_t step = static_cast<size_t>(o.dripBytes);
        const auto piece = [&](long i) {
            const size_t at = static_cast<size_t>(i) * step;
            // Past the end of the body the pieces are empty, so the trickle holds the connection
            // open sending nothing until the client closes or the server stops.
            return at < body.size() ? body.substr(at, step) : std::string();
        };
        if (Trickle(fd, piece, o.dripIntervalMs, server.StopFlag()))
            ++cutOffs;
        return false;
    }
    // trailingGarbage follows the body, beyond the declared Content-Length.
    if (!SendAll(fd, answer + body + o.trailingGarbage))
        return false;
    ++served;
    return !o.closeAfterResponse;
}

TestHttpServer::TestHttpServer(HttpServerOptions options) : impl_(std::make_unique<Impl>(std::move(options)))
{
    // Accepting starts only once Impl is fully built.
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
int TestHttpServer::CutOffs() const { return impl_->cutOffs; }

long TestHttpServer::BodyBytesSent(const std::string& part) const
{
    std::lock_guard<std::mutex> guard(impl_->lock);
    long n = 0;
    // Sums every file whose name contains `part`; an empty `part` sums all.
    for (const auto& [name, bytes] : impl_->bodyBytes)
        n += name.find(part) != std::string::npos ? bytes : 0;
    return n;
}

std::vector<std::string> TestHttpServer::RequestHeads() const
{
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->heads;
}


} // namespace lumora::test
