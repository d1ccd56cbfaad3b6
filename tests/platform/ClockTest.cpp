// SPDX-License-Identifier: GPL-3.0-or-later
#include "Clock.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

TEST(ManualClock, SleepAdvancesTickAndWallTimeWithoutWaiting)
{
    // The first argument is the starting tick in milliseconds and the second the starting wall
    // time in seconds.
    lumora::ManualClock clock(100, 5000);
    // 1,800,000 ms is added to the tick and 1800 s to Now, and the call returns at once.
    clock.SleepMs(30 * 60 * 1000); // half an hour
    EXPECT_EQ(clock.TickMs(), 100u + 1800000u);
    EXPECT_EQ(clock.Now(), 5000 + 1800);
    EXPECT_EQ(clock.SleepCount(), 1u);
}

TEST(ManualClock, TickWrapsAt32Bits)
{
    // 0xFFFFFF00 + 0x200 is 0x1_0000_0100, which wraps to 0x100 in 32 bits.
    lumora::ManualClock clock(0xFFFFFF00u);
    clock.AdvanceMs(0x200);
    EXPECT_EQ(clock.TickMs(), 0x100u);
    // Elapsed time computed in unsigned 32 bits stays right across the wrap.
    EXPECT_EQ(clock.TickMs() - 0xFFFFFF00u, 0x200u);
}

TEST(ManualClock, SleepsFromSeveralThreadsAllCount)
{
    lumora::ManualClock clock(0, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] { for (int i = 0; i < 1000; ++i) clock.SleepMs(10); });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(clock.TickMs(), 40000u);
}

TEST(SystemClock, MovesForwardAndSleeps)
{
    lumora::SystemClock clock;
    const uint32_t before = clock.TickMs();
    clock.SleepMs(2);
    // Unsigned subtraction keeps the elapsed time right even if the tick wraps in between.
    EXPECT_GE(clock.TickMs() - before, 2u);
    // Now is in seconds since the Unix epoch; the bound only shows it is the real time and not
    // zero.
    EXPECT_GT(clock.Now(), 1600000000);
}

TEST(DefaultClock, CanBeReplacedAndRestored)
{
    lumora::ManualClock manual(42, 7);
    lumora::SetDefaultClock(&manual);
    EXPECT_EQ(lumora::DefaultClock().TickMs(), 42u);
    // Passing nullptr goes back to the built-in default, which is no longer the manual clock.
    lumora::SetDefaultClock(nullptr);
    EXPECT_NE(&lumora::DefaultClock(), static_cast<lumora::IClock*>(&manual));
}
