// SPDX-License-Identifier: GPL-3.0-or-later
#include "CUdpHostCache.h"

#include "CDescriptor.h"
#include "CHostCache.h"
#include "Clock.h"
#include "Folders.h"
#include "Ggep.h"
#include "OwnFileReader.h"
#include "PeerAddress.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace lumora {

namespace {

// Descriptor header: 16-byte GUID, type, TTL, hops and a 4-byte little-endian payload length, 23
// bytes in all.
constexpr size_t kHeaderSize = 23;
constexpr uint8_t kPing = 0x00;
constexpr uint8_t kPong = 0x01;
// Larger than any pong a cache sends; a longer datagram is cut and refused.
constexpr size_t kMaxDatagram = 4096;

// A host name and port; a longer line ends the reading of the list.
constexpr size_t kMaxListLine = 1024;

std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// "host:port" to an IPv4 address; false when it does not resolve.
bool Resolve(const std::string& entry, uint32_t* address, uint16_t* port)
{
    const size_t colon = entry.rfind(':');
    // The last colon splits host from port: "host:6346" gives "host" and 6346, and a leading colon
    // leaves no host and fails.
    if (colon == std::string::npos || colon == 0)
        return false;
    const std::string host = entry.substr(0, colon);
    const std::string portText = entry.substr(colon + 1);
    // The port must be one to five digits within 1..65535, so "0", "70000" and "+80" are refused
    // before any lookup.
    if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long number = std::strtol(portText.c_str(), nullptr, 10);
    if (number < 1 || number > 65535)
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    // Only the first IPv4 answer is used; its address stays in network byte order.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return false;
    *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    *port = uint16_t(number);
    return true;
}

} // namespace

CUdpHostCache::CUdpHostCache(IClock& clock, CHostCache& cache, std::function<void(const std::string&)> log)
    : clock_(clock), cache_(cache), log_(std::move(log))
{
}

CUdpHostCache::~CUdpHostCache()
{
    if (socket_ >= 0)
        ::close(socket_);
}

size_t CUdpHostCache::LoadList(const std::string& path)
{
    std::vector<std::string> caches;
    // Blank lines and '#' comments are skipped; the callback returns false once kMaxCaches names
    // are gathered.
    ForEachOwnFileLine(path, "UDP host cache list", kMaxListLine, 0, [&caches](std::string_view text) {
        const std::string line = Trim(std::string(text));
        if (!line.empty() && line[0] != '#')
            caches.push_back(line);
        return caches.size() < kMaxCaches;
    });
    SetCaches(std::move(caches));
    return caches_.size();
}

void CUdpHostCache::SetCaches(std::vector<std::string> caches)
{
    if (caches.size() > kMaxCaches)
        caches.resize(kMaxCaches);
    caches_.clear();
    for (std::string& name : caches)
        caches_.push_back(Cache{std::move(name)});
    // Every entry starts over with only its name set, and the next round begins at the first name.
    next_ = 0;
}

bool CUdpHostCache::NeedsHosts() const
{
    // Counts hosts seen within the last kFreshSeconds; the start is held at 0 while the clock is
    // below kFreshSeconds.
    const int64_t since = std::max<int64_t>(0, clock_.Now() - kFreshSeconds);
    return cache_.CountSeenSince(uint32_t(since)) < kFewHosts;
}

bool CUdpHostCache::WantsPing() const
{
    // A missing connected_ callback counts as not connected, a missing network_ callback as
    // network up.
    return NeedsHosts() && !(connected_ && connected_()) && (!network_ || network_());
}

bool CUdpHostCache::AllAsked() const
{
    return std::all_of(caches_.begin(), caches_.end(), [](const Cache& c) { return c.asked; });
}

bool CUdpHostCache::Ready(const Cache& cache, uint32_t now) const
{
    // The signed difference survives tick wrap-around: readyTick 0xFFFFFFF0 and now 5 differ by
    // 21, so the cache is ready.
    return !cache.waiting || int32_t(now - cache.readyTick) >= 0;
}

uint32_t CUdpHostCache::MsUntilACacheIsReady(uint32_t now) const
{
    uint32_t soonest = kLongestWaitMs;
    for (const Cache& c : caches_) {
        if (Ready(c, now))
            return 0;
        // Each cache here has readyTick after now, so the unsigned difference is the time left.
        soonest = std::min(soonest, c.readyTick - now);
    }
    return soonest;
}

void CUdpHostCache::BackOff(Cache& cache, uint32_t now)
{
    cache.asked = true;
    ++cache.silences;
    // Each silence doubles the wait from kBackoffBaseMs, at most 16 times and never past
    // kBackoffMaxMs; the third silence waits four times the base.
    const int doublings = std::min(cache.silences - 1, 16);
    const uint64_t wait = std::min<uint64_t>(uint64_t(kBackoffBaseMs) << doublings, kBackoffMaxMs);
    cache.waiting = true;
    cache.readyTick = now + uint32_t(wait);
}

std::string CUdpHostCache::MakePing(const GnutellaGuid& guid)
{
    // `SCP` says we take cached pongs; its byte says we are a leaf.
    const std::string ggep = BuildGgep({{"SCP", std::string(1, '\0')}});
    // The 16-byte GUID comes first; TakePong matches answers against it.
    std::string ping(reinterpret_cast<const char*>(guid.bytes), 16);
    ping.push_back(char(kPing));
    ping.push_back(char(1)); // TTL: the cache itself answers
    ping.push_back(char(0)); // hops
    const auto length = uint32_t(ggep.size());
    for (int i = 0; i < 4; ++i)
        ping.push_back(char((length >> (8 * i)) & 0xFF));
    return ping + ggep;
}

bool CUdpHostCache::EnsureSocket()
{
    if (socket_ >= 0)
        return true;
    // Created on first use and kept open; non-blocking, so recvfrom returns at once when nothing
    // arrived. A failure is tried again at the next ping.
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    return socket_ >= 0;
}

void CUdpHostCache::Step()
{
    const uint32_t now = clock_.TickMs();
    // Pongs are read before the deadline check, so an answer already queued is taken rather than
    // counted as silence.
    if (socket_ >= 0)
        ReadPongs(now);
    if (waiting_ && now - sentTick_ >= kPingDeadlineMs) {
        waiting_ = false;
        ++timedOut_;
        // pinged_ is checked because SetCaches may have shortened the list since the ping.
        if (pinged_ < caches_.size())
            BackOff(caches_[pinged_], now);
        if (log_)
            log_("UDP host cache " + pingedName_ + " did not answer\r\n");
    }
    // Only one ping is out at a time, and pings are at least kPingGapMs apart except the very
    // first.
    if (!waiting_ && (!everSent_ || now - sentTick_ >= kPingGapMs) && !caches_.empty() && WantsPing())
        SendNextPing(now);
}

uint32_t CUdpHostCache::MsUntilDue() const
{
    // How long the socket thread may sleep before Step has work; each branch mirrors a condition
    // Step or WantsPing tests.
    const uint32_t now = clock_.TickMs();
    if (caches_.empty())
        return kLongestWaitMs;
    const uint32_t sinceSent = now - sentTick_;
    // While waiting: the time left until the deadline, or 0 once it has passed.
    if (waiting_)
        return sinceSent >= kPingDeadlineMs ? 0 : kPingDeadlineMs - sinceSent;
    if (connected_ && connected_())
        return kLongestWaitMs;
    if (network_ && !network_())
        return kNetworkLookMs;
    if (NeedsHosts()) {
        // Both the ping gap and some cache's backoff must have ended; a due time of 0 is returned
        // as kStepMs.
        const uint32_t gap = everSent_ && sinceSent < kPingGapMs ? kPingGapMs - sinceSent : 0;
        const uint32_t due = std::max(gap, MsUntilACacheIsReady(now));
        return due == 0 ? kStepMs : due;
    }
    // Enough fresh hosts until the kFewHosts-th newest turns stale.
    const int64_t staleAt = int64_t(cache_.NthNewestSeen(kFewHosts)) + kFreshSeconds + 1;
    const int64_t ms = (staleAt - clock_.Now()) * 1000;
    return ms <= 0 ? kStepMs : ms >= int64_t(kLongestWaitMs) ? kLongestWaitMs : uint32_t(ms);
}

void CUdpHostCache::SendNextPing(uint32_t now)
{
    if (!EnsureSocket())
        return;
    // The first cache in list order, from where the last round stopped,
    // whose backoff has ended. One a step: a name that does not resolve or
    // names a local address backs off like a silent cache, and the next
    // step tries the next.
    size_t index = caches_.size();
    // Round robin: with four caches and next_ at 3, the candidates are 3, 0, 1, 2.
    for (size_t i = 0; i < caches_.size(); ++i) {
        const size_t candidate = (next_ + i) % caches_.size();
        if (Ready(caches_[candidate], now)) {
            index = candidate;
            break;
        }
    }
    if (index == caches_.size())
        return;
    next_ = (index + 1) % caches_.size();
    Cache& cache = caches_[index];
    uint32_t address = 0;
    uint16_t port = 0;
    // The name is resolved again at every ping.
    if (!Resolve(cache.name, &address, &port) || IsForbiddenPeerAddress(address)) {
        BackOff(cache, now);
        return;
    }
    // A fresh GUID for each ping, so a late pong to an earlier ping fails the GUID check in
    // TakePong.
    MakeGuid(pingGuid_, clock_);
    const std::string ping = MakePing(pingGuid_);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = htons(port);
    everSent_ = true;
    sentTick_ = now;
    cache.asked = true;
    if (::sendto(socket_, ping.data(), ping.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
        BackOff(cache, now); // counts as a ping all the same: the gap holds
        return;
    }
    // The address and port recorded here are the only source ReadPongs accepts.
    waiting_ = true;
    pinged_ = index;
    pingedAddress_ = address;
    pingedPort_ = port;
    pingedName_ = cache.name;
    ++pingsSent_;
    if (log_)
        log_("Asking UDP host cache " + cache.name + "\r\n");
}

void CUdpHostCache::ReadPongs(uint32_t now)
{
    uint8_t buffer[kMaxDatagram];
    // At most kMaxDatagramsPerStep datagrams a step, so a flood cannot hold the thread; n < 0 also
    // covers an empty socket.
    for (int i = 0; i < kMaxDatagramsPerStep; ++i) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // With MSG_TRUNC, Linux returns a datagram's full length, so an n larger than the buffer
        // marks a cut datagram.
        const ssize_t n = ::recvfrom(socket_, buffer, sizeof buffer, MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0)
            return;
        // Anybody may send us datagrams: only the answer of the cache we
        // asked, while we wait for it, is read.
        if (!waiting_ || now - sentTick_ >= kPingDeadlineMs || size_t(n) > sizeof buffer
            || from.sin_family != AF_INET || from.sin_addr.s_addr != pingedAddress_
            || ntohs(from.sin_port) != pingedPort_)
            continue;
        TakePong(buffer, size_t(n));
    }
}

void CUdpHostCache::TakePong(const uint8_t* p, size_t n)
{
    // Refused unless the GUID is this ping's and the type is pong.
    if (n < kHeaderSize || std::memcmp(p, pingGuid_.bytes, 16) != 0 || p[16] != kPong)
        return;
    const uint32_t length = uint32_t(p[19]) | uint32_t(p[20]) << 8 | uint32_t(p[21]) << 16 | uint32_t(p[22]) << 24;
    // The declared length must equal the datagram's payload exactly and cover the fixed 14-byte
    // pong body (port, address and two counts).
    if (length != n - kHeaderSize || length < 14)
        return;
    // A valid pong ends the wait and clears the cache's silences, so its next backoff starts again
    // from kBackoffBaseMs.
    waiting_ = false;
    ++pongsTaken_;
    if (pinged_ < caches_.size()) {
        caches_[pinged_].silences = 0;
        caches_[pinged_].waiting = false;
    }
    int added = 0;
    // Hosts come only from a GGEP block right after the fixed body; a plain pong adds none.
    if (length > 14 && p[kHeaderSize + 14] == kGgepMagic)
        added = cache_.AddPackedHosts(p + kHeaderSize + 14, length - 14, uint32_t(clock_.Now()));
    hostsLearned_ += added;
    if (log_)
        log_("UDP host cache " + pingedName_ + " hosts: " + std::to_string(added) + "\r\n");
}

std::string FindUdpHostCacheList(const std::string& settingsFolder)
{
    const std::string user = JoinPath(settingsFolder, "uhcs.txt");
    // A readable copy in the settings folder wins; otherwise the path in GetModuleFolder() is
    // returned without checking that it exists.
    if (::access(user.c_str(), R_OK) == 0)
        return user;
    return JoinPath(GetModuleFolder(), "uhcs.txt");
}

} // namespace lumora
