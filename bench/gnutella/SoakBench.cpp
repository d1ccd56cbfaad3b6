// SPDX-License-Identifier: GPL-3.0-or-later
// Soak of the Gnutella client under a hit flood, on loopback, in real time.
//   gnutella_soak [seconds]     (default 600)
//
// One test ultrapeer floods hits, 200 a second: nine in ten for the oldest
// live query, the rest for the others. Three queries are live at a time; every 40 s the
// oldest stops and a new one starts, as a search's passes do. Meanwhile the
// host cache also lists ports whose connects hang (a full listen backlog),
// and a thread asks for the connection state every millisecond, as the
// window does, timing each call.
// Printed every 10 s: resident memory, pending hits, hits delivered to each
// live query; at the end CPU time, the longest state call, and whether every
// query got hits.
#include "CGnutellaNode.h"
#include "Clock.h"
#include "TestPeers.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace lumora;
using namespace lumora::test;
using Clock = std::chrono::steady_clock;

namespace {

long ResidentKb()
{
    long pages = 0;
    long resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Query {
    int number = 0;
    GnutellaGuid* handle = nullptr;
    GnutellaGuid guid;
    std::atomic<long> delivered{0};
};

int CountHit(CDescriptor*, void* context)
{
    ++static_cast<Query*>(context)->delivered;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 600;
    ::setenv("LUMORA_ALLOW_LOOPBACK_PEERS", "1", 1);
    char folderTemplate[] = "/tmp/lumora-soak-XXXXXX";
    if (::mkdtemp(folderTemplate) == nullptr)
        return 1;
    const std::string folder = folderTemplate;

    TestUltrapeer peer;
    std::vector<std::unique_ptr<BlackholePort>> holes;
    std::string cache = "127.0.0.1:" + std::to_string(peer.Port()) + ",0,0,0\r\n";
    for (int i = 0; i < 16; ++i) {
        holes.push_back(std::make_unique<BlackholePort>());
        cache += "127.0.0.1:" + std::to_string(holes.back()->Port()) + ",0,0,0\r\n";
    }
    std::ofstream(folder + "/cache") << cache;

    SystemClock clock;
    CGnutellaNode node(clock, folder);
    node.LoadHostCache(folder + "/cache");
    node.Start();

    // The window's view: the state calls, timed.
    std::atomic<bool> stop{false};
    std::atomic<long long> longestCallUs{0};
    std::atomic<long> calls{0};
    std::thread ui([&] {
        while (!stop) {
            const auto t0 = Clock::now();
            volatile int n = node.GetConnectedCount();
            volatile bool any = node.HasConnections();
            (void)n;
            (void)any;
            const long long us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
            long long seen = longestCallUs;
            while (us > seen && !longestCallUs.compare_exchange_weak(seen, us)) {
            }
            ++calls;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    std::mutex queriesLock;
    std::deque<std::unique_ptr<Query>> live;
    std::vector<std::unique_ptr<Query>> ended;
    int nextNumber = 1;
    auto startQuery = [&] {
        auto q = std::make_unique<Query>();
        q->number = nextNumber++;
        q->handle = node.StartQuery("jpg", CountHit, q.get());
        q->guid = *q->handle;
        std::lock_guard<std::mutex> guard(queriesLock);
        live.push_back(std::move(q));
    };
    for (int i = 0; i < 3; ++i)
        startQuery();

    // The flood: as fast as the connection takes it.
    std::atomic<long> sent{0};
    std::thread flood([&] {
        for (long i = 0; !stop; ++i) {
            GnutellaGuid target;
            {
                std::lock_guard<std::mutex> guard(queriesLock);
                if (live.empty())
                    continue;
                if (i % 10 != 9 || live.size() < 2)
                    target = live.front()->guid;
                else
                    target = live[1 + size_t(i / 10) % (live.size() - 1)]->guid;
            }
            peer.SendToClients(MakeDescriptorBytes(
                target.bytes, 0x81, 7, 1,
                MakeQueryHitPayload({{uint32_t(i), "flood " + std::to_string(i) + ".jpg", "x"}}, "198.51.100.7", 6346)));
            ++sent;
            // 200 hits a second: fifty times what the node hands on, and
            // far more than any query's listeners need.
            if (i % 10 == 9)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    const double cpu0 = CpuSeconds();
    const auto begin = Clock::now();
    const long rss0 = ResidentKb();
    long rssMax = rss0;
    size_t pendingMax = 0;
    std::printf("soak for %d s; t, rss KB, pending hits, hits delivered to each live query\n", seconds);
    int lastRotate = 0;
    for (int t = 1; t <= seconds; ++t) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        pendingMax = std::max(pendingMax, node.Registry().PendingHits());
        if (t - lastRotate >= 40) {
            lastRotate = t;
            std::unique_ptr<Query> oldest;
            {
                std::lock_guard<std::mutex> guard(queriesLock);
                oldest = std::move(live.front());
                live.pop_front();
            }
            node.StopQuery(oldest->handle);
            ended.push_back(std::move(oldest));
            startQuery();
        }
        if (t % 10 == 0 || t == seconds) {
            const long rss = ResidentKb();
            rssMax = std::max(rssMax, rss);
            std::printf("%4d s  %6ld KB  %3zu pending  connected %d  connecting %d ", t, rss,
                        node.Registry().PendingHits(), node.GetConnectedCount(), node.ConnectingCount());
            std::lock_guard<std::mutex> guard(queriesLock);
            for (const auto& q : live)
                std::printf(" q%d:%ld", q->number, q->delivered.load());
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
    const double cpu = CpuSeconds() - cpu0;
    stop = true;
    flood.join();
    ui.join();
    int starved = 0;
    for (const auto& q : ended)
        starved += q->delivered == 0 ? 1 : 0;
    for (const auto& q : live)
        node.StopQuery(q->handle);
    node.Stop();
    for (const char* name : {"/cache", "/query", "/query.1"})
        std::remove((folder + name).c_str());
    ::rmdir(folder.c_str());
    std::printf("hits sent by the peer %ld\n", sent.load());
    std::printf("resident: start %ld KB, highest %ld KB, end %ld KB\n", rss0, rssMax, ResidentKb());
    std::printf("pending hits: highest %zu (bound %zu)\n", pendingMax, CCallbackRegistry::kMaxPendingHits);
    std::printf("queries ended: %zu, of them without any hit: %d\n", ended.size(), starved);
    std::printf("connects timed out: %d\n", node.TimedOutCount());
    std::printf("CPU: %.2f s in %.0f s wall (%.1f %%)\n", cpu, wall, 100.0 * cpu / wall);
    std::printf("state calls: %ld, longest %.3f ms (goal under 5 ms)\n", calls.load(),
                double(longestCallUs.load()) / 1000.0);
    return 0;
}
