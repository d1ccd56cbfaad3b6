// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "GnutellaTypes.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace lumora {

class IClock;

// A query or download subscription. Its GUID buffer is the application's handle.
struct CSubscription {
    HitCallback hitCallback = nullptr;
    DownloadEventCallback eventCallback = nullptr;
    void* context = nullptr;
    int64_t registered = 0;
    std::string queryText;
    std::unique_ptr<GnutellaGuid> guid;
};

// Queued events of one download with one code. The chunk events of a body
// come in runs, kept as one record with a count, so the queue does not grow
// with the size of a file.
struct DownloadEvent {
    int code = 0;
    CDownload* download = nullptr; // one reference held
    size_t count = 1;
};

// Where query hits and download events meet the application's callbacks.
// The maintenance thread delivers one hit and every queued download event
// per cycle. No callback is ever called with the registry lock held. A
// download's subscription ends with the delivery of its close event.
class CCallbackRegistry {
public:
    // A peer flooding hits must not grow memory without end: beyond this the
    // oldest pending hits are dropped. The bound is shared among the live
    // queries, so a flood for one query cannot take the places of another.
    // Events are never dropped.
    static constexpr size_t kMaxPendingHits = 300;

    explicit CCallbackRegistry(IClock& clock);
    ~CCallbackRegistry();
    CCallbackRegistry(const CCallbackRegistry&) = delete;
    CCallbackRegistry& operator=(const CCallbackRegistry&) = delete;

    // Both take ownership of the GUID buffer.
    void AddQuery(GnutellaGuid* guid, HitCallback callback, void* context, const std::string& text);
    void AddDownload(GnutellaGuid* guid, DownloadEventCallback callback, void* context);
    // Called after each hit or event is queued (from the queuing thread), so
    // that whoever delivers them need not look on a fixed step.
    void SetQueuedSignal(std::function<void()> signal);
    // Removes the subscription and frees its GUID. Waits for a callback of
    // that subscription running on another thread, so none runs afterwards.
    // An event callback therefore must not call it for a query of its own
    // while the node lock is held (DL_OPENED).
    void RemoveQuery(const GnutellaGuid* key);
    // Removes a download subscription that never got an event; does not wait.
    void RemoveDownload(const GnutellaGuid* key);
    bool HasSubscription(const GnutellaGuid* key);

    // Takes over the hit's reference. A hit for no live query is dropped here.
    void QueueHit(CDescriptor* hit);
    void QueueEvent(CDownload* download);
    // With the code given rather than the download's current one, which
    // another thread may change meanwhile.
    void QueueEvent(CDownload* download, int code);
    void DispatchNow(CDownload* download);
    // Delivers at most one hit or else one event (oldest first). Queries
    // take turns; each gets its newest hit first. True when a callback was
    // called.
    bool DispatchOne();
    // Delivers, in order, every download event queued when it is called.
    // Returns how many callbacks were made.
    size_t DispatchEvents();

    size_t PendingHits();
    size_t PendingHitsFor(const GnutellaGuid& key);
    // Events not yet delivered, counting each of a run.
    size_t PendingEvents();
    // Records holding them: what the queue's memory grows with.
    size_t PendingEventRecords();
    size_t DroppedHits();
    void SetMaxPendingHits(size_t max);

private:
    struct HitQueue {
        GnutellaGuid key;
        std::deque<CDescriptor*> hits; // newest at the front
    };

    std::list<CSubscription>::iterator FindLocked(const GnutellaGuid& key);
    std::list<HitQueue>::iterator FindQueueLocked(const GnutellaGuid& key);
    void DropOldestLocked(std::list<HitQueue>::iterator queue);
    // The next query's newest hit, or null; that query then goes last.
    CDescriptor* TakeHitLocked();
    void DropQueueLocked(const GnutellaGuid& key);
    // Calls the event's callback `times` times, outside the registry lock,
    // and releases the event's reference. True when a callback was called.
    bool Deliver(const DownloadEvent& event, size_t times, std::unique_lock<std::recursive_mutex>& guard);

    IClock& clock_;
    std::recursive_mutex lock_;
    // Held while a callback from DispatchOne runs; never together with lock_.
    std::recursive_mutex dispatchLock_;
    std::list<CSubscription> subscriptions_; // newest first
    std::list<HitQueue> hitQueues_;          // the front one delivers next
    size_t pendingHitCount_ = 0;
    size_t liveQueries_ = 0;
    std::deque<DownloadEvent> events_;       // oldest at the front
    size_t maxPendingHits_ = kMaxPendingHits;
    size_t droppedHits_ = 0;
    std::function<void()> queuedSignal_;
};

} // namespace lumora
