/*
 * Compares an envelope that reuses columns between scrolls with columns computed from scratch. The
 * source logs its reads, ends at a movable newest sample and can be made to fail, so the tests can
 * check how much was read as well as which values came out. referenceColumns gives the expected
 * min/max pairs wherever the samples needed for refinement exist; near the newest sample a fresh
 * ScrollingEnvelope takes its place. Results hold two floats a column, and the columns past
 * computed() must be NaN.
 */
#include "engine/analysis/envelope_test_support.h"
#include "engine/analysis/envelopes/column_extremes.h"
#include "engine/analysis/envelopes/scrolling_envelope.h"
#include "engine/analysis/vector_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace kelmar::engine::analysis
{
namespace
{

using testing::sameTrace;
using testing::testSignal;
using testing::VectorSource;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Multiplies before dividing, so columns of uneven length still cover the layout without gaps: 10
// samples in 4 columns start at 0, 2, 5 and 7, and the next one at 10. The start depends on the
// absolute column number, not on the window's first column, so a column keeps its samples when the
// window scrolls.
std::uint64_t columnStart(std::uint64_t origin, std::uint64_t column, ScrollLayout layout)
{
    return origin + column * layout.samples / layout.columns;
}

// Each column from its definition: the extremes of its samples, refined over the samples up to 7
// beyond it (NaN where the source holds none).
std::vector<float> referenceColumns(const VectorSource& source, std::uint64_t origin,
                                    std::uint64_t first, ScrollLayout layout)
{
    ExtremeRefiner refiner;
    std::vector<float> out;
    for (std::uint64_t q = 0; q < layout.columns; ++q)
    {
        const std::uint64_t begin = columnStart(origin, first + q, layout);
        const std::uint64_t end = columnStart(origin, first + q + 1, layout);
        // 7 extra samples on each side; x[7] is the first sample of the column itself.
        std::vector<float> x(end - begin + 14, kNaN);
        for (std::size_t k = 0; k < x.size(); ++k)
        {
            // Signed, because a column that starts before sample 7 reaches below zero; those
            // entries stay NaN. Reading one sample at a time makes a failed read cost only that
            // sample.
            const std::int64_t at = static_cast<std::int64_t>(begin + k) - 7;
            float v = kNaN;
            if (at >= 0 && source.read(0, static_cast<std::uint64_t>(at), std::span(&v, 1)))
                x[k] = v;
        }
        const ColumnExtremes e = columnExtremes(std::span<const float>(x).subspan(7, end - begin));
        float min = e.min;
        float max = e.max;
        // A negative index means the column has no extreme to refine. Otherwise the index counts
        // from the column's start, and adding 7 turns it into an index into x.
        if (e.minIndex >= 0)
            refineExtremes(refiner, x, e.minIndex + 7, e.maxIndex + 7, {}, min, max);
        out.push_back(min);
        out.push_back(max);
    }
    // Forgets the reads made for the reference, so they do not add to a later samplesRead.
    source.reads.clear();
    return out;
}

std::uint64_t samplesRead(const VectorSource& source)
{
    std::uint64_t n = 0;
    for (const VectorSource::Read& r : source.reads)
        n += r.size;
    return n;
}

class ScrollingEnvelopeTest : public ::testing::Test
{
protected:
    ScrollingEnvelopeTest() : source({testSignal(rng, 400000, 0.0005)}) {}

    // Must stay declared before source: members are initialised in this order, and the constructor
    // draws the signal for source from rng.
    std::mt19937_64 rng{31};
    VectorSource source;
};

TEST_F(ScrollingEnvelopeTest, AScrollOfKColumnsComputesKColumns)
{
    const ScrollLayout layout{3700, 100}; // 37 samples a column
    const std::uint64_t origin = 5;
    ScrollingEnvelope envelope;
    std::uint64_t first = 10;
    envelope.update(origin, first, layout, source.reader());
    ASSERT_EQ(envelope.computed(), 100u);
    ASSERT_EQ(envelope.kept(), 100u);

    for (int frame = 0; frame < 6; ++frame)
    {
        first += 3;
        source.reads.clear();
        const std::span<const float> values =
            envelope.update(origin, first, layout, source.reader());
        const std::uint64_t newSamples =
            columnStart(origin, first + 100, layout) - columnStart(origin, first + 97, layout);
        // Three new columns of 37 samples are 111, plus 7 on each side for the refinement: 125
        // samples. Rereading any kept column would raise the sum.
        EXPECT_EQ(samplesRead(source), newSamples + 14) << "frame " << frame;
        EXPECT_EQ(envelope.computed(), 100u);
        EXPECT_TRUE(sameTrace(values, referenceColumns(source, origin, first, layout)));
    }

    source.reads.clear();
    envelope.update(origin + 1, first, layout, source.reader());
    EXPECT_GT(samplesRead(source), 3700u) << "another origin computes every column";
}

TEST_F(ScrollingEnvelopeTest, UnreadableColumnsAreGaps)
{
    const ScrollLayout layout{1000, 50};
    source.setNewest(1000 + 505); // the window is columns 50 ... 99, samples 1000 ... 2000
    ScrollingEnvelope envelope;
    const std::span<const float> values = envelope.update(0, 50, layout, source.reader());
    // Columns have 20 samples, so the 26th covers 1500 ... 1520 and is incomplete. The 25th ends
    // at 1500, but its refinement reaches up to sample 1506, so it is computed now and not kept
    // for the next update.
    EXPECT_EQ(envelope.computed(), 25u);
    EXPECT_LT(envelope.kept(), 25u) << "the columns refined against missing samples are redrawn";
    for (std::size_t i = 50; i < values.size(); ++i)
        EXPECT_TRUE(std::isnan(values[i])) << i;
    // Index 48 is the minimum of the 25th column, the last one before the gaps.
    EXPECT_FALSE(std::isnan(values[48]));

    source.broken = true;
    ScrollingEnvelope unread;
    const std::span<const float> none = unread.update(0, 50, layout, source.reader());
    EXPECT_EQ(unread.computed(), 0u);
    EXPECT_EQ(unread.kept(), 0u);
    // Samples that could not be read make gaps but do not count as invalid ones.
    EXPECT_FALSE(unread.hasInvalid());
    EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](float v) { return std::isnan(v); }));
}

TEST_F(ScrollingEnvelopeTest, ReportsNonFiniteSamplesOfComputedColumns)
{
    std::vector<float>& x = source.channels[0];
    // The flat stretch covers both windows and their margins, which makes the NaN at 150 the only
    // non-finite sample they can meet.
    std::fill(x.begin(), x.begin() + 3000, 0.5f);
    x[150] = kNaN;
    const ScrollLayout layout{1000, 10};
    ScrollingEnvelope envelope;
    envelope.update(0, 1, layout, source.reader()); // columns 1 ... 10: samples 100 ... 1100
    EXPECT_TRUE(envelope.hasInvalid());
    // The window now starts at sample 200, so the column with the NaN has left it and the report
    // must not linger.
    envelope.update(0, 2, layout, source.reader());
    EXPECT_FALSE(envelope.hasInvalid());
}

TEST_F(ScrollingEnvelopeTest, RandomScrollsEqualTheColumnsComputedAfresh)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int round = 0; round < 40; ++round)
    {
        const std::uint64_t columns = 5 + rng() % 300;
        // Even rounds use 1 to 7 samples a column, odd ones up to 61. The ratio is rarely whole,
        // so column lengths differ by one.
        const double ratio = 1.0 + unit(rng) * (round % 2 == 0 ? 6.0 : 60.0);
        ScrollLayout layout{static_cast<std::uint64_t>(std::llround(columns * ratio)), columns};
        std::uint64_t origin = rng() % 20;
        std::uint64_t first = rng() % 50;
        ScrollingEnvelope envelope;
        source.setNewest(0);

        for (int step = 0; step < 25; ++step)
        {
            // Covers no move, small moves, a single column left over, no overlap at all and a jump
            // that skips columns. The check on first below keeps the step back from wrapping
            // around zero.
            const std::uint64_t moves[] = {0, 1, 2, 7, columns - 1, columns, columns + 3};
            if (rng() % 8 == 0 && first > 5)
                first -= 5;
            else
                first += moves[rng() % 7];
            if (rng() % 12 == 0)
                origin = rng() % 20;
            const std::uint64_t windowEnd = columnStart(origin, first + columns, layout);
            const std::uint64_t columnLength = layout.samples / columns + 1;
            // Ends the readable samples anywhere from 20 past the window to almost three columns
            // before that point; the std::min below keeps the unsigned subtraction from wrapping.
            const std::uint64_t backOff = rng() % (3 * columnLength);
            // Capture only moves forward: newest never goes back.
            const std::uint64_t proposed = rng() % 3 == 0
                                               ? windowEnd + 7 + rng() % 100
                                               : windowEnd + 20 - std::min(windowEnd, backOff);
            source.setNewest(std::max(source.newest(), proposed));
            source.broken = rng() % 10 == 0;

            SCOPED_TRACE(::testing::Message() << "round " << round << " step " << step << " layout "
                                              << layout.samples << "/" << columns);
            const std::span<const float> values =
                envelope.update(origin, first, layout, source.reader());
            const std::vector<float> got(values.begin(), values.end());
            for (std::size_t i = 2 * envelope.computed(); i < got.size(); ++i)
                ASSERT_TRUE(std::isnan(got[i])) << "column past the computed ones at " << i / 2;
            if (source.broken)
                continue; // only reused columns, checked above to be followed by gaps
            // Even the last column has its 7 samples beyond the end, so the full reference
            // applies.
            if (source.newest() >= windowEnd + 7)
            {
                ASSERT_EQ(envelope.computed(), columns);
                ASSERT_TRUE(sameTrace(got, referenceColumns(source, origin, first, layout)));
            }
            else if (ratio >= 7.0)
            {
                // With 7 or more samples a column, the refinement of a column reaches no farther
                // than its direct neighbour. Reused columns must then equal those of an envelope
                // that has no past.
                ScrollingEnvelope fresh;
                ASSERT_TRUE(sameTrace(got, fresh.update(origin, first, layout, source.reader())));
            }
        }
    }
}

} // namespace
} // namespace kelmar::engine::analysis
