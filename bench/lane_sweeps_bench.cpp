// The multi display in the beats time base end to end (15 lanes: the own one and 14 others, one
// bar at 120 BPM per sweep), at 48 and 384 kHz (the argument), on 2,000 columns: a steady frame
// (nextFrame after 10 ms of new audio to every track, fed untimed), beside it in the same run a
// full rebuild (the same, with a view change that makes every lane's envelope draw the whole crop
// again), and poll (the lanes placed without a frame). Items are frames or polls; the worker's
// period is 2 ms.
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
constexpr int kTracks = 15;

// Fifteen engines at the benchmark's rate on one transport, each with a ring sized for it and its
// own tone in noise, and an analyzer over the first one showing all the others as lanes of a
// one-bar sweep.
struct World
{
    explicit World(double sampleRate) : rate(sampleRate), block(std::llround(rate * 0.01))
    {
        for (int t = 0; t < kTracks; ++t)
        {
            auto engine = std::make_shared<Engine>();
            engine->sampleRate.store(rate);
            engine->ring.resize(captureFramesFor(rate));
            engine->setChannelInfo({std::to_string(t), std::nullopt, t});
            live.add(engine);
            engines.push_back(engine);
        }
        host.playing = host.ppqValid = host.tempoValid = host.timeSigValid = true;
        host.tempo = 120.0;
        analyzer = std::make_unique<Analyzer>(engines[0], live);
        analyzer->setClock([this] { return nanos; });
        analyzer->setColumns(kColumns);
        engines[0]->setSetting(SettingId::displayMode, 1.0);
        engines[0]->setSetting(SettingId::timeBase, 1.0);
        engines[0]->setSetting(SettingId::beatSpan, 5.0);
        std::vector<std::uint64_t> ids;
        for (const EngineListing& listing : live.snapshot())
            if (listing.engine != engines[0])
                ids.push_back(listing.id);
        analyzer->showTracks(ids);
        left.resize(block);
        right.resize(block);
    }

    void feed(std::uint64_t frames)
    {
        std::normal_distribution<float> noise(0.0f, 0.1f);
        const float* planes[] = {left.data(), right.data()};
        for (std::uint64_t done = 0; done < frames; done += block)
        {
            nanos += static_cast<std::uint64_t>(static_cast<double>(block) * 1e9 / rate);
            for (std::size_t e = 0; e < engines.size(); ++e)
            {
                Engine& engine = *engines[e];
                const double hz = 110.0 * static_cast<double>(e + 1);
                const std::uint64_t first = engine.ring.newest();
                for (std::size_t i = 0; i < block; ++i)
                {
                    const double t = static_cast<double>(first + i) / rate;
                    left[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hz * t)) +
                              noise(rng);
                    right[i] = left[i] * 0.5f + noise(rng);
                }
                engine.ring.write(planes, 2, static_cast<std::int32_t>(block));
                engine.blockClock.publish({engine.ring.newest(), nanos, true});
                engine.timeline.advance(host, static_cast<std::int32_t>(block), rate);
            }
            host.ppq += static_cast<double>(block) * host.tempo / (rate * 60.0);
        }
    }

    double rate;
    std::size_t block;
    std::vector<std::shared_ptr<Engine>> engines;
    LiveEngines live;
    HostTransport host;
    std::uint64_t nanos = 1'000'000'000;
    std::unique_ptr<Analyzer> analyzer;
    std::vector<std::uint8_t> out;
    std::vector<float> left;
    std::vector<float> right;
    std::mt19937 rng{7};
};

void report(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations());
    state.counters["share_of_2ms"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 2e-3,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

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
    report(state);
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
    report(state);
}

} // namespace

// Argument: the sample rate.
BENCHMARK(BM_LaneSweepSteadyFrame)->Unit(benchmark::kMicrosecond)->Arg(48000)->Arg(384000);
BENCHMARK(BM_LaneSweepRebuildFrame)->Unit(benchmark::kMicrosecond)->Arg(48000)->Arg(384000);
BENCHMARK(BM_LaneSweepPoll)->Unit(benchmark::kMicrosecond)->Arg(48000)->Arg(384000);
