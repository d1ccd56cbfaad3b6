// SPDX-License-Identifier: GPL-3.0-or-later
#include "CHostCacheBootstrap.h"

#include "CGWebCacheClient.h"
#include "CHostCache.h"
#include "Clock.h"
#include "Folders.h"
#include "NetworkLog.h"
#include "OwnFileReader.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace lumora {

namespace {

bool FileExists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// A URL or a host line; a longer one ends the reading of the file.
constexpr size_t kMaxLine = 4096;
// More GWebCaches than anyone lists.
constexpr size_t kMaxCacheList = 1000;

// Text made only of blanks gives an empty string; "  abc \r\n" gives "abc".
std::string Trim(const std::string& text)
{
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    const size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

} // namespace

// The default fetch captures `version` by value; SetFetchFunction can replace it afterwards.
CHostCacheBootstrap::CHostCacheBootstrap(IClock& clock, Config config)
    : clock_(clock)
    , config_(std::move(config))
    , random_(std::random_device{}())
{
    const std::string version = config_.version;
    fetch_ = [version](const std::string& cacheUrl, const std::atomic<bool>* stop) {
        return CGWebCacheClient::Fetch(cacheUrl, version, stop);
    };
}

bool CHostCacheBootstrap::EnsureHostCacheFile() const
{
    if (FileExists(config_.hostCachePath))
        return true;
    // MakeFolders runs only when the '/' is past the first character: "cache" and "/cache" skip
    // it.
    const size_t slash = config_.hostCachePath.rfind('/');
    if (slash != std::string::npos && slash > 0)
        MakeFolders(config_.hostCachePath.substr(0, slash));
    // "a" never truncates a file that another process made meanwhile.
    FILE* file = std::fopen(config_.hostCachePath.c_str(), "ae");
    if (!file)
        return false;
    std::fclose(file);
    return true;
}

// Each line is taken as "address:port,...,lastSeen", with lastSeen being the number after the last
// comma. With now = 100000 and lastSeen = 20000 the age is 80000, under 86400, so the line is
// fresh.
bool CHostCacheBootstrap::HasFreshHost() const
{
    const int64_t now = clock_.Now();
    bool fresh = false;
    // As many lines as the host cache itself would load.
    int lines = 0;
    ForEachOwnFileLine(config_.hostCachePath, "host cache", kMaxLine, 0, [&](std::string_view line) {
        const size_t comma = line.rfind(',');
        // Lines without a comma or a ':' are not judged, but they still count toward the line
        // limit.
        if (comma != std::string_view::npos && line.find(':') != std::string_view::npos) {
            const long long lastSeen = std::atoll(std::string(line.substr(comma + 1)).c_str());
            // Unsigned like the host cache itself: a time in the future is old.
            fresh = static_cast<uint32_t>(now - lastSeen) < kFreshHostSeconds;
        }
        // Returning false ends the reading: either at the first fresh line or after
        // kMaxLoadedLines lines.
        return !fresh && ++lines < CHostCache::kMaxLoadedLines;
    });
    return fresh;
}

// Lines are trimmed first. Comments and schemes other than http and https are dropped, duplicates
// are kept, and reading stops at kMaxCacheList caches.
std::vector<std::string> CHostCacheBootstrap::ReadCacheList(const std::string& path)
{
    std::vector<std::string> caches;
    ForEachOwnFileLine(path, "GWebCache list", kMaxLine, 0, [&caches](std::string_view text) {
        const std::string line = Trim(std::string(text));
        if (!line.empty() && line[0] != '#' && (line.rfind("http://", 0) == 0 || line.rfind("https://", 0) == 0))
            caches.push_back(line);
        return caches.size() < kMaxCacheList;
    });
    return caches;
}

// Each host becomes "address:port,0,0,seen". The age is clamped to `now`, so `seen` never goes
// below 0: with now = 1000000 and age 600, seen is 999400. A failed line makes the result false,
// but the later lines are still written.
bool CHostCacheBootstrap::AppendHosts(const std::string& hostCachePath, const std::vector<GWebCacheHost>& hosts,
                                      int64_t now)
{
    FILE* file = std::fopen(hostCachePath.c_str(), "abe");
    if (!file)
        return false;
    bool ok = true;
    for (const GWebCacheHost& host : hosts) {
        const int64_t seen = now - std::min<int64_t>(host.ageSeconds, now);
        ok = std::fprintf(file, "%s:%d,%d,%d,%d\r\n", host.address.c_str(), int(host.port), 0, 0,
                          static_cast<int32_t>(seen)) > 0 && ok;
    }
    return std::fclose(file) == 0 && ok;
}

// The state is reset first, so only what this read finds counts. When several "last" lines appear,
// the last one wins.
void CHostCacheBootstrap::LoadState()
{
    lastRequest_ = 0;
    rejected_.clear();
    ForEachOwnFileLine(config_.statePath, "GWebCache state", kMaxLine, 0, [this](std::string_view text) {
        const std::string line = Trim(std::string(text));
        if (line.rfind("last ", 0) == 0)
            lastRequest_ = std::atoll(line.c_str() + 5);
        else if (line.rfind("bad ", 0) == 0)
            rejected_.insert(line.substr(4));
        return rejected_.size() < kMaxCacheList;
    });
}

// The file is written beside the target and then renamed over it, so a reader sees the old file or
// the whole new one. The inner scope closes the stream before the rename.
bool CHostCacheBootstrap::SaveState() const
{
    const std::string temp = config_.statePath + ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << "last " << lastRequest_ << "\n";
        for (const std::string& url : rejected_)
            out << "bad " << url << "\n";
        if (!out.flush())
            return false;
    }
    return std::rename(temp.c_str(), config_.statePath.c_str()) == 0;
}

CHostCacheBootstrap::Outcome CHostCacheBootstrap::Run(const std::atomic<bool>* stop)
{
    if (HasFreshHost())
        return Outcome::NotNeeded;
    LoadState();
    const int64_t now = clock_.Now();
    // A stored time later than now (a clock set back) does not block. With lastRequest_ = 10000,
    // now = 12000 gives 2000 < 3600, so the result is TooSoon.
    if (lastRequest_ != 0 && now >= lastRequest_ && now - lastRequest_ < kRequestIntervalSeconds)
        return Outcome::TooSoon;

    std::vector<std::string> candidates;
    for (const std::string& url : ReadCacheList(config_.cacheListPath)) {
        if (!rejected_.count(url))
            candidates.push_back(url);
    }
    if (candidates.empty())
        return Outcome::NoCache;
    // A stop seen here ends the run before the hour's request is spent.
    if (stop && stop->load())
        return Outcome::NoAnswer;

    const std::string cache = candidates[std::uniform_int_distribution<size_t>(0, candidates.size() - 1)(random_)];
    // The request time is saved before the fetch, so even a request without an answer uses up the
    // hour.
    lastRequest_ = now;
    SaveState();
    AppendLog("Asking GWebCache " + cache + "\r\n");

    const GWebCacheFetch fetch = fetch_(cache, stop);
    if (!fetch.answered) {
        AppendLog("GWebCache did not answer: " + fetch.error + "\r\n");
        return Outcome::NoAnswer;
    }
    const GWebCacheResult result = ParseGWebCacheResponse(fetch.body);
    // A non-200 status rejects the cache for good, even when its body parses. A missing answer
    // never rejects it.
    if (fetch.httpStatus != 200 || result.answer == GWebCacheAnswer::Error
        || result.answer == GWebCacheAnswer::Garbage) {
        AppendLog("GWebCache answer refused\r\n");
        rejected_.insert(cache);
        SaveState();
        return Outcome::Rejected;
    }
    // The cache stays askable, but the hour is spent.
    if (result.answer == GWebCacheAnswer::NoHosts)
        return Outcome::NoHosts;
    if (!AppendHosts(config_.hostCachePath, result.hosts, clock_.Now()))
        return Outcome::WriteFailed;
    AppendLog("GWebCache hosts: " + std::to_string(result.hosts.size()) + "\r\n");
    return Outcome::Added;
}

// "?" is returned only for a value outside the enum.
const char* CHostCacheBootstrap::OutcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::NotNeeded: return "not needed";
    case Outcome::TooSoon: return "too soon";
    case Outcome::NoCache: return "no cache";
    case Outcome::NoAnswer: return "no answer";
    case Outcome::Rejected: return "rejected";
    case Outcome::NoHosts: return "no hosts";
    case Outcome::Added: return "added";
    case Outcome::WriteFailed: return "write failed";
    }
    return "?";
}

// When neither file exists, the settings-folder path is returned anyway.
std::string FindGWebCacheList(const std::string& settingsFolder)
{
    const std::string user = JoinPath(settingsFolder, "gwebcaches.txt");
    if (FileExists(user))
        return user;
    const std::string besideExecutable = JoinPath(GetModuleFolder(), "gwebcaches.txt");
    if (FileExists(besideExecutable))
        return besideExecutable;
    return user;
}

} // namespace lumora
