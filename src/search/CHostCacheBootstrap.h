// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CGWebCacheClient.h"
#include "GWebCacheResponse.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace lumora {

class IClock;

// Gets a first host cache, and a fresh one after a long time offline, from
// the GWebCaches listed in a data file the user may edit. One request at most
// an hour, to a cache picked at random; a cache that answered an error or
// garbage is never asked again. Both rules are remembered across runs in a
// small state file next to the host cache.
class CHostCacheBootstrap {
public:
    struct Config {
        std::string hostCachePath;
        std::string cacheListPath; // one cache URL a line, '#' starts a comment
        std::string statePath;
        std::string version;
    };

    enum class Outcome {
        NotNeeded,   // the host cache holds a host seen within a day
        TooSoon,     // the last request was less than an hour ago
        NoCache,     // the list names no cache that may still be asked
        NoAnswer,    // the cache did not answer (network); it may be asked again
        Rejected,    // error or garbage: the cache is never asked again
        NoHosts,     // a valid answer without hosts
        Added,       // hosts were appended to the host cache file
        WriteFailed, // the host cache file could not be written
    };

    using FetchFunction = std::function<GWebCacheFetch(const std::string& cacheUrl, const std::atomic<bool>* stop)>;

    static constexpr int64_t kRequestIntervalSeconds = 3600;
    static constexpr int64_t kFreshHostSeconds = 86400;

    CHostCacheBootstrap(IClock& clock, Config config);

    // Creates an empty host cache file when none exists. False when it
    // neither exists nor can be created.
    bool EnsureHostCacheFile() const;
    // Whether some line of the host cache was seen less than a day ago.
    bool HasFreshHost() const;
    // At most one request. `stop` ends a running request early.
    Outcome Run(const std::atomic<bool>* stop);

    // Tests replace the network request.
    void SetFetchFunction(FetchFunction fetch) { fetch_ = std::move(fetch); }

    static std::vector<std::string> ReadCacheList(const std::string& path);
    static bool AppendHosts(const std::string& hostCachePath, const std::vector<GWebCacheHost>& hosts, int64_t now);
    static const char* OutcomeName(Outcome outcome);

private:
    void LoadState();
    bool SaveState() const;

    IClock& clock_;
    Config config_;
    FetchFunction fetch_;
    int64_t lastRequest_ = 0;
    std::set<std::string> rejected_;
    std::mt19937 random_;
};

// Where the GWebCache list is: the user's copy "gwebcaches.txt" in the
// settings folder when there is one, else the one installed next to the
// executable. Returns the settings-folder path when neither exists.
std::string FindGWebCacheList(const std::string& settingsFolder);

} // namespace lumora
