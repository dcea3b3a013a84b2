#include "engine/capture/monotonic_nanos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

namespace kelmar::engine
{
namespace
{

std::uint64_t steadyNanos()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Both clocks read CLOCK_MONOTONIC here, so ours must lie between two readings of the standard one;
// a wrong unit or offset would not.
TEST(MonotonicNanos, CountsNanosecondsOfTheMonotonicClock)
{
    std::uint64_t previous = monotonicNanos();
    for (int i = 0; i < 1000; ++i)
    {
        const std::uint64_t before = steadyNanos();
        const std::uint64_t now = monotonicNanos();
        const std::uint64_t after = steadyNanos();
        ASSERT_LE(before, now);
        ASSERT_LE(now, after);
        ASSERT_LE(previous, now);
        previous = now;
    }
}

// The counts at which a plain count × 10^9 / frequency goes wrong: where the product overflows, far
// beyond it near 2^63 / frequency, and near the largest count whose nanoseconds still fit. Checked
// against the product taken in 128 bits, for the frequencies that Windows machines report (the
// 10 MHz of Windows 10, the ACPI timer's 3.58 MHz, HPET, a 24 MHz timer, TSC-derived ones).
TEST(CounterNanos, IsExactForCountsNearTheOverflowBounds)
{
    __extension__ using Wide = unsigned __int128;
    constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t nanosPerSecond = 1'000'000'000;
    const std::int64_t frequencies[] = {10'000'000, 3'000'000, 3'579'545,     14'318'180,
                                        24'000'000, 2'648'437, 2'995'200'000, 9'000'000'000};
    for (const std::int64_t f : frequencies)
    {
        const Wide lastCount = Wide(top) * Wide(f) / Wide(nanosPerSecond);
        const std::int64_t bounds[] = {top / nanosPerSecond, top / f,
                                       static_cast<std::int64_t>(std::min(lastCount, Wide(top)))};
        for (const std::int64_t bound : bounds)
        {
            for (const std::int64_t count : {bound - 1, bound, bound == top ? bound : bound + 1})
            {
                const Wide exact = Wide(count) * Wide(nanosPerSecond) / Wide(f);
                if (exact > Wide(top))
                {
                    continue; // no 63-bit result to give
                }
                SCOPED_TRACE(testing::Message() << "frequency " << f << ", count " << count);
                EXPECT_TRUE(Wide(counterNanos(count, f)) == exact)
                    << counterNanos(count, f) << " != " << static_cast<std::uint64_t>(exact);
            }
        }
    }
    static_assert(counterNanos(3, 3) == nanosPerSecond);
    static_assert(counterNanos(10'000'001, 10'000'000) == nanosPerSecond + 100);
}

} // namespace
} // namespace kelmar::engine
