// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace lumora {

// Base32 of RFC 4648 (A-Z, 2-7) without padding, as Gnutella writes hashes.
std::string Base32(const uint8_t* data, size_t size);
// "urn:sha1:" and the base32 SHA-1 of the bytes, as query hits name content.
std::string Sha1Urn(const void* data, size_t size);
// The same for a file's content; empty when it cannot be read.
std::string Sha1UrnOfFile(const std::string& path);

// The SHA-1 URNs of the files in the download cache, so that a picture the
// cache holds is neither listed nor stored again under another name. Used
// from the search threads and the node's maintenance thread.
class CContentHashes {
public:
    // Follows the cache's file list: forgets files no longer in it and
    // hashes the ones not known yet (outside the lock; a file that cannot be
    // read is left out).
    void Sync(const std::vector<std::string>& files);
    void Add(const std::string& path, const std::string& urn);
    void Remove(const std::string& path);
    // The cached file holding this content, or empty.
    std::string FileWith(const std::string& urn) const;
    // The content of a cached file, or empty when it is not known.
    std::string UrnOf(const std::string& path) const;
    size_t Count() const;

private:
    void RemoveLocked(const std::string& path);

    mutable std::mutex mutex_;
    std::map<std::string, std::string> urnOfPath_;
    std::multimap<std::string, std::string> pathOfUrn_;
};

} // namespace lumora
