// Single-view frames at the worst settings, each beside its floor in the same run: a trigger
// frame (1 s at 384 kHz, four views, 2,000 columns) beside the reads and min/max passes it cannot
// avoid; a live scrolling frame of 4 s beside the same frame with its columns forgotten; a live
// sweep frame of eight bars at 384 kHz beside one that rebuilds its envelopes and blocks, and the
// frame that starts such a sweep. Each live iteration first captures 1/60 s of new audio (not
// timed). Items are frames; the frame worker's period is 2 ms.
#include "bench/bench_support.h"
#include "engine/analysis/envelopes/point_buffer.h"
#include "engine/analysis/meters/track_readouts.h"
#include "engine/analysis/placement/window_placer.h"
#include "engine/analysis/read_counters.h"
#include "engine/analysis/sweeps/hold_control.h"
#include "engine/analysis/sweeps/sweep_placer.h"
#include "engine/analysis/views/single_view.h"
#include "engine/engine.h"
#include "engine/transport/display_clock.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace
{

using namespace kelmar::engine;
using namespace kelmar::engine::analysis;
using kelmar::protocol::BeatSpan;
using kelmar::protocol::ChannelView;

constexpr double kRate = 384000.0;
constexpr std::uint64_t kFrame = 6400; // 1/60 s
constexpr std::uint64_t kColumns = 2000;
// A trigger window ends this far before the newest sample, so that its margin is captured.
constexpr double kMargin = 8.0;

class NoFreeze final : public FreezeCommand
{
public:
    void freeze(bool) override {}
};

// An engine at 384 kHz with a ring sized for it, fed as the processor feeds it, and the analyzer's
// parts that a single view references.
struct World
{
    World()
    {
        engine->sampleRate.store(kRate);
        engine->ring.resize(captureFramesFor(kRate));
        host.playing = true;
        host.ppqValid = true;
        host.tempoValid = true;
        host.tempo = 120.0;
        clock.setTimeSource([] { return std::uint64_t{0}; });
        left.resize(kFrame);
        right.resize(kFrame);
    }

    void feed(std::uint64_t frames)
    {
        std::normal_distribution<float> noise(0.0f, 0.1f);
        const float* planes[] = {left.data(), right.data()};
        for (std::uint64_t done = 0; done < frames; done += kFrame)
        {
            const std::uint64_t first = engine->ring.newest();
            for (std::size_t i = 0; i < kFrame; ++i)
            {
                const float t = static_cast<float>(first + i) / static_cast<float>(kRate);
                left[i] = 0.5f * std::sin(2.0f * 3.14159265f * 220.0f * t) + noise(rng);
                right[i] = 0.5f * std::sin(2.0f * 3.14159265f * 330.0f * t) + noise(rng);
            }
            engine->ring.write(planes, 2, static_cast<std::int32_t>(kFrame));
            engine->timeline.advance(host, static_cast<std::int32_t>(kFrame), kRate);
            host.ppq += static_cast<double>(kFrame) * host.tempo / (kRate * 60.0);
        }
    }

    std::shared_ptr<Engine> engine = std::make_shared<Engine>();
    HostTransport host;
    DisplayClock clock{engine};
    SweepPlacer placer;
    NoFreeze freeze;
    HoldControl control{engine, freeze, clock, placer};
    ReadCounters counters;
    PointBuffer points;
    TrackReadouts readouts{*engine, counters};
    BeatSpan sweepSpan = BeatSpan::oneBar;
    SingleView view{*engine, counters, points, readouts, control, placer, sweepSpan};
    Settings settings;
    Commands commands;
    std::vector<std::uint8_t> out;
    std::vector<float> left;
    std::vector<float> right;
    std::mt19937 rng{7};
};

// The trigger time base's direct frame of the newest second, all four views.
void triggerFrame(benchmark::State& state, bool meter)
{
    World world;
    world.settings.set(SettingId::channelViews, 15);
    world.settings.set(SettingId::meter, meter ? 1 : 0);
    world.feed(2 * 384000);
    for (auto _ : state)
    {
        state.PauseTiming();
        world.feed(kFrame);
        Window w;
        w.span = kRate;
        w.start = static_cast<double>(world.engine->ring.newest()) - kRate - kMargin;
        state.ResumeTiming();
        if (!world.view.render(world.engine->ring, world.settings, kRate, w, 384000, kColumns,
                               ChannelView::mid, world.out))
        {
            state.SkipWithError("no frame");
            break;
        }
    }
    kelmar::bench::reportShareOf2ms(state);
}

void BM_TriggerFrameMeterOff(benchmark::State& state)
{
    triggerFrame(state, false);
}
void BM_TriggerFrameMeterOn(benchmark::State& state)
{
    triggerFrame(state, true);
}

// The floor of a trigger frame: the four views of its crop read and drawn as min/max columns.
void BM_TriggerFloorReadAndMinMax(benchmark::State& state)
{
    World world;
    world.feed(2 * 384000);
    std::vector<float> samples;
    std::vector<float> scratch;
    for (auto _ : state)
    {
        state.PauseTiming();
        world.feed(kFrame);
        const double start = static_cast<double>(world.engine->ring.newest()) - kRate - kMargin;
        const Crop crop = cropForColumns(kRate, 0.0, 0.0, 1.0, kColumns, true);
        samples.resize(crop.end - crop.start);
        scratch.resize(samples.size());
        state.ResumeTiming();
        world.points.points.clear();
        for (std::uint8_t v = 0; v < 4; ++v)
        {
            const auto at = static_cast<std::uint64_t>(start) + crop.start - crop.margin;
            if (!world.counters.read(world.engine->ring, 2, ChannelView{v}, at, samples, scratch))
            {
                state.SkipWithError("read failed");
                break;
            }
            world.points.appendMinMax(samples, crop, kColumns);
        }
        benchmark::DoNotOptimize(world.points.points.data());
    }
    kelmar::bench::reportShareOf2ms(state);
}

// A live free-running frame of 4 s on whole columns, with or without the columns of the last
// frame.
void scrollingFrame(benchmark::State& state, bool forget)
{
    World world;
    world.settings.set(SettingId::channelViews, 15);
    world.settings.set(SettingId::meter, static_cast<double>(state.range(0)));
    world.commands.columns = kColumns;
    world.feed(5 * 384000);
    for (auto _ : state)
    {
        state.PauseTiming();
        world.feed(kFrame);
        Window w;
        w.span = 4.0 * kRate;
        w.freeRunning = true;
        const FreeWindow placed =
            placeFreeWindow(w, world.commands, world.engine->ring.newest(), world.engine->ring);
        if (forget)
            world.view.rebuildNextFrame();
        state.ResumeTiming();
        if (!world.view.render(world.engine->ring, world.settings, kRate, placed.window,
                               placed.length, kColumns, ChannelView::mid, world.out))
        {
            state.SkipWithError("no frame");
            break;
        }
    }
    kelmar::bench::reportShareOf2ms(state);
}

void BM_ScrollingFrame(benchmark::State& state)
{
    scrollingFrame(state, false);
}
void BM_ScrollingFrameColumnsForgotten(benchmark::State& state)
{
    scrollingFrame(state, true);
}

// A live sweep of sixteen bars at 120 BPM, cut to eight (6,144,000 samples), left and right shown,
// meter on: placed and rendered after each 1/60 s of audio.
enum class SweepCase
{
    incremental,
    rebuilt,
    started,
};

void sweepFrame(benchmark::State& state, SweepCase which)
{
    World world;
    world.settings.set(SettingId::timeBase, 1);
    world.settings.set(SettingId::beatSpan, static_cast<double>(BeatSpan::sixteenBars));
    world.settings.set(SettingId::meter, 1);
    world.feed(2 * 384000);
    const auto frame = [&]
    {
        const std::optional<SingleView::Shown> shown =
            world.view.placeSweep(world.engine->ring.newest(), kRate, BeatSpan::sixteenBars);
        if (!shown)
            return false;
        Window w;
        w.synced = true;
        w.span = static_cast<double>(world.view.image().length());
        w.cursor = shown->window.progress;
        return world.view.render(world.view.image(), world.settings, kRate, w,
                                 world.view.image().length(), kColumns, ChannelView::mid,
                                 world.out);
    };
    if (!frame() || world.view.image().length() != 6144000)
    {
        state.SkipWithError("no sweep of eight bars");
        return;
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        world.feed(kFrame);
        if (which == SweepCase::rebuilt)
            world.view.rebuildNextFrame();
        if (which == SweepCase::started)
            world.view.dropSweep();
        state.ResumeTiming();
        if (!frame())
        {
            state.SkipWithError("no frame");
            break;
        }
    }
    kelmar::bench::reportShareOf2ms(state);
}

void BM_SweepFrame(benchmark::State& state)
{
    sweepFrame(state, SweepCase::incremental);
}
void BM_SweepFrameRebuilt(benchmark::State& state)
{
    sweepFrame(state, SweepCase::rebuilt);
}
void BM_SweepFrameStarted(benchmark::State& state)
{
    sweepFrame(state, SweepCase::started);
}

} // namespace

BENCHMARK(BM_TriggerFrameMeterOff)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TriggerFloorReadAndMinMax)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TriggerFrameMeterOn)->Unit(benchmark::kMicrosecond)->Iterations(60);
// Argument: the meter off (0) or on (1).
BENCHMARK(BM_ScrollingFrame)->Unit(benchmark::kMicrosecond)->Arg(0)->Arg(1);
BENCHMARK(BM_ScrollingFrameColumnsForgotten)->Unit(benchmark::kMicrosecond)->Arg(0)->Arg(1);
BENCHMARK(BM_SweepFrame)->Unit(benchmark::kMicrosecond)->Iterations(60);
BENCHMARK(BM_SweepFrameRebuilt)->Unit(benchmark::kMicrosecond)->Iterations(60);
BENCHMARK(BM_SweepFrameStarted)->Unit(benchmark::kMicrosecond)->Iterations(10);
