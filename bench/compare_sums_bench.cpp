// The compare sums at 48 kHz with 15 lanes (the own one and 14 others): one call of the window
// frames' sum job (its whole budget of 0x400000 units over lanes of 4 s) with plain parts in the
// sum mode and with 14 fractional parts in the difference mode, and one rolling step of a sweep
// frame's kept sum levels (0x200000 image samples). Beside each in the same run, a reference pass
// over the same samples: read, added in double and summed per block; for the fractional job a
// bare 32-tap filter over the same outputs. The worker's period is 2 ms.
#include "engine/analysis/compare/block_statistics.h"
#include "engine/analysis/compare/compare.h"
#include "engine/analysis/envelopes/point_buffer.h"
#include "engine/analysis/lanes/lanes.h"
#include "engine/analysis/meters/track_readouts.h"
#include "engine/analysis/read_counters.h"
#include "engine/analysis/sweeps/hold_control.h"
#include "engine/analysis/sweeps/sweep_placer.h"
#include "engine/engine.h"
#include "engine/live_engines.h"
#include "engine/transport/display_clock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

using namespace kelmar::engine;
using namespace kelmar::engine::analysis;

constexpr double kRate = 48000.0;
constexpr std::uint64_t kLanes = 15;
constexpr std::uint64_t kLength = 192000; // 4 s
constexpr std::uint64_t kBlock = 480;

// Frames of one channel held in a vector.
class VectorSamples final : public SampleSource
{
public:
    explicit VectorSamples(std::vector<float> x) : x_(std::move(x)) {}
    std::uint64_t newest() const noexcept override { return x_.size(); }
    std::uint64_t oldest() const noexcept override { return 0; }
    bool read(std::int32_t, std::uint64_t start, std::span<float> out) const override
    {
        if (start > x_.size() || out.size() > x_.size() - start)
            return false;
        std::copy_n(x_.begin() + static_cast<std::ptrdiff_t>(start), out.size(), out.begin());
        return true;
    }
    const std::vector<float>& samples() const noexcept { return x_; }

private:
    std::vector<float> x_;
};

class NoFreeze final : public FreezeCommand
{
public:
    void freeze(bool) override {}
};

std::vector<float> noise(std::uint64_t n, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> v(-0.5f, 0.5f);
    std::vector<float> x(n);
    for (float& s : x)
        s = v(rng);
    return x;
}

// Fifteen mono engines shown as lanes, each lane's window source and sweep image holding its own
// noise, and a Compare over them.
struct World
{
    World()
    {
        for (std::uint64_t t = 0; t < kLanes; ++t)
        {
            auto engine = t == 0 ? own : std::make_shared<Engine>();
            engine->sampleRate.store(kRate);
            engine->inputChannels.store(1);
            engine->setChannelInfo({std::to_string(t), std::nullopt, static_cast<int>(t)});
            live.add(engine);
            engines.push_back(engine);
        }
        std::vector<std::uint64_t> ids;
        for (const EngineListing& listing : live.snapshot())
            if (listing.engine != own)
                ids.push_back(listing.id);
        own->setShownTracks(ids);
        lanes.update(settings);
        compare.active = true;
        for (std::uint64_t i = 0; i < kLanes; ++i)
        {
            sources.push_back(
                std::make_unique<VectorSamples>(noise(kLength, static_cast<std::uint32_t>(i + 1))));
            compare.sources.push_back({sources.back().get(), 0, 1, false});
            SweepWindow w;
            w.length = kLength;
            w.start = 0;
            Lane& lane = *lanes.lane(lanes.shownIds()[i]);
            lane.image.update(*sources.back(), w, false, 1, kLength,
                              kelmar::protocol::ChannelView::left);
            lane.image.clearDirty();
        }
        auto built = std::make_shared<std::vector<float>>();
        compare.kernelMaker.buildSingle(0.37, *built);
        taps = built;
    }

    // The fractional mode: every other lane aligned through a kernel.
    void alignAll()
    {
        settings.set(SettingId::compareLane, 1.0);
        settings.set(SettingId::align, 1.0);
        for (std::uint64_t i = 1; i < kLanes; ++i)
            compare.shiftKernels[compare.trackOf(i)] = {static_cast<std::int64_t>(i % 5) - 2, 0.37f,
                                                        false, taps};
    }

    void setUpJob(bool difference)
    {
        compare.buildPartLists();
        SumJob& job = compare.sums;
        job.pending = true;
        job.start = 0;
        job.length = kLength;
        job.shiftedStart = 0;
        job.shiftedEnd = static_cast<std::int64_t>(kLength);
        job.endBound = std::numeric_limits<std::int64_t>::max();
        job.laneOffsets.assign(kLanes, 0);
        job.laneNeeds.assign(kLanes, 0);
        job.difference = difference;
        job.parts = difference ? compare.partsDifference : compare.partsPlain;
        job.signedParts = compare.partsSigned;
        job.reference = 0;
        job.validStart = 0;
        job.validEnd = kLength;
        job.progress = 0;
        job.phase = 0;
        job.levelsStarted = false;
        job.blockLength = kBlock;
    }

    std::shared_ptr<Engine> own = std::make_shared<Engine>();
    std::vector<std::shared_ptr<Engine>> engines;
    LiveEngines live;
    DisplayClock clock{own};
    SweepPlacer placer;
    NoFreeze freeze;
    HoldControl control{own, freeze, clock, placer};
    kelmar::protocol::BeatSpan span = kelmar::protocol::BeatSpan::oneBar;
    Settings settings;
    Lanes lanes{own, live, control, clock, placer, span};
    ReadCounters counters;
    PointBuffer points;
    TrackReadouts readouts{*own, counters};
    Compare compare{*own, lanes, control, counters, points, readouts, settings};
    std::vector<std::unique_ptr<VectorSamples>> sources;
    Taps taps;
};

// Reads `samples` samples of the lanes in runs of kLength into one buffer, adds them into a
// double sum and sums its squares per block: what a sum job's reads and energies must touch.
void referencePass(World& w, std::uint64_t samples, std::vector<float>& buffer,
                   std::vector<double>& sum, std::vector<double>& energies)
{
    buffer.resize(kLength);
    sum.assign(kLength, 0.0);
    for (std::uint64_t done = 0, lane = 0; done < samples; done += kLength, ++lane)
    {
        const std::uint64_t n = std::min(kLength, samples - done);
        w.sources[lane % kLanes]->read(0, 0, std::span(buffer).first(n));
        for (std::uint64_t j = 0; j < n; ++j)
            sum[j] += buffer[j];
    }
    energies.assign(kLength / kBlock, 0.0);
    for (std::uint64_t b = 0; b < energies.size(); ++b)
        for (std::uint64_t j = b * kBlock; j < b * kBlock + kBlock; ++j)
            energies[b] += sum[j] * sum[j];
    benchmark::DoNotOptimize(energies.data());
}

std::uint64_t samplesOfOneCall(World& w, bool difference)
{
    w.setUpJob(difference);
    w.compare.stepSums();
    const SumJob& job = w.compare.sums;
    std::uint64_t samples = 0;
    for (std::uint64_t p = 0; p < job.progress; ++p)
        samples += job.parts[p].aligned ? kLength : 2 * kLength;
    return samples;
}

void BM_SumJobPlain(benchmark::State& state)
{
    World w;
    for (auto _ : state)
    {
        w.setUpJob(false);
        benchmark::DoNotOptimize(w.compare.stepSums());
    }
    state.counters["parts_read"] = static_cast<double>(w.compare.sums.progress);
}

void BM_SumJobPlainReference(benchmark::State& state)
{
    World w;
    const std::uint64_t samples = samplesOfOneCall(w, false);
    std::vector<float> buffer;
    std::vector<double> sum;
    std::vector<double> energies;
    for (auto _ : state)
        referencePass(w, samples, buffer, sum, energies);
    state.counters["samples"] = static_cast<double>(samples);
}

void BM_SumJobFractional(benchmark::State& state)
{
    World w;
    w.alignAll();
    for (auto _ : state)
    {
        w.setUpJob(true);
        benchmark::DoNotOptimize(w.compare.stepSums());
    }
    state.counters["parts_read"] = static_cast<double>(w.compare.sums.progress);
}

// The bare filter over the outputs of the aligned parts that one call reads.
void BM_SumJobFractionalReference(benchmark::State& state)
{
    World w;
    w.alignAll();
    w.setUpJob(true);
    w.compare.stepSums();
    std::uint64_t outputs = 0;
    for (std::uint64_t p = 0; p < w.compare.sums.progress; ++p)
        outputs += w.compare.sums.parts[p].aligned ? kLength : 0;
    const std::vector<float>& x = w.sources[1]->samples();
    std::vector<float> out(kLength);
    for (auto _ : state)
        for (std::uint64_t done = 0; done < outputs; done += kLength)
        {
            const std::uint64_t n = std::min(kLength, outputs - done) - 31;
            innerProducts(w.taps->data(), w.taps->size(), x.data(), n, 1, out.data());
            benchmark::DoNotOptimize(out.data());
        }
    state.counters["outputs"] = static_cast<double>(outputs);
}

// A rolling step over the plain sum of the 15 lane images: 0x200000 / 15 positions of each.
void BM_RollingStep(benchmark::State& state)
{
    World w;
    w.compare.buildPartLists();
    w.compare.frameCounter = 1;
    w.compare.updateSumStats(w.compare.plainLevels, w.compare.partsPlain, Reach{}, kLength, kBlock,
                             1);
    for (auto _ : state)
    {
        w.compare.frameCounter += 2; // a skipped frame: the roll goes on over everything
        benchmark::DoNotOptimize(w.compare.updateSumStats(
            w.compare.plainLevels, w.compare.partsPlain, Reach{}, kLength, kBlock, 1));
    }
    state.counters["samples"] = static_cast<double>(Compare::kRefreshBudget);
}

void BM_RollingStepReference(benchmark::State& state)
{
    World w;
    std::vector<float> buffer;
    std::vector<double> sum;
    std::vector<double> energies;
    for (auto _ : state)
        referencePass(w, Compare::kRefreshBudget, buffer, sum, energies);
}

BENCHMARK(BM_SumJobPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SumJobPlainReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SumJobFractional)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SumJobFractionalReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RollingStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RollingStepReference)->Unit(benchmark::kMillisecond);

} // namespace
