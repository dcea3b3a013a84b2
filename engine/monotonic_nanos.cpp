#include "engine/monotonic_nanos.h"

#ifdef _WIN32

extern "C" __declspec(dllimport) int __stdcall QueryPerformanceCounter(long long* count);
extern "C" __declspec(dllimport) int __stdcall QueryPerformanceFrequency(long long* frequency);

namespace kelmar::engine
{
namespace
{

std::int64_t initClockFrequency() noexcept
{
    long long frequency = 0;
    QueryPerformanceFrequency(&frequency);
    return frequency;
}

// The counter's frequency is fixed at boot; read it once when the module loads.
const std::int64_t clockFrequency = initClockFrequency();

} // namespace

std::uint64_t monotonicNanos() noexcept
{
    long long count = 0;
    QueryPerformanceCounter(&count);
    const std::int64_t q = count;
    const std::int64_t f = clockFrequency;
    constexpr std::int64_t nanosPerSecond = 1'000'000'000;
    // Whole seconds and the remainder apart, so that the product cannot overflow.
    return static_cast<std::uint64_t>((q % f) * nanosPerSecond / f + (q / f) * nanosPerSecond);
}

} // namespace kelmar::engine

#else

#include <time.h>

namespace kelmar::engine
{

std::uint64_t monotonicNanos() noexcept
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

} // namespace kelmar::engine

#endif
