// The meter blocks beside libebur128 on the same stereo signal: loudness with true peak over
// 4.25 s (MeterBlocks::update against ebur128_add_frames_float with EBUR128_MODE_I on the stereo
// frames and EBUR128_MODE_TRUE_PEAK on the readout view), a query over 4.25 s, and the live step of
// 0.1 s (a shift that drops and adds 0.1 s). Arguments: the sample rate.
#include "engine/analysis/meters/meter_blocks.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <ebur128.h>
#include <numbers>
#include <random>
#include <vector>

namespace
{

using kelmar::engine::analysis::MeterBlocks;
using kelmar::engine::analysis::meterBlockSize;
using kelmar::engine::analysis::MeterReader;

// Programme-like stereo: two tones and noise at a changing level.
struct Signal
{
    // The reader serves left and right as separate channels. interleaved holds the same samples
    // for libebur128, with frame i at 2i and 2i + 1.
    std::vector<float> left;
    std::vector<float> right;
    std::vector<float> interleaved;

    Signal(double rate, double seconds)
    {
        const auto n = static_cast<std::size_t>(rate * seconds);
        // The fixed seed gives the benchmarks the same noise at a given rate, so the meter and the
        // library measure equal samples.
        std::mt19937 rng(1);
        std::normal_distribution<float> noise(0.0f, 0.1f);
        left.resize(n);
        right.resize(n);
        interleaved.resize(2 * n);
        for (std::size_t i = 0; i < n; ++i)
        {
            const double t = static_cast<double>(i) / rate;
            // The level swings between 0.1 and 0.9 once in about 3.33 s, so 4.25 s of signal holds
            // more than one whole swing.
            const double level = 0.5 + 0.4 * std::sin(2.0 * std::numbers::pi * 0.3 * t);
            left[i] = static_cast<float>(
                level * (0.4 * std::sin(2.0 * std::numbers::pi * 220.0 * t) + noise(rng)));
            right[i] = static_cast<float>(
                level * (0.3 * std::sin(2.0 * std::numbers::pi * 3150.0 * t) + noise(rng)));
            interleaved[2 * i] = left[i];
            interleaved[2 * i + 1] = right[i];
        }
    }

    // Position 0 at origin; the readout view is mid.
    MeterReader reader(std::int64_t origin) const
    {
        // The reader keeps a pointer to this signal, not a copy, so the signal must outlive it.
        // origin is held by value, so a window that moves needs a new reader.
        return [this, origin](std::int64_t position, std::span<float> view, std::span<float> c1,
                              std::span<float> c2)
        {
            const std::int64_t at = position + origin;
            // The view and the channels may differ in length, even be empty, so the longer sets
            // the range to check. c2 is left out and must not be longer than c1.
            const std::int64_t n = static_cast<std::int64_t>(std::max(view.size(), c1.size()));
            // A range that leaves the signal on either side is refused whole, before any span is
            // written. With origin 4,800, position -4,800 is the earliest that can be read.
            if (at < 0 || at + n > static_cast<std::int64_t>(left.size()))
            {
                return false;
            }
            const auto start = static_cast<std::size_t>(at);
            for (std::size_t i = 0; i < view.size(); ++i)
            {
                // The same half sum as in ebur128Update, so both true peaks are measured on equal
                // samples.
                view[i] = (left[start + i] + right[start + i]) * 0.5f;
            }
            std::copy_n(left.begin() + at, c1.size(), c1.begin());
            std::copy_n(right.begin() + at, c2.size(), c2.begin());
            return true;
        };
    }
};

constexpr double kHistory = 4.25;

std::uint64_t samples(double rate, double seconds)
{
    return static_cast<std::uint64_t>(std::llround(rate * seconds));
}

void meterUpdate(benchmark::State& state)
{
    const auto rate = static_cast<double>(state.range(0));
    const Signal signal(rate, kHistory);
    const std::uint64_t total = signal.left.size();
    const MeterReader reader = signal.reader(0);
    MeterBlocks meter;
    for (auto _ : state)
    {
        // Configuring is timed, as is its counterpart in ebur128Update, creating and destroying
        // the library's states.
        meter.configure(total, meterBlockSize(rate), rate, 2, 0, static_cast<std::int64_t>(total));
        benchmark::DoNotOptimize(meter.update(0, total, {}, reader));
        benchmark::DoNotOptimize(meter.query(0, total, {}, reader).loudness);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

// libebur128 doing the meter's work: loudness over the stereo frames, and the true peak of the
// one readout view (mid) that the meter measures it on.
void ebur128Update(benchmark::State& state)
{
    const auto rate = static_cast<double>(state.range(0));
    const Signal signal(rate, kHistory);
    const std::size_t total = signal.left.size();
    // Mixed once before the timed loop, so the library's time holds no mixing, while the meter's
    // reader mixes as it is called.
    std::vector<float> mid(total);
    for (std::size_t i = 0; i < total; ++i)
    {
        mid[i] = (signal.left[i] + signal.right[i]) * 0.5f;
    }
    for (auto _ : state)
    {
        // A state accumulates all frames added since its init, so each iteration needs fresh ones;
        // a reused state would also count the earlier passes.
        ebur128_state* loudness = ebur128_init(2, static_cast<unsigned long>(rate), EBUR128_MODE_I);
        ebur128_state* peak =
            ebur128_init(1, static_cast<unsigned long>(rate), EBUR128_MODE_TRUE_PEAK);
        // The count is in frames, not floats: at 48 kHz, 204,000 frames stand for 408,000
        // interleaved values.
        ebur128_add_frames_float(loudness, signal.interleaved.data(), total);
        ebur128_add_frames_float(peak, mid.data(), total);
        double lufs = 0.0;
        double truePeak = 0.0;
        ebur128_loudness_global(loudness, &lufs);
        ebur128_true_peak(peak, 0, &truePeak);
        benchmark::DoNotOptimize(lufs);
        benchmark::DoNotOptimize(truePeak);
        ebur128_destroy(&loudness);
        ebur128_destroy(&peak);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

// A readout range that starts and ends inside blocks, as the view's edges do.
void meterQuery(benchmark::State& state)
{
    const auto rate = static_cast<double>(state.range(0));
    // The extra 0.1 s leaves room for a range of the full history that starts a third of a block
    // late.
    const Signal signal(rate, kHistory + 0.1);
    const std::uint64_t total = signal.left.size();
    const MeterReader reader = signal.reader(0);
    MeterBlocks meter;
    meter.configure(total, meterBlockSize(rate), rate, 2, 0, static_cast<std::int64_t>(total));
    meter.update(0, total, {}, reader);
    // With 10 ms blocks at 48 kHz (480 samples), from is 160 and to is 204,160, which lies 160
    // samples into block 425.
    const std::uint64_t from = meterBlockSize(rate) / 3;
    const std::uint64_t to = from + samples(rate, kHistory);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(meter.query(from, to, {}, reader));
    }
}

// The live step: 0.1 s arrived, the first 0.1 s of blocks leave.
void meterShift(benchmark::State& state)
{
    const auto rate = static_cast<double>(state.range(0));
    // The extra 20 s let the window advance many times between restarts: 199 shifts of 0.1 s.
    const Signal signal(rate, kHistory + 20.0);
    const std::uint64_t blockSize = meterBlockSize(rate);
    const std::uint64_t history = samples(rate, kHistory);
    const std::uint64_t step = 10 * blockSize;
    MeterBlocks meter;
    std::uint64_t origin = 0;
    // The origin and the meter's blocks must go back together, since the blocks have to describe
    // the samples that the next shift's reader finds at their positions.
    const auto restart = [&]
    {
        origin = 0;
        meter.configure(history, blockSize, rate, 2, 0, static_cast<std::int64_t>(history));
        meter.update(0, history, {}, signal.reader(0));
    };
    restart();
    for (auto _ : state)
    {
        // Beyond the moved window one more step of signal must remain, so that reads somewhat past
        // its end still succeed. The restart measures the whole history again and is therefore
        // kept out of the timing.
        if (origin + step + history + step > signal.left.size())
        {
            state.PauseTiming();
            restart();
            state.ResumeTiming();
        }
        // The origin moves before the reader is made, so position 0 is already the new window's
        // first sample. The 10 blocks passed to shift must match step.
        origin += step;
        const auto total = static_cast<std::int64_t>(history);
        benchmark::DoNotOptimize(
            meter.shift(10, history, -5, total, signal.reader(static_cast<std::int64_t>(origin))));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * step));
}

// Each argument is a separate run that builds its own signal, untimed, at that rate.
BENCHMARK(meterUpdate)->Arg(48000)->Arg(384000)->Unit(benchmark::kMillisecond);
BENCHMARK(ebur128Update)->Arg(48000)->Arg(384000)->Unit(benchmark::kMillisecond);
BENCHMARK(meterQuery)->Arg(48000)->Arg(384000)->Unit(benchmark::kMicrosecond);
BENCHMARK(meterShift)->Arg(48000)->Arg(384000)->Unit(benchmark::kMicrosecond);

} // namespace
