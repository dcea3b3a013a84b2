// The multi display in the beats time base end to end (15 lanes: the own one and 14 others, one
// bar at 120 BPM per sweep), at 48 and 384 kHz (the argument), on 2,000 columns: a steady frame
// (nextFrame after 10 ms of new audio to every track, fed untimed), beside it in the same run a
// full rebuild (the same, with a view change that makes every lane's envelope draw the whole crop
// again), and poll (the lanes placed without a frame). Items are frames or polls; the worker's
// period is 2 ms.
#include "bench/bench_support.h"
#include "engine/analysis/analyzer/analyzer.h"
#include "engine/capture/capture_ring.h"
#include "engine/engine.h"
#include "engine/live_engines.h"
#include "engine/transport/host_transport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace
{

using namespace kelmar::engine;
using namespace kelmar::engine::analysis;

constexpr std::uint64_t kColumns = 2000;

// Fifteen tracks fed 10 ms at a time, the lanes of a one-bar sweep.
struct World : kelmar::bench::LanesWorld
{
    explicit World(double sampleRate)
        : LanesWorld(sampleRate, static_cast<std::size_t>(std::llround(sampleRate * 0.01)),
                     kColumns)
    {
        engines[0]->setSetting(SettingId::timeBase, 1.0);
        engines[0]->setSetting(SettingId::beatSpan, 5.0);
    }
};

// A world that has swept three bars and drawn its first frame; null (with the error set) when no
// frame came.
std::unique_ptr<World> started(benchmark::State& state)
{
    auto world = std::make_unique<World>(static_cast<double>(state.range(0)));
    world->feed(static_cast<std::uint64_t>(6.0 * world->rate));
    if (!world->analyzer->nextFrame(world->out))
    {
        state.SkipWithError("no first frame");
        return nullptr;
    }
    return world;
}

void frames(benchmark::State& state, bool rebuild)
{
    const std::unique_ptr<World> world = started(state);
    if (!world)
        return;
    std::int64_t skipped = 0;
    bool zoomed = false;
    for (auto _ : state)
    {
        state.PauseTiming();
        world->feed(world->block);
        if (rebuild)
        {
            zoomed = !zoomed;
            world->analyzer->setView(zoomed ? 0.01 : 0.0, 1.0);
        }
        state.ResumeTiming();
        skipped += world->analyzer->nextFrame(world->out) ? 0 : 1;
    }
    kelmar::bench::reportShareOf2ms(state);
    state.counters["skipped"] = static_cast<double>(skipped);
    if (skipped * 10 > static_cast<std::int64_t>(state.iterations()))
        state.SkipWithError("most frames were not built");
}

void BM_LaneSweepSteadyFrame(benchmark::State& state)
{
    frames(state, false);
}
void BM_LaneSweepRebuildFrame(benchmark::State& state)
{
    frames(state, true);
}

void BM_LaneSweepPoll(benchmark::State& state)
{
    const std::unique_ptr<World> world = started(state);
    if (!world)
        return;
    for (auto _ : state)
    {
        state.PauseTiming();
        world->feed(world->block);
        state.ResumeTiming();
        world->analyzer->poll();
    }
    kelmar::bench::reportShareOf2ms(state);
}

} // namespace

// Argument: the sample rate.
BENCHMARK(BM_LaneSweepSteadyFrame)->Unit(benchmark::kMicrosecond)->Arg(48000)->Arg(384000);
BENCHMARK(BM_LaneSweepRebuildFrame)->Unit(benchmark::kMicrosecond)->Arg(48000)->Arg(384000);
BENCHMARK(BM_LaneSweepPoll)->Unit(benchmark::kMicrosecond)->Arg(48000)->Arg(384000);
