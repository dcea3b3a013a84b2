// monotonicNanos: the process-wide monotonic clock in nanoseconds. It stamps every audio block and
// paces the display, so any thread may call it, the audio thread included (no lock, no allocation).
// On Windows it reads the performance counter, elsewhere CLOCK_MONOTONIC.
#pragma once

#include <cstdint>

namespace kelmar::engine
{

std::uint64_t monotonicNanos() noexcept;

// A performance-counter reading of `count` ticks at `frequency` ticks per second (both > 0), in
// whole nanoseconds rounded down. Whole seconds and the remainder are scaled apart, so that the
// result is exact wherever it fits in 63 bits (count × 10^9 alone overflows after 15 minutes at
// 10 MHz), for frequencies below 9.2 GHz.
constexpr std::int64_t counterNanos(std::int64_t count, std::int64_t frequency) noexcept
{
    constexpr std::int64_t nanosPerSecond = 1'000'000'000;
    return (count % frequency) * nanosPerSecond / frequency + (count / frequency) * nanosPerSecond;
}

} // namespace kelmar::engine
