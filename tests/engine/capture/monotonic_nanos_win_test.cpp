// The performance-counter clock on Windows: its reading order across threads, its rate against the
// system clock, and its use before the clock's own file has been initialised.
#include "engine/capture/monotonic_nanos.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>
#include <windows.h>

namespace kelmar::engine
{
namespace
{

// Initialised before every initialiser of default priority in the program, the clock's own among
// them, as a static of another file may be.
struct EarlyReading
{
    std::uint64_t nanos = monotonicNanos();
};
[[gnu::init_priority(101)]] const EarlyReading readingBeforeInitialisers{};

TEST(MonotonicNanosWin, ReadsBeforeTheStaticInitialisersHaveRun)
{
    EXPECT_GT(readingBeforeInitialisers.nanos, 0u);
    EXPECT_LE(readingBeforeInitialisers.nanos, monotonicNanos());
}

// Threads take turns; each reads on its turn and hands the reading on. A reading may repeat within
// one counter tick (100 ns at 10 MHz), so each thread waits out its tick before it hands on: every
// reading made after the hand-over, on whichever core, must then be greater.
TEST(MonotonicNanosWin, IncreasesStrictlyAcrossThreads)
{
    constexpr int threadCount = 4;
    constexpr int turnsPerThread = 500;
    std::atomic<int> turn{0};
    std::atomic<std::uint64_t> handedOn{0};
    std::atomic<int> backwards{0};

    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < turnsPerThread; ++i)
                {
                    const int mine = i * threadCount + t;
                    while (turn.load(std::memory_order_acquire) != mine)
                    {
                        std::this_thread::yield();
                    }
                    const std::uint64_t now = monotonicNanos();
                    if (now <= handedOn.load(std::memory_order_relaxed))
                    {
                        backwards.fetch_add(1, std::memory_order_relaxed);
                    }
                    while (monotonicNanos() == now)
                    {
                    }
                    handedOn.store(now, std::memory_order_relaxed);
                    turn.store(mine + 1, std::memory_order_release);
                }
            });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(backwards.load(), 0);
    EXPECT_EQ(turn.load(), threadCount * turnsPerThread);
}

std::int64_t systemNanos()
{
    FILETIME time{};
    GetSystemTimePreciseAsFileTime(&time);
    const std::uint64_t ticks = (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
    return static_cast<std::int64_t>(ticks) * 100;
}

// Both clocks read at one moment: a pair whose reading was interrupted (more than 0.1 ms between
// the counter's two readings around the system clock's) is taken again, so that a busy machine does
// not skew the comparison.
struct ClockPair
{
    std::int64_t counter;
    std::int64_t system;
};

ClockPair readBoth()
{
    for (;;)
    {
        const std::uint64_t before = monotonicNanos();
        const std::int64_t system = systemNanos();
        const std::uint64_t after = monotonicNanos();
        if (after - before < 100'000)
        {
            return {static_cast<std::int64_t>(before + (after - before) / 2), system};
        }
    }
}

// The system clock has its own source and its own scale: a wrong frequency or a lost remainder in
// the counter's conversion shows as a different length of the same sleep.
TEST(MonotonicNanosWin, AgreesWithTheSystemClockOverASleep)
{
    const ClockPair start = readBoth();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const ClockPair end = readBoth();

    const std::int64_t elapsed = end.counter - start.counter;
    EXPECT_GE(elapsed, 45'000'000);
    EXPECT_NEAR(static_cast<double>(elapsed), static_cast<double>(end.system - start.system), 5e6);
}

} // namespace
} // namespace kelmar::engine
