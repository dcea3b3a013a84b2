/*
 * Checks the functions that read lane samples and sum them into a compare lane. held() and
 * partValue() work out in double precision what an output must be, straight from the source's
 * samples, and give none where the window it needs is not fully held. Tests of readPart and the
 * two composing calls compare with partValue(), and the lane window test with held();
 * addScaledPart gets a reader whose samples are their own positions. The fixture cuts both ends
 * off two noise sources, so windows leave the held range at known lane positions.
 */
#include "engine/analysis/compare/compare_sums_world.h"
#include "engine/analysis/envelopes/sinc_kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace kelmar::engine::analysis
{
namespace
{

using testing::noise;
using testing::SumsWorld;
using testing::VectorSource;

// The tests rely on this kernel having 32 taps: a read takes 31 samples more than it has outputs,
// and a window ends 16 past the shifted position.
Taps fractionalTaps(double fraction)
{
    SincKernel kernel(Compare::kShiftKernelShape);
    auto taps = std::make_shared<std::vector<float>>();
    kernel.buildSingle(fraction, *taps);
    return taps;
}

// The sample at a source position, none where the source does not hold it.
std::optional<double> held(const VectorSource& s, std::int64_t position)
{
    // The source's oldest and newest decide, not the length of the vector behind it: in the
    // fixture 1100 is held, while 1099 and 1700 give none.
    if (position < static_cast<std::int64_t>(s.oldest()) ||
        position >= static_cast<std::int64_t>(s.newest()))
        return std::nullopt;
    // Element 0 of the channel stands at position first, so position 1100 is element 100 when
    // first is 1000. Counting from oldest would pick the wrong sample as soon as the two differ.
    return s.channels[0][static_cast<std::size_t>(position - static_cast<std::int64_t>(s.first))];
}

// A part's value at a lane-relative position, in double; none unless its whole window is held.
std::optional<double> partValue(const VectorSource& s, std::int64_t offset, const SumPart& p,
                                std::int64_t position)
{
    const std::int64_t h = p.taps ? static_cast<std::int64_t>(p.taps->size() / 2) : 0;
    // With n taps the window runs from shift - n/2 + 1 to shift + n/2. For 32 taps, shift 3 and
    // offset 1040, lane position 640 reads source positions 1668 to 1699, so it is the last one
    // lane 1 can fill.
    const std::int64_t first = position + offset + (p.taps ? p.shift - h + 1 : p.shift);
    if (!p.taps)
    {
        const std::optional<double> x = held(s, first);
        return x ? std::optional<double>(*x * p.gain) : std::nullopt;
    }
    double sum = 0.0;
    for (std::size_t k = 0; k < p.taps->size(); ++k)
    {
        const std::optional<double> x = held(s, first + static_cast<std::int64_t>(k));
        // One missing sample voids the value, because a sum over the remaining taps would be a
        // plausible but wrong number.
        if (!x)
            return std::nullopt;
        // Tap 0 meets the oldest sample of the window; the taps are not reversed.
        sum += (*p.taps)[k] * *x;
    }
    return sum * p.gain;
}

// The source holds positions [1100, 1700) of a run that starts at 1000.
struct Readers : ::testing::Test
{
    Readers()
    {
        // Lane position 0 is source position 1000 in lane 0 and 1040 in lane 1. Without shift or
        // taps, lane 0 therefore holds lane positions 100 to 699 and lane 1 holds 60 to 659, and
        // using the wrong lane's offset shows in the values.
        world.setSource(0, noise(1000, 1), 1000, 1000);
        world.setSource(1, noise(1000, 2), 1000, 1040);
        for (std::uint64_t i = 0; i < 2; ++i)
        {
            world.source(i).setOldest(1100);
            world.source(i).setNewest(1700);
        }
    }

    // gtest builds a new fixture for each test, so the read log and the broken and absent flags
    // set in one test do not reach the next.
    SumsWorld world{1};
};

TEST_F(Readers, AReadPartFillsExactlyTheOutputsWhoseWholeWindowIsHeld)
{
    // The starts put the 300 outputs across the beginning of the held range, inside it and at its
    // end. At 650 without taps, shift 7 leaves three outputs (650 to 652); with taps, each window
    // there runs past 1699 and the range is empty.
    const Taps taps = fractionalTaps(0.3);
    for (const std::int64_t shift : {std::int64_t{-5}, std::int64_t{0}, std::int64_t{7}})
        for (const bool withTaps : {false, true})
            for (const std::int64_t start :
                 {std::int64_t{-120}, std::int64_t{80}, std::int64_t{650}})
            {
                const SumPart p{
                    1, shift, -1.0f, withTaps ? 0.3f : 0.0f, withTaps ? taps : nullptr, true};
                const CompareSource& s = world.compare.sources[1];
                std::vector<float> out(300, 0.0f);
                // The log must hold the reads of this call alone, as they are counted below.
                world.source(1).reads.clear();
                const PartRange r = world.compare.readPart(s, s.offset, p, start, out);

                // Starts as an empty range, from above to, and stays so if no output has its
                // window held. The held outputs are contiguous, because their windows slide over
                // one unbroken range, so the first and last describe them all.
                std::uint64_t from = out.size();
                std::uint64_t to = 0;
                for (std::size_t i = 0; i < out.size(); ++i)
                {
                    const std::optional<double> want = partValue(
                        world.source(1), s.offset, p, start + static_cast<std::int64_t>(i));
                    if (want)
                    {
                        from = std::min<std::uint64_t>(from, i);
                        to = i + 1;
                        EXPECT_NEAR(out[i], *want, 2e-6) << shift << " " << start << " " << i;
                    }
                    else
                    {
                        EXPECT_EQ(out[i], 0.0f) << shift << " " << start << " " << i;
                    }
                }
                if (from >= to)
                {
                    // Where an empty range lies is left open; what counts is that the source is
                    // not read for it.
                    EXPECT_EQ(r.from, r.to);
                    EXPECT_TRUE(world.source(1).reads.empty());
                    continue;
                }
                EXPECT_EQ(r.from, from) << shift << " " << start;
                EXPECT_EQ(r.to, to) << shift << " " << start;
                // One read, of one sample per output and the taps' reach: nothing short of the
                // last output's window, nothing past it.
                ASSERT_EQ(world.source(1).reads.size(), 1u);
                // For example, with taps, shift 0 and start -120, outputs 195 to 299 are held: 105
                // outputs need 136 samples, source positions 1100 to 1235.
                EXPECT_EQ(world.source(1).reads[0].size, to - from + (withTaps ? 31 : 0));
            }
}

TEST_F(Readers, AFailedOrAbsentReadPartFillsNothing)
{
    const SumPart p{1, 2, 1.0f, 0.3f, fractionalTaps(0.3), true};
    std::vector<float> out(100, 0.0f);
    // The outputs would read source positions 1227 to 1357, all of them held, so only the failing
    // read can empty the range.
    world.source(1).broken = true;
    const PartRange failed = world.compare.readPart(world.compare.sources[1], 1040, p, 200, out);
    EXPECT_EQ(failed.from, 0u);
    EXPECT_EQ(failed.to, 0u);
    // Reading works again, so the second result comes from the absent flag alone.
    world.source(1).broken = false;
    world.compare.sources[1].absent = true;
    const PartRange absent = world.compare.readPart(world.compare.sources[1], 1040, p, 200, out);
    EXPECT_EQ(absent.to, 0u);
    EXPECT_EQ(out, std::vector<float>(100, 0.0f));
}

TEST_F(Readers, AddScaledPartAddsTheHeldSamplesBeforeTheBound)
{
    struct Case
    {
        // endBound limits the position read, shift included. With shift 5, start 10 and bound 40,
        // output i reads 15 + i, so 25 outputs are written; a bound on the unshifted position
        // would give 30.
        std::int64_t shift, start, endBound;
        std::size_t lead, end; // the outputs written
    };
    const Case cases[] = {
        {0, 10, 1000, 0, 50},    // all of it
        {-20, 10, 1000, 10, 50}, // the part reads before lane position 0
        {5, 10, 40, 0, 25},      // the bound stops it
        {5, 10, 10, 0, 0},       // nothing below the bound
    };
    for (const Case& c : cases)
    {
        std::vector<std::int64_t> asked;
        const auto reader = [&](std::int64_t position, std::span<float> samples)
        {
            asked.push_back(position);
            // Each sample is its own position, so a read from the wrong place shows in the sum.
            // These small integers are exact in float, which allows EXPECT_EQ.
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = static_cast<float>(position + static_cast<std::int64_t>(i));
            return true;
        };
        // A start value of 1 tells adding from overwriting.
        std::vector<float> out(50, 1.0f);
        const SumPart p{0, c.shift, -2.0f, 0.0f, nullptr, false};
        EXPECT_TRUE(world.compare.addScaledPart(reader, p, c.start, c.endBound, out));
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            const auto position = c.start + c.shift + static_cast<std::int64_t>(i);
            const float want =
                i >= c.lead && i < c.end ? 1.0f - 2.0f * static_cast<float>(position) : 1.0f;
            EXPECT_EQ(out[i], want) << c.shift << " " << c.endBound << " " << i;
        }
        EXPECT_EQ(asked.size(), c.end > c.lead ? 1u : 0u);
    }
}

// The compare lane of a window frame whose lanes begin at origin and end at limit: inside it,
// plain lanes read as zeros where not held and aligned parts narrow what is complete; outside it,
// what cannot be read is a gap.
TEST_F(Readers, TheCompareLaneReaderComposesInsideAndReadsGapsAtTheEdges)
{
    const std::vector<SumPart> withAligned{{0, 0, 1.0f, 0.0f, nullptr, false},
                                           {1, 3, -1.0f, 0.3f, fractionalTaps(0.3), true}};
    const std::vector<SumPart> plain{{0, 0, 1.0f, 0.0f, nullptr, false},
                                     {1, 0, -1.0f, 0.0f, nullptr, false}};
    const std::int64_t origin = 5000;
    const std::int64_t limit = 560;
    struct Case
    {
        const std::vector<SumPart>* parts;
        std::int64_t position; // of output 0
    };
    // The outputs cover lane positions 200 to 299, -60 to 39 and 500 to 599 with the aligned part,
    // then 200 to 299, 520 to 619 and -200 to -101 with plain parts. Past the limit of 560 both
    // sources still hold samples, so only the second and the last case must return false.
    for (const Case c : {Case{&withAligned, 5000 + 200}, Case{&withAligned, 5000 - 60},
                         Case{&withAligned, 5000 + 500}, Case{&plain, 5000 + 200},
                         Case{&plain, 5000 + 520}, Case{&plain, 5000 - 200}})
    {
        std::vector<float> out(100, 7.0f);
        const bool got = world.compare.compareLaneReader(*c.parts, origin, limit, c.position, out);
        bool complete = true;
        bool partial = false;
        std::vector<std::optional<double>> want(out.size());
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            const std::int64_t a = c.position - origin + static_cast<std::int64_t>(i);
            const bool inside = a >= 0 && a < limit;
            double sum = 0.0;
            bool gap = false;
            for (const SumPart& p : *c.parts)
            {
                const VectorSource& s = world.source(p.lane);
                const std::int64_t offset = world.compare.sources[p.lane].offset;
                const std::optional<double> v = partValue(s, offset, p, a);
                // A plain sample missing inside the window counts as zero in the sum, yet the call
                // must still report false.
                if (inside && !p.aligned)
                    complete = complete && v.has_value();
                if (!v && p.aligned && inside)
                    partial = true;
                // Outside the window one missing part, aligned or not, turns the output into a
                // gap; otherwise the zero below would pass the other part off as the sum.
                gap = gap || (!v && !inside);
                sum += v.value_or(0.0);
            }
            if (!gap)
                want[i] = sum;
        }
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            const std::int64_t a = c.position - origin + static_cast<std::int64_t>(i);
            const bool inside = a >= 0 && a < limit;
            if (inside && partial)
                continue; // checked below: zeros outside the aligned part's range
            if (want[i])
                EXPECT_NEAR(out[i], *want[i], 2e-6) << c.position << " " << i;
            else
                EXPECT_TRUE(std::isnan(out[i])) << c.position << " " << i;
        }
        bool edgesFinite = true;
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            const std::int64_t a = c.position - origin + static_cast<std::int64_t>(i);
            if ((a < 0 || a >= limit) && !want[i])
                edgesFinite = false;
        }
        EXPECT_EQ(got, complete && !partial && edgesFinite) << c.position;
    }
}

TEST_F(Readers, APartialCompositionIsZeroOutsideTheAlignedPartsRange)
{
    // The aligned lane's source ends before the window does.
    const std::vector<SumPart> parts{{0, 0, 1.0f, 0.0f, nullptr, false},
                                     {1, 3, -1.0f, 0.3f, fractionalTaps(0.3), true}};
    std::vector<float> out(200, 7.0f);
    // Lane 0 is held up to lane position 699, so 641 to 699 show that its samples are dropped too
    // where the aligned part is missing.
    EXPECT_FALSE(world.compare.composeCompareLane(parts, 560, out));
    // Lane 1 holds source positions below 1700: lane position 1700 - 1040 - (3 + 16) = 641 on.
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        const auto a = 560 + static_cast<std::int64_t>(i);
        if (a >= 641)
            EXPECT_EQ(out[i], 0.0f) << i;
        else
            EXPECT_NEAR(out[i],
                        *partValue(world.source(0), 1000, parts[0], a) +
                            *partValue(world.source(1), 1040, parts[1], a),
                        2e-6)
                << i;
    }
}

TEST_F(Readers, ALaneWindowReadsItsMarginsAsGapsOrFromTheSource)
{
    VectorSource& s = world.source(0);
    // fillNaN matters only in the margins: 200 to 249 are held and become NaN or source samples by
    // its value, while -50 to -1 are not held and are NaN either way.
    for (const bool fillNaN : {false, true})
    {
        std::vector<float> out(300);
        // Lane positions -50 ... 249, of which [0, 200) lie inside the window.
        const bool whole = world.compare.readLaneWindow(&s, 1, protocol::ChannelView::left, 1000,
                                                        200, -50, out, fillNaN);
        EXPECT_FALSE(whole); // lane positions below 100 are not held
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            const std::int64_t lanePosition = -50 + static_cast<std::int64_t>(i);
            const std::optional<double> x = held(s, 1000 + lanePosition);
            if (lanePosition >= 0 && lanePosition < 200)
                EXPECT_EQ(out[i], x.value_or(0.0)) << i;
            else if (fillNaN || !x)
                EXPECT_TRUE(std::isnan(out[i])) << i;
            else
                EXPECT_EQ(out[i], *x) << i;
        }
    }
    std::vector<float> inside(50);
    // Positions 150 to 199 lie inside the window and are held, so there is no margin for fillNaN
    // to act on and the read is whole.
    EXPECT_TRUE(world.compare.readLaneWindow(&s, 1, protocol::ChannelView::left, 1000, 500, 150,
                                             inside, true));
}

} // namespace
} // namespace kelmar::engine::analysis
