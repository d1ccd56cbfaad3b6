// SPDX-License-Identifier: GPL-3.0-or-later
#include "CCallbackRegistry.h"

#include "CDescriptor.h"
#include "CDownload.h"
#include "Clock.h"

#include <algorithm>

namespace lumora {

CCallbackRegistry::CCallbackRegistry(IClock& clock) : clock_(clock) {}

// Releases the references still held by undelivered hits and event records. Subscriptions free
// their GUIDs through their unique_ptr.
CCallbackRegistry::~CCallbackRegistry()
{
    for (HitQueue& queue : hitQueues_) {
        for (CDescriptor* hit : queue.hits)
            hit->Release();
    }
    for (DownloadEvent& e : events_)
        e.download->Release();
}

// Linear search comparing GUID contents, newest subscription first. The caller must hold lock_.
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
    // The subscription is built before the lock is taken. Only queries with a callback count as
    // live and share the hit bound.
    CSubscription s;
    s.hitCallback = callback;
    s.context = context;
    s.registered = clock_.Now();
    s.queryText = text;
    s.guid.reset(guid);
    std::lock_guard<std::recursive_mutex> guard(lock_);
    subscriptions_.push_front(std::move(s));
    if (callback != nullptr)
        ++liveQueries_;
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
    if (it == subscriptions_.end())
        return;
    // Keeps liveQueries_ in step with AddQuery. The query's pending hits are released so they stop
    // counting against the bound.
    if (it->hitCallback != nullptr)
        --liveQueries_;
    DropQueueLocked(*key);
    subscriptions_.erase(it);
}

std::list<CCallbackRegistry::HitQueue>::iterator CCallbackRegistry::FindQueueLocked(const GnutellaGuid& key)
{
    for (auto it = hitQueues_.begin(); it != hitQueues_.end(); ++it) {
        if (it->key == key)
            return it;
    }
    return hitQueues_.end();
}

void CCallbackRegistry::DropQueueLocked(const GnutellaGuid& key)
{
    auto queue = FindQueueLocked(key);
    if (queue == hitQueues_.end())
        return;
    for (CDescriptor* hit : queue->hits)
        hit->Release();
    pendingHitCount_ -= queue->hits.size();
    hitQueues_.erase(queue);
}

void CCallbackRegistry::DropOldestLocked(std::list<HitQueue>::iterator queue)
{
    // The queue must not be empty. The back of the deque is the oldest hit because new ones go in
    // at the front. Erasing an emptied queue invalidates the iterator passed in.
    queue->hits.back()->Release();
    queue->hits.pop_back();
    --pendingHitCount_;
    ++droppedHits_;
    if (queue->hits.empty())
        hitQueues_.erase(queue);
}

// Works in turns. The front queue gives its newest hit and moves to the back. With A holding 3
// hits and B holding 1, the first call takes A's newest and leaves B, A(2). The next call takes
// B's only hit and erases B.
CDescriptor* CCallbackRegistry::TakeHitLocked()
{
    if (hitQueues_.empty())
        return nullptr;
    auto queue = hitQueues_.begin();
    CDescriptor* hit = queue->hits.front();
    queue->hits.pop_front();
    --pendingHitCount_;
    if (queue->hits.empty())
        hitQueues_.erase(queue);
    else
        hitQueues_.splice(hitQueues_.end(), hitQueues_, queue);
    return hit;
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

void CCallbackRegistry::SetQueuedSignal(std::function<void()> signal)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    queuedSignal_ = std::move(signal);
}

void CCallbackRegistry::QueueHit(CDescriptor* hit)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto subscription = FindLocked(hit->Guid());
    // A limit of 0 keeps no hits at all.
    if (subscription == subscriptions_.end() || subscription->hitCallback == nullptr || maxPendingHits_ == 0) {
        // Nobody asked, or the query has stopped: it would only take a place.
        hit->Release();
        ++droppedHits_;
        return;
    }
    auto queue = FindQueueLocked(hit->Guid());
    if (queue == hitQueues_.end())
        queue = hitQueues_.insert(hitQueues_.end(), HitQueue{hit->Guid(), {}});
    queue->hits.push_front(hit);
    ++pendingHitCount_;
    // Each live query's share of the bound. With 300 and 4 live queries, each gets 75. With a
    // limit of 2 and 3 queries, 2/3 is 0 and is raised to 1.
    const size_t share = std::max<size_t>(1, maxPendingHits_ / std::max<size_t>(1, liveQueries_));
    while (queue->hits.size() > share)
        DropOldestLocked(queue);
    // A query started after a flood finds the bound full of older shares:
    // they give way, the longest first.
    while (pendingHitCount_ > maxPendingHits_) {
        // Ties go to the queue nearest the front.
        auto longest = std::max_element(hitQueues_.begin(), hitQueues_.end(),
                                        [](const HitQueue& a, const HitQueue& b) {
                                            return a.hits.size() < b.hits.size();
                                        });
        DropOldestLocked(longest);
    }
    // Called with lock_ still held.
    if (queuedSignal_)
        queuedSignal_();
}

void CCallbackRegistry::QueueEvent(CDownload* download)
{
    QueueEvent(download, download->GetCode());
}

void CCallbackRegistry::QueueEvent(CDownload* download, int code)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Only consecutive body events of the same download merge. Body, body, body becomes one record
    // with count 3, but body, close, body stays three records. A merged event takes no extra
    // reference, so each record holds exactly one.
    if (code == DL_RECEIVE_BODY && !events_.empty() && events_.back().download == download &&
        events_.back().code == code) {
        ++events_.back().count;
        return;
    }
    download->AddRef();
    events_.push_back(DownloadEvent{code, download, 1});
    if (queuedSignal_)
        queuedSignal_();
}

// Calls the callback at once on the caller's thread with the download's current code. The callback
// and context are copied under lock_, and the call is made after the lock is released.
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
    // Hits go before events. A hit whose query is gone is released, and one event may still go out
    // in the same call.
    if (CDescriptor* hit = TakeHitLocked()) {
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
    // The delivered copy and the remaining record each need a reference, because Deliver releases
    // the copy's reference.
    if (event.count > 1) {
        // One event of a run; the rest stay queued with their own reference.
        --events_.front().count;
        event.download->AddRef();
    } else {
        events_.pop_front();
    }
    // Deliver returns with guard unlocked in every case.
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
        // Deliver leaves the lock released, so it is taken again before the queue is looked at.
        guard.lock();
    }
    return delivered;
}

bool CCallbackRegistry::Deliver(const DownloadEvent& event, size_t times,
                                std::unique_lock<std::recursive_mutex>& guard)
{
    // The subscription is looked up anew at delivery. One removed since queuing gets no callback,
    // and only its reference is released.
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
        // Searched again because the list may have changed while unlocked. Only a download
        // subscription is erased, which also frees its GUID.
        auto done = FindLocked(event.download->Guid());
        if (done != subscriptions_.end() && done->eventCallback != nullptr)
            subscriptions_.erase(done);
        guard.unlock();
    }
    // Released after the lock is dropped, so a final Release runs outside lock_.
    event.download->Release();
    return true;
}

size_t CCallbackRegistry::PendingHits()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return pendingHitCount_;
}

size_t CCallbackRegistry::PendingHitsFor(const GnutellaGuid& key)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto queue = FindQueueLocked(key);
    return queue == hitQueues_.end() ? 0 : queue->hits.size();
}

size_t CCallbackRegistry::PendingEvents()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    size_t n = 0;
    // Sums the counts, so each event of a body run counts, unlike in PendingEventRecords.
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
