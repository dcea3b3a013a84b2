// Test helpers for the level and meter summaries: a SampleSource over vectors, the readers that an
// owner makes over it, and seeded test signals.
#pragma once

#include "engine/analysis/level_blocks.h"
#include "engine/analysis/meter_blocks.h"
#include "engine/channel_view.h"
#include "engine/sample_source.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace kelmar::engine::analysis::testing
{

// One or two channels held in vectors; element 0 is at absolute position `first`.
class VectorSource : public SampleSource
{
public:
    std::vector<std::vector<float>> channels;
    std::uint64_t first = 0;
    bool failing = false; // every read fails while set

    std::uint64_t newest() const override { return first + channels.front().size(); }
    std::uint64_t oldest() const override { return first; }
    bool read(std::int32_t channel, std::uint64_t start, std::span<float> out) const override
    {
        if (failing || channel < 0 || static_cast<std::size_t>(channel) >= channels.size() ||
            start < first || start + out.size() > newest())
        {
            return false;
        }
        const std::vector<float>& c = channels[static_cast<std::size_t>(channel)];
        std::copy_n(c.begin() + static_cast<std::ptrdiff_t>(start - first), out.size(),
                    out.begin());
        return true;
    }
};

inline VectorSource stereoSource(std::vector<float> left, std::vector<float> right)
{
    VectorSource s;
    s.channels = {std::move(left), std::move(right)};
    return s;
}

inline VectorSource monoSource(std::vector<float> samples)
{
    VectorSource s;
    s.channels = {std::move(samples)};
    return s;
}

// Reads `view` at absolute position start; a mono source is its own right channel.
inline bool readView(const VectorSource& source, protocol::ChannelView view, std::uint64_t start,
                     std::span<float> out)
{
    const std::int32_t right = source.channels.size() > 1 ? 1 : 0;
    if (view == protocol::ChannelView::left || view == protocol::ChannelView::right)
    {
        return source.read(view == protocol::ChannelView::left ? 0 : right, start, out);
    }
    std::vector<float> r(out.size());
    if (!source.read(0, start, out) || !source.read(right, start, r))
    {
        return false;
    }
    const float sign = view == protocol::ChannelView::mid ? 1.0f : -1.0f;
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        out[i] = (out[i] + sign * r[i]) * 0.5f;
    }
    return true;
}

// A meter reader whose position 0 is the absolute position origin.
inline MeterReader meterReader(const VectorSource& source, protocol::ChannelView view,
                               std::int64_t origin)
{
    return [&source, view, origin](std::int64_t position, std::span<float> v, std::span<float> c1,
                                   std::span<float> c2)
    {
        const std::int64_t at = position + origin;
        if (at < 0)
        {
            return false;
        }
        const auto start = static_cast<std::uint64_t>(at);
        return (v.empty() || readView(source, view, start, v)) &&
               (c1.empty() || readView(source, protocol::ChannelView::left, start, c1)) &&
               (c2.empty() || readView(source, protocol::ChannelView::right, start, c2));
    };
}

inline LevelReader levelReader(const VectorSource& source, protocol::ChannelView view)
{
    return [&source, view](std::uint64_t position, std::span<float> out)
    { return readView(source, view, position, out); };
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
    m.configure(total, meterBlockSize(sampleRate), sampleRate,
                static_cast<std::uint32_t>(source.channels.size()), 0,
                static_cast<std::int64_t>(total));
    const MeterReader reader = meterReader(source, view, static_cast<std::int64_t>(source.first));
    m.update(0, total, cuts, reader);
    return m;
}

} // namespace kelmar::engine::analysis::testing
