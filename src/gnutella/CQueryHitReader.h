// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace lumora {

class CDescriptor;

// Reads the results of one query hit, one after the other, never past the
// end of its payload. Holds a reference to the hit while it lives.
class CQueryHitReader {
public:
    explicit CQueryHitReader(CDescriptor* hit);
    ~CQueryHitReader();
    CQueryHitReader(const CQueryHitReader&) = delete;
    CQueryHitReader& operator=(const CQueryHitReader&) = delete;

    // False for a hit without results; the reader then has no current result.
    bool First();
    // Moves to the next result; false after the last.
    bool Next();
    // Whether First() found a result.
    bool HasResult() const { return valid_; }
    int Index() const { return index_; }
    int ResultCount() const;

    std::string GetFileName() const;
    uint32_t GetFileSize() const;
    uint32_t GetFileIndex() const;
    std::string GetHostAddress() const;
    uint16_t GetHostPort() const;
    // "http://host:port/get/index/name" with the name unescaped; also kept in
    // the reader until the next call.
    const std::string& GetUrl();
    // The content's SHA-1 from the result's extension block as
    // "urn:sha1:" and 32 base32 characters in upper case; empty when the
    // result carries none (or one that is not well formed).
    std::string GetSha1Urn() const;

private:
    uint32_t ReadU32(uint32_t offset) const;
    uint32_t ExtensionBlockLength(uint32_t from) const;
    uint32_t SkipGgep(uint32_t pos) const;

    std::string url_;
    int index_ = 0;
    uint32_t position_ = 0;
    bool valid_ = false;
    CDescriptor* hit_;
};

} // namespace lumora
