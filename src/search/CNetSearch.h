// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CDownloadQueue.h"
#include "CHostCacheBootstrap.h"
#include "Clock.h"
#include "CDownload.h"
#include "ContentHash.h"
#include "DeletedPictures.h"
#include "ISearchLibrary.h"
#include "ResultTally.h"

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace lumora {

class CDescriptor;
class CDownload;
class CGnutellaNode;
struct SearchContext;

// The application side of the network search: brings the node up and down,
// runs each search on a thread of its own (queries, listening time, hit
// filters, result list, download pass) and keeps the download folder a cache
// of bounded size.
class CNetSearch {
public:
    // The text the UI shows when Start fails for want of a host cache.
    static constexpr const char* kHostCacheError = "Error loading the host cache file!";

    static constexpr int kMinConnectionsForSearch = 4;
    static constexpr uint32_t kListenStepMs = 200;
    static constexpr int kListenSteps = 200;
    static constexpr uint32_t kDownloadPollMs = 20;
    // A download that makes no progress for this long is cancelled, so a peer
    // that accepts and never answers cannot hold the download pass forever.
    static constexpr uint32_t kStalledDownloadMs = 120000;
    // A server that trickles its body would hold the download pass for
    // hours: once the transfer has run kRateGraceMs, a download whose last
    // kRateWindowMs (or all of it, while shorter) brought less than
    // kMinBytesPerSecond on average is cancelled.
    static constexpr int kMinBytesPerSecond = 2048;
    static constexpr uint32_t kRateGraceMs = 30000;
    static constexpr uint32_t kRateWindowMs = 60000;
    // However each download fares, a whole download pass ends after this
    // long: a list of slow or dead lines must not keep a search slot.
    static constexpr uint32_t kDownloadPassMs = 600000;
    // Hashes in hits are only claims: a peer can announce one picture under
    // any number of them. A search lists at most this many results from one
    // host, and of one file name and size.
    static constexpr int kMaxResultsPerHost = 8;
    static constexpr int kMaxResultsPerNameAndSize = 2;
    // Searches that outlast the period between them must not pile up: while
    // this many run, a due search does not start (StartSearch is false and
    // the caller asks again later).
    static constexpr int kMaxRunningSearches = 2;
    // A picture's header is read before the rest is fetched: the first
    // kHeadFirstBytes, then, for a JPEG whose size comes after large
    // metadata, kHeadStepFactor times as much at each step up to
    // kHeadMaxBytes (what the image kit reads of a header).
    static constexpr size_t kHeadFirstBytes = 16 * 1024;
    static constexpr size_t kHeadStepFactor = 4;
    static constexpr size_t kHeadMaxBytes = 256 * 1024;
    static constexpr size_t kMaxKeywordText = 1023;
    static constexpr size_t kMaxQueryText = 1023;

    explicit CNetSearch(CGnutellaNode& node, IClock& clock = DefaultClock());
    virtual ~CNetSearch();
    CNetSearch(const CNetSearch&) = delete;
    CNetSearch& operator=(const CNetSearch&) = delete;

    // The folder of the host cache "cache" and the GWebCache state; the
    // settings folder unless set. Set before Start.
    void SetSettingsFolder(const std::string& folder);
    // The GWebCache list; FindGWebCacheList(settings folder) unless set.
    void SetGWebCacheList(const std::string& path);
    // The UDP host cache list; FindUdpHostCacheList(settings folder) unless set.
    void SetUdpHostCacheList(const std::string& path);
    // Lumora's folder for temporary files, where the result lists go;
    // DefaultTempFolder() unless set. Set before Start.
    void SetTempFolder(const std::string& folder);
    // "$XDG_RUNTIME_DIR/lumora", or "$XDG_CACHE_HOME/lumora" (by default
    // ~/.cache/lumora) where there is no runtime folder.
    static std::string DefaultTempFolder();
    // Tests replace the GWebCache request.
    void SetGWebCacheFetch(CHostCacheBootstrap::FetchFunction fetch);
    // Whether the machine has a network; NetworkPresent unless set. Set
    // before Start.
    void SetNetworkProbe(std::function<bool()> probe);
    // The status line's "No network": nothing can be reached, and the node
    // asks its caches and peers again once there is a way out.
    bool HasNetwork() const;

    // Brings the node up. False when the host cache cannot be read; then
    // StartError() holds the text for the user and the node stays offline.
    bool Start(ISearchLibrary& library);
    // Ends running searches (their threads are joined), brings the node down
    // and saves the host cache.
    void Stop();
    std::string StartError() const;

    bool IsConnected();
    bool IsConnecting();
    // Starts a search thread when the node has at least four established
    // connections and fewer than kMaxRunningSearches run.
    bool StartSearch();

    static std::string GetLog();
    static void AppendLog(const std::string& text);

    // Appends a completed download to downloadedFiles, deleting the oldest
    // file when the list is over cacheMaxFiles. `urn` is the content's
    // SHA-1 URN when known.
    void AddDownloadedFile(const std::string& path, const std::string& urn = std::string());
    // The SHA-1 URNs of the cached pictures.
    CContentHashes& CacheContent() { return cacheContent_; }

    // The user deletes a downloaded picture (call before the file goes):
    // its content is never listed or kept again. False when its content is
    // unknown or the list could not be written.
    bool RecordDeletedPicture(const std::string& path);
    CDeletedPictures& DeletedPictures();
    // The results line of the last search: "12 kept, 3 duplicates, ...".
    ResultCounts LastResults() const { return tally_.Read(); }
    // Why the last search kept nothing ("4 found, all smaller than 960 x
    // 540"), for the Search page; empty when it kept something or none ended.
    std::string LastSearchExplanation() const;
    // Contents refused for what they are (too small, no picture), so that no
    // later search fetches them again: "refused-pictures" beside the list of
    // deleted pictures.
    CDeletedPictures& RefusedPictures();
    // "Smallest picture" was lowered: what was too small may fit now, so
    // nothing refused before is passed over any more.
    void ForgetRefusedPictures();

    // For the status line and tests.
    int RunningSearches();
    int HitsReceived() const { return hitsReceived_; }
    int QueriesStarted() const { return queriesStarted_; }
    int SearchesStarted() const { return searchesStarted_; }
    const std::string& HostCachePath() const { return hostCachePath_; }
    CDownloadQueue& DownloadQueue() { return queue_; }
    // -1 while a GWebCache request runs or none was made; else an Outcome.
    int BootstrapOutcome() const { return bootstrapOutcome_; }
    bool BootstrapRunning();

    // The node's callbacks; the context is a SearchContext key.
    static int OnHit(CDescriptor* hit, void* context);
    static int OnDownloadEvent(int code, CDownload* download, void* context);

private:
    struct SearchThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void StartBootstrap();
    void JoinBootstrap();
    void StartUdpBootstrap();
    void ReapSearches(bool all);
    void RunSearch(const std::shared_ptr<SearchContext>& context, void* key);
    void RunQueryPass(const std::string& keywordText, const char* extension, void* key);
    bool ShouldStop() const { return stopRequested_; }
    void HandleHit(SearchContext& context, CDescriptor* hit);
    void DownloadPass(SearchContext& context, void* key);
    bool StartNextDownload(SearchContext& context, void* key);
    void HandleDownloadEvent(SearchContext& context, int code, CDownload* download);
    void StoreCompleted(SearchContext& context, CDownload* download);
    // Deletes a completed download that is refused, with the reason in the log.
    void Refuse(SearchContext& context, CDownload* download, const std::string& why, CResultTally::Reason reason);
    // The log line of a refused result, or only its count when the kind
    // repeats within the search.
    void LogRefusal(SearchContext& context, const std::string& kind, const std::string& line);
    // Remembers a content refused for what it is.
    void RememberRefused(const std::string& urn);
    // What the first bytes of a download say: fetch on or refuse.
    HeadVerdict CheckHead(const std::string& head, uint64_t total, int minWidth, int minHeight) const;
    // Result lists of searches that have ended are removed.
    void RemoveEndedResultLists();
    void LoadDeletedPictures();
    // The listed copy of this content proved false: the next copy, if any.
    void RetryCopy(SearchContext& context, const std::string& urn);
    void SyncCacheContent();

    CGnutellaNode& node_;
    IClock& clock_;
    ISearchLibrary* library_ = nullptr;
    std::string settingsFolder_;
    std::string cacheListPath_;
    std::string uhcListPath_;
    std::string tempFolder_;
    std::mutex listsMutex_;
    std::vector<std::string> endedLists_;
    std::string lastExplanation_;
    CDeletedPictures refused_;
    std::thread uhcThread_;
    // Readable from Stop until the next Start: ends the bootstrap threads'
    // waits (nobody reads it but Start).
    int stopFd_ = -1;
    // The UDP host caches have each been asked once (or there are none):
    // the GWebCaches, behind them, may be asked.
    std::atomic<bool> uhcRoundDone_{false};
    std::function<bool()> networkProbe_;
    CHostCacheBootstrap::FetchFunction fetch_;
    std::string hostCachePath_;
    mutable std::mutex stateMutex_;
    std::string downloadFolder_;
    std::string startError_;
    CDownloadQueue queue_;
    CContentHashes cacheContent_;
    CDeletedPictures deleted_;
    std::mutex deletedLoadMutex_;
    CResultTally tally_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<int> hitsReceived_{0};
    std::atomic<int> queriesStarted_{0};
    std::atomic<int> searchesStarted_{0};
    std::mutex searchesMutex_;
    std::list<SearchThread> searches_;
    std::thread bootstrapThread_;
    std::atomic<int> bootstrapOutcome_{-1};
};

// Splits the keyword text at blanks; runs of blanks make no empty keyword.
std::vector<std::string> SplitKeywords(const std::string& text);
// The query texts of one extension pass, in order.
std::vector<std::string> QueryTexts(const std::string& keywordText, const std::string& extension);

} // namespace lumora
