// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestGWebCache.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace lumora::test {

TestGWebCache::TestGWebCache()
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0)
        throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Binding port 0 lets the kernel choose a free port, which getsockname then reads back; any
    // failure throws.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener_, 16) != 0
        || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("bind");
    port_ = ntohs(address.sin_port);
    // The thread starts last, once listener_ and port_ are set.
    thread_ = std::thread([this] { Serve(); });
}

TestGWebCache::~TestGWebCache()
{
    // Serve and Answer check stop_ at least every 20 ms, so join returns soon after, and the
    // listener is closed only once the thread no longer polls it.
    stop_ = true;
    thread_.join();
    ::close(listener_);
}

std::string TestGWebCache::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void TestGWebCache::SetAnswer(const std::string& status, const std::string& body)
{
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = body;
}

std::vector<std::string> TestGWebCache::Targets() const
{
    std::lock_guard lock(mutex_);
    return targets_;
}

void TestGWebCache::Serve()
{
    while (!stop_) {
        pollfd pfd{listener_, POLLIN, 0};
        if (::poll(&pfd, 1, 20) <= 0)
            continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // One client is answered and closed before the next is accepted.
        Answer(client);
        ::close(client);
    }
}

void TestGWebCache::Answer(int client)
{
    std::string head;
    char buffer[1024];
    // The head is read until its blank line, 16 KiB or a stop; a poll that times out just retries.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384 && !stop_) {
        pollfd pfd{client, POLLIN, 0};
        if (::poll(&pfd, 1, 20) <= 0)
            continue;
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        head.append(buffer, size_t(n));
    }
    std::string status;
    std::string body;
    {
        std::lock_guard lock(mutex_);
        // The target lies between the first two spaces: "GET /gwc.php?get=1 HTTP/1.1" gives
        // "/gwc.php?get=1".
        const size_t space = head.find(' ');
        const size_t end = head.find(' ', space + 1);
        if (space != std::string::npos && end != std::string::npos)
            targets_.push_back(head.substr(space + 1, end - space - 1));
        // Status and body are copied under the lock, so a SetAnswer during the send cannot race
        // with it.
        status = status_;
        body = body_;
    }
    // Counted before the stall, so a test can see that a stalled request has arrived.
    ++requests_;
    while (stalled_ && !stop_)
        ::poll(nullptr, 0, 5);
    const std::string answer = "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: "
                               + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    size_t sent = 0;
    while (sent < answer.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE, and partial
        // sends are resumed from where they stopped.
        const ssize_t n = ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += size_t(n);
    }
}

} // namespace lumora::test
