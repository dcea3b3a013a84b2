// The compare frames end to end (Analyzer::nextFrame at 48 kHz, the own track and 14 lanes on
// 2,000 columns): every lane hears the own track's broadband noise late by its own fractional lag,
// every third one inverted. Each road is measured steady and live:
// - steady: results final, no search and no sum job: the frozen display rebuilt after a reset
//   (which changes the render key and nothing that the comparison keys on);
// - live: a frame after each 10 ms of new audio to every track, with the searches (every lane is
//   searched again every 0.5 s) and the sum jobs (every 0.1 s) as they come; the slowest such
//   frame is the busy one (a search step and a sum step in the same frame).
// Beside them, the references: the same steady trigger frame without compare (the lanes alone),
// and a bare 32-tap filter of the 14 lanes over the trigger frame's crop, which the difference
// mode's lanes and compare lane share. Items are frames; the worker's period is 2 ms.
#include "bench/bench_support.h"
#include "engine/analysis/analyzer/analyzer.h"
#include "engine/analysis/compare/compare_signals.h"
#include "engine/analysis/envelopes/sinc_kernel.h"
#include "engine/capture/capture_ring.h"
#include "engine/engine.h"
#include "engine/live_engines.h"
#include "engine/transport/host_transport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

using namespace kelmar::engine;
using namespace kelmar::engine::analysis;

constexpr double kRate = 48000.0;
constexpr std::uint64_t kColumns = 2000;
constexpr int kTracks = 15;
constexpr std::uint64_t kBlock = 480; // 10 ms
constexpr double kTrigger = 0.0;
constexpr double kBeats = 1.0;
constexpr double kFree = 2.0;

struct World
{
    World()
    {
        SincKernel kernel(SincShape{16, 8.6});
        for (int t = 0; t < kTracks; ++t)
        {
            auto engine = std::make_shared<Engine>();
            engine->sampleRate.store(kRate);
            engine->ring.resize(captureFramesFor(kRate));
            engine->setChannelInfo({std::to_string(t), std::nullopt, t});
            live.add(engine);
            engines.push_back(engine);
            // Lags from -9.3 to 31.5 samples, none whole.
            const double lag = t == 0 ? 0.0 : -9.3 + 2.9 * t + 0.037 * t * t;
            whole.push_back(static_cast<std::int64_t>(std::floor(lag)));
            std::vector<float> taps;
            if (t > 0)
                kernel.buildSingle(1.0 - (lag - std::floor(lag)), taps);
            delays.push_back(taps);
            gains.push_back(t > 0 && t % 3 == 0 ? -1.0f : 1.0f);
        }
        host.playing = host.ppqValid = host.tempoValid = host.timeSigValid = true;
        host.tempo = 120.0;
        analyzer = std::make_unique<Analyzer>(engines[0], live);
        analyzer->setClock([this] { return nanos; });
        analyzer->setColumns(kColumns);
        set(SettingId::displayMode, 1.0);
        set(SettingId::compare, 1.0);
        std::vector<std::uint64_t> ids;
        for (const EngineListing& listing : live.snapshot())
            if (listing.engine != engines[0])
                ids.push_back(listing.id);
        analyzer->showTracks(ids);
        samples.resize(kBlock);
    }

    void set(SettingId id, double value) { engines[0]->setSetting(id, value); }

    // The own noise at frame g (generated as needed; 64 frames of silence before frame 0).
    float noiseAt(std::int64_t g)
    {
        if (g < 0)
            return 0.0f;
        std::normal_distribution<float> value(0.0f, 0.2f);
        while (static_cast<std::int64_t>(noise.size()) <= g)
            noise.push_back(value(rng));
        return noise[static_cast<std::size_t>(g)];
    }

    void feed(std::uint64_t frames)
    {
        const float* planes[] = {samples.data(), samples.data()};
        for (std::uint64_t done = 0; done < frames; done += kBlock)
        {
            nanos += static_cast<std::uint64_t>(static_cast<double>(kBlock) * 1e9 / kRate);
            for (std::size_t e = 0; e < engines.size(); ++e)
            {
                Engine& engine = *engines[e];
                const auto first = static_cast<std::int64_t>(engine.ring.newest());
                for (std::size_t i = 0; i < kBlock; ++i)
                {
                    const std::int64_t g = first + static_cast<std::int64_t>(i) - whole[e];
                    float v = 0.0f;
                    if (delays[e].empty())
                        v = noiseAt(g);
                    else
                        for (std::size_t k = 0; k < delays[e].size(); ++k)
                            v += delays[e][k] * noiseAt(g - 16 + static_cast<std::int64_t>(k));
                    samples[i] = gains[e] * v;
                }
                engine.ring.write(planes, 2, static_cast<std::int32_t>(kBlock));
                engine.blockClock.publish({engine.ring.newest(), nanos, true});
                engine.timeline.advance(host, static_cast<std::int32_t>(kBlock), kRate);
            }
            host.ppq += static_cast<double>(kBlock) * host.tempo / (kRate * 60.0);
        }
    }

    // Frames after each block until every lane is aligned and the statistics are known (at most
    // 20 s of audio).
    bool settle()
    {
        for (int k = 0; k < 2000; ++k)
        {
            feed(kBlock);
            if (!analyzer->nextFrame(out))
                continue;
            if (settled())
                return true;
        }
        return false;
    }

    bool settled() const
    {
        if (out.size() < 152)
            return false;
        const auto f32 = [&](std::size_t at)
        {
            float v = 0.0f;
            std::memcpy(&v, out.data() + at, 4);
            return v;
        };
        // Header: sumGain at 84, fixedGain at 88, compareLane at 128, nullDepth at 132.
        const bool difference = out[128] == 1;
        if (difference ? std::isnan(f32(132)) : std::isnan(f32(84)) || std::isnan(f32(88)))
            return false;
        // The triples end the frame: every other lane's relation is non-zero once aligned.
        const std::size_t end = out.size();
        for (int t = 1; t < kTracks; ++t)
            if (f32(end - 4 * 3 * static_cast<std::size_t>(kTracks - t) + 8) == 0.0f)
                return false;
        return true;
    }

    std::vector<std::shared_ptr<Engine>> engines;
    std::vector<std::int64_t> whole;
    std::vector<std::vector<float>> delays;
    std::vector<float> gains;
    LiveEngines live;
    HostTransport host;
    std::uint64_t nanos = 1'000'000'000;
    std::unique_ptr<Analyzer> analyzer;
    std::vector<std::uint8_t> out;
    std::vector<float> samples;
    std::vector<float> noise;
    std::mt19937 rng{11};
};

void report(benchmark::State& state, double slowest)
{
    kelmar::bench::reportShareOf2ms(state);
    if (slowest > 0.0)
        state.counters["slowest_share"] = slowest / 2e-3;
}

struct Road
{
    double timeBase;
    double compareLane;
    bool previewFix;
};

void configure(World& world, const Road& road)
{
    world.set(SettingId::timeBase, road.timeBase);
    world.set(SettingId::triggerSpan, 1.0);
    world.set(SettingId::freeSpan, 4.0);
    world.set(SettingId::beatSpan, 5.0); // one bar
    world.set(SettingId::compareLane, road.compareLane);
    world.set(SettingId::align, 1.0);
    world.analyzer->setPreviewFix(road.previewFix);
    world.feed(static_cast<std::uint64_t>(9.0 * kRate));
}

void steady(benchmark::State& state, const Road& road, bool compare = true)
{
    World world;
    world.set(SettingId::compare, compare ? 1.0 : 0.0);
    configure(world, road);
    if (compare && !world.settle())
    {
        state.SkipWithError("the comparison did not settle");
        return;
    }
    world.analyzer->freeze(true);
    for (int k = 0; k < 50; ++k)
        world.analyzer->nextFrame(world.out);
    std::int64_t skipped = 0;
    for (auto _ : state)
    {
        world.analyzer->reset();
        skipped += world.analyzer->nextFrame(world.out) ? 0 : 1;
    }
    report(state, 0.0);
    state.counters["skipped"] = static_cast<double>(skipped);
    if (skipped > 0)
        state.SkipWithError("a steady frame was not built");
}

void live(benchmark::State& state, const Road& road)
{
    World world;
    configure(world, road);
    if (!world.settle())
    {
        state.SkipWithError("the comparison did not settle");
        return;
    }
    double slowest = 0.0;
    for (auto _ : state)
    {
        world.feed(kBlock);
        const auto start = std::chrono::steady_clock::now();
        world.analyzer->nextFrame(world.out);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        slowest = std::max(slowest, took.count());
    }
    report(state, slowest);
}

// The same frame without compare: the lanes alone, as the lane frames draw them.
void BM_TriggerLanesSteady(benchmark::State& state)
{
    steady(state, {kTrigger, 0.0, false}, false);
}
void BM_TriggerSumSteady(benchmark::State& state)
{
    steady(state, {kTrigger, 0.0, state.range(0) != 0});
}
void BM_TriggerSumLive(benchmark::State& state)
{
    live(state, {kTrigger, 0.0, state.range(0) != 0});
}
void BM_TriggerDifferenceSteady(benchmark::State& state)
{
    steady(state, {kTrigger, 1.0, false});
}
void BM_TriggerDifferenceLive(benchmark::State& state)
{
    live(state, {kTrigger, 1.0, false});
}
void BM_FreeScrollingSumLive(benchmark::State& state)
{
    live(state, {kFree, 0.0, false});
}
void BM_BeatsSumLive(benchmark::State& state)
{
    live(state, {kBeats, 0.0, state.range(0) != 0});
}

// The difference mode's reference: 14 lanes' samples over the 1 s crop through a 32-tap filter.
void BM_BareFilterOf14Lanes(benchmark::State& state)
{
    const std::uint64_t n = 48000 + 2 * 7;
    std::vector<float> taps(32, 1.0f / 32.0f);
    std::vector<std::vector<float>> inputs(14, std::vector<float>(n + 31));
    std::mt19937 rng(3);
    std::normal_distribution<float> value(0.0f, 0.2f);
    for (std::vector<float>& input : inputs)
        for (float& v : input)
            v = value(rng);
    std::vector<float> out(n);
    for (auto _ : state)
    {
        for (const std::vector<float>& input : inputs)
        {
            std::fill(out.begin(), out.end(), 0.0f);
            addFiltered(taps, input, -1.0f, out);
            benchmark::DoNotOptimize(out.data());
        }
    }
    report(state, 0.0);
}

} // namespace

BENCHMARK(BM_BareFilterOf14Lanes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TriggerLanesSteady)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TriggerSumSteady)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TriggerDifferenceSteady)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TriggerSumLive)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TriggerDifferenceLive)
    ->UseManualTime()
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreeScrollingSumLive)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BeatsSumLive)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);
