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

struct Hits {
    static int Callback(CDescriptor* hit, void* context)
    {
        static_cast<Hits*>(context)->order.push_back(hit->Hops());
        return 0;
    }
    std::vector<int> order;
};

CDescriptor* Hit(const GnutellaGuid& guid, uint8_t hops)
{
    const std::string bytes = MakeDescriptorBytes(guid.bytes, 0x81, 1, hops, std::string(11, '\0'));
    auto* d = new CDescriptor(nullptr, 0);
    d->SetFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()),
                    reinterpret_cast<const uint8_t*>(bytes.data()) + 23);
    return d;
}

} // namespace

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

    auto* d = new CDownload(*download, "get/1/a.jpg", "/tmp/x");
    d->SetCode(DL_READ_HEADERS);
    registry.QueueEvent(d);
    d->SetCode(DL_CLOSE);
    registry.QueueEvent(d);
    d->Release();
    registry.QueueHit(Hit(*query, 1));
    GnutellaGuid stranger;
    registry.QueueHit(Hit(stranger, 9)); // nobody asked: dropped on the way
    registry.QueueHit(Hit(*query, 2));

    EXPECT_TRUE(registry.DispatchOne());
    EXPECT_EQ(hits.order, (std::vector<int>{2}));
    EXPECT_TRUE(events.Codes().empty()) << "one delivery per cycle";
    EXPECT_TRUE(registry.DispatchOne()) << "the stranger's hit is dropped, an event goes out";
    EXPECT_TRUE(hits.order.size() == 1 && events.Codes() == std::vector<int>{DL_READ_HEADERS});
    EXPECT_TRUE(registry.DispatchOne());
    EXPECT_EQ(hits.order, (std::vector<int>{2, 1}));
    EXPECT_TRUE(registry.DispatchOne());
    EXPECT_EQ(events.Codes(), (std::vector<int>{DL_READ_HEADERS, DL_CLOSE}));
    EXPECT_FALSE(registry.DispatchOne());
}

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
    EXPECT_FALSE(registry.DispatchOne());
    EXPECT_EQ(registry.PendingHits(), 1u) << "dropped one per cycle";
    EXPECT_FALSE(registry.DispatchOne());
    EXPECT_TRUE(hits.order.empty());
    EXPECT_EQ(registry.PendingHits(), 0u);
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
    EXPECT_EQ(registry.PendingHits(), CCallbackRegistry::kMaxPendingHits);
    EXPECT_EQ(registry.DroppedHits(), 1000u - CCallbackRegistry::kMaxPendingHits);
    registry.DispatchOne();
    EXPECT_EQ(hits.order.front(), 999 % 256) << "the newest survives";

    auto* d = new CDownload(GnutellaGuid{}, "p", "l");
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
    const std::string bytes = MakeDescriptorBytes(guid, 0x80, 1, 0, std::string("\x05\x00", 2) + text + '\0');
    auto* d = new CDescriptor(nullptr, 0);
    d->SetFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()),
                    reinterpret_cast<const uint8_t*>(bytes.data()) + 23);
    for (int i = 0; i < 6000; ++i)
        log.Log(*d);
    d->Release();
    struct stat current {};
    struct stat old {};
    ASSERT_EQ(::stat((folder + "/query").c_str(), &current), 0);
    ASSERT_EQ(::stat((folder + "/query.1").c_str(), &old), 0);
    EXPECT_LT(current.st_size, CQueryLog::kMaxBytes);
    EXPECT_GE(old.st_size, CQueryLog::kMaxBytes);
    EXPECT_LT(old.st_size, CQueryLog::kMaxBytes + 1000);
}
