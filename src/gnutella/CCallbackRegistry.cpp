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
    const int code = download->GetCode();
    if (code == DL_RECEIVE_BODY && !events_.empty() && events_.back().download == download &&
        events_.back().code == code) {
        ++events_.back().count;
        return;
    }
    download->AddRef();
    events_.push_back(DownloadEvent{code, download, 1});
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
    DownloadEvent event = events_.front();
    if (event.count > 1) {
        // One event of a run; the rest stay queued with their own reference.
        --events_.front().count;
        event.download->AddRef();
    } else {
        events_.pop_front();
    }
    return Deliver(event, 1, guard);
}

size_t CCallbackRegistry::DispatchEvents()
{
    std::lock_guard<std::recursive_mutex> dispatching(dispatchLock_);
    std::unique_lock<std::recursive_mutex> guard(lock_);
    // Events queued while these are delivered wait for the next call.
    size_t records = events_.size();
    size_t delivered = 0;
    while (records-- > 0 && !events_.empty()) {
        const DownloadEvent event = events_.front();
        events_.pop_front();
        if (Deliver(event, event.count, guard))
            delivered += event.count;
        guard.lock();
    }
    return delivered;
}

bool CCallbackRegistry::Deliver(const DownloadEvent& event, size_t times,
                                std::unique_lock<std::recursive_mutex>& guard)
{
    auto it = FindLocked(event.download->Guid());
    if (it == subscriptions_.end() || it->eventCallback == nullptr) {
        guard.unlock();
        event.download->Release();
        return false;
    }
    const DownloadEventCallback callback = it->eventCallback;
    void* context = it->context;
    guard.unlock();
    for (size_t i = 0; i < times; ++i)
        callback(event.code, event.download, context);
    if (event.code == DL_CLOSE) {
        // The last event of a download: its subscription has done its work.
        guard.lock();
        auto done = FindLocked(event.download->Guid());
        if (done != subscriptions_.end() && done->eventCallback != nullptr)
            subscriptions_.erase(done);
        guard.unlock();
    }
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
    size_t n = 0;
    for (const DownloadEvent& e : events_)
        n += e.count;
    return n;
}

size_t CCallbackRegistry::PendingEventRecords()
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
