// The multi display's window frames end to end (nextFrame with 15 lanes: the own one and 14
// others), at 48 and 384 kHz (the argument), on 2,000 columns, each steady frame after one block
// of new audio (1/60 s) to every track, fed untimed: the trigger time base over 1 s and the free
// one scrolling over 4 s. Beside them in the same run, the reference: the same lane reads and
// buildColumns done directly, and the own track's readouts as a frame refreshes them (every
// 0.1 s of audio, over the whole window), which every display pays. Items are frames; the
// worker's period is 2 ms.
#include "bench/bench_support.h"
#include "engine/analysis/analyzer/analyzer.h"
#include "engine/analysis/envelopes/column_envelope.h"
#include "engine/analysis/envelopes/crop.h"
#include "engine/analysis/envelopes/extreme_refiner.h"
#include "engine/analysis/meters/track_readouts.h"
#include "engine/analysis/read_counters.h"
#include "engine/capture/capture_ring.h"
#include "engine/engine.h"
#include "engine/live_engines.h"
#include "engine/transport/host_transport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

using namespace kelmar::engine;
using namespace kelmar::engine::analysis;
using kelmar::protocol::ChannelView;

constexpr std::uint64_t kColumns = 2000;

// Fifteen tracks fed a block of 1/60 s at a time.
struct World : kelmar::bench::LanesWorld
{
    explicit World(double sampleRate)
        : LanesWorld(sampleRate, static_cast<std::size_t>(std::llround(sampleRate / 60.0)),
                     kColumns)
    {
    }
};

void frames(benchmark::State& state, bool scrolling)
{
    World world(static_cast<double>(state.range(0)));
    world.engines[0]->setSetting(SettingId::timeBase, scrolling ? 2.0 : 0.0);
    world.feed(static_cast<std::uint64_t>(5.0 * world.rate));
    if (!world.analyzer->nextFrame(world.out))
    {
        state.SkipWithError("no first frame");
        return;
    }
    std::int64_t skipped = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        world.feed(world.block);
        state.ResumeTiming();
        skipped += world.analyzer->nextFrame(world.out) ? 0 : 1;
    }
    kelmar::bench::reportShareOf2ms(state);
    state.counters["skipped"] = static_cast<double>(skipped);
    if (skipped * 10 > static_cast<std::int64_t>(state.iterations()))
        state.SkipWithError("most frames were not built");
}

void BM_LaneTriggerFrame(benchmark::State& state)
{
    frames(state, false);
}
void BM_LaneScrollingFrame(benchmark::State& state)
{
    frames(state, true);
}

// The reference: every lane's mid view read over span seconds ending at the newest sample (the
// trigger frame's 1 s, or the block that scrolled into the 4 s layout) and its columns built.
void reference(benchmark::State& state, double seconds, bool scrolled)
{
    World world(static_cast<double>(state.range(0)));
    world.feed(static_cast<std::uint64_t>(5.0 * world.rate));
    ReadCounters counters;
    ExtremeRefiner refiner;
    std::vector<float> samples;
    std::vector<float> scratch;
    std::vector<float> columns;
    const auto span = static_cast<std::uint64_t>(std::llround(seconds * world.rate));
    const std::uint64_t perColumn = span / kColumns;
    const std::uint64_t length = scrolled ? world.block : span;
    const std::uint64_t count = scrolled ? (length + perColumn - 1) / perColumn : kColumns;
    for (auto _ : state)
    {
        state.PauseTiming();
        world.feed(world.block);
        state.ResumeTiming();
        for (const std::shared_ptr<Engine>& engine : world.engines)
        {
            const std::uint64_t start = engine->ring.newest() - length - 2 * ExtremeRefiner::kReach;
            samples.resize(length + 2 * ExtremeRefiner::kReach);
            scratch.resize(samples.size());
            if (!counters.read(engine->ring, 2, ChannelView::mid, start, samples, scratch))
            {
                state.SkipWithError("read failed");
                return;
            }
            buildColumns(samples, ExtremeRefiner::kReach, ExtremeRefiner::kReach, count, columns,
                         refiner);
            benchmark::DoNotOptimize(columns.data());
        }
    }
    kelmar::bench::reportShareOf2ms(state);
}

void BM_LaneTriggerReference(benchmark::State& state)
{
    reference(state, 1.0, false);
}
void BM_LaneScrollingReference(benchmark::State& state)
{
    reference(state, 4.0, true);
}

// The own track's readouts of the newest span seconds on the mid view, measured again whenever
// the frame would measure them.
void readouts(benchmark::State& state, double seconds)
{
    World world(static_cast<double>(state.range(0)));
    world.feed(static_cast<std::uint64_t>(5.0 * world.rate));
    ReadCounters counters;
    const Engine& own = *world.engines[0];
    TrackReadouts measured(own, counters);
    const Settings settings = own.settings();
    const auto span = static_cast<std::uint64_t>(std::llround(seconds * world.rate));
    for (auto _ : state)
    {
        state.PauseTiming();
        world.feed(world.block);
        state.ResumeTiming();
        const std::uint64_t newest = own.ring.newest();
        const ViewRange range{0.0, 1.0};
        if (measured.needsUpdate(newest, ChannelView::mid, range, settings, false))
        {
            const Readout r = measured.measure(own.ring, 2, ChannelView::mid, newest - span, newest,
                                               world.rate, settings);
            measured.remember(r, newest, ChannelView::mid, range);
        }
        FrameHeaderValues header;
        measured.store(header, settings, false);
        benchmark::DoNotOptimize(header);
    }
    kelmar::bench::reportShareOf2ms(state);
}

void BM_OwnReadoutsTrigger(benchmark::State& state)
{
    readouts(state, 1.0);
}
void BM_OwnReadoutsScrolling(benchmark::State& state)
{
    readouts(state, 4.0);
}

} // namespace

// Argument: the sample rate.
BENCHMARK(BM_LaneTriggerFrame)->Unit(benchmark::kMicrosecond)->Arg(48000)->Arg(384000);
BENCHMARK(BM_LaneTriggerReference)->Unit(benchmark::kMicrosecond)->Arg(48000)->Arg(384000);
BENCHMARK(BM_LaneScrollingFrame)->Unit(benchmark::kMicrosecond)->Arg(48000)->Arg(384000);
BENCHMARK(BM_LaneScrollingReference)->Unit(benchmark::kMicrosecond)->Arg(48000)->Arg(384000);
BENCHMARK(BM_OwnReadoutsTrigger)->Unit(benchmark::kMicrosecond)->Arg(48000)->Arg(384000);
BENCHMARK(BM_OwnReadoutsScrolling)->Unit(benchmark::kMicrosecond)->Arg(48000)->Arg(384000);
