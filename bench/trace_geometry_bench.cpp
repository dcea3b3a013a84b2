// Trace geometry per picture on the render thread, for a frame of 16 lanes of 3,840 min/max
// columns (15 tracks and the compare lane): reading the frame, the cancellation highlight of a sum
// compare and the bands of a difference compare. Each reports its share of the 6.94 ms refresh
// period at 144 Hz ("share144Hz", printed with an "s" because the counter is an inverted rate);
// the goal for each compare is at most 0.1.
#include "editor/traces/geometry/cancellation_highlight.h"
#include "editor/traces/geometry/difference_bands.h"
#include "editor/traces/trace_frame.h"
#include "engine/analysis/frame_header.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace
{

using namespace kelmar::editor;
using namespace kelmar::engine::analysis;

constexpr std::uint8_t kLanes = 16;
constexpr std::uint32_t kColumns = 3840;
constexpr double kRefreshPeriod = 1.0 / 144.0;

// Pairs of tracks of tones with noise: in the first half of the window the second of each pair
// is the first inverted, so that the sum cancels there. The last lane is the sum of the tracks
// or, for a difference compare, the first track less it.
std::vector<std::uint8_t> compareFrame(std::uint8_t compareLane)
{
    FrameHeaderValues h;
    h.mode = FrameMode::minMax;
    h.flags = FrameFlag::compared | FrameFlag::freeRunning;
    h.laneCount = kLanes;
    h.pointCount = kColumns;
    h.visibleSamples = 48000.0f;
    h.sampleRate = 48000.0f;
    h.compareLane = compareLane;

    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.002f);
    std::vector<float> points;
    std::vector<double> sumLo(kColumns), sumHi(kColumns);
    for (std::uint8_t lane = 0; lane + 1 < kLanes; ++lane)
        for (std::uint32_t c = 0; c < kColumns; ++c)
        {
            const bool inverted = lane % 2 == 1 && c < kColumns / 2;
            const float tone =
                0.3f * std::sin(0.002f * static_cast<float>(c * (lane / 2 + 1)) + 0.5f);
            const float level = (inverted ? -tone : tone) + noise(rng);
            const float lo = level - 0.002f;
            const float hi = level + 0.002f;
            points.push_back(lo);
            points.push_back(hi);
            sumLo[c] += lo;
            sumHi[c] += hi;
        }
    for (std::uint32_t c = 0; c < kColumns; ++c)
    {
        const double first = points[2 * c];
        points.push_back(static_cast<float>(compareLane == 1 ? first - sumLo[c] : sumLo[c]));
        points.push_back(static_cast<float>(compareLane == 1 ? first - sumHi[c] : sumHi[c]));
    }
    for (std::uint8_t track = 0; track + 1 < kLanes; ++track)
        points.insert(points.end(), {0.9f, 0.0f, 1.0f});

    std::vector<std::uint8_t> bytes;
    h.write(points, bytes);
    return bytes;
}

void reportShare(benchmark::State& state)
{
    state.counters["share144Hz"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kRefreshPeriod,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ParseTraceFrame(benchmark::State& state)
{
    const std::vector<std::uint8_t> bytes = compareFrame(0);
    for (auto _ : state)
    {
        std::optional<TraceFrame> frame = parseTraceFrame(bytes);
        benchmark::DoNotOptimize(frame);
    }
    reportShare(state);
}
BENCHMARK(BM_ParseTraceFrame);

void BM_SumCompareCancellationRuns(benchmark::State& state)
{
    const std::vector<std::uint8_t> bytes = compareFrame(0);
    std::vector<ClipRect> runs;
    CancellationScratch scratch;
    for (auto _ : state)
    {
        const TraceFrame frame = *parseTraceFrame(bytes);
        cancellationRuns(frame, ViewLayout::overlaid, {0.0, 1.0}, runs, scratch);
        benchmark::DoNotOptimize(runs.data());
    }
    state.counters["runs"] = static_cast<double>(runs.size());
    reportShare(state);
}
BENCHMARK(BM_SumCompareCancellationRuns);

void BM_DifferenceCompareBands(benchmark::State& state)
{
    const std::vector<std::uint8_t> bytes = compareFrame(1);
    std::vector<float> bands;
    for (auto _ : state)
    {
        const TraceFrame frame = *parseTraceFrame(bytes);
        differenceBands(frame, 0, bands);
        benchmark::DoNotOptimize(bands.data());
    }
    reportShare(state);
}
BENCHMARK(BM_DifferenceCompareBands);

} // namespace
