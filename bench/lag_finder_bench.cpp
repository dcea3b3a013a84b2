// Whole lag searches stepped with the frame worker's budget of 0x800000 work units: the longest
// step per state (the state at the call's start), as a share of the 2 ms frame-worker period.
// Steps are timed in the thread's CPU time, so that time spent descheduled on a loaded machine
// does not count.
// Difference mode: 8 s, maxLag 250 ms, refining; sum mode: 1 s, maxLag 10 ms, whole samples;
// blocks of 10 ms.
#include "engine/analysis/compare/lag_finder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace
{

using kelmar::engine::analysis::LagFinder;

constexpr std::uint64_t kBudget = 0x800000;
constexpr double kPeriodSeconds = 0.002;

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}
constexpr std::array<const char*, 10> kStateNames = {
    "idle",        "measureBlocks", "zeroLag", "accumulateSpectrum", "inverseTransform",
    "measurePeak", "upsample",      "climb",   "measureFraction",    "done"};

struct Signals
{
    std::vector<float> a;
    std::vector<float> b; // a late by 37.5 samples (the mean of two whole-sample delays)
};

Signals signalsOf(std::uint64_t n)
{
    std::mt19937 rng(11);
    std::normal_distribution<float> value(0.0f, 0.3f);
    Signals s{std::vector<float>(n), std::vector<float>(n, 0.0f)};
    for (float& v : s.a)
        v = value(rng);
    for (std::uint64_t i = 38; i < n; ++i)
        s.b[i] = 0.5f * (s.a[i - 37] + s.a[i - 38]);
    return s;
}

void BM_LagFinderLongestStep(benchmark::State& state, double rate, bool difference)
{
    const double seconds = difference ? 8.0 : 1.0;
    const auto count = static_cast<std::uint64_t>(rate * seconds);
    const auto maxLag = static_cast<std::uint64_t>(rate * (difference ? 0.25 : 0.01));
    const auto blockLength = static_cast<std::uint64_t>(rate * 0.01);
    const Signals signals = signalsOf(count);
    std::array<double, kStateNames.size()> longest{};
    std::uint64_t calls = 0;
    LagFinder finder;
    for (auto _ : state)
    {
        state.PauseTiming();
        finder.start(signals.a, signals.b, maxLag, blockLength, difference);
        state.ResumeTiming();
        for (bool done = false; !done;)
        {
            const auto at = static_cast<std::size_t>(finder.state);
            const double begin = threadSeconds();
            done = finder.step(kBudget);
            longest[at] = std::max(longest[at], (threadSeconds() - begin) / kPeriodSeconds);
            ++calls;
        }
        benchmark::DoNotOptimize(finder.result);
    }
    for (std::size_t i = 0; i < longest.size(); ++i)
        if (longest[i] > 0.0)
            state.counters[kStateNames[i]] = longest[i];
    state.counters["calls"] =
        benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kAvgIterations);
    state.counters["lag"] = static_cast<double>(finder.result.lag);
}

} // namespace

BENCHMARK_CAPTURE(BM_LagFinderLongestStep, difference48k, 48000.0, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LagFinderLongestStep, sum48k, 48000.0, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LagFinderLongestStep, difference384k, 384000.0, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LagFinderLongestStep, sum384k, 384000.0, false)->Unit(benchmark::kMillisecond);
