// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CDownload.h"
#include "CResultList.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace lumora {

class CDownload;
class CNetSearch;

// One running search: what its queries' and downloads' callbacks need.
//
// The node keeps download subscriptions, and may deliver their events, after
// the search that started them has ended. So the node is never given the
// address of a context: it gets a number that the callbacks look up here,
// and a finished search's number finds nothing.
struct SearchContext {
    explicit SearchContext(CNetSearch& owner) : search(owner) {}
    ~SearchContext();
    SearchContext(const SearchContext&) = delete;
    SearchContext& operator=(const SearchContext&) = delete;

    // listIn and listOut in one: the result list, written by the result
    // callback and read back by the download pass.
    CResultList list;
    CNetSearch& search;
    std::string downloadFolder;
    std::atomic<bool> downloadDone{false};
    std::atomic<int> openDownloads{0};

    std::atomic<uint32_t> lastProgressTick{0};
    // The current download created its file (event 15) / completed (event 9).
    // A file that was created and not completed is cut: it goes at event 11.
    std::atomic<bool> fileCreated{false};
    std::atomic<bool> completed{false};

    // Notes a result's content as listed; false when this search listed
    // the same content already.
    bool ListContent(const std::string& urn);
    // A content whose download proved false is no longer listed.
    void UnlistContent(const std::string& urn);

    // The URN a listed URL's hit announced, so the download can be checked.
    void ExpectUrn(const std::string& url, const std::string& urn);
    std::string ExpectedUrn(const std::string& url);
    // Other peers' results for content listed already: kept aside (a few per
    // content) so that, when the listed copy proves false, an honest copy
    // is fetched in the same search.
    void AddAlternate(const std::string& urn, const std::string& url);
    // Queues the next copy of this content for the download pass; false
    // when there is none.
    bool RetryAlternate(const std::string& urn);
    // A queued copy, tried before the next line of the list.
    bool TakeRetry(std::string& url);
    // What the download of a target path was expected to hold.
    void ExpectAtPath(const std::string& path, const std::string& urn);
    std::string ExpectedAtPath(const std::string& path);

    static constexpr size_t kMaxAlternates = 4;
    // Counts a result about to be listed against the bounds per host and
    // per name and size; false, and nothing counted, when either is full.
    bool AdmitResult(const std::string& host, const std::string& name, uint32_t size, int perHost,
                     int perNameAndSize);

    // Makes the context reachable from callbacks; returns the callback context.
    static void* Register(const std::shared_ptr<SearchContext>& context);
    static void Unregister(void* key);
    static std::shared_ptr<SearchContext> Find(void* key);

    // Takes a reference on the download (event 14) / drops it (event 11).
    void HoldDownload(CDownload* download);
    void ReleaseDownload();
    // Asks the open download, if any, to end; false when none is open.
    bool CancelDownload();
    // Body bytes the open download has received; -1 when none is open.
    int64_t ReceivedBytes();

    // The next download's target and head check, handed to it at its
    // event 14 (delivered inside StartDownload, on the search thread).
    TargetChooser nextChooser;
    HeadCheck nextHeadCheck;
    std::atomic<int> nextNumber{0};

    // A refused result of one kind: true while its own log line is due;
    // beyond kRefusalLines of a kind, they are only counted.
    static constexpr int kRefusalLines = 3;
    bool NoteRefusal(const std::string& kind);
    // "12 results refused as duplicate in this search" for each kind that
    // went beyond its own lines.
    std::vector<std::string> RefusalSummary();

    // When the current download's transfer began (event 15); 0 before.
    std::atomic<uint32_t> transferStartTick{0};

private:
    std::mutex contentMutex_;
    std::set<std::string> listedContent_;
    std::map<std::string, std::string> urnOfUrl_;
    std::map<std::string, std::string> urnOfPath_;
    std::map<std::string, std::deque<std::string>> alternates_;
    std::deque<std::string> retries_;
    std::map<std::string, int> perHost_;
    std::map<std::pair<std::string, uint32_t>, int> perNameAndSize_;
    std::map<std::string, int> refusals_;
    // The download that is open, held so a stalled one can be cancelled.
    std::mutex downloadMutex_;
    CDownload* currentDownload_ = nullptr;
};

} // namespace lumora
