// BlockClock: ties the capture count to the monotonic clock, one stamp per audio block. The audio
// thread publishes (lock-free, no allocation); any thread reads the newest stamp through a
// sequence lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace kelmar::engine
{

struct BlockStamp
{
    std::uint64_t frames = 0; // the capture ring's committed count after the block
    std::uint64_t nanos = 0;  // monotonicNanos when the block was published
    bool realtime = false;    // the host processes in realtime (not offline or prefetch)

    bool operator==(const BlockStamp&) const = default;
};

class BlockClock
{
public:
    // Audio thread, once for every block that has frames.
    void publish(const BlockStamp& stamp) noexcept;

    // The newest stamp; none before the first block.
    std::optional<BlockStamp> read() const noexcept;

private:
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
    static_assert(std::atomic<bool>::is_always_lock_free);

    std::atomic<std::uint64_t> sequence_{0};
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<std::uint64_t> nanos_{0};
    std::atomic<bool> realtime_{false};
    std::atomic<bool> valid_{false};
};

} // namespace kelmar::engine
