// SPDX-License-Identifier: GPL-3.0-or-later
#include "Clock.h"

#include <ctime>
#include <thread>

namespace lumora {

int IClock::PollMs(pollfd* fds, nfds_t count, uint32_t ms)
{
    // Checks the descriptors without waiting. When none is ready, the whole wait goes through
    // SleepMs, so a clock whose sleep only moves time forward also drives polling. Readiness that
    // arrives during that sleep is seen on the next call.
    const int ready = ::poll(fds, count, 0);
    if (ready != 0)
        return ready;
    SleepMs(ms);
    return 0;
}

int IClock::WaitIdleMs(pollfd* fds, nfds_t count, uint32_t ms)
{
    // Idle waits are cut to at most 250 ms per call.
    return PollMs(fds, count, ms < 250 ? ms : 250);
}

uint32_t SystemClock::TickMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
    // Milliseconds of the monotonic clock truncated to 32 bits, so the tick wraps to 0 about every
    // 49.7 days.
    return static_cast<uint32_t>(ms);
}

void SystemClock::SleepMs(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int SystemClock::PollMs(pollfd* fds, nfds_t count, uint32_t ms)
{
    return ::poll(fds, count, static_cast<int>(ms));
}

int SystemClock::WaitIdleMs(pollfd* fds, nfds_t count, uint32_t ms)
{
    // Unlike the base version, an idle wait here blocks for the full time asked.
    return ::poll(fds, count, static_cast<int>(ms));
}

int64_t SystemClock::Now()
{
    return static_cast<int64_t>(std::time(nullptr));
}

ManualClock::ManualClock(uint32_t startTick, int64_t startTime)
    : tick_(startTick), nowMs_(startTime * 1000)
{
}

uint32_t ManualClock::TickMs() { return tick_.load(); }

void ManualClock::SleepMs(uint32_t ms)
{
    sleeps_.fetch_add(1);
    std::shared_ptr<AdvanceGate> gate;
    {
        std::lock_guard<std::mutex> guard(gateLock_);
        // The gate is copied under the lock and called outside it, so a test can replace it while
        // a sleeper is inside the old one. The gate decides when time moves by calling the
        // callback it is given.
        gate = gate_;
    }
    if (gate)
        (*gate)(ms, [this, ms] { AdvanceMs(ms); });
    else
        AdvanceMs(ms);
    // A real pause or a yield lets other threads run between simulated sleeps.
    const auto us = realSleepUs_.load();
    if (us > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(us));
    else
        std::this_thread::yield();
}

int64_t ManualClock::Now() { return nowMs_.load() / 1000; }

void ManualClock::AdvanceMs(uint32_t ms)
{
    tick_.fetch_add(ms);
    nowMs_.fetch_add(ms);
}

void ManualClock::SetTick(uint32_t tick) { tick_.store(tick); }
void ManualClock::SetNow(int64_t seconds) { nowMs_.store(seconds * 1000); }
void ManualClock::SetRealSleep(std::chrono::microseconds perSleep) { realSleepUs_.store(perSleep.count()); }
uint64_t ManualClock::SleepCount() const { return sleeps_.load(); }

void ManualClock::SetAdvanceGate(AdvanceGate gate)
{
    std::lock_guard<std::mutex> guard(gateLock_);
    // An empty gate clears it, and each sleep then advances time at once.
    gate_ = gate ? std::make_shared<AdvanceGate>(std::move(gate)) : nullptr;
}

namespace {
SystemClock g_systemClock;
// The default clock is the system one until a test swaps it.
std::atomic<IClock*> g_clock{&g_systemClock};
} // namespace

IClock& DefaultClock() { return *g_clock.load(); }

// Passing null puts the system clock back.
void SetDefaultClock(IClock* clock) { g_clock.store(clock ? clock : &g_systemClock); }

} // namespace lumora
