// A SampleSource over vectors, for tests of what reads samples: readable between oldest and
// newest, every read failing while broken, and a log of the reads it was asked for.
#pragma once

#include "engine/sample_source.h"

#include <algorithm>
#include <cstdint>
#include <span>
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

    explicit VectorSource(std::vector<std::vector<float>> channels)
        : channels_(std::move(channels)), newest_(channels_.empty() ? 0 : channels_[0].size())
    {
    }

    std::uint64_t newest() const override { return newest_; }
    std::uint64_t oldest() const override { return oldest_; }

    bool read(std::int32_t channel, std::uint64_t start, std::span<float> out) const override
    {
        reads.push_back({start, out.size()});
        if (broken || channel < 0 || static_cast<std::size_t>(channel) >= channels_.size() ||
            start < oldest_ || start > newest_ || out.size() > newest_ - start)
            return false;
        const std::vector<float>& c = channels_[static_cast<std::size_t>(channel)];
        std::copy_n(c.begin() + static_cast<std::ptrdiff_t>(start), out.size(), out.begin());
        return true;
    }

    // Channel 0 as an envelope's reader.
    auto reader()
    {
        return [this](std::uint64_t start, std::span<float> out) { return read(0, start, out); };
    }

    std::vector<float>& samples(std::size_t channel = 0) { return channels_[channel]; }
    void setNewest(std::uint64_t newest)
    {
        newest_ = std::min<std::uint64_t>(newest, channels_[0].size());
    }
    void setOldest(std::uint64_t oldest) { oldest_ = oldest; }

    bool broken = false;
    mutable std::vector<Read> reads;

private:
    std::vector<std::vector<float>> channels_;
    std::uint64_t oldest_ = 0;
    std::uint64_t newest_;
};

} // namespace kelmar::engine::analysis::testing
