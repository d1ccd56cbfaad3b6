// SPDX-License-Identifier: GPL-3.0-or-later
#include "PeerSocket.h"
#include "TestPeers.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <openssl/sha.h>

#include <fstream>
#include <iterator>

namespace lumora::test {

using namespace detail;

// A file that cannot be opened leaves the stream failed, so the iterator range is empty and an
// empty string comes back.
std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    // After the deadline, done is asked once more, so a condition that turned true during the last
    // sleep still counts as success.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string ContentUrn(const std::string& content)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    uint8_t digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const uint8_t*>(content.data()), content.size(), digest);
    std::string urn = "urn:sha1:";
    // 160 bits are exactly 32 groups of five.
    for (int bit = 0; bit < 160; bit += 5) {
        // The 20-byte digest is read most significant bit first, in five-bit groups that each
        // index the alphabet; for bit 5, positions 5 to 9 take the low three bits of digest[0] and
        // the top two bits of digest[1].
        int v = 0;
        for (int i = 0; i < 5; ++i)
            v = v << 1 | ((digest[(bit + i) / 8] >> (7 - (bit + i) % 8)) & 1);
        urn.push_back(kAlphabet[v]);
    }
    return urn;
}

std::string MakeDescriptorBytes(const uint8_t guid[16], uint8_t type, uint8_t ttl, uint8_t hops,
                                const std::string& payload)
{
    // The header is the 16-byte GUID, then type, TTL and hops, then the payload length as four
    // little-endian bytes: 23 bytes in all.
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
    // The result count is a single byte, followed by the port, the IPv4 address and the speed
    // field.
    out.push_back(static_cast<char>(files.size()));
    PutLe16(out, port);
    // inet_addr yields network byte order, so the four bytes go out in dotted order.
    const uint32_t address = ::inet_addr(host.c_str());
    out.append(reinterpret_cast<const char*>(&address), 4);
    PutLe32(out, 1000);
    for (const TestFile& f : files) {
        PutLe32(out, f.index);
        PutLe32(out, static_cast<uint32_t>(f.content.size()));
        out += f.name;
        out.push_back('\0');
        if (f.urn != "-") {
            // An empty urn is computed from the content here.
            out += f.urn.empty() ? ContentUrn(f.content) : f.urn;
            out.push_back('\x1C');
        }
        out += std::string("\xC3\x82" "CT" "\x44", 5) + std::string("\x35\x40\x22\x6B", 4);
        // This NUL ends the result's extension area, after the NUL that ended the name.
        out.push_back('\0');
    }
    out += "LUMT";
    out += std::string("\x00\x00", 2);
    // Sixteen 0x11 bytes fill the servent identifier that closes a query hit payload.
    out += std::string(16, '\x11');
    return out;
}

} // namespace lumora::test

namespace lumora::test {

BlackholePort::BlackholePort()
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    // On any failure, port_ stays 0 and ready_ stays false.
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listenFd_, 0) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return;
    port_ = ntohs(a.sin_port);
    // A backlog of 0 holds one connection; once a connect stays unanswered,
    // the queue is full and every later SYN is dropped.
    for (int i = 0; i < 4 && !ready_; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        // Fillers stay open until the destructor, since closing one would free room in the queue
        // again.
        fillers_.push_back(fd);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        pollfd p{fd, POLLOUT, 0};
        // The connect is nonblocking and its result is ignored: a socket that is still not
        // writable after 300 ms never finished connecting, which shows the queue is full.
        ready_ = ::poll(&p, 1, 300) == 0;
    }
}

BlackholePort::~BlackholePort()
{
    for (int fd : fillers_)
        ::close(fd);
    if (listenFd_ >= 0)
        ::close(listenFd_);
}

int OpenDescriptorCount()
{
    int n = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(dir)) {
            if (e->d_name[0] != '.')
                ++n;
        }
        ::closedir(dir);
    }
    // If /proc/self/fd cannot be opened, n stays 0 and -1 comes back.
    return n - 1; // the directory itself
}

} // namespace lumora::test
