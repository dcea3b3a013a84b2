// samplesIn: the one conversion of a duration into a sample count that every analysis uses, so
// that a rate or a duration that is not finite or negative gives no count instead of a wrapped
// one. Pure computation, any thread.
#pragma once

#include <cmath>
#include <cstdint>

namespace kelmar::engine::analysis
{

// round(sampleRate * seconds), halves away from zero; -1 when that is no count (not finite,
// negative or beyond 9e18).
inline std::int64_t samplesIn(double sampleRate, double seconds) noexcept
{
    const double x = sampleRate * seconds;
    if (!(x >= 0.0 && x < 9.0e18))
        return -1;
    return std::llround(x);
}

// samplesIn, with no count taken as 0.
inline std::uint64_t samplesOrZero(double sampleRate, double seconds) noexcept
{
    const std::int64_t n = samplesIn(sampleRate, seconds);
    return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

} // namespace kelmar::engine::analysis
