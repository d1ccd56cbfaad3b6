// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "GnutellaTypes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lumora {

class CHostCache;
class IClock;

// Bootstrap through UDP host caches: while the host cache knows too few
// recent hosts and the node has no established connection, a Gnutella ping
// carrying the GGEP `SCP` extension goes over UDP to one cache of the list
// at a time, and the ultrapeers in the `IPP` extension of its pong join the
// host cache. One ping is out at a time, each with a deadline, and pings are
// at least kPingGapMs apart: a cache that never answers costs its deadline
// and no more, and the list is never flooded. A cache that stays silent (or
// whose name does not resolve) waits kBackoffBaseMs before it is asked
// again, twice that after the next silence, and so on up to kBackoffMaxMs;
// an answer ends its wait. The caches are asked in the list's order. Only a
// pong from the address and port pinged, with the ping's GUID, before the
// deadline, is read. Without a network nothing is resolved or sent.
//
// Driven by Step() from one thread (the search's); only resolving a cache's
// name may block.
class CUdpHostCache {
public:
    static constexpr uint32_t kPingDeadlineMs = 15000;
    static constexpr uint32_t kPingGapMs = 15000;
    // Fewer hosts seen in the last kFreshSeconds than this: ask for more.
    static constexpr int kFewHosts = 20;
    static constexpr int64_t kFreshSeconds = 86400;
    static constexpr size_t kMaxCaches = 200;
    static constexpr int kMaxDatagramsPerStep = 16;
    static constexpr uint32_t kBackoffBaseMs = 60000;
    static constexpr uint32_t kBackoffMaxMs = 3600000;
    // While there is no network, how often it is looked for.
    static constexpr uint32_t kNetworkLookMs = 10000;

    CUdpHostCache(IClock& clock, CHostCache& cache, std::function<void(const std::string&)> log = {});
    ~CUdpHostCache();
    CUdpHostCache(const CUdpHostCache&) = delete;
    CUdpHostCache& operator=(const CUdpHostCache&) = delete;

    // A list of "host:port" lines; blank lines and '#' comments are
    // skipped. Returns the caches taken, asked in the list's order.
    size_t LoadList(const std::string& path);
    void SetCaches(std::vector<std::string> caches);
    // Whether the node has an established connection; none is asked while
    // it has (its peers' pongs bring hosts). Unset: never connected.
    void SetConnectedCheck(std::function<bool()> connected) { connected_ = std::move(connected); }
    // Whether the machine has a network (NetworkPresent); unset: always.
    void SetNetworkCheck(std::function<bool()> network) { network_ = std::move(network); }

    void Step();
    // Fewer than kFewHosts hosts seen in the last kFreshSeconds.
    bool NeedsHosts() const;
    // A ping is wanted now: too few fresh hosts, no connection, a network.
    bool WantsPing() const;
    // Every cache of the list has been asked (or failed to resolve) once
    // since the list was set.
    bool AllAsked() const;
    // How long the thread driving Step may wait before the next Step has
    // something to do, unless a datagram comes to Socket(): the answer's
    // deadline while a ping is out, the rest of the gap before the next
    // ping or until the first cache's backoff ends, kStepMs while a ping is
    // wanted but none could go, kNetworkLookMs without a network, and,
    // while the host cache knows enough fresh hosts, until the freshest of
    // them age past kFreshSeconds (at most kLongestWaitMs, also while the
    // node is connected).
    uint32_t MsUntilDue() const;
    // The UDP socket (-1 before the first ping).
    int Socket() const { return socket_; }
    static constexpr uint32_t kStepMs = 250;
    static constexpr uint32_t kLongestWaitMs = 60000;

    int PingsSent() const { return pingsSent_; }
    int PongsTaken() const { return pongsTaken_; }
    int TimedOut() const { return timedOut_; }
    int HostsLearned() const { return hostsLearned_; }

    // The ping as sent: a 23-byte header and the GGEP block with `SCP`.
    static std::string MakePing(const GnutellaGuid& guid);

private:
    struct Cache {
        std::string name;
        int silences = 0;
        bool waiting = false; // backing off until readyTick
        uint32_t readyTick = 0;
        bool asked = false;
    };

    bool EnsureSocket();
    void ReadPongs(uint32_t now);
    void TakePong(const uint8_t* p, size_t n);
    void SendNextPing(uint32_t now);
    // The cache stayed silent (or could not be asked): its wait grows.
    void BackOff(Cache& cache, uint32_t now);
    bool Ready(const Cache& cache, uint32_t now) const;
    // Until the first cache may be asked again; 0 when one may now.
    uint32_t MsUntilACacheIsReady(uint32_t now) const;

    IClock& clock_;
    CHostCache& cache_;
    std::function<void(const std::string&)> log_;
    std::function<bool()> connected_;
    std::function<bool()> network_;
    std::vector<Cache> caches_;
    size_t next_ = 0;
    size_t pinged_ = 0; // index of the cache the ping went to
    int socket_ = -1;

    bool waiting_ = false;
    bool everSent_ = false;
    uint32_t sentTick_ = 0;
    uint32_t pingedAddress_ = 0; // network byte order
    uint16_t pingedPort_ = 0;
    GnutellaGuid pingGuid_;
    std::string pingedName_;

    int pingsSent_ = 0;
    int pongsTaken_ = 0;
    int timedOut_ = 0;
    int hostsLearned_ = 0;
};

// "uhcs.txt" in the settings folder when the user has one, else the one
// installed beside the program.
std::string FindUdpHostCacheList(const std::string& settingsFolder);

} // namespace lumora
