#include "engine/capture/monotonic_nanos.h"

#ifdef _WIN32

#include <atomic>
#include <windows.h>

namespace kelmar::engine
{
namespace
{

// The counter's frequency is fixed at boot, so it is read once. It sits in a constant-initialised
// atomic (0 until read) rather than a dynamically initialised global: a static initialiser of
// another file may call the clock before this file's initialisers have run, and then it reads the
// frequency itself instead of dividing by zero. Racing first reads store the same value.
constinit std::atomic<std::int64_t> clockFrequency{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

std::int64_t readClockFrequency() noexcept
{
    std::int64_t frequency = clockFrequency.load(std::memory_order_relaxed);
    if (frequency == 0)
    {
        LARGE_INTEGER value{};
        QueryPerformanceFrequency(&value); // never fails since Windows XP
        frequency = value.QuadPart;
        clockFrequency.store(frequency, std::memory_order_relaxed);
    }
    return frequency;
}

// Read when the module loads, so that no later call, the audio thread's included, has to.
[[maybe_unused]] const std::int64_t initClockFrequency = readClockFrequency();

} // namespace

std::uint64_t monotonicNanos() noexcept
{
    LARGE_INTEGER count{};
    QueryPerformanceCounter(&count);
    return static_cast<std::uint64_t>(counterNanos(count.QuadPart, readClockFrequency()));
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
