// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace lumora {

class CDescriptor;
class IClock;

// A known peer. Entries are never removed while the node runs, so a pointer
// to one stays valid until the cache is destroyed.
struct CHostEntry {
    int id = 0;
    uint16_t port = 0;
    uint32_t address = 0; // network byte order
    uint32_t files = 0;
    uint32_t kilobytes = 0;
    // When the host was last known to be up: a pong named it, or our
    // connection to it was established. A connect alone proves nothing.
    std::atomic<uint32_t> lastSeen{0}; // seconds
    // When a connection to this host was last tried, whether or not it
    // started (seconds, 0 = never).
    std::atomic<int64_t> lastStart{0};

    std::string AddressText() const;
};

// The node's list of known peers, loaded from and saved to a text file of
// lines "a.b.c.d:port,files,kilobytes,lastseen".
class CHostCache {
public:
    static constexpr int kMaxEntries = 1500;
    // Load reads no more lines than this: a file of ours never grows near.
    static constexpr int kMaxLoadedLines = 10000;
    static constexpr uint32_t kRecycleAge = 86400;

    explicit CHostCache(IClock& clock);
    ~CHostCache();
    CHostCache(const CHostCache&) = delete;
    CHostCache& operator=(const CHostCache&) = delete;

    // Called with the id of each host a peer or cache names (new, or known
    // and seen again), under the cache's lock; set before the node starts.
    void SetLearnedSignal(std::function<void(int id)> signal) { learned_ = std::move(signal); }

    bool Load(const std::string& path);
    bool Save(const std::string& path);
    // Takes ownership of the pong and releases it. A pong naming a local or
    // reserved address, or port 0, is refused.
    // Hosts in the pong's GGEP `IPP` extension are learned too.
    void AddFromPong(CDescriptor* pong);
    // A host another peer named (`IPP` of a UDP pong, X-Try-Ultrapeers),
    // refused like a pong's. True when it is in the cache now.
    bool AddLearned(uint32_t addressNetOrder, uint16_t port, uint32_t seen);
    // The hosts of the `IPP` extension of a GGEP block; how many were taken.
    int AddPackedHosts(const uint8_t* ggep, size_t n, uint32_t seen);
    // Hosts seen at `since` (seconds) or later.
    int CountSeenSince(uint32_t since) const;
    // When the n-th most recently seen host was seen (seconds); 0 with
    // fewer than n hosts.
    uint32_t NthNewestSeen(int n) const;
    // No peer fills the cache in one message.
    static constexpr size_t kMaxPackedHosts = 64;
    int RefusedFromPongs() const { return refused_; }
    int Count() const;
    CHostEntry* FindById(int id) const;
    // Copies an entry's address and port under the lock, since a full cache
    // may recycle the entry meanwhile. Null when there is no such id.
    CHostEntry* GetHost(int id, uint32_t* addressNetOrder, uint16_t* port) const;
    // The entry for this address and port, or null.
    CHostEntry* Find(uint32_t addressNetOrder, uint16_t port) const;
    // Our connection to the host was established: it counts as seen now.
    void MarkSeen(uint32_t addressNetOrder, uint16_t port, uint32_t seen);

private:
    static uint64_t Key(uint32_t address, uint16_t port) { return (uint64_t(address) << 16) | port; }
    CHostEntry* AddLocked(uint32_t address, uint16_t port, uint32_t files, uint32_t kilobytes, uint32_t lastSeen);
    bool AddLearnedLocked(uint32_t address, uint16_t port, uint32_t files, uint32_t kilobytes, uint32_t seen);

    IClock& clock_;
    mutable std::recursive_mutex lock_;
    // Indexed by id; the list order of the file is the reverse (newest first).
    std::deque<std::unique_ptr<CHostEntry>> entries_;
    std::unordered_map<uint64_t, CHostEntry*> byHost_;
    std::atomic<int> refused_{0};
    std::function<void(int)> learned_;
};

} // namespace lumora
