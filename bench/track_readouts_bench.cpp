// The readout of a 4 s view with the meter on, following the engine's live ring: the steady step
// (0.1 s of new audio: a shift of the recent blocks and a query), a rebuild of the same range in
// the same run, and a frozen frame's re-measure of a held capture. periodShare is the time per
// call as a share of the frame worker's 2 ms period. Arguments: the sample rate.
#include "engine/analysis/meters/track_readouts.h"
#include "engine/analysis/sweeps/hold_buffer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

namespace
{

using kelmar::engine::captureFramesFor;
using kelmar::engine::Engine;
using kelmar::engine::SettingId;
using kelmar::engine::Settings;
using kelmar::engine::analysis::HoldBuffer;
using kelmar::engine::analysis::ReadCounters;
using kelmar::engine::analysis::TrackReadouts;
using kelmar::protocol::ChannelView;

constexpr double kShownSeconds = 4.0;
constexpr double kPeriodSeconds = 0.002;

// An engine whose ring is sized for the rate and fed 0.1 s (and 7 frames, so that the view's edges
// and its gating blocks' edges fall inside blocks, as they mostly do) at a time with
// programme-like stereo: two tones and noise at a changing level.
class LiveEngine
{
public:
    explicit LiveEngine(double rate)
    {
        engine.sampleRate.store(rate);
        engine.ring.resize(captureFramesFor(rate));
        const auto n = static_cast<std::size_t>(std::llround(rate * 0.1)) + 7;
        std::mt19937 rng(1);
        std::normal_distribution<float> noise(0.0f, 0.1f);
        for (std::size_t s = 0; s < kSlices; ++s)
        {
            left[s].resize(n);
            right[s].resize(n);
            for (std::size_t i = 0; i < n; ++i)
            {
                const double t = static_cast<double>(s * n + i) / rate;
                const double level = 0.5 + 0.4 * std::sin(2.0 * std::numbers::pi * 0.3 * t);
                left[s][i] = static_cast<float>(
                    level * (0.4 * std::sin(2.0 * std::numbers::pi * 220.0 * t) + noise(rng)));
                right[s][i] = static_cast<float>(
                    level * (0.3 * std::sin(2.0 * std::numbers::pi * 3150.0 * t) + noise(rng)));
            }
        }
        settings.values[static_cast<std::size_t>(SettingId::meter)] = 1.0;
        for (int i = 0; i < 60; ++i)
        {
            advance();
        }
    }

    void advance()
    {
        const float* channels[] = {left[next].data(), right[next].data()};
        engine.ring.write(channels, 2, static_cast<std::int32_t>(left[next].size()));
        next = (next + 1) % kSlices;
    }

    Engine engine;
    ReadCounters counters;
    Settings settings;

private:
    static constexpr std::size_t kSlices = 10;
    std::vector<float> left[kSlices];
    std::vector<float> right[kSlices];
    std::size_t next = 0;
};

std::uint64_t shown(double rate)
{
    return static_cast<std::uint64_t>(std::llround(rate * kShownSeconds));
}

void periodShare(benchmark::State& state)
{
    state.counters["periodShare"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kPeriodSeconds,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void steadyStep(benchmark::State& state)
{
    const auto rate = static_cast<double>(state.range(0));
    LiveEngine live(rate);
    TrackReadouts readouts(live.engine, live.counters);
    const auto& ring = live.engine.ring;
    for (auto _ : state)
    {
        state.PauseTiming();
        live.advance();
        const std::uint64_t newest = ring.newest();
        state.ResumeTiming();
        benchmark::DoNotOptimize(readouts.measure(ring, 2, ChannelView::mid, newest - shown(rate),
                                                  newest, rate, live.settings));
    }
    periodShare(state);
}

// Turning the meter off in between (not timed) drops the recent blocks.
void rebuild(benchmark::State& state)
{
    const auto rate = static_cast<double>(state.range(0));
    LiveEngine live(rate);
    TrackReadouts readouts(live.engine, live.counters);
    const auto& ring = live.engine.ring;
    Settings off = live.settings;
    off.values[static_cast<std::size_t>(SettingId::meter)] = 0.0;
    const std::uint64_t newest = ring.newest();
    for (auto _ : state)
    {
        state.PauseTiming();
        readouts.measure(ring, 2, ChannelView::mid, newest - 1, newest, rate, off);
        state.ResumeTiming();
        benchmark::DoNotOptimize(readouts.measure(ring, 2, ChannelView::mid, newest - shown(rate),
                                                  newest, rate, live.settings));
    }
    periodShare(state);
}

void frozenFrame(benchmark::State& state)
{
    const auto rate = static_cast<double>(state.range(0));
    LiveEngine live(rate);
    TrackReadouts readouts(live.engine, live.counters);
    HoldBuffer hold;
    hold.setCapacity(live.engine.ring.capacity());
    hold.capture(live.engine.ring, hold.holdLength(rate), std::nullopt);
    const std::uint64_t end = hold.newest() - 1000;
    readouts.measure(hold, 2, ChannelView::mid, end - shown(rate), end, rate, live.settings);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(readouts.measure(hold, 2, ChannelView::mid, end - shown(rate), end,
                                                  rate, live.settings));
    }
    periodShare(state);
}

BENCHMARK(steadyStep)->Arg(48000)->Arg(384000)->Unit(benchmark::kMicrosecond);
BENCHMARK(rebuild)->Arg(48000)->Arg(384000)->Unit(benchmark::kMicrosecond);
BENCHMARK(frozenFrame)->Arg(48000)->Arg(384000)->Unit(benchmark::kMicrosecond);

} // namespace
