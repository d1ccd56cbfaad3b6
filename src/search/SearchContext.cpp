// SPDX-License-Identifier: GPL-3.0-or-later
#include "SearchContext.h"

#include "CDownload.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

namespace lumora {

namespace {

// Maps integer keys to contexts. nextKey only grows, so a key is never handed out twice.
struct ContextRegistry {
    std::mutex mutex;
    std::map<uintptr_t, std::shared_ptr<SearchContext>> contexts;
    uintptr_t nextKey = 1;
};

ContextRegistry& Registry()
{
    // Never destroyed: node threads may deliver events during exit.
    static auto* registry = new ContextRegistry;
    return *registry;
}

} // namespace

// Caps results per host and per lower-cased name and size pair. Both counters rise only when both
// are under their limits, so a refused result uses up neither; with perHost 3, the fourth result
// from one host is refused.
bool SearchContext::AdmitResult(const std::string& host, const std::string& name, uint32_t size, int perHost,
                                int perNameAndSize)
{
    std::lock_guard lock(contentMutex_);
    std::string lower = name;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    int& fromHost = perHost_[host];
    int& copies = perNameAndSize_[{lower, size}];
    if (fromHost >= perHost || copies >= perNameAndSize)
        return false;
    ++fromHost;
    ++copies;
    return true;
}

SearchContext::~SearchContext()
{
    ReleaseDownload();
}

// The returned void* is the integer key cast to a pointer, not the context's address; Find turns
// it back into the shared pointer.
void* SearchContext::Register(const std::shared_ptr<SearchContext>& context)
{
    auto& registry = Registry();
    std::lock_guard lock(registry.mutex);
    const uintptr_t key = registry.nextKey++;
    registry.contexts[key] = context;
    return reinterpret_cast<void*>(key);
}

void SearchContext::Unregister(void* key)
{
    // last is declared before the lock, so it is destroyed after the lock_guard, and a context's
    // destructor, which releases its download, runs outside the registry lock.
    std::shared_ptr<SearchContext> last;
    auto& registry = Registry();
    std::lock_guard lock(registry.mutex);
    const auto it = registry.contexts.find(reinterpret_cast<uintptr_t>(key));
    if (it == registry.contexts.end())
        return;
    // Destroyed after the lock is released, below.
    last = std::move(it->second);
    registry.contexts.erase(it);
}

std::shared_ptr<SearchContext> SearchContext::Find(void* key)
{
    auto& registry = Registry();
    std::lock_guard lock(registry.mutex);
    const auto it = registry.contexts.find(reinterpret_cast<uintptr_t>(key));
    // The shared copy keeps the context alive for the caller even if Unregister runs meanwhile.
    return it == registry.contexts.end() ? nullptr : it->second;
}

bool SearchContext::ListContent(const std::string& urn)
{
    std::lock_guard lock(contentMutex_);
    // Returns true only the first time a urn is listed; a repeat returns false until UnlistContent
    // removes it.
    return listedContent_.insert(urn).second;
}

void SearchContext::UnlistContent(const std::string& urn)
{
    std::lock_guard lock(contentMutex_);
    listedContent_.erase(urn);
}

void SearchContext::ExpectUrn(const std::string& url, const std::string& urn)
{
    std::lock_guard lock(contentMutex_);
    urnOfUrl_[url] = urn;
}

std::string SearchContext::ExpectedUrn(const std::string& url)
{
    std::lock_guard lock(contentMutex_);
    const auto it = urnOfUrl_.find(url);
    return it == urnOfUrl_.end() ? std::string() : it->second;
}

void SearchContext::AddAlternate(const std::string& urn, const std::string& url)
{
    std::lock_guard lock(contentMutex_);
    std::deque<std::string>& urls = alternates_[urn];
    // Each urn keeps at most kMaxAlternates distinct urls. The url is also mapped to the urn, so a
    // fetch from it is checked against the same content.
    if (urls.size() < kMaxAlternates && std::find(urls.begin(), urls.end(), url) == urls.end()) {
        urls.push_back(url);
        urnOfUrl_[url] = urn;
    }
}

bool SearchContext::RetryAlternate(const std::string& urn)
{
    std::lock_guard lock(contentMutex_);
    const auto it = alternates_.find(urn);
    if (it == alternates_.end() || it->second.empty())
        return false;
    // The oldest alternate goes first and leaves the alternates list, so it is queued once unless
    // added again.
    retries_.push_back(it->second.front());
    it->second.pop_front();
    return true;
}

bool SearchContext::TakeRetry(std::string& url)
{
    std::lock_guard lock(contentMutex_);
    if (retries_.empty())
        return false;
    // Retries come out in the order RetryAlternate queued them.
    url = retries_.front();
    retries_.pop_front();
    return true;
}

void SearchContext::ExpectAtPath(const std::string& path, const std::string& urn)
{
    std::lock_guard lock(contentMutex_);
    urnOfPath_[path] = urn;
}

std::string SearchContext::ExpectedAtPath(const std::string& path)
{
    std::lock_guard lock(contentMutex_);
    const auto it = urnOfPath_.find(path);
    return it == urnOfPath_.end() ? std::string() : it->second;
}

void SearchContext::HoldDownload(CDownload* download)
{
    std::lock_guard lock(downloadMutex_);
    // AddRef comes before the old Release, so holding the same download again never drops its
    // count to zero in between.
    download->AddRef();
    if (currentDownload_)
        currentDownload_->Release();
    currentDownload_ = download;
}

void SearchContext::ReleaseDownload()
{
    std::lock_guard lock(downloadMutex_);
    if (currentDownload_)
        currentDownload_->Release();
    currentDownload_ = nullptr;
}

int64_t SearchContext::ReceivedBytes()
{
    std::lock_guard lock(downloadMutex_);
    // -1 means no download is held; 0 means one is held that has received nothing yet.
    if (!currentDownload_)
        return -1;
    int received = 0;
    currentDownload_->GetStatus(&received, nullptr);
    return received;
}

bool SearchContext::CancelDownload()
{
    std::lock_guard lock(downloadMutex_);
    if (!currentDownload_)
        return false;
    // This only marks the held download cancelled; it stays held until it is released or replaced.
    currentDownload_->SetCancelled();
    return true;
}

bool SearchContext::NoteRefusal(const std::string& kind)
{
    std::lock_guard lock(contentMutex_);
    // Every refusal of a kind is counted, but only the first kRefusalLines return true, and those
    // are the ones to log one by one.
    return ++refusals_[kind] <= kRefusalLines;
}

std::vector<std::string> SearchContext::RefusalSummary()
{
    std::lock_guard lock(contentMutex_);
    std::vector<std::string> lines;
    for (const auto& [kind, count] : refusals_) {
        // Only kinds past the limit get a line. With a count of kRefusalLines + 4, the line ends
        // "(4 not logged one by one)".
        if (count > kRefusalLines)
            lines.push_back(std::to_string(count) + " results refused as " + kind + " in this search (" +
                            std::to_string(count - kRefusalLines) + " not logged one by one)");
    }
    return lines;
}

} // namespace lumora
