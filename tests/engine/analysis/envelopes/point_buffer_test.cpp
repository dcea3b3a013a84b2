/*
 * Checks how a frame's points are put together and then upsampled in place. appendMinMax adds
 * either min/max columns or the raw samples with their margins, and upsampleRaw turns such raw
 * traces into the final points and updates the header to match. Expected traces come from direct
 * calls of buildColumns and upsampleTrace, so what is tested here is the layout of the buffer and
 * the header, not the numerical quality of the kernels. The last two tests cover frames whose
 * points must stay as they are, and the dropping of margins without upsampling.
 */
#include "engine/analysis/envelope_test_support.h"
#include "engine/analysis/envelopes/column_envelope.h"
#include "engine/analysis/envelopes/point_buffer.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace kelmar::engine::analysis
{
namespace
{

using testing::sameTrace;
using testing::testSignal;

TEST(PointBuffer, AppendMinMaxChoosesColumnsOrRawSamples)
{
    std::mt19937_64 rng(1);
    const Crop crop = cropSpan(500, 0, 0, 1, kColumnMargin, true);
    const std::vector<float> samples = testSignal(rng, crop.end - crop.start);
    PointBuffer buffer;
    // A point that is already there shows that the columns go behind it: the size must be 1 + 200,
    // and the comparison skips the first value.
    buffer.points = {42.0f};

    EXPECT_EQ(buffer.appendMinMax(samples, crop, 100), FrameMode::minMax);
    ExtremeRefiner refiner;
    std::vector<float> columns;
    buildColumns(samples, crop.lead, crop.tail, 100, columns, refiner);
    ASSERT_EQ(buffer.points.size(), 1 + 200u);
    EXPECT_TRUE(sameTrace(std::span(buffer.points).subspan(1), columns));

    buffer.points.clear();
    // 500 samples gave 5 to each of the 100 columns above; with 500 columns there is just one
    // each, and the samples themselves are appended.
    EXPECT_EQ(buffer.appendMinMax(samples, crop, 500), FrameMode::raw);
    EXPECT_EQ(buffer.points, samples) << "margins included";
}

TEST(PointBuffer, UpsampleRawUpsamplesEachTraceAndKeepsTheTriples)
{
    std::mt19937_64 rng(2);
    const Crop crop = cropSpan(8, 0.3, 0, 1, kUpsampleMargin, true); // 40 samples, lead = tail = 16
    const std::uint64_t n = crop.end - crop.start;
    const std::vector<float> a = testSignal(rng, n, 0.0);
    const std::vector<float> b = testSignal(rng, n, 0.0);
    const std::vector<float> triples = {0.9f, 1.5f, 1.0f, 0.1f, -2.0f, -1.0f};
    // Cuts count from the start of the trace with its margin, so 20 lies 4 samples after the first
    // kept sample, 16. Only trace 1 gets the cut, which exposes a mix-up between traces.
    const std::vector<std::uint64_t> cutsOfB = {20};

    PointBuffer buffer;
    buffer.points = a;
    buffer.points.insert(buffer.points.end(), b.begin(), b.end());
    buffer.points.insert(buffer.points.end(), triples.begin(), triples.end());
    FrameHeaderValues header;
    header.mode = FrameMode::raw;
    header.pointCount = static_cast<std::uint32_t>(n);
    buffer.upsampleRaw(header, 2, crop, 4,
                       [&](std::uint64_t trace)
                       {
                           return trace == 1 ? std::span<const std::uint64_t>(cutsOfB)
                                             : std::span<const std::uint64_t>();
                       });

    SincKernel kernel(kUpsamplingKernel);
    std::vector<float> want;
    std::vector<float> trace;
    // Without 16 samples on each side, 8 of the 40 remain, with 7 intervals between them: 4 * 7 +
    // 1 = 29 points a trace.
    upsampleTrace(kernel, a, 16, 16, 4, trace, {});
    want = trace;
    upsampleTrace(kernel, b, 16, 16, 4, trace, cutsOfB);
    want.insert(want.end(), trace.begin(), trace.end());
    want.insert(want.end(), triples.begin(), triples.end());

    EXPECT_TRUE(sameTrace(buffer.points, want));
    EXPECT_EQ(header.pointCount, 4u * 7 + 1);
    EXPECT_EQ(header.pointsPerSample, 4u);
    EXPECT_FLOAT_EQ(header.startFraction, 0.3f);
}

TEST(PointBuffer, UpsampleRawLeavesOtherFramesAlone)
{
    const Crop margins = cropSpan(8, 0, 0, 1, kUpsampleMargin, true);
    const Crop none = cropSpan(8, 0, 0, 1, 0, false);
    const std::vector<float> points(40, 1.0f);
    const auto noCuts = [](std::uint64_t) { return std::span<const std::uint64_t>(); };

    struct Case
    {
        FrameMode mode;
        std::uint32_t pointCount;
        const Crop& crop;
        std::uint64_t P;
    };
    // In turn: min/max columns, a frame with no points per trace, and raw samples without margins
    // at one point per sample. In the last, pointCount covers 8 of the 40 points, and the other 32
    // must survive as trailing values.
    for (const Case c : {Case{FrameMode::minMax, 20, margins, 4},
                         Case{FrameMode::raw, 0, margins, 4}, Case{FrameMode::raw, 8, none, 1}})
    {
        PointBuffer buffer;
        buffer.points = points;
        FrameHeaderValues header;
        header.mode = c.mode;
        header.pointCount = c.pointCount;
        buffer.upsampleRaw(header, 1, c.crop, c.P, noCuts);
        EXPECT_EQ(buffer.points, points);
        EXPECT_EQ(header.pointCount, c.pointCount);
    }

    // Without upsampling the margins are still dropped.
    PointBuffer buffer;
    buffer.points = points;
    FrameHeaderValues header;
    header.mode = FrameMode::raw;
    header.pointCount = 40;
    // The 16 samples on each side go, which leaves 40 - 32 = 8 points.
    buffer.upsampleRaw(header, 1, margins, 0, noCuts);
    EXPECT_EQ(buffer.points.size(), 8u);
    EXPECT_EQ(header.pointCount, 8u);
    EXPECT_EQ(header.pointsPerSample, 1u);
}

TEST(PointBuffer, UpsampleRawChangesNothingWhenThePointsLackATrace)
{
    const Crop crop = cropSpan(8, 0, 0, 1, 0, false);
    const auto noCuts = [](std::uint64_t) { return std::span<const std::uint64_t>(); };
    struct Case
    {
        std::size_t points;
        std::uint32_t pointCount;
        std::uint64_t traces;
    };
    // Fewer points than one trace; one trace of the two asked for.
    for (const Case c : {Case{5, 6, 1}, Case{12, 8, 2}})
    {
        SCOPED_TRACE(c.points);
        PointBuffer buffer;
        buffer.points.assign(c.points, 0.5f);
        FrameHeaderValues header;
        header.mode = FrameMode::raw;
        header.pointCount = c.pointCount;
        // 5 points cannot fill a trace of 6, and 12 cannot fill two traces of 8. In the second
        // case the first trace is complete, yet it must not be upsampled on its own.
        buffer.upsampleRaw(header, c.traces, crop, 4, noCuts);
        EXPECT_EQ(buffer.points, std::vector<float>(c.points, 0.5f));
        EXPECT_EQ(header.pointCount, c.pointCount);
        EXPECT_EQ(header.pointsPerSample, 1u);
    }
}

} // namespace
} // namespace kelmar::engine::analysis
