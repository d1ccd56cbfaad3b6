// SPDX-License-Identifier: GPL-3.0-or-later
#include "ContentHash.h"

#include "Sha1Digest.h"

#include <cstdio>
#include <memory>
#include <set>

namespace lumora {

namespace {

// An empty digest result becomes an empty URN, which callers treat as failure.
std::string FinishUrn(CSha1Digest& digest)
{
    const std::string bytes = digest.Final();
    if (bytes.empty())
        return std::string();
    return "urn:sha1:" + Base32(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

} // namespace

std::string Base32(const uint8_t* data, size_t size)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string out;
    // The output holds ceil(bits / 5) characters. A 20-byte SHA-1 is 160 bits, which gives exactly
    // 32 characters with nothing left over.
    out.reserve((size * 8 + 4) / 5);
    uint32_t buffer = 0;
    int bits = 0;
    for (size_t i = 0; i < size; ++i) {
        // At most 12 bits are pending at this point (4 left over plus 8 new), so the shift never
        // drops bits that have not been emitted.
        buffer = (buffer << 8) | data[i];
        bits += 8;
        while (bits >= 5) {
            out.push_back(kAlphabet[(buffer >> (bits - 5)) & 0x1F]);
            bits -= 5;
        }
    }
    if (bits > 0)
        out.push_back(kAlphabet[(buffer << (5 - bits)) & 0x1F]);
    return out;
}

std::string Sha1Urn(const void* data, size_t size)
{
    CSha1Digest digest;
    digest.Update(data, size);
    return FinishUrn(digest);
}

std::string Sha1UrnOfFile(const std::string& path)
{
    // The unique_ptr closes the file on every return path.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    CSha1Digest digest;
    if (!file || !digest.Ok())
        return std::string();
    char buffer[64 * 1024];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        digest.Update(buffer, n);
        if (!digest.Ok())
            return std::string();
    }
    // fread returns 0 both at end of file and on error; ferror separates the two, so a failed read
    // never yields a hash of partial content.
    if (std::ferror(file.get()))
        return std::string();
    return FinishUrn(digest);
}

void CContentHashes::Sync(const std::vector<std::string>& files)
{
    // The set drops duplicate paths and makes each membership test logarithmic.
    const std::set<std::string> listed(files.begin(), files.end());
    std::vector<std::string> unknown;
    {
        std::lock_guard lock(mutex_);
        for (auto it = urnOfPath_.begin(); it != urnOfPath_.end();) {
            if (listed.count(it->first) == 0) {
                // The path is copied and the iterator advanced before RemoveLocked erases the
                // entry, because erasing would invalidate it.
                const std::string path = it->first;
                ++it;
                RemoveLocked(path);
            } else {
                ++it;
            }
        }
        for (const std::string& path : listed) {
            if (urnOfPath_.count(path) == 0)
                unknown.push_back(path);
        }
    }
    // Hashing runs without the lock so that reading large files does not block other threads. Add
    // then replaces any entry the path gained in the meantime.
    for (const std::string& path : unknown) {
        const std::string urn = Sha1UrnOfFile(path);
        if (!urn.empty())
            Add(path, urn);
    }
}

void CContentHashes::Add(const std::string& path, const std::string& urn)
{
    std::lock_guard lock(mutex_);
    // Removing first keeps both maps in step: the path's old URN leaves pathOfUrn_ before the new
    // pair enters.
    RemoveLocked(path);
    urnOfPath_[path] = urn;
    pathOfUrn_.emplace(urn, path);
}

void CContentHashes::Remove(const std::string& path)
{
    std::lock_guard lock(mutex_);
    RemoveLocked(path);
}

void CContentHashes::RemoveLocked(const std::string& path)
{
    const auto it = urnOfPath_.find(path);
    if (it == urnOfPath_.end())
        return;
    const auto range = pathOfUrn_.equal_range(it->second);
    for (auto p = range.first; p != range.second; ++p) {
        // Several paths can share one URN, so only this path's entry is erased.
        if (p->second == path) {
            pathOfUrn_.erase(p);
            break;
        }
    }
    urnOfPath_.erase(it);
}

std::string CContentHashes::FileWith(const std::string& urn) const
{
    std::lock_guard lock(mutex_);
    // When several cached paths hold the same content, find may return any one of them.
    const auto it = pathOfUrn_.find(urn);
    return it == pathOfUrn_.end() ? std::string() : it->second;
}

std::string CContentHashes::UrnOf(const std::string& path) const
{
    std::lock_guard lock(mutex_);
    const auto it = urnOfPath_.find(path);
    return it == urnOfPath_.end() ? std::string() : it->second;
}

size_t CContentHashes::Count() const
{
    std::lock_guard lock(mutex_);
    return urnOfPath_.size();
}

} // namespace lumora
