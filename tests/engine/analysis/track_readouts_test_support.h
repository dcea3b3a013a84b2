// Test helpers for the track readouts: the one-shot meter measurement that every incremental
// readout must agree with, the comparison that says how closely, and a capture ring fed in blocks
// of a seeded programme-like signal.
#pragma once

#include "engine/analysis/meters/meter_blocks.h"
#include "engine/analysis/meters/readout.h"
#include "engine/capture/capture_ring.h"
#include "engine/capture/channel_view.h"
#include "engine/capture/read_view.h"
#include "engine/capture/sample_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace kelmar::engine::analysis::testing
{

// A meter reader over any source whose position 0 is the absolute position origin.
inline MeterReader sourceMeterReader(const SampleSource& source, std::int32_t channels,
                                     protocol::ChannelView view, std::int64_t origin)
{
    return [&source, channels, view, origin,
            scratch = std::vector<float>()](std::int64_t position, std::span<float> v,
                                            std::span<float> c1, std::span<float> c2) mutable
    {
        const std::int64_t at = position + origin;
        if (at < 0)
        {
            return false;
        }
        const auto start = static_cast<std::uint64_t>(at);
        scratch.resize(std::max(scratch.size(), v.size()));
        return (v.empty() || readView(source, channels, view, start, v, scratch)) &&
               (c1.empty() ||
                readView(source, channels, protocol::ChannelView::left, start, c1, {})) &&
               (c2.empty() ||
                readView(source, channels, protocol::ChannelView::right, start, c2, {}));
    };
}

// [start, end) measured on its own: blocks from start, the filters primed with up to 0.1 s
// before it, and up to 7 samples after it readable for the true peak.
inline Readout freshMeasurement(const SampleSource& source, std::int32_t channels,
                                protocol::ChannelView view, std::uint64_t start, std::uint64_t end,
                                double rate)
{
    const std::uint64_t n = end - start;
    const std::uint64_t warm = std::min<std::uint64_t>(
        static_cast<std::uint64_t>(std::llround(rate * 0.1)), start - source.oldest());
    const MeterReader reader =
        sourceMeterReader(source, channels, view, static_cast<std::int64_t>(start));
    MeterBlocks m;
    m.configure(n, meterBlockSize(rate), rate, channels > 1 ? 2 : 1,
                -static_cast<std::int64_t>(warm),
                static_cast<std::int64_t>(n + std::min<std::uint64_t>(source.newest() - end, 7)));
    EXPECT_TRUE(m.prime(warm, reader));
    EXPECT_TRUE(m.update(0, n, {}, reader));
    return m.query(0, n, {}, reader);
}

// Peak, RMS, DC offset and invalid count exactly (NaN equals NaN); true peak, loudness and
// correlation within 1e-6 relative, since filter states carried from further back differ from a
// fresh run in the last digits.
inline void expectAgrees(const Readout& got, const Readout& want, const std::string& where)
{
    const auto exact = [&](float a, float b, const char* name)
    {
        if (std::isnan(b))
        {
            EXPECT_TRUE(std::isnan(a)) << where << ": " << name << " " << a;
        }
        else
        {
            EXPECT_EQ(a, b) << where << ": " << name;
        }
    };
    const auto close = [&](float a, float b, const char* name)
    {
        if (std::isnan(b))
        {
            EXPECT_TRUE(std::isnan(a)) << where << ": " << name << " " << a;
        }
        else
        {
            EXPECT_NEAR(a, b, 1e-6 * std::max(std::abs(b), 1e-30f)) << where << ": " << name;
        }
    };
    EXPECT_EQ(got.valid, want.valid) << where;
    exact(got.peak, want.peak, "peak");
    exact(got.rms, want.rms, "rms");
    exact(got.dcOffset, want.dcOffset, "dcOffset");
    EXPECT_EQ(got.invalid, want.invalid) << where << ": invalid";
    close(got.truePeak, want.truePeak, "truePeak");
    close(got.loudness, want.loudness, "loudness");
    close(got.correlation, want.correlation, "correlation");
}

// Writes blocks of a stereo signal into a ring: two tones under noise at a level that wanders,
// with a rare burst of NaN and infinities.
class RingFeeder
{
public:
    RingFeeder(CaptureRing& ring, std::uint32_t seed, double rate)
        : ring_(ring), rng_(seed), rate_(rate)
    {
    }

    void write(std::size_t frames)
    {
        left_.resize(frames);
        right_.resize(frames);
        std::normal_distribution<double> noise(0.0, 0.1);
        for (std::size_t i = 0; i < frames; ++i, ++position_)
        {
            const double t = static_cast<double>(position_) / rate_;
            const double level = 0.5 + 0.45 * std::sin(2.0 * std::numbers::pi * 0.7 * t);
            left_[i] = static_cast<float>(
                level * (0.5 * std::sin(2.0 * std::numbers::pi * 330.0 * t) + noise(rng_)));
            right_[i] = static_cast<float>(
                level * (0.4 * std::sin(2.0 * std::numbers::pi * 1250.0 * t) + noise(rng_)) + 0.02);
        }
        if (rng_() % 16 == 0)
        {
            const std::size_t at = rng_() % frames;
            left_[at] = std::numeric_limits<float>::quiet_NaN();
            right_[(at + 3) % frames] = std::numeric_limits<float>::infinity();
        }
        const float* channels[] = {left_.data(), right_.data()};
        ring_.write(channels, 2, static_cast<std::int32_t>(frames));
    }

    // The sample rate that the signal's frequencies are made for.
    void setRate(double rate) { rate_ = rate; }

private:
    CaptureRing& ring_;
    std::mt19937 rng_;
    double rate_;
    std::uint64_t position_ = 0;
    std::vector<float> left_;
    std::vector<float> right_;
};

} // namespace kelmar::engine::analysis::testing
