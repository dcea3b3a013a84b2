// The analyzer's single-display frames end to end (nextFrame: commands, change detection,
// placement and render), at 48 and 384 kHz (the argument), four views on 2,000 columns, each
// steady frame after one block of new audio (1/60 s, fed untimed). Beside them in the same run:
// the trigger frame's floor (its reads and min/max passes done directly) and, for scrolling and
// sweep, the same frame rebuilt after a reset. Items are frames; the worker's period is 2 ms.
#include "bench/bench_support.h"
#include "engine/analysis/analyzer/analyzer.h"
#include "engine/analysis/envelopes/crop.h"
#include "engine/analysis/envelopes/point_buffer.h"
#include "engine/analysis/read_counters.h"
#include "engine/engine.h"
#include "engine/live_engines.h"
#include "engine/transport/host_transport.h"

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
using kelmar::protocol::ChannelView;

constexpr std::uint64_t kColumns = 2000;

// An engine at the benchmark's rate with a ring sized for it, fed as the processor feeds it, and
// an analyzer on a scripted clock that moves with the audio.
struct World
{
    explicit World(double sampleRate) : rate(sampleRate), block(std::llround(rate / 60.0))
    {
        engine->sampleRate.store(rate);
        engine->ring.resize(captureFramesFor(rate));
        engine->setSetting(SettingId::channelViews, 15);
        live.add(engine);
        host.playing = host.ppqValid = host.tempoValid = host.timeSigValid = true;
        host.tempo = 120.0;
        analyzer.setClock([this] { return nanos; });
        analyzer.setColumns(kColumns);
        left.resize(block);
        right.resize(block);
    }

    void feed(std::uint64_t frames)
    {
        std::normal_distribution<float> noise(0.0f, 0.1f);
        const float* planes[] = {left.data(), right.data()};
        for (std::uint64_t done = 0; done < frames; done += block)
        {
            const std::uint64_t first = engine->ring.newest();
            for (std::size_t i = 0; i < block; ++i)
            {
                const double t = static_cast<double>(first + i) / rate;
                left[i] = static_cast<float>(0.5 * std::sin(2.0 * 3.141592653589793 * 220.0 * t)) +
                          noise(rng);
                right[i] = static_cast<float>(0.5 * std::sin(2.0 * 3.141592653589793 * 330.0 * t)) +
                           noise(rng);
            }
            nanos += static_cast<std::uint64_t>(static_cast<double>(block) * 1e9 / rate);
            engine->ring.write(planes, 2, static_cast<std::int32_t>(block));
            engine->blockClock.publish({engine->ring.newest(), nanos, true});
            engine->timeline.advance(host, static_cast<std::int32_t>(block), rate);
            host.ppq += static_cast<double>(block) * host.tempo / (rate * 60.0);
        }
    }

    double rate;
    std::size_t block;
    std::shared_ptr<Engine> engine = std::make_shared<Engine>();
    LiveEngines live;
    HostTransport host;
    std::uint64_t nanos = 1'000'000'000;
    Analyzer analyzer{engine, live};
    std::vector<std::uint8_t> out;
    std::vector<float> left;
    std::vector<float> right;
    std::mt19937 rng{7};
};

enum class Road
{
    trigger,
    triggerMeter,
    scrolling,
    sweep,
};

// Frames of one road after a few seconds of audio; with rebuild, a reset before each frame.
void frames(benchmark::State& state, Road road, bool rebuild)
{
    World world(static_cast<double>(state.range(0)));
    world.engine->setSetting(SettingId::timeBase, road == Road::sweep       ? 1.0
                                                  : road == Road::scrolling ? 2.0
                                                                            : 0.0);
    world.engine->setSetting(SettingId::meter, road == Road::triggerMeter ? 1.0 : 0.0);
    world.feed(static_cast<std::uint64_t>(5.0 * world.rate));
    if (!world.analyzer.nextFrame(world.out))
    {
        state.SkipWithError("no first frame");
        return;
    }
    // The display clock now and then answers the position of the last frame; that frame is
    // rightly not built again, and counted.
    std::int64_t skipped = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        world.feed(world.block);
        if (rebuild)
            world.analyzer.reset();
        state.ResumeTiming();
        skipped += world.analyzer.nextFrame(world.out) ? 0 : 1;
    }
    kelmar::bench::reportShareOf2ms(state);
    state.counters["skipped"] = static_cast<double>(skipped);
    if (skipped * 10 > static_cast<std::int64_t>(state.iterations()))
        state.SkipWithError("most frames were not built");
}

void BM_TriggerFrame(benchmark::State& state)
{
    frames(state, Road::trigger, false);
}
void BM_TriggerFrameMeterOn(benchmark::State& state)
{
    frames(state, Road::triggerMeter, false);
}
void BM_ScrollingFrame(benchmark::State& state)
{
    frames(state, Road::scrolling, false);
}
void BM_ScrollingFrameAfterReset(benchmark::State& state)
{
    frames(state, Road::scrolling, true);
}
void BM_SweepFrame(benchmark::State& state)
{
    frames(state, Road::sweep, false);
}
void BM_SweepFrameAfterReset(benchmark::State& state)
{
    frames(state, Road::sweep, true);
}

// The floor of a trigger frame: the four views of the newest second read and drawn as min/max
// columns.
void BM_TriggerFloorReadAndMinMax(benchmark::State& state)
{
    World world(static_cast<double>(state.range(0)));
    world.feed(static_cast<std::uint64_t>(2.0 * world.rate));
    ReadCounters counters;
    PointBuffer points;
    std::vector<float> samples;
    std::vector<float> scratch;
    for (auto _ : state)
    {
        state.PauseTiming();
        world.feed(world.block);
        const Crop crop = cropForColumns(world.rate, 0.0, 0.0, 1.0, kColumns, true);
        const std::uint64_t start =
            world.engine->ring.newest() - static_cast<std::uint64_t>(world.rate) - 16;
        samples.resize(crop.end - crop.start);
        scratch.resize(samples.size());
        state.ResumeTiming();
        points.points.clear();
        for (std::uint8_t v = 0; v < 4; ++v)
        {
            if (!counters.read(world.engine->ring, 2, ChannelView{v},
                               start + crop.start - crop.margin, samples, scratch))
            {
                state.SkipWithError("read failed");
                break;
            }
            points.appendMinMax(samples, crop, kColumns);
        }
        benchmark::DoNotOptimize(points.points.data());
    }
    kelmar::bench::reportShareOf2ms(state);
}

} // namespace

// Argument: the sample rate.
BENCHMARK(BM_TriggerFrame)->Unit(benchmark::kMicrosecond)->Arg(48000)->Arg(384000);
BENCHMARK(BM_TriggerFloorReadAndMinMax)->Unit(benchmark::kMicrosecond)->Arg(48000)->Arg(384000);
BENCHMARK(BM_TriggerFrameMeterOn)->Unit(benchmark::kMicrosecond)->Arg(48000)->Arg(384000);
BENCHMARK(BM_ScrollingFrame)->Unit(benchmark::kMicrosecond)->Arg(48000)->Arg(384000);
BENCHMARK(BM_ScrollingFrameAfterReset)->Unit(benchmark::kMicrosecond)->Arg(48000)->Arg(384000);
BENCHMARK(BM_SweepFrame)->Unit(benchmark::kMicrosecond)->Arg(48000)->Arg(384000);
BENCHMARK(BM_SweepFrameAfterReset)->Unit(benchmark::kMicrosecond)->Arg(48000)->Arg(384000);
