#include "engine/transport/block_clock.h"

namespace kelmar::engine
{

// The same sequence lock as the Timeline's: release stores of the fields after the odd sequence,
// acquire loads of the fields before the second load of the sequence.

void BlockClock::publish(const BlockStamp& stamp) noexcept
{
    const std::uint64_t sequence = sequence_.load(std::memory_order_relaxed);
    sequence_.store(sequence + 1, std::memory_order_relaxed);
    frames_.store(stamp.frames, std::memory_order_release);
    nanos_.store(stamp.nanos, std::memory_order_release);
    realtime_.store(stamp.realtime, std::memory_order_release);
    valid_.store(true, std::memory_order_release);
    sequence_.store(sequence + 2, std::memory_order_release);
}

std::optional<BlockStamp> BlockClock::read() const noexcept
{
    for (;;)
    {
        const std::uint64_t before = sequence_.load(std::memory_order_acquire);
        if ((before & 1) != 0)
        {
            continue;
        }
        BlockStamp stamp;
        stamp.frames = frames_.load(std::memory_order_acquire);
        stamp.nanos = nanos_.load(std::memory_order_acquire);
        stamp.realtime = realtime_.load(std::memory_order_acquire);
        const bool valid = valid_.load(std::memory_order_acquire);
        if (sequence_.load(std::memory_order_relaxed) == before)
        {
            return valid ? std::optional<BlockStamp>(stamp) : std::nullopt;
        }
    }
}

} // namespace kelmar::engine
