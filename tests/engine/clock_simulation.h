// A scripted audio thread for clock tests: block stamps at chosen arrival times, and a display
// that observes the newest stamp and asks for a position at regular ticks. No real time.
#pragma once

#include "engine/transport/block_clock.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace kelmar::engine::testing
{

constexpr std::uint64_t kMillis = 1'000'000;
// Arrivals start here rather than at 0, as a monotonic clock would.
constexpr std::uint64_t kStartNanos = 1'000 * kMillis;

// Block stamps in order of arrival.
struct Script
{
    double rate = 48000.0;
    std::vector<BlockStamp> stamps;

    // Appends count blocks of blockFrames, delivered in groups of burst blocks when the group's
    // last block is due, plus offset(group) nanoseconds. A group's blocks share one arrival
    // time: a display never sees part of a burst.
    Script& blocks(int count, std::uint64_t blockFrames, int burst = 1,
                   const std::function<std::int64_t(int)>& offset = {}, bool realtime = true)
    {
        const double blockNanos = static_cast<double>(blockFrames) * 1e9 / rate;
        const double base =
            stamps.empty() ? static_cast<double>(kStartNanos) : static_cast<double>(nominalNext);
        for (int k = 0; k < count; ++k)
        {
            const int group = k / burst;
            const double nominal = base + blockNanos * (group * burst + burst - 1);
            const std::int64_t shift = offset ? offset(group) : 0;
            frames += blockFrames;
            const auto at = static_cast<std::uint64_t>(nominal + static_cast<double>(shift));
            stamps.push_back({frames, at, realtime});
        }
        nominalNext = static_cast<std::uint64_t>(base + blockNanos * count);
        return *this;
    }

    // A pause of the stream: the next block arrives this much later than it would have.
    Script& pause(std::uint64_t nanos)
    {
        nominalNext += nanos;
        return *this;
    }

    std::uint64_t frames = 0;
    std::uint64_t nominalNext = 0;
};

} // namespace kelmar::engine::testing
