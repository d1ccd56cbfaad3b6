// SPDX-License-Identifier: GPL-3.0-or-later
#include "CCallbackRegistry.h"

#include "CDescriptor.h"
#include "CDownload.h"
#include "Clock.h"

namespace lumora {

CCallbackRegistry::CCallbackRegistry(IClock& clock) : clock_(clock) {}

CCallbackRegistry::~CCallbackRegistry()
{
    for (CDescriptor* hit : pendingHits_)
        hit->Release();
    for (DownloadEvent& e : events_)
        e.download->Release();
}

std::list<CSubscription>::iterator CCallbackRegistry::FindLocked(const GnutellaGuid& key)
{
    for (auto it = subscriptions_.begin(); it != subscriptions_.end(); ++it) {
        if (*it->guid == key)
            return it;
    }
    return subscriptions_.end();
}

void CCallbackRegistry::AddQuery(GnutellaGuid* guid, HitCallback callback, void* context, const std::string& text)
{
    CSubscription s;
    s.hitCallback = callback;
    s.context = context;
    s.registered = clock_.Now();
    s.queryText = text;
    s.guid.reset(guid);
    std::lock_guard<std::recursive_mutex> guard(lock_);
    subscriptions_.push_front(std::move(s));
}

void CCallbackRegistry::AddDownload(GnutellaGuid* guid, DownloadEventCallback callback, void* context)
{
    CSubscription s;
    s.eventCallback = callback;
    s.context = context;
    s.registered = clock_.Now();
    s.guid.reset(guid);
    std::lock_guard<std::recursive_mutex> guard(lock_);
    subscriptions_.push_front(std::move(s));
}

void CCallbackRegistry::RemoveQuery(const GnutellaGuid* key)
{
    if (key == nullptr)
        return;
    // Wait for a delivery in progress, so that no callback of this
    // subscription runs once we return and its context may be freed.
    std::lock_guard<std::recursive_mutex> dispatching(dispatchLock_);
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = FindLocked(*key);
    if (it != subscriptions_.end())
        subscriptions_.erase(it);
}

void CCallbackRegistry::RemoveDownload(const GnutellaGuid* key)
{
    if (key == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = FindLocked(*key);
    if (it != subscriptions_.end())
        subscriptions_.erase(it);
}

bool CCallbackRegistry::HasSubscription(const GnutellaGuid* key)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return key != nullptr && FindLocked(*key) != subscriptions_.end();
}

void CCallbackRegistry::QueueHit(CDescriptor* hit)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    pendingHits_.push_front(hit);
    while (pendingHits_.size() > maxPendingHits_) {
        pendingHits_.back()->Release();
        pendingHits_.pop_back();
        ++droppedHits_;
    }
}

void CCallbackRegistry::QueueEvent(CDownload* download)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    download->AddRef();
    events_.push_back(DownloadEvent{download->GetCode(), download});
}

void CCallbackRegistry::DispatchNow(CDownload* download)
{
    DownloadEventCallback callback = nullptr;
    void* context = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        auto it = FindLocked(download->Guid());
        if (it == subscriptions_.end() || it->eventCallback == nullptr)
            return;
        callback = it->eventCallback;
        context = it->context;
    }
    callback(download->GetCode(), download, context);
}

bool CCallbackRegistry::DispatchOne()
{
    std::lock_guard<std::recursive_mutex> dispatching(dispatchLock_);
    std::unique_lock<std::recursive_mutex> guard(lock_);
    if (!pendingHits_.empty()) {
        CDescriptor* hit = pendingHits_.front();
        pendingHits_.pop_front();
        auto it = FindLocked(hit->Guid());
        if (it != subscriptions_.end() && it->hitCallback != nullptr) {
            const HitCallback callback = it->hitCallback;
            void* context = it->context;
            guard.unlock();
            callback(hit, context);
            hit->Release();
            return true;
        }
        // The query has ended: this hit is dropped, and an event may still
        // go out in this cycle.
        hit->Release();
    }
    if (events_.empty())
        return false;
    const DownloadEvent event = events_.front();
    events_.pop_front();
    auto it = FindLocked(event.download->Guid());
    if (it == subscriptions_.end() || it->eventCallback == nullptr) {
        guard.unlock();
        event.download->Release();
        return false;
    }
    const DownloadEventCallback callback = it->eventCallback;
    void* context = it->context;
    guard.unlock();
    callback(event.code, event.download, context);
    event.download->Release();
    return true;
}

size_t CCallbackRegistry::PendingHits()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return pendingHits_.size();
}

size_t CCallbackRegistry::PendingEvents()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return events_.size();
}

size_t CCallbackRegistry::DroppedHits()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return droppedHits_;
}

void CCallbackRegistry::SetMaxPendingHits(size_t max)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    maxPendingHits_ = max;
}

} // namespace lumora
