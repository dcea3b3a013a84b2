// A SampleSource over vectors, for tests of what reads samples: element 0 of each channel at the
// absolute position `first`, readable between oldest and newest, every read failing while broken,
// and a log of the reads it was asked for. Single-threaded test use only.
#pragma once

#include "engine/capture/sample_source.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace kelmar::engine::analysis::testing
{

class VectorSource : public SampleSource
{
public:
    struct Read
    {
        std::uint64_t start;
        std::uint64_t size;
    };

    explicit VectorSource(std::vector<std::vector<float>> samples, std::uint64_t at = 0)
        : channels(std::move(samples)), first(at)
    {
    }

    // The held frames, narrowed by setNewest and setOldest.
    std::uint64_t newest() const override
    {
        return std::min(newest_, first + (channels.empty() ? 0 : channels.front().size()));
    }
    std::uint64_t oldest() const override { return std::max(first, oldest_); }

    bool read(std::int32_t channel, std::uint64_t start, std::span<float> out) const override
    {
        reads.push_back({start, out.size()});
        const std::uint64_t lo = oldest();
        const std::uint64_t hi = newest();
        if (broken || channel < 0 || static_cast<std::size_t>(channel) >= channels.size() ||
            start < lo || start > hi || out.size() > hi - start)
            return false;
        const std::vector<float>& c = channels[static_cast<std::size_t>(channel)];
        std::copy_n(c.begin() + static_cast<std::ptrdiff_t>(start - first), out.size(),
                    out.begin());
        return true;
    }

    // Channel 0 as an envelope's reader.
    auto reader()
    {
        return [this](std::uint64_t start, std::span<float> out) { return read(0, start, out); };
    }

    // Newest no later than the held frames' end; oldest no earlier than first.
    void setNewest(std::uint64_t newest) { newest_ = newest; }
    void setOldest(std::uint64_t oldest) { oldest_ = oldest; }

    std::vector<std::vector<float>> channels;
    std::uint64_t first = 0;
    bool broken = false; // every read fails while set
    mutable std::vector<Read> reads;

private:
    std::uint64_t oldest_ = 0;
    std::uint64_t newest_ = std::numeric_limits<std::uint64_t>::max();
};

} // namespace kelmar::engine::analysis::testing
