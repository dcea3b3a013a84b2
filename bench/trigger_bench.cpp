// The trigger search beside columnExtremes over the same samples in the same run: the samples of
// one search at 384 kHz (768,001) and at 768 kHz (1,536,001) with the default 1 s span, for a
// 1 kHz tone with light noise and for white noise. Then placeTriggered at 384 kHz from a full
// ring (mid view, span 1 s), which also reads the trigger view: compare it with the frame
// worker's 2 ms period.
#include "engine/analysis/envelopes/column_extremes.h"
#include "engine/analysis/placement/trigger_state.h"
#include "engine/analysis/placement/window_placer.h"
#include "engine/analysis/read_counters.h"
#include "engine/capture/capture_ring.h"
#include "engine/engine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace
{

using namespace kelmar::engine;
using namespace kelmar::engine::analysis;

enum Signal : std::int64_t
{
    tone = 0,
    noise = 1,
};

std::vector<float> signal(std::size_t n, double rate, std::int64_t kind)
{
    std::mt19937 rng(7);
    std::normal_distribution<float> hiss(0.0f, kind == tone ? 0.001f : 0.3f);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double>(i) / rate;
        const double wave =
            kind == tone ? 0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * t) : 0.0;
        x[i] = static_cast<float>(wave) + hiss(rng);
    }
    return x;
}

// Arguments: the sample count (one search at 384 or 768 kHz) and the signal.
double rateFor(std::int64_t count)
{
    return count > 1000000 ? 768000.0 : 384000.0;
}

void BM_Find(benchmark::State& state)
{
    const double rate = rateFor(state.range(0));
    const std::vector<float> x =
        signal(static_cast<std::size_t>(state.range(0)), rate, state.range(1));
    const TriggerParams params{0.0, 0.01, false, 0.0, 0.1, 16.0};
    for (auto _ : state)
    {
        TriggerState trigger;
        benchmark::DoNotOptimize(
            trigger.find(x, 1000, rate, 0.1 * rate, params, TriggerMode::automatic));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ColumnExtremes(benchmark::State& state)
{
    const double rate = rateFor(state.range(0));
    const std::vector<float> x =
        signal(static_cast<std::size_t>(state.range(0)), rate, state.range(1));
    for (auto _ : state)
        benchmark::DoNotOptimize(columnExtremes(x));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void searches(benchmark::internal::Benchmark* b)
{
    for (const std::int64_t kind : {tone, noise})
        for (const std::int64_t count : {768001, 1536001})
            b->Args({count, kind});
}

BENCHMARK(BM_Find)->Apply(searches)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ColumnExtremes)->Apply(searches)->Unit(benchmark::kMicrosecond);

// A silent hold: placeTriggered does not read it.
class NoHold final : public SampleSource
{
public:
    std::uint64_t newest() const override { return 0; }
    std::uint64_t oldest() const override { return 0; }
    bool read(std::int32_t, std::uint64_t, std::span<float>) const override { return false; }
};

// Argument 0: each frame 2 ms of new audio arrives (768 samples) and is all the placer reads;
// 1: the view alternates between mid and side, so that every frame reads the whole range.
void BM_PlaceTriggered(benchmark::State& state)
{
    constexpr double kRate = 384000.0;
    constexpr std::int32_t kBlock = 768;
    Engine engine;
    engine.ring.resize(captureFramesFor(kRate));
    const std::vector<float> left = signal(engine.ring.capacity() + kBlock, kRate, tone);
    std::vector<float> right = left;
    for (float& v : right)
        v *= 0.5f;
    const auto write = [&](std::size_t at)
    {
        const float* channels[] = {left.data() + at, right.data() + at};
        engine.ring.write(channels, 2, kBlock);
    };
    std::size_t at = 0;
    for (; at + kBlock <= engine.ring.capacity(); at += kBlock)
        write(at);
    const ReadCounters counters;
    const NoHold hold;
    WindowPlacer placer(engine, counters, hold);
    Settings settings;
    Window window;
    window.span = kRate;
    bool side = false;
    for (auto _ : state)
    {
        state.PauseTiming();
        if (state.range(0) == 0)
        {
            write(at); // the ring is full: what is new overwrites the oldest
            at = at + 2 * kBlock <= left.size() ? at + kBlock : 0;
        }
        side = !side;
        placer.reset(false); // the newest samples whether or not a new point is found
        state.ResumeTiming();
        const auto view = state.range(0) == 1 && side ? kelmar::protocol::ChannelView::side
                                                      : kelmar::protocol::ChannelView::mid;
        benchmark::DoNotOptimize(
            placer.placeTriggered(window, settings, kRate, engine.ring.newest(), view, false));
    }
}

BENCHMARK(BM_PlaceTriggered)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
