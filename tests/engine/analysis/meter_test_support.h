// Test helpers for the level and meter summaries: the readers that an owner makes over a
// VectorSource, and seeded test signals.
#pragma once

#include "engine/analysis/meters/level_blocks.h"
#include "engine/analysis/meters/meter_blocks.h"
#include "engine/capture/channel_view.h"
#include "engine/capture/read_view.h"
#include "vector_source.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <span>
#include <utility>
#include <vector>

namespace kelmar::engine::analysis::testing
{

inline VectorSource stereoSource(std::vector<float> left, std::vector<float> right)
{
    return VectorSource({std::move(left), std::move(right)});
}

inline VectorSource monoSource(std::vector<float> samples)
{
    return VectorSource({std::move(samples)});
}

// A meter reader whose position 0 is the absolute position origin; a mono source is its own right
// channel.
inline MeterReader meterReader(const VectorSource& source, protocol::ChannelView view,
                               std::int64_t origin)
{
    // The reader holds the source by reference, so the source must outlive it, and a test that
    // changes samples or sets broken sees the effect through a reader made earlier. The scratch
    // buffer lives in the lambda, which is why the lambda is mutable.
    return [&source, view, origin,
            scratch = std::vector<float>()](std::int64_t position, std::span<float> v,
                                            std::span<float> c1, std::span<float> c2) mutable
    {
        const std::int64_t at = position + origin;
        // Positions count from origin and may be negative, for samples before position 0. With
        // origin 4800, position -4800 reads frame 0 and -4801 has no frame; the read fails here,
        // before the cast to unsigned could turn it into a huge position.
        if (at < 0)
        {
            return false;
        }
        const auto start = static_cast<std::uint64_t>(at);
        const std::int32_t channels = static_cast<std::int32_t>(source.channels.size());
        // Grows to the longest view asked for and keeps that size, so repeated reads need not
        // allocate again. Only the read of v uses it; the single-channel reads pass an empty
        // scratch.
        scratch.resize(std::max(scratch.size(), v.size()));
        // An empty span means that output is not wanted and counts as read. The first failing read
        // ends the chain.
        return (v.empty() || readView(source, channels, view, start, v, scratch)) &&
               (c1.empty() ||
                readView(source, channels, protocol::ChannelView::left, start, c1, {})) &&
               (c2.empty() ||
                readView(source, channels, protocol::ChannelView::right, start, c2, {}));
    };
}

inline LevelReader levelReader(const VectorSource& source, protocol::ChannelView view)
{
    return [&source, view, scratch = std::vector<float>()](std::uint64_t position,
                                                           std::span<float> out) mutable
    {
        scratch.resize(std::max(scratch.size(), out.size()));
        return readView(source, static_cast<std::int32_t>(source.channels.size()), view, position,
                        out, scratch);
    };
}

inline std::vector<float> sine(std::size_t n, double frequency, double sampleRate,
                               double amplitude = 1.0, double phase = 0.0)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        x[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency *
                                                           static_cast<double>(i) / sampleRate +
                                                       phase));
    }
    return x;
}

inline std::vector<float> noise(std::size_t n, std::uint32_t seed, double amplitude = 0.3)
{
    std::mt19937 rng(seed);
    // amplitude is the standard deviation, not a limit: at 0.3 about one sample in three lies
    // beyond 0.3 in size.
    std::normal_distribution<double> d(0.0, amplitude);
    std::vector<float> x(n);
    for (float& v : x)
    {
        v = static_cast<float>(d(rng));
    }
    return x;
}

// A configured, updated meter over the whole of a source, position 0 at its first frame.
inline MeterBlocks measuredMeter(const VectorSource& source, double sampleRate,
                                 protocol::ChannelView view = protocol::ChannelView::mid,
                                 std::span<const std::uint64_t> cuts = {})
{
    MeterBlocks m;
    const std::uint64_t total = source.newest() - source.oldest();
    // The last two arguments bound the positions the meter may read; here they span exactly the
    // source, with no lookback before position 0.
    m.configure(total, meterBlockSize(sampleRate), sampleRate,
                static_cast<std::uint32_t>(source.channels.size()), 0,
                static_cast<std::int64_t>(total));
    const MeterReader reader = meterReader(source, view, static_cast<std::int64_t>(source.first));
    m.update(0, total, cuts, reader);
    return m;
}

} // namespace kelmar::engine::analysis::testing
