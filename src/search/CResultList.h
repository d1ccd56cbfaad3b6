// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace lumora {

// The result list file "filelist%d" of one search, in Lumora's folder for
// temporary files: the download URLs of the
// accepted hits, one a line ending in CR LF. The result callback writes it on
// the maintenance thread while the search thread may close it, so every use
// holds the list's lock and a closed list ignores writes.
class CResultList {
public:
    CResultList() = default;
    ~CResultList();
    CResultList(const CResultList&) = delete;
    CResultList& operator=(const CResultList&) = delete;

    // "<folder>/filelist<tick as a signed decimal>".
    static std::string FileName(const std::string& folder, uint32_t tickMs);

    // Creates the file for writing; false when it exists already (nothing
    // of someone else's is truncated) or cannot be made.
    bool Create(const std::string& path);
    // Appends "<url>\r\n"; false once closed or when the line cannot be written.
    bool WriteUrl(const std::string& url);
    // Closes the writer and reopens the file for reading.
    bool ReopenForReading();
    // The next line, at most 4095 bytes (a longer line comes in pieces),
    // with its line end; false at the end of the file.
    bool ReadLine(std::string& line);
    void Close();

    const std::string& Path() const { return path_; }

    // Removes the result lists an earlier run left in `folder`: regular
    // files named "filelist" and a signed decimal, holding nothing but
    // "http://" lines ending in CR LF, as only a result list does. Anything
    // else of that name stays. Returns the paths removed.
    static std::vector<std::string> RemoveLeftovers(const std::string& folder);
    static constexpr long kMaxLeftoverBytes = 16L << 20;

private:
    std::mutex mutex_;
    std::string path_;
    FILE* out_ = nullptr;
    FILE* in_ = nullptr;
};

} // namespace lumora
