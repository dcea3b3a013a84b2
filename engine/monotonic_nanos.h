// monotonicNanos: the process-wide monotonic clock in nanoseconds. It stamps every audio block and
// paces the display, so any thread may call it, the audio thread included (no lock, no allocation).
#pragma once

#include <cstdint>

namespace kelmar::engine
{

std::uint64_t monotonicNanos() noexcept;

} // namespace kelmar::engine
