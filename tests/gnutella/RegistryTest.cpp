// SPDX-License-Identifier: GPL-3.0-or-later
#include "CCallbackRegistry.h"
#include "CDescriptor.h"
#include "CDownload.h"
#include "CQueryLog.h"
#include "Clock.h"
#include "TempXdg.h"
#include "TestPeers.h"
#include "TestRig.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

using namespace lumora;
using namespace lumora::test;

namespace {

// Records the hop count of each delivered hit, in delivery order; each test gives its hits
// distinct hop counts, so `order` shows which hit arrived when.
struct Hits {
    // `context` is the Hits object given to AddQuery; the callback returns 0 after recording.
    static int Callback(CDescriptor* hit, void* context)
    {
        static_cast<Hits*>(context)->order.push_back(hit->Hops());
        return 0;
    }
    std::vector<int> order;
};

// Builds a descriptor whose GUID ties it to a query and whose hop count, set to `hops`, is what
// Hits::Callback reads back to tell the hits apart; SetFromBytes is given the start of the built
// string and the point 23 bytes in.
CDescriptor* Hit(const GnutellaGuid& guid, uint8_t hops)
{
    const std::string bytes = MakeDescriptorBytes(guid.bytes, 0x81, 1, hops, std::string(11, '\0'));
    auto* d = new CDescriptor(nullptr, 0);
    d->SetFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()),
                    reinterpret_cast<const uint8_t*>(bytes.data()) + 23);
    return d;
}

} // namespace

// Queued events go out only after every pending hit, and hits go out newest first. Each
// DispatchOne delivers exactly one item: hop 2, then hop 1, then the two events. A fifth call
// finds nothing and returns false.
TEST(Registry, HitsNewestFirstThenEventsInOrder)
{
    ManualClock clock;
    CCallbackRegistry registry(clock);
    Hits hits;
    EventLog events;
    auto* query = new GnutellaGuid;
    MakeGuid(*query, clock);
    auto* download = new GnutellaGuid;
    MakeGuid(*download, clock);
    registry.AddQuery(query, Hits::Callback, &hits, "sunset");
    registry.AddDownload(download, EventLog::Callback, &events);

    // One download is queued twice, with its code changed in between. The delivered codes are
    // READ_HEADERS then CLOSE, so each event keeps the code it had when it was queued.
    auto* d = new CDownload(*download, "get/1/a.jpg", "/tmp/x");
    d->SetCode(DL_READ_HEADERS);
    registry.QueueEvent(d);
    d->SetCode(DL_CLOSE);
    registry.QueueEvent(d);
    // The test drops its reference before anything is dispatched, yet both events are still
    // delivered below.
    d->Release();
    registry.QueueHit(Hit(*query, 1));
    GnutellaGuid stranger;
    registry.QueueHit(Hit(stranger, 9)); // nobody asked: dropped at once
    registry.QueueHit(Hit(*download, 8)); // a download's GUID asks for no hits
    registry.QueueHit(Hit(*query, 2));
    // Two, not four: the hit whose GUID nobody registered and the hit carrying the download's GUID
    // are not kept.
    EXPECT_EQ(registry.PendingHits(), 2u);

    // Although the events were queued earlier, the first delivery is the newest hit (hop 2), and
    // nothing else comes with it.
    EXPECT_TRUE(registry.DispatchOne());
    EXPECT_EQ(hits.order, (std::vector<int>{2}));
    EXPECT_TRUE(events.Codes().empty()) << "one delivery per cycle";
    EXPECT_TRUE(registry.DispatchOne());
    EXPECT_EQ(hits.order, (std::vector<int>{2, 1}));
    // The third and fourth dispatches hand out the two events, in the order they were queued.
    EXPECT_TRUE(registry.DispatchOne());
    EXPECT_TRUE(registry.DispatchOne());
    EXPECT_EQ(events.Codes(), (std::vector<int>{DL_READ_HEADERS, DL_CLOSE}));
    EXPECT_FALSE(registry.DispatchOne());
}

// A maintenance cycle hands out one hit and every event queued before it, in
// order; a body's chunk events take one record however many there are, and
// the close event ends the download's subscription.
TEST(Registry, ACycleDeliversOneHitAndEveryEvent)
{
    ManualClock clock;
    CCallbackRegistry registry(clock);
    Hits hits;
    EventLog first;
    EventLog second;
    auto* query = new GnutellaGuid;
    MakeGuid(*query, clock);
    registry.AddQuery(query, Hits::Callback, &hits, "sunset");
    GnutellaGuid* handles[2] = {new GnutellaGuid, new GnutellaGuid};
    MakeGuid(*handles[0], clock);
    MakeGuid(*handles[1], clock);
    // Copies of the GUIDs, separate from the pointers handed to AddDownload; HasSubscription is
    // asked with these copies below.
    const GnutellaGuid keys[2] = {*handles[0], *handles[1]};
    registry.AddDownload(handles[0], EventLog::Callback, &first);
    registry.AddDownload(handles[1], EventLog::Callback, &second);
    auto* a = new CDownload(keys[0], "get/1/a.jpg", "/tmp/a");
    auto* b = new CDownload(keys[1], "get/2/b.jpg", "/tmp/b");
    // Sets the download's code, then queues the same download `times` times with that code.
    const auto queue = [&](CDownload* d, int code, int times = 1) {
        d->SetCode(code);
        for (int i = 0; i < times; ++i)
            registry.QueueEvent(d);
    };
    queue(a, DL_READ_HEADERS);
    queue(a, DL_STARTED);
    queue(a, DL_RECEIVE_BODY, 5000);
    queue(b, DL_READ_HEADERS);
    queue(a, DL_RECEIVE_BODY, 3);
    queue(a, DL_COMPLETE);
    queue(a, DL_CLOSE);
    registry.QueueHit(Hit(*query, 1));
    registry.QueueHit(Hit(*query, 2));
    // The total is 1 + 1 + 5000 + 1 + 3 + 1 + 1 = 5008. The records are at most 7: one per run of
    // equal code and download (a READ_HEADERS, a STARTED, a BODY×5000, b READ_HEADERS, a BODY×3, a
    // COMPLETE, a CLOSE).
    EXPECT_EQ(registry.PendingEvents(), 5008u);
    EXPECT_LE(registry.PendingEventRecords(), 7u) << "the queue does not grow with the body";

    // A cycle of the maintenance thread.
    registry.DispatchOne();
    // DispatchEvents returns the count of events delivered, counting each event of a run
    // separately. The two body runs of `a` reach `first` as 5000 + 3 = 5003 body events, with
    // `b`'s event going to `second` in between.
    EXPECT_EQ(registry.DispatchEvents(), 5008u);
    EXPECT_EQ(hits.order, std::vector<int>{2}) << "hits keep their pace";
    std::vector<int> expected = {DL_READ_HEADERS, DL_STARTED};
    expected.insert(expected.end(), 5003, DL_RECEIVE_BODY);
    expected.push_back(DL_COMPLETE);
    expected.push_back(DL_CLOSE);
    EXPECT_EQ(first.Codes(), expected);
    EXPECT_EQ(second.Codes(), std::vector<int>{DL_READ_HEADERS});
    // The close event removed `a`'s subscription while this same call was delivering it.
    EXPECT_FALSE(registry.HasSubscription(&keys[0])) << "removed after its close event";
    EXPECT_TRUE(registry.HasSubscription(&keys[1]));

    // One event at a time still works, a run included.
    queue(b, DL_RECEIVE_BODY, 2);
    queue(b, DL_CLOSE);
    // The remaining hit (hop 1) still comes first. Then each DispatchOne hands out a single event,
    // so the run of two body events takes two calls.
    EXPECT_TRUE(registry.DispatchOne()); // the second hit
    EXPECT_TRUE(registry.DispatchOne());
    EXPECT_EQ(second.Codes(), (std::vector<int>{DL_READ_HEADERS, DL_RECEIVE_BODY}));
    EXPECT_TRUE(registry.DispatchOne());
    EXPECT_TRUE(registry.DispatchOne());
    EXPECT_EQ(second.Codes(), (std::vector<int>{DL_READ_HEADERS, DL_RECEIVE_BODY, DL_RECEIVE_BODY, DL_CLOSE}));
    EXPECT_FALSE(registry.HasSubscription(&keys[1]));
    EXPECT_FALSE(registry.DispatchOne());
    a->Release();
    b->Release();
}

// Removing a query drops the hits already pending for it. A hit that arrives later with the same
// GUID is not queued at all. The hits are built from `copy`, a GUID held by the test itself.
TEST(Registry, StoppedQueryDropsItsPendingHits)
{
    ManualClock clock;
    CCallbackRegistry registry(clock);
    Hits hits;
    auto* query = new GnutellaGuid;
    MakeGuid(*query, clock);
    registry.AddQuery(query, Hits::Callback, &hits, "x");
    const GnutellaGuid copy = *query;
    registry.QueueHit(Hit(copy, 1));
    registry.QueueHit(Hit(copy, 2));
    registry.RemoveQuery(query);
    EXPECT_EQ(registry.PendingHits(), 0u) << "dropped with the query";
    registry.QueueHit(Hit(copy, 3));
    EXPECT_EQ(registry.PendingHits(), 0u) << "a late hit takes no place";
    EXPECT_FALSE(registry.DispatchOne());
    EXPECT_TRUE(hits.order.empty());
}

// A flood for one query cannot push out the hits of the others: the bound is
// shared, and the queries take turns.
TEST(Registry, QueriesShareTheBoundAndTakeTurns)
{
    ManualClock clock;
    CCallbackRegistry registry(clock);
    // With a bound of 30, the first 100 hits leave only 30 for qa. Once three queries exist, qa's
    // later flood is capped at a third of the bound, 30 / 3 = 10. qb and qc keep all 2 and 1 of
    // their hits.
    registry.SetMaxPendingHits(30);
    Hits a, b, c;
    GnutellaGuid* qa = new GnutellaGuid;
    GnutellaGuid* qb = new GnutellaGuid;
    GnutellaGuid* qc = new GnutellaGuid;
    MakeGuid(*qa, clock);
    MakeGuid(*qb, clock);
    MakeGuid(*qc, clock);
    registry.AddQuery(qa, Hits::Callback, &a, "jpg");
    for (int i = 0; i < 100; ++i)
        registry.QueueHit(Hit(*qa, static_cast<uint8_t>(i)));
    EXPECT_EQ(registry.PendingHitsFor(*qa), 30u) << "alone, a query may use the whole bound";
    registry.AddQuery(qb, Hits::Callback, &b, "gif");
    registry.AddQuery(qc, Hits::Callback, &c, "png");
    registry.QueueHit(Hit(*qb, 200));
    registry.QueueHit(Hit(*qb, 201));
    registry.QueueHit(Hit(*qc, 210));
    for (int i = 100; i < 200; ++i)
        registry.QueueHit(Hit(*qa, static_cast<uint8_t>(i)));
    EXPECT_EQ(registry.PendingHitsFor(*qa), 10u) << "a third of the bound";
    EXPECT_EQ(registry.PendingHitsFor(*qb), 2u);
    EXPECT_EQ(registry.PendingHitsFor(*qc), 1u);
    EXPECT_LE(registry.PendingHits(), 30u);
    // The queries take turns over six dispatches: qb gives 2 hits (newest first, 201 then 200), qc
    // gives 1, and qa gives 3, beginning with its newest, 199.
    for (int i = 0; i < 6; ++i)
        registry.DispatchOne();
    EXPECT_EQ(b.order, (std::vector<int>{201, 200}));
    EXPECT_EQ(c.order, (std::vector<int>{210}));
    EXPECT_EQ(a.order.size(), 3u);
    EXPECT_EQ(a.order.front(), 199) << "newest first within a query";
    registry.RemoveQuery(qa);
    registry.RemoveQuery(qb);
    registry.RemoveQuery(qc);
}

TEST(Registry, FloodKeepsOnlyTheNewestHitsButEveryEvent)
{
    ManualClock clock;
    CCallbackRegistry registry(clock);
    Hits hits;
    auto* query = new GnutellaGuid;
    MakeGuid(*query, clock);
    registry.AddQuery(query, Hits::Callback, &hits, "x");
    for (int i = 0; i < 1000; ++i)
        registry.QueueHit(Hit(*query, static_cast<uint8_t>(i % 256)));
    // Of 1000 hits only kMaxPendingHits remain pending, and every hit over the bound is counted in
    // DroppedHits.
    EXPECT_EQ(registry.PendingHits(), CCallbackRegistry::kMaxPendingHits);
    EXPECT_EQ(registry.DroppedHits(), 1000u - CCallbackRegistry::kMaxPendingHits);
    registry.DispatchOne();
    // The last hit queued had hops 999 % 256 = 231, and it is the first one delivered.
    EXPECT_EQ(hits.order.front(), 999 % 256) << "the newest survives";

    auto* d = new CDownload(GnutellaGuid{}, "p", "l");
    // The same bound does not apply to events: all 2000 stay pending.
    for (int i = 0; i < 2000; ++i)
        registry.QueueEvent(d);
    d->Release();
    EXPECT_EQ(registry.PendingEvents(), 2000u);
}

TEST(QueryLog, RotatesAtAboutOneMebibyte)
{
    const std::string folder = MakeTempFolder("ql");
    CQueryLog log(folder);
    const std::string text(200, 'q');
    const uint8_t guid[16] = {};
    // Each logged entry carries a 200-byte query text, so one entry is longer than 200 bytes.
    const std::string bytes = MakeDescriptorBytes(guid, 0x80, 1, 0, std::string("\x05\x00", 2) + text + '\0');
    auto* d = new CDescriptor(nullptr, 0);
    d->SetFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()),
                    reinterpret_cast<const uint8_t*>(bytes.data()) + 23);
    // Flush runs only every 100 entries, which is over 20000 bytes at a time. Yet the old file
    // must end less than 1000 bytes past kMaxBytes, so the size has to be checked entry by entry,
    // not only at Flush.
    for (int i = 0; i < 6000; ++i) {
        log.Log(*d);
        if (i % 100 == 99)
            log.Flush();
    }
    d->Release();
    log.Flush();
    struct stat current {};
    struct stat old {};
    ASSERT_EQ(::stat((folder + "/query").c_str(), &current), 0);
    ASSERT_EQ(::stat((folder + "/query.1").c_str(), &old), 0);
    EXPECT_LT(current.st_size, CQueryLog::kMaxBytes);
    EXPECT_GE(old.st_size, CQueryLog::kMaxBytes);
    EXPECT_LT(old.st_size, CQueryLog::kMaxBytes + 1000);
}
