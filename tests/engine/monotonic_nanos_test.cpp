#include "engine/monotonic_nanos.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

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

} // namespace
} // namespace kelmar::engine
