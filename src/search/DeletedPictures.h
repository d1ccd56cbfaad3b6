// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <set>
#include <string>

namespace lumora {

// The SHA-1 URNs of downloaded pictures the user deleted, so that the
// network never brings them back: a hit for one is not listed and a download
// of one is deleted. One URN a line in a file of the settings folder, oldest
// first, at most kMaxEntries (the oldest go). Used from the UI, search and
// maintenance threads.
class CDeletedPictures {
public:
    static constexpr size_t kMaxEntries = 10000;

    // Reads the list. A file that cannot be read or holds anything but URNs
    // is renamed to `path` + ".bad" (replacing an older one) and the list
    // starts empty; Lumora starts all the same. A missing file is an empty
    // list. False when the file was set aside.
    bool Load(const std::string& path);
    bool IsLoaded() const;
    // Adds the URN (no copy; a URN already there moves to the newest end)
    // and writes the file as a whole or not at all. False when it could not
    // be written; the list in memory keeps the URN all the same.
    bool Add(const std::string& urn);
    bool Contains(const std::string& urn) const;
    // Empties the list and its file; false when the file could not be written.
    bool Clear();
    size_t Count() const;

    // "urn:sha1:" and 32 base32 characters; letter case is not significant.
    static bool IsSha1Urn(const std::string& text);
    // The form the list keeps and compares: "urn:sha1:" and upper case.
    static std::string Normalize(const std::string& urn);

private:
    bool SaveLocked() const;

    mutable std::mutex mutex_;
    std::string path_;
    bool loaded_ = false;
    std::deque<std::string> order_;
    std::set<std::string> urns_;
};

} // namespace lumora
