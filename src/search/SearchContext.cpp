// SPDX-License-Identifier: GPL-3.0-or-later
#include "SearchContext.h"

#include "CDownload.h"

#include <cctype>
#include <map>
#include <mutex>

namespace lumora {

namespace {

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
    return it == registry.contexts.end() ? nullptr : it->second;
}

bool SearchContext::ListContent(const std::string& urn)
{
    std::lock_guard lock(contentMutex_);
    return listedContent_.insert(urn).second;
}

void SearchContext::HoldDownload(CDownload* download)
{
    std::lock_guard lock(downloadMutex_);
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
    currentDownload_->SetCancelled();
    return true;
}

} // namespace lumora
