// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace lumora {

// Every wait and every reading of time in Lumora goes through a clock, so that
// tests can run the 30-minute search period or a 40-second listening time in
// microseconds.
class IClock {
public:
    virtual ~IClock() = default;
    // Milliseconds since an arbitrary start, wrapping at 2^32 like a tick count.
    virtual uint32_t TickMs() = 0;
    virtual void SleepMs(uint32_t ms) = 0;
    // Seconds since 1970-01-01 UTC.
    virtual int64_t Now() = 0;
    // A sleep of `ms` that ends early once one of the descriptors is ready,
    // as poll() reports it; returns poll's result (0 after the full sleep).
    // Clocks that do not run in real time look once and then sleep their
    // own way, so their time moves as it does for SleepMs.
    virtual int PollMs(pollfd* fds, nfds_t count, uint32_t ms);
    // A wait for one of the descriptors by a thread that has nothing else
    // due: the system clock waits up to `ms`. Other clocks take it as a
    // PollMs of at most 250 ms, the step such threads took before they
    // could idle, so tests see time move as it always did. Callers look at
    // their state again after any return.
    virtual int WaitIdleMs(pollfd* fds, nfds_t count, uint32_t ms);
};

class SystemClock final : public IClock {
public:
    uint32_t TickMs() override;
    void SleepMs(uint32_t ms) override;
    int64_t Now() override;
    int PollMs(pollfd* fds, nfds_t count, uint32_t ms) override;
    int WaitIdleMs(pollfd* fds, nfds_t count, uint32_t ms) override;
};

// A clock that moves only when told to. A sleep advances the clock by its
// length at once, so threads that pace themselves with sleeps run at full
// speed; `realSleep` lets such threads yield the CPU a little per sleep.
// Safe to use from several threads.
class ManualClock final : public IClock {
public:
    explicit ManualClock(uint32_t startTick = 1000, int64_t startTime = 1700000000);

    uint32_t TickMs() override;
    void SleepMs(uint32_t ms) override;
    int64_t Now() override;

    // Moves tick and wall time together.
    void AdvanceMs(uint32_t ms);
    void SetTick(uint32_t tick);
    void SetNow(int64_t seconds);
    void SetRealSleep(std::chrono::microseconds perSleep);
    uint64_t SleepCount() const;
    // Decides whether a sleep moves the clock. It is called with the move to
    // make and runs it, or not, while whatever it looked at holds still:
    // a test whose peers run on threads of this process lets time pass only
    // while no answer is on its way, so a deadline never passes because a
    // peer thread was not scheduled. Without a gate every sleep moves it.
    using AdvanceGate = std::function<void(uint32_t ms, const std::function<void()>& advance)>;
    void SetAdvanceGate(AdvanceGate gate);

private:
    std::atomic<uint32_t> tick_;
    std::atomic<int64_t> nowMs_;
    std::atomic<int64_t> realSleepUs_{0};
    std::atomic<uint64_t> sleeps_{0};
    std::mutex gateLock_;
    std::shared_ptr<AdvanceGate> gate_;
};

// The clock the program runs on. Tests may replace it for code that has no
// clock parameter of its own; production code prefers an injected IClock&.
IClock& DefaultClock();
void SetDefaultClock(IClock* clock); // nullptr restores the system clock

} // namespace lumora
