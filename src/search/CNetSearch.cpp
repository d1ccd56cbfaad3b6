// SPDX-License-Identifier: GPL-3.0-or-later
// CNetSearch: bringing the node up and down, the host cache bootstrap, search
// threads and the cache rotation. The search thread is in SearchThread.cpp,
// the download pass in DownloadPass.cpp.
#include "CNetSearch.h"

#include "CGnutellaNode.h"
#include "CUdpHostCache.h"
#include "Clock.h"
#include "Folders.h"
#include "NetworkPresence.h"
#include "NetworkLog.h"
#include "SearchContext.h"

#include <algorithm>
#include <cstdlib>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#ifndef LUMORA_VERSION
#define LUMORA_VERSION "0.1.0"
#endif

namespace lumora {

CNetSearch::CNetSearch(CGnutellaNode& node, IClock& clock)
    : node_(node)
    , clock_(clock)
{
    stopFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    networkProbe_ = [] { return NetworkPresent(); };
}

CNetSearch::~CNetSearch()
{
    Stop();
    if (stopFd_ >= 0)
        ::close(stopFd_);
}

void CNetSearch::SetSettingsFolder(const std::string& folder)
{
    settingsFolder_ = folder;
}

void CNetSearch::SetGWebCacheList(const std::string& path)
{
    cacheListPath_ = path;
}

void CNetSearch::SetUdpHostCacheList(const std::string& path)
{
    uhcListPath_ = path;
}

void CNetSearch::SetTempFolder(const std::string& folder)
{
    tempFolder_ = folder;
}

std::string CNetSearch::DefaultTempFolder()
{
    // The XDG rules ignore relative paths.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/')
        return JoinPath(runtime, "lumora");
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/')
        return JoinPath(cache, "lumora");
    const char* home = std::getenv("HOME");
    return JoinPath(JoinPath(home != nullptr && *home ? home : "/tmp", ".cache"), "lumora");
}

void CNetSearch::SetGWebCacheFetch(CHostCacheBootstrap::FetchFunction fetch)
{
    fetch_ = std::move(fetch);
}

void CNetSearch::SetNetworkProbe(std::function<bool()> probe)
{
    networkProbe_ = std::move(probe);
}

bool CNetSearch::HasNetwork() const
{
    return !networkProbe_ || networkProbe_();
}

bool CNetSearch::Start(ISearchLibrary& library)
{
    library_ = &library;
    AppendLog("NetLumora alpha version\r\n");
    {
        std::lock_guard lock(stateMutex_);
        downloadFolder_ = library.GetDownloadFolder();
        startError_.clear();
    }
    MakeFolders(downloadFolder_);
    if (settingsFolder_.empty())
        settingsFolder_ = GetSettingsFolder();
    MakeFolders(settingsFolder_);
    hostCachePath_ = JoinPath(settingsFolder_, "cache");
    LoadDeletedPictures();
    if (tempFolder_.empty())
        tempFolder_ = DefaultTempFolder();
    MakeFolders(tempFolder_);
    // Earlier versions left a result list in the download folder with every
    // search; a run that ended abruptly may leave one in the temporary folder.
    for (const std::string& folder : {downloadFolder_, tempFolder_}) {
        for (const std::string& path : CResultList::RemoveLeftovers(folder))
            AppendLog("Removed an old result list: " + path + "\r\n");
    }

    // Without a host cache the node can never find a peer: make the file, and
    // fill it from a GWebCache when it knows no recent host.
    JoinBootstrap();
    CHostCacheBootstrap probe(clock_, {hostCachePath_, {}, {}, {}});
    probe.EnsureHostCacheFile();
    const bool needHosts = !probe.HasFreshHost();

    if (!node_.LoadHostCache(hostCachePath_)) {
        std::lock_guard lock(stateMutex_);
        startError_ = kHostCacheError;
        return false;
    }
    stopRequested_ = false;
    node_.SetLogSink([](const std::string& text) { lumora::AppendLog(text); });
    node_.Start();
    uhcRoundDone_ = false;
    if (needHosts)
        StartBootstrap();
    StartUdpBootstrap();
    return true;
}

// Most of today's network is found through UDP host caches; they are asked
// only while the host cache knows too few recent hosts and the node has no
// connection.
void CNetSearch::StartUdpBootstrap()
{
    if (uhcThread_.joinable())
        return;
    const std::string list = uhcListPath_.empty() ? FindUdpHostCacheList(settingsFolder_) : uhcListPath_;
    uhcThread_ = std::thread([this, list] {
        IClock& clock = node_.Clock();
        CUdpHostCache uhc(clock, node_.HostCache(), [](const std::string& text) { lumora::AppendLog(text); });
        uhc.SetConnectedCheck([this] { return node_.GetConnectedCount() > 0; });
        bool network = HasNetwork();
        if (!network)
            lumora::AppendLog("No network: host caches are asked when it is back\r\n");
        uhc.SetNetworkCheck([&network] { return network; });
        if (uhc.LoadList(list) == 0) {
            uhcRoundDone_ = true;
            return;
        }
        // Between steps the thread sleeps until the next thing due, a pong
        // or Stop, instead of looking four times a second.
        while (!stopRequested_) {
            const bool now = HasNetwork();
            if (now != network)
                lumora::AppendLog(now ? "Network is back\r\n" : "No network: host caches are asked when it is back\r\n");
            network = now;
            uhc.Step();
            if (uhc.AllAsked() || !uhc.NeedsHosts() || node_.GetConnectedCount() > 0)
                uhcRoundDone_ = true;
            pollfd waits[2] = {{stopFd_, POLLIN, 0}, {uhc.Socket(), POLLIN, 0}};
            const nfds_t count = uhc.Socket() >= 0 ? 2 : 1;
            clock.WaitIdleMs(waits, count, uhc.MsUntilDue());
        }
    });
}

void CNetSearch::StartBootstrap()
{
    CHostCacheBootstrap::Config config;
    config.hostCachePath = hostCachePath_;
    config.cacheListPath = cacheListPath_.empty() ? FindGWebCacheList(settingsFolder_) : cacheListPath_;
    config.statePath = JoinPath(settingsFolder_, "gwebcache.state");
    config.version = LUMORA_VERSION;
    bootstrapOutcome_ = -1;
    bootstrapThread_ = std::thread([this, config] {
        // The GWebCaches stand behind the UDP host caches: asked once each
        // UDP cache had its turn, and only with a network, so that a
        // machine without one neither spends the hour's request nor logs
        // a lookup that could never work.
        IClock& clock = node_.Clock();
        while (!stopRequested_ && (!uhcRoundDone_ || !HasNetwork())) {
            pollfd wait{stopFd_, POLLIN, 0};
            clock.WaitIdleMs(&wait, 1, CUdpHostCache::kNetworkLookMs);
        }
        if (stopRequested_ || node_.GetConnectedCount() > 0) {
            bootstrapOutcome_ = int(CHostCacheBootstrap::Outcome::NotNeeded);
            return;
        }
        CHostCacheBootstrap bootstrap(clock_, config);
        if (fetch_)
            bootstrap.SetFetchFunction(fetch_);
        const auto outcome = bootstrap.Run(&stopRequested_);
        // The node merges the new lines with the hosts it already has.
        if (outcome == CHostCacheBootstrap::Outcome::Added && !stopRequested_)
            node_.LoadHostCache(config.hostCachePath);
        bootstrapOutcome_ = int(outcome);
    });
}

void CNetSearch::JoinBootstrap()
{
    if (bootstrapThread_.joinable())
        bootstrapThread_.join();
}

bool CNetSearch::BootstrapRunning()
{
    return bootstrapThread_.joinable() && bootstrapOutcome_ < 0;
}

void CNetSearch::Stop()
{
    // Searches end at their next wait step; their threads are joined before
    // the node goes, so none of them uses the node afterwards.
    stopRequested_ = true;
    if (stopFd_ >= 0) {
        // A full counter has a wake-up pending anyway.
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(stopFd_, &one, sizeof one);
    }
    ReapSearches(true);
    RemoveEndedResultLists();
    JoinBootstrap();
    if (uhcThread_.joinable())
        uhcThread_.join();
    if (stopFd_ >= 0) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t taken = ::read(stopFd_, &count, sizeof count);
    }
    node_.Stop();
    if (!hostCachePath_.empty()) {
        if (node_.SaveHostCache(hostCachePath_)) {
            AppendLog("saving cache: OK\r\n");
        } else {
            AppendLog("error saving cache\r\n");
            AppendLog(hostCachePath_);
        }
    }
    stopRequested_ = false;
}

std::string CNetSearch::StartError() const
{
    std::lock_guard lock(stateMutex_);
    return startError_;
}

bool CNetSearch::IsConnected()
{
    return node_.GetConnectedCount() > 0;
}

bool CNetSearch::IsConnecting()
{
    return node_.HasConnections();
}

bool CNetSearch::StartSearch()
{
    if (!library_ || node_.GetConnectedCount() < kMinConnectionsForSearch)
        return false;
    ReapSearches(false);
    if (RunningSearches() >= kMaxRunningSearches)
        return false;
    RemoveEndedResultLists();
    auto context = std::make_shared<SearchContext>(*this);
    {
        std::lock_guard lock(stateMutex_);
        context->downloadFolder = downloadFolder_;
    }
    void* key = SearchContext::Register(context);
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(searchesMutex_);
    searches_.push_back({std::thread([this, context, key, done] {
                             RunSearch(context, key);
                             SearchContext::Unregister(key);
                             *done = true;
                         }),
                         done});
    return true;
}

void CNetSearch::ReapSearches(bool all)
{
    std::list<SearchThread> finished;
    {
        std::lock_guard lock(searchesMutex_);
        for (auto it = searches_.begin(); it != searches_.end();) {
            if (all || *it->done) {
                finished.push_back(std::move(*it));
                it = searches_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& search : finished)
        search.thread.join();
}

int CNetSearch::RunningSearches()
{
    std::lock_guard lock(searchesMutex_);
    return int(std::count_if(searches_.begin(), searches_.end(), [](const SearchThread& s) { return !*s.done; }));
}

std::string CNetSearch::GetLog()
{
    return lumora::GetLog();
}

void CNetSearch::AppendLog(const std::string& text)
{
    lumora::AppendLog(text);
}

void CNetSearch::AddDownloadedFile(const std::string& path, const std::string& urn)
{
    if (!library_)
        return;
    std::string oldest;
    library_->UpdateDownloadedFiles([&](std::vector<std::string>& files, int cacheMaxFiles) {
        // The counter restarts with each run, so a name can come again: the
        // older entry names the file just rewritten and must not delete it
        // later.
        files.erase(std::remove(files.begin(), files.end(), path), files.end());
        if (int64_t(files.size()) > int64_t(cacheMaxFiles)) {
            oldest = files.front();
            files.erase(files.begin());
        }
        files.push_back(path);
    });
    // Outside the library's lock; a file the user removed already is fine.
    if (!oldest.empty()) {
        ::unlink(oldest.c_str());
        cacheContent_.Remove(oldest);
    }
    if (!urn.empty())
        cacheContent_.Add(path, urn);
    else
        cacheContent_.Remove(path); // rewritten under a reused name
}

void CNetSearch::LoadDeletedPictures()
{
    std::lock_guard lock(deletedLoadMutex_);
    if (deleted_.IsLoaded())
        return;
    const std::string folder = settingsFolder_.empty() ? GetSettingsFolder() : settingsFolder_;
    deleted_.Load(JoinPath(folder, "deleted-pictures"));
    refused_.Load(JoinPath(folder, "refused-pictures"));
}

CDeletedPictures& CNetSearch::RefusedPictures()
{
    LoadDeletedPictures();
    return refused_;
}

void CNetSearch::ForgetRefusedPictures()
{
    if (RefusedPictures().Count() != 0 && !RefusedPictures().Clear())
        AppendLog("Could not write the list of refused pictures\r\n");
}

void CNetSearch::RememberRefused(const std::string& urn)
{
    if (!urn.empty() && CDeletedPictures::IsSha1Urn(urn) && !RefusedPictures().Add(urn))
        AppendLog("Could not write the list of refused pictures\r\n");
}

std::string CNetSearch::LastSearchExplanation() const
{
    std::lock_guard lock(stateMutex_);
    return lastExplanation_;
}

void CNetSearch::RemoveEndedResultLists()
{
    std::vector<std::string> lists;
    {
        std::lock_guard lock(listsMutex_);
        lists.swap(endedLists_);
    }
    for (const std::string& path : lists)
        ::unlink(path.c_str());
}

CDeletedPictures& CNetSearch::DeletedPictures()
{
    LoadDeletedPictures();
    return deleted_;
}

bool CNetSearch::RecordDeletedPicture(const std::string& path)
{
    // The cache knows the content of what it downloaded; a file it does not
    // know is hashed here (downloads are bounded by the largest size).
    std::string urn = cacheContent_.UrnOf(path);
    if (urn.empty())
        urn = Sha1UrnOfFile(path);
    if (urn.empty())
        return false;
    return DeletedPictures().Add(urn);
}

void CNetSearch::SyncCacheContent()
{
    std::vector<std::string> files;
    library_->UpdateDownloadedFiles([&](std::vector<std::string>& list, int) { files = list; });
    cacheContent_.Sync(files);
}

} // namespace lumora
