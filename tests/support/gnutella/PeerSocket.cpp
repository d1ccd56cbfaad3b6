// SPDX-License-Identifier: GPL-3.0-or-later
#include "PeerSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace lumora::test {

namespace {
std::mutex g_paceLock;
// The tick source of the live TricklePace, empty when there is none; it is guarded by g_paceLock
// because trickle threads read it while tests set or clear it.
std::function<uint32_t()> g_pace;
} // namespace

TricklePace::TricklePace(std::function<uint32_t()> tick)
{
    std::lock_guard<std::mutex> guard(g_paceLock);
    g_pace = std::move(tick);
}

TricklePace::~TricklePace()
{
    std::lock_guard<std::mutex> guard(g_paceLock);
    g_pace = nullptr;
}

} // namespace lumora::test

namespace lumora::test::detail {

namespace {

// Client threads of every server that are neither waiting nor ended.
std::atomic<int> g_busyPeerThreads{0};
// Set only on client threads started by AcceptLoop, so PeerWait changes the busy count for those
// threads alone.
thread_local bool t_peerThread = false;
std::mutex g_serversLock;
std::vector<Server*> g_servers;

// Read under the lock each time: the paced clock may go with its test.
bool PacedTick(uint32_t* tick)
{
    std::lock_guard<std::mutex> guard(g_paceLock);
    if (!g_pace)
        return false;
    *tick = g_pace();
    return true;
}

bool HasUnread(int fd)
{
    int unread = 0;
    return ::ioctl(fd, FIONREAD, &unread) == 0 && unread > 0;
}

} // namespace

PeerWait::PeerWait()
{
    // A client thread counts as busy from its start; while this guard lives it is subtracted, and
    // the destructor adds it back.
    if (t_peerThread)
        --g_busyPeerThreads;
}

PeerWait::~PeerWait()
{
    if (t_peerThread)
        ++g_busyPeerThreads;
}

bool PeersAtRest()
{
    std::lock_guard<std::mutex> guard(g_serversLock);
    // The busy count is read before and after scanning the servers, so a thread that woke during
    // the scan still makes the answer false. Holding g_serversLock keeps End from unlisting a
    // server mid-scan.
    if (g_busyPeerThreads.load() > 0)
        return false;
    for (Server* server : g_servers) {
        if (!server->AtRest())
            return false;
    }
    return g_busyPeerThreads.load() == 0;
}

void PutLe16(std::string& out, uint16_t v)
{
    // Little-endian: 0x1234 appends 0x34, then 0x12.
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
        // Only a '%' followed by two hex digits is decoded; for example "a%20b" gives "a b".
        // Anything else, such as "%zz", is copied as it stands.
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

bool SendAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        // MSG_NOSIGNAL makes a send to a closed peer fail instead of raising SIGPIPE; any failed
        // or zero-byte send returns false.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool Trickle(int fd, const std::function<std::string(long)>& piece, int intervalMs, const std::atomic<bool>& stop)
{
    uint32_t last = 0;
    // The starting tick: with a pace, the first piece goes at once and the next waits until the
    // tick differs from this value.
    PacedTick(&last);
    for (long i = 0; !stop; ++i) {
        if (!SendAll(fd, piece(i)))
            return true;
        // Real time between pieces, or, with a pace, until its clock moved.
        for (bool waited = false; !stop && !waited;) {
            uint32_t now = 0;
            const bool paced = PacedTick(&now);
            if (paced && now != last) {
                last = now;
                break;
            }
            pollfd p{fd, POLLIN, 0};
            int ready = 0;
            {
                PeerWait wait;
                // Paced, the poll lasts 1 ms so that the tick is re-read often; unpaced, it waits
                // the whole interval. PeerWait marks the thread idle meanwhile, so PeersAtRest may
                // let the clock move.
                ready = ::poll(&p, 1, paced ? 1 : intervalMs);
            }
            if (ready > 0) {
                char sink[256];
                // Client bytes are read and dropped so that the socket never holds unread input;
                // end of stream or an error means the client cut off.
                if (::recv(fd, sink, sizeof sink, 0) <= 0)
                    return true;
            }
            // Unpaced, one poll ends the wait even if input cut it short; paced, only a moved tick
            // ends it.
            waited = !paced;
        }
    }
    return false;
}

bool Reader::Fill()
{
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        int rc = 0;
        {
            PeerWait wait;
            // 20 ms slices let the loop notice the stop flag; a timeout just polls again.
            rc = ::poll(&p, 1, 20);
        }
        if (rc < 0)
            return false;
        if (rc == 0)
            continue;
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        // At most 4096 bytes per call; callers loop until they have enough, and any surplus stays
        // in buffer_ for the next read.
        buffer_.append(chunk, static_cast<size_t>(n));
        return true;
    }
    return false;
}

bool Reader::ReadLine(std::string& line)
{
    for (;;) {
        const auto lf = buffer_.find('\n');
        if (lf != std::string::npos) {
            // The returned line keeps its '\n', so an HTTP blank line reads as "\r\n".
            line = buffer_.substr(0, lf + 1);
            buffer_.erase(0, lf + 1);
            return true;
        }
        if (!Fill())
            return false;
    }
}

bool Reader::ReadExact(size_t n, std::string& out)
{
    while (buffer_.size() < n) {
        if (!Fill())
            return false;
    }
    out = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return true;
}

namespace {

// A listening socket on a loopback address with a free port.
int Listen(const std::string& address, uint16_t* port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = ::inet_addr(address.c_str());
    if ((ntohl(sa.sin_addr.s_addr) >> 24) != 127)
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // never beyond this machine
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(fd, 64);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    *port = ntohs(sa.sin_port);
    return fd;
}

} // namespace

Server::Server(ClientFn fn, const std::string& address) : fn_(std::move(fn))
{
    listenFd_ = Listen(address, &port_);
    std::lock_guard<std::mutex> guard(g_serversLock);
    // Listed from construction, before Begin, so PeersAtRest also checks a server that has not
    // started accepting yet.
    g_servers.push_back(this);
}

bool Server::AtRest()
{
    std::lock_guard<std::mutex> guard(lock_);
    // Connections waiting in the backlog count only while accepting; after stop they will never be
    // taken.
    if (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0)
            return false;
    }
    for (int fd : fds_) {
        if (HasUnread(fd))
            return false;
    }
    return true;
}

Server::~Server()
{
    End();
}

void Server::Begin()
{
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

void Server::End()
{
    {
        std::lock_guard<std::mutex> guard(g_serversLock);
        g_servers.erase(std::remove(g_servers.begin(), g_servers.end(), this), g_servers.end());
    }
    // Unlisting happens on every call, but the rest runs once; a second End, such as the
    // destructor's after an explicit End, returns here.
    if (stop_.exchange(true))
        return;
    if (acceptThread_.joinable())
        acceptThread_.join();
    // The accept thread is joined first, so no client is added after this; shutting the sockets
    // ends the clients' pending reads and sends.
    DropClients();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(lock_);
        threads.swap(threads_);
    }
    // Joined outside lock_, because each finishing client thread takes lock_ to unlist its socket.
    for (auto& t : threads)
        t.join();
    ::close(listenFd_);
}

void Server::DropClients()
{
    std::lock_guard<std::mutex> guard(lock_);
    // Only shut down, not closed: each client thread closes its own descriptor when it finishes.
    for (int fd : fds_)
        ::shutdown(fd, SHUT_RDWR);
}

void Server::AcceptLoop()
{
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        // Accepted and listed in one step, so that a connection is always
        // seen either waiting in the backlog or among the clients.
        std::lock_guard<std::mutex> guard(lock_);
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++connections;
        fds_.push_back(fd);
        // Counted busy before its thread starts, so a new client is never seen at rest in the gap
        // between accept and the thread running.
        ++g_busyPeerThreads;
        threads_.emplace_back([this, fd] {
            t_peerThread = true;
            fn_(fd);
            // The socket is unlisted and closed under lock_, so AtRest and DropClients never touch
            // a closed descriptor.
            std::lock_guard<std::mutex> inner(lock_);
            fds_.erase(std::remove(fds_.begin(), fds_.end(), fd), fds_.end());
            ::close(fd);
            --g_busyPeerThreads;
        });
    }
}

} // namespace lumora::test::detail
