// SPDX-License-Identifier: GPL-3.0-or-later
#include "CHostCache.h"

#include "CDescriptor.h"
#include "Clock.h"
#include "Ggep.h"
#include "OwnFileReader.h"
#include "PeerAddress.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lumora {

std::string CHostEntry::AddressText() const
{
    // Zeroed first, so the result is an empty string if inet_ntop fails; the address is taken as
    // already in network byte order.
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = address;
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

CHostCache::CHostCache(IClock& clock) : clock_(clock) {}

CHostCache::~CHostCache() = default;

// The caller holds the lock and has checked that the key is new. The id is the entry's index in
// entries_, and entries are only ever appended, so ids stay dense and FindById can index directly.
// The unique_ptr keeps the entry where it is even when the deque grows.
CHostEntry* CHostCache::AddLocked(uint32_t address, uint16_t port, uint32_t files, uint32_t kilobytes,
                                  uint32_t lastSeen)
{
    auto entry = std::make_unique<CHostEntry>();
    entry->id = static_cast<int>(entries_.size());
    entry->port = port;
    entry->address = address;
    entry->files = files;
    entry->kilobytes = kilobytes;
    entry->lastSeen = lastSeen;
    CHostEntry* raw = entry.get();
    entries_.push_back(std::move(entry));
    byHost_.emplace(Key(address, port), raw);
    return raw;
}

bool CHostCache::Load(const std::string& path)
{
    // Only a regular file is read (a FIFO would block the start), and only
    // so many hosts of it: the file is ours, but it may have been grown.
    std::FILE* file = OpenOwnFileStream(path, "host cache");
    if (file == nullptr)
        return false;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    char line[4096];
    int read = 0;
    // The count includes skipped lines. A line longer than the buffer is read by fgets in pieces,
    // and each piece counts as a line.
    while (read++ < kMaxLoadedLines && std::fgets(line, sizeof line, file) != nullptr) {
        char* save = nullptr;
        const char* fields[5] = {};
        fields[0] = strtok_r(line, ":", &save);
        // n ends as the number of fields found. A line that lacks any of the five is skipped as a
        // whole.
        int n = fields[0] != nullptr ? 1 : 0;
        for (; n > 0 && n < 5; ++n) {
            fields[n] = strtok_r(nullptr, ",", &save);
            if (fields[n] == nullptr)
                break;
        }
        if (n < 5)
            continue;
        const uint32_t address = ::inet_addr(fields[0]);
        // atoi yields 0 for text that is not a number. Such values are stored as they are, because
        // file hosts do not pass through AddLearnedLocked.
        const auto port = static_cast<uint16_t>(std::atoi(fields[1]));
        // A host listed twice keeps its first line. Find takes the recursive lock again.
        if (Find(address, port) != nullptr)
            continue;
        AddLocked(address, port, static_cast<uint32_t>(std::atoi(fields[2])),
                  static_cast<uint32_t>(std::atoi(fields[3])), static_cast<uint32_t>(std::atoi(fields[4])));
    }
    std::fclose(file);
    return true;
}

bool CHostCache::Save(const std::string& path)
{
    // Whatever stands there that is no file (a FIFO would hold the end of
    // the program for good) is left alone, as the load leaves it. The list
    // goes to a temporary file beside it first, so a crash never costs it.
    struct stat st {};
    // When nothing exists at the path, stat fails and the save goes ahead.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return false;
    // The temporary file sits in the same directory as the target, so rename replaces the target
    // in one step.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    FILE* file = ::fdopen(fd, "w");
    if (file == nullptr) {
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    bool ok = true;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // Iterating from the back writes the highest id first.
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
            const CHostEntry& e = **it;
            if (std::fprintf(file, "%s:%d,%d,%d,%d\r\n", e.AddressText().c_str(), int(e.port), int32_t(e.files),
                             int32_t(e.kilobytes), int32_t(e.lastSeen.load())) < 0)
                ok = false;
        }
    }
    // The data is flushed and synced before the rename, so the new name never points at a
    // half-written list.
    ok = std::fflush(file) == 0 && ::fsync(fd) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    if (ok)
        ok = std::rename(temp.c_str(), path.c_str()) == 0;
    // On any failure only the temporary file is removed, and the old list stays in place.
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

void CHostCache::AddFromPong(CDescriptor* pong)
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        const uint8_t* p = pong->Payload();
        const uint32_t length = pong->PayloadLength();
        // The payload layout is port (2 bytes, little-endian), address (4 bytes, copied as is),
        // files (4 bytes LE) and kilobytes (4 bytes LE). For example, p[0]=0xCA and p[1]=0x18 give
        // port 0x18CA = 6346.
        if (p != nullptr && length >= 14) {
            const auto port = static_cast<uint16_t>(p[0] | p[1] << 8);
            uint32_t address = 0;
            std::memcpy(&address, p + 2, 4);
            uint32_t files = 0;
            uint32_t kilobytes = 0;
            // Counting down from the top byte shifts the earlier bytes up, which reads both fields
            // little-endian.
            for (int i = 3; i >= 0; --i) {
                files = files << 8 | p[6 + i];
                kilobytes = kilobytes << 8 | p[10 + i];
            }
            // The pong's creation time, cut to 32 bits, serves as the time the hosts were seen.
            const auto seen = static_cast<uint32_t>(pong->Created());
            AddLearnedLocked(address, port, files, kilobytes, seen);
            // Ultrapeers pack more hosts in the pong's `IPP` extension.
            if (length > 14 && p[14] == kGgepMagic)
                AddPackedHosts(p + 14, length - 14, seen);
        }
    }
    // The pong is released after the lock is dropped, and also when its payload is too short to
    // use.
    pong->Release();
}

int CHostCache::AddPackedHosts(const uint8_t* ggep, size_t n, uint32_t seen)
{
    std::vector<GgepExtension> extensions;
    // The block is parsed before the lock is taken. Every IPP extension in it is read, each with
    // kMaxPackedHosts as the limit.
    ParseGgep(ggep, n, extensions);
    int added = 0;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (const GgepExtension& e : extensions) {
        if (e.id != "IPP")
            continue;
        for (const PackedHost& host : ParseIpp(e.data, kMaxPackedHosts))
            added += AddLearnedLocked(host.address, host.port, 0, 0, seen) ? 1 : 0;
    }
    return added;
}

bool CHostCache::AddLearned(uint32_t addressNetOrder, uint16_t port, uint32_t seen)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return AddLearnedLocked(addressNetOrder, port, 0, 0, seen);
}

// A peer may point us at the user's own machine or network, or at a port
// nobody can listen on: such hosts are never learned. Hosts the user wrote
// into the cache file are not judged here.
bool CHostCache::AddLearnedLocked(uint32_t address, uint16_t port, uint32_t files, uint32_t kilobytes,
                                  uint32_t seen)
{
    // refused_ counts every host turned away here, whatever the source, and not only hosts from
    // pongs.
    if (port == 0 || IsForbiddenPeerAddress(address)) {
        ++refused_;
        return false;
    }
    // files and kilobytes are overwritten even with the zeros that IPP and X-Try-Ultrapeers hosts
    // bring.
    if (CHostEntry* known = Find(address, port)) {
        // Keep-alive pongs repeat the same hosts; refresh instead of copying.
        known->files = files;
        known->kilobytes = kilobytes;
        known->lastSeen = seen;
        if (learned_)
            learned_(known->id);
        return true;
    }
    if (static_cast<int>(entries_.size()) < kMaxEntries) {
        const CHostEntry* added = AddLocked(address, port, files, kilobytes, seen);
        if (learned_)
            learned_(added->id);
        return true;
    }
    // In a full cache the search runs from the highest id down, and the first entry unseen for
    // kRecycleAge seconds is reused in place with its id kept. For example, with now 200000 and
    // lastSeen 100000, the gap of 100000 is at least 86400, so that entry is recycled.
    const auto now = static_cast<uint32_t>(clock_.Now());
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        CHostEntry& e = **it;
        if (now - e.lastSeen.load() < kRecycleAge)
            continue;
        auto old = byHost_.find(Key(e.address, e.port));
        // Only this entry's mapping is removed, never one that belongs to another entry.
        if (old != byHost_.end() && old->second == &e)
            byHost_.erase(old);
        e.port = port;
        e.address = address;
        e.files = files;
        e.kilobytes = kilobytes;
        e.lastSeen = seen;
        // The new host counts as never tried.
        e.lastStart = 0;
        byHost_.emplace(Key(address, port), &e);
        if (learned_)
            learned_(e.id);
        return true;
    }
    // When no entry is old enough the host is dropped. This case is not counted in refused_.
    return false;
}

int CHostCache::CountSeenSince(uint32_t since) const
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    int count = 0;
    for (const auto& e : entries_)
        count += e->lastSeen.load() >= since ? 1 : 0;
    return count;
}

uint32_t CHostCache::NthNewestSeen(int n) const
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (n < 1 || static_cast<int>(entries_.size()) < n)
        return 0;
    std::vector<uint32_t> seen;
    seen.reserve(entries_.size());
    for (const auto& e : entries_)
        seen.push_back(e->lastSeen.load());
    // With the greater comparator, the n-th largest value lands at index n-1. For example, {5, 9,
    // 7} with n=2 gives 7.
    std::nth_element(seen.begin(), seen.begin() + (n - 1), seen.end(), std::greater<uint32_t>());
    return seen[size_t(n - 1)];
}

int CHostCache::Count() const
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return static_cast<int>(entries_.size());
}

CHostEntry* CHostCache::FindById(int id) const
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (id < 0 || id >= static_cast<int>(entries_.size()))
        return nullptr;
    return entries_[static_cast<size_t>(id)].get();
}

CHostEntry* CHostCache::GetHost(int id, uint32_t* addressNetOrder, uint16_t* port) const
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // FindById takes the recursive lock again, so the id lookup and the copy of the address and
    // port happen in one locked span.
    CHostEntry* entry = FindById(id);
    if (entry != nullptr) {
        *addressNetOrder = entry->address;
        *port = entry->port;
    }
    return entry;
}

CHostEntry* CHostCache::Find(uint32_t addressNetOrder, uint16_t port) const
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = byHost_.find(Key(addressNetOrder, port));
    return it == byHost_.end() ? nullptr : it->second;
}

void CHostCache::MarkSeen(uint32_t addressNetOrder, uint16_t port, uint32_t seen)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // A host missing from the cache is ignored, not added.
    if (CHostEntry* entry = Find(addressNetOrder, port))
        entry->lastSeen = seen;
}

} // namespace lumora
