/*
 * Checks the meter summary: peak, rms, true peak, DC offset, loudness and correlation over any
 * range, built from stored blocks plus freshly read edges. Signals with known answers fix the
 * values and the minimum lengths, and slow direct formulas here serve as the reference for true
 * peak and weighted energy. Further tests change, shift or prime a meter and compare it with one
 * measured afresh. The filters carry state from block to block, so a meter must be configured,
 * optionally primed, then updated in that order before it is queried. The last test covers failing
 * reads and calls made out of that order.
 */
#include "engine/analysis/meter_test_support.h"
#include "engine/analysis/meters/meter_blocks.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>

namespace kelmar::engine::analysis
{
namespace
{

using protocol::ChannelView;
using testing::measuredMeter;
using testing::meterReader;
using testing::monoSource;
using testing::noise;
using testing::sine;
using testing::stereoSource;
using testing::VectorSource;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

MeterReader readerOf(const VectorSource& source, ChannelView view = ChannelView::mid)
{
    // Uses the same origin as measuredMeter, so a later query or update reads the very positions
    // the blocks were built from. A different origin would mix edges from one place with blocks
    // from another.
    return meterReader(source, view, static_cast<std::int64_t>(source.first));
}

Readout queryAll(MeterBlocks& m, const VectorSource& source, ChannelView view = ChannelView::mid)
{
    // Passes no cuts, so it suits meters that were measured without them. The view must also be
    // the one the meter was measured with, since the edges of a range are read again through this
    // reader.
    return m.query(0, m.total(), {}, readerOf(source, view));
}

// Equal in every value (NaN equals NaN); loudness within a tolerance, since the filter states
// carried after a change may differ from a fresh run in the last digits.
void expectSameReadout(const Readout& got, const Readout& want, const std::string& where)
{
    // NaN compares unequal to itself, so a readout that is meant to be absent needs its own
    // branch. The other values must match exactly, not just closely.
    const auto same = [&](float a, float b, const char* name)
    {
        if (std::isnan(b))
        {
            EXPECT_TRUE(std::isnan(a)) << where << " " << name << " " << a;
        }
        else
        {
            EXPECT_EQ(a, b) << where << " " << name;
        }
    };
    EXPECT_EQ(got.valid, want.valid) << where;
    same(got.peak, want.peak, "peak");
    same(got.rms, want.rms, "rms");
    same(got.truePeak, want.truePeak, "truePeak");
    same(got.dcOffset, want.dcOffset, "dcOffset");
    same(got.correlation, want.correlation, "correlation");
    EXPECT_EQ(got.invalid, want.invalid) << where;
    if (std::isnan(want.loudness))
    {
        EXPECT_TRUE(std::isnan(got.loudness)) << where << " loudness " << got.loudness;
    }
    else
    {
        EXPECT_NEAR(got.loudness, want.loudness, 1e-5) << where;
    }
}

TEST(MeterBlockSizeTest, TenMillisecondsRoundedAtLeastOne)
{
    EXPECT_EQ(meterBlockSize(48000.0), 480u);
    EXPECT_EQ(meterBlockSize(44100.0), 441u);
    EXPECT_EQ(meterBlockSize(22050.0), 221u); // 220.5 rounds away from zero
    EXPECT_EQ(meterBlockSize(384000.0), 3840u);
    // A hundredth of 40 is 0.4, which rounds to 0 and is raised to 1. Block positions are divided
    // by this size, so it must not be zero, whatever rate a host reports.
    EXPECT_EQ(meterBlockSize(40.0), 1u);
    EXPECT_EQ(meterBlockSize(0.0), 1u);
    EXPECT_EQ(meterBlockSize(std::numeric_limits<double>::quiet_NaN()), 1u);
}

TEST(MeterBlocksTest, EmptyAndAllInvalidRanges)
{
    const VectorSource source =
        stereoSource(std::vector<float>(2000, kNaN), std::vector<float>(2000, kNaN));
    MeterBlocks m = measuredMeter(source, 48000.0);

    // An empty range is a valid result with nothing to show: no invalid samples, and NaN rather
    // than zero in every value, so silence and absence stay distinct.
    const Readout empty = m.query(700, 700, {}, readerOf(source));
    EXPECT_TRUE(empty.valid);
    EXPECT_EQ(empty.invalid, 0u);
    for (const float v :
         {empty.peak, empty.rms, empty.truePeak, empty.dcOffset, empty.loudness, empty.correlation})
    {
        EXPECT_TRUE(std::isnan(v));
    }
    EXPECT_TRUE(m.query(2500, 3000, {}, readerOf(source)).valid); // past the end: empty

    const Readout nan = m.query(10, 1900, {}, readerOf(source));
    EXPECT_TRUE(nan.valid);
    // Both channels are NaN at all 1890 positions (1900 - 10), yet the count is 1890 and not twice
    // that: it counts frames, not channel samples.
    EXPECT_EQ(nan.invalid, 1890u);
    for (const float v : {nan.peak, nan.rms, nan.truePeak, nan.dcOffset, nan.correlation})
    {
        EXPECT_TRUE(std::isnan(v));
    }
}

TEST(MeterBlocksTest, SteadySineLoudnessPeaksAndCorrelation)
{
    const double rate = 48000.0;
    const std::vector<float> tone = sine(5 * 48000, 997.0, rate);
    std::vector<float> inverted = tone;
    for (float& x : inverted)
    {
        x = -x;
    }

    const VectorSource mono = monoSource(tone);
    MeterBlocks m = measuredMeter(mono, rate, ChannelView::left);
    const Readout one = queryAll(m, mono, ChannelView::left);
    // A full-scale sine has a mean square of 0.5, which is -3.01 dB. The K-weighting gain of about
    // 0.691 dB at 997 Hz is cancelled by the constant -0.691 in the loudness formula, so -3.01
    // remains. With the tone in both channels the energy doubles and the result is 0.
    EXPECT_NEAR(one.loudness, -3.01, 0.01);
    EXPECT_TRUE(std::isnan(one.correlation));
    EXPECT_NEAR(one.rms, std::sqrt(0.5), 1e-4);
    EXPECT_LE(one.peak, 1.0f);
    EXPECT_GT(one.peak, 0.999f);
    EXPECT_NEAR(one.truePeak, 1.0, 0.005);
    // The sample peak is a lower bound for the true peak, even when interpolation at the chosen
    // phases finds nothing higher.
    EXPECT_GE(one.truePeak, one.peak);

    const VectorSource both = stereoSource(tone, tone);
    MeterBlocks s = measuredMeter(both, rate);
    const Readout inPhase = queryAll(s, both);
    EXPECT_NEAR(inPhase.loudness, 0.0, 0.01);
    EXPECT_NEAR(inPhase.correlation, 1.0, 1e-6);
    EXPECT_NEAR(inPhase.dcOffset, 0.0, 1e-4);
    EXPECT_EQ(inPhase.invalid, 0u);

    // With the right channel inverted the mid view would be silent, so the side view is measured.
    // Half the difference of the channels is the tone itself, hence the same rms as before.
    // Correlation and loudness come from the two channels and not from the view.
    const VectorSource anti = stereoSource(tone, inverted);
    MeterBlocks a = measuredMeter(anti, rate, ChannelView::side);
    const Readout antiphase = queryAll(a, anti, ChannelView::side);
    EXPECT_NEAR(antiphase.correlation, -1.0, 1e-6);
    EXPECT_NEAR(antiphase.loudness, 0.0, 0.01); // loudness weighs each channel's energy
    EXPECT_NEAR(antiphase.rms, std::sqrt(0.5), 1e-4);
}

TEST(MeterBlocksTest, LoudnessAndDcOffsetNeedEnoughSamples)
{
    struct Case
    {
        double rate;
        std::uint64_t gate; // 400 ms
        std::uint64_t dc;   // 200 ms
    };
    // The limits are 0.4 and 0.2 of the rate: 44100 gives 17640 and 8820. They are given as
    // literals so that the test does not repeat the meter's own arithmetic.
    for (const Case c :
         {Case{48000.0, 19200, 9600}, Case{44100.0, 17640, 8820}, Case{96000.0, 38400, 19200}})
    {
        std::vector<float> x = sine(static_cast<std::size_t>(c.rate), 440.0, c.rate, 0.5);
        for (float& v : x)
        {
            // The same offset goes into both channels, so the default mid view keeps it whole.
            v += 0.125f;
        }
        const VectorSource source = stereoSource(x, x);
        MeterBlocks m = measuredMeter(source, c.rate);
        const MeterReader reader = readerOf(source);
        // At 48 kHz the range starts inside block 2 (960 to 1439) and, for the loudness limit,
        // ends at 20434 inside block 42. The limits must therefore count samples, including those
        // in part blocks, and not whole blocks.
        const std::uint64_t at = 1234; // not at a block start
        EXPECT_TRUE(std::isnan(m.query(at, at + c.gate - 1, {}, reader).loudness)) << c.rate;
        EXPECT_FALSE(std::isnan(m.query(at, at + c.gate, {}, reader).loudness)) << c.rate;
        EXPECT_TRUE(std::isnan(m.query(at, at + c.dc - 1, {}, reader).dcOffset)) << c.rate;
        // 200 ms hold 88 whole cycles of 440 Hz, so the tone averages out and the added 0.125 is
        // left.
        EXPECT_NEAR(m.query(at, at + c.dc, {}, reader).dcOffset, 0.125, 0.01) << c.rate;
    }
}

// A tone at a quarter of the rate whose crests lie 3/8 of a sample after a sample. The phases
// estimate the points 1/8, 3/8, 5/8 and 7/8 of the way to the next sample: phase 1 finds the
// crests, phases 0 and 2 only points 22.5 degrees off them, and no phase leaves the samples.
TEST(MeterBlocksTest, TruePeakUsesThePhasesOfTheRate)
{
    struct Case
    {
        double rate;
        double low;
        double high;
    };
    // A quarter of the rate advances 90 degrees per sample. From 56.25 degrees the crest is 33.75
    // degrees away, and 33.75 / 90 is 3/8 of a sample. The samples themselves reach only sin(56.25
    // degrees), about 0.83.
    const double offset = 56.25 * std::numbers::pi / 180.0;
    const auto samplePeak = static_cast<float>(std::sin(offset));
    // The bounds show which phases a rate uses. At 48 kHz the crest is found. At 96 kHz only
    // points 22.5 degrees off it are tried, where an ideal sine would be 0.92; the bounds leave
    // room for the short interpolator. At the two highest rates low equals high, so the result
    // must be exactly the sample peak.
    for (const Case c :
         {Case{48000.0, 1.0, 1.05}, Case{96000.0, 0.93, 0.96},
          Case{192000.0, samplePeak, samplePeak}, Case{384000.0, samplePeak, samplePeak}})
    {
        const std::vector<float> x = sine(20000, c.rate / 4.0, c.rate, 1.0, offset);
        const VectorSource source = monoSource(x);
        MeterBlocks m = measuredMeter(source, c.rate, ChannelView::left);
        const Readout r = queryAll(m, source, ChannelView::left);
        EXPECT_NEAR(r.peak, samplePeak, 1e-6) << c.rate;
        EXPECT_GE(r.truePeak, static_cast<float>(c.low)) << c.rate;
        EXPECT_LE(r.truePeak, static_cast<float>(c.high)) << c.rate;
    }
}

TEST(MeterBlocksTest, NoInterSampleValueIsTakenAcrossACut)
{
    // Two full-scale samples side by side overshoot between them.
    std::vector<float> x(3000, 0.0f);
    x[1999] = 1.0f;
    x[2000] = 1.0f;
    const VectorSource source = monoSource(x);
    // A cut names the first sample after the break, so 2000 separates the two ones at 1999 and
    // 2000.
    const std::vector<std::uint64_t> cut{2000};

    MeterBlocks plain = measuredMeter(source, 48000.0, ChannelView::left);
    EXPECT_GT(queryAll(plain, source, ChannelView::left).truePeak, 1.2f);

    // The cuts go to both calls: update needs them for the stored blocks and query for the part
    // blocks it reads again. Here the break lies in block 4 (1920 to 2399), which is whole in both
    // ranges, so the stored value has to respect it.
    MeterBlocks cutAt = measuredMeter(source, 48000.0, ChannelView::left, cut);
    EXPECT_EQ(cutAt.query(0, 3000, cut, readerOf(source, ChannelView::left)).truePeak, 1.0f);
    EXPECT_EQ(cutAt.query(1500, 2500, cut, readerOf(source, ChannelView::left)).truePeak, 1.0f);
}

// The inter-sample value at a range's last sample lies between it and the sample after the range.
TEST(MeterBlocksTest, TruePeakIgnoresThePointPastTheRangesEnd)
{
    // Blocks are 480 long, so 1919 is the last sample of block 3 and its partner 1920 the first of
    // block 4; 2000 and 2001 both lie in block 4.
    for (const std::uint64_t spike : {1919u, 2000u}) // a pair across a block edge, inside a block
    {
        std::vector<float> x(3000, 0.0f);
        x[spike] = 1.0f;
        x[spike + 1] = 1.0f; // overshoots between the two
        const VectorSource source = monoSource(x);
        MeterBlocks m = measuredMeter(source, 48000.0, ChannelView::left);
        const MeterReader reader = readerOf(source, ChannelView::left);
        // Three ends around the pair: before it, only the ripple of the interpolator shows; with
        // the first spike included, its own value of 1 counts but not the overshoot after it; with
        // both included, the point between them counts and exceeds 1.2.
        EXPECT_LT(m.query(0, spike, {}, reader).truePeak, 0.4f) << spike;
        EXPECT_LT(m.query(0, spike + 1, {}, reader).truePeak, 1.1f) << spike;
        EXPECT_GT(m.query(0, spike + 2, {}, reader).truePeak, 1.2f) << spike;
    }
}

// The interpolation formula, sample by sample.
float directTruePeak(const std::vector<float>& x, std::int64_t from, std::int64_t to,
                     std::int64_t readEnd, const std::vector<std::uint64_t>& cuts,
                     const TruePeakPlan& plan)
{
    float peak = 0.0f;
    bool any = false;
    for (std::int64_t i = from; i < to; ++i)
    {
        // The sample peak covers the whole range, its last sample included, and skips non-finite
        // values. If no value is finite there is no peak at all, and the result is NaN rather than
        // 0.
        if (std::isfinite(x[i]))
        {
            peak = std::max(peak, std::abs(x[i]));
            any = true;
        }
    }
    if (!any)
    {
        return kNaN;
    }
    double tp = 0.0;
    // Stops one short of the last sample, because the points at i lie between i and i + 1 and the
    // range must hold both.
    for (std::int64_t i = from; i + 1 < to; ++i)
    {
        // A point needs the twelve samples from i - 5 to i + 6, all readable, finite and on one
        // side of every cut. The window may reach outside from and to, since the range limits
        // which points count and not which samples they use. So the first usable i is 5, with
        // window 0 to 11.
        if (i - 5 < 0 || i + 6 >= readEnd ||
            std::any_of(cuts.begin(), cuts.end(),
                        [&](std::uint64_t c)
                        {
                            const auto s = static_cast<std::int64_t>(c);
                            // For a cut at 2000 this skips i from 1994 to 2004. At 1993 the window
                            // ends on sample 1999, and at 2005 it begins on sample 2000, so
                            // neither crosses the break.
                            return i - 5 < s && s <= i + 6;
                        }) ||
            !std::all_of(x.begin() + i - 5, x.begin() + i + 7,
                         [](float v) { return std::isfinite(v); }))
        {
            continue;
        }
        for (std::uint64_t p = 0; p < plan.count; ++p)
        {
            double acc = 0.0;
            for (std::int64_t k = 0; k < 12; ++k)
            {
                // The table is applied as a convolution: entry 0 meets the newest sample, i + 6,
                // and entry 11 the oldest, i - 5. The caller compares for exact equality, so a
                // different summing order or type here could change the last bit and break the
                // test.
                acc += kTruePeakTable[plan.phases[p]][static_cast<std::size_t>(k)] * x[i + 6 - k];
            }
            tp = std::max(tp, std::abs(acc));
        }
    }
    return std::max(static_cast<float>(tp), peak);
}

TEST(MeterBlocksTest, TruePeakEqualsTheDirectFormulaOverRandomRangesAndCuts)
{
    std::mt19937 rng(5);
    for (const double rate : {48000.0, 96000.0})
    {
        for (int round = 0; round < 4; ++round)
        {
            std::vector<float> x = noise(6000, rng());
            for (int k = 0; k < 4; ++k)
            {
                // Two infinities and two NaNs, each of which knocks out the twelve windows that
                // contain it.
                x[rng() % x.size()] = k % 2 ? kNaN : kInf;
            }
            std::vector<std::uint64_t> cuts;
            for (int k = 0; k < 8; ++k)
            {
                cuts.push_back(rng() % x.size());
            }
            // 1440 is a block start at 48 kHz, where blocks hold 480 samples; at 96 kHz they hold
            // 960 and it falls inside block 1.
            cuts.push_back(480 * 3); // at a block start
            // The cuts are drawn in random order and may repeat; sorting puts them in ascending
            // order before they go to the meter.
            std::sort(cuts.begin(), cuts.end());
            const VectorSource source = monoSource(x);
            MeterBlocks m = measuredMeter(source, rate, ChannelView::left, cuts);
            const MeterReader reader = readerOf(source, ChannelView::left);
            for (int q = 0; q < 20; ++q)
            {
                const std::uint64_t a = rng() % x.size();
                // Gives an end from a + 1 up to the data's size, so a range is never empty and
                // never runs past the end. For a = 5999 the remainder is 0 and b is 6000.
                const std::uint64_t b = a + 1 + rng() % (x.size() - a);
                const Readout r = m.query(a, b, cuts, reader);
                const float want =
                    directTruePeak(x, static_cast<std::int64_t>(a), static_cast<std::int64_t>(b),
                                   static_cast<std::int64_t>(x.size()), cuts, m.truePeakPlan());
                if (std::isnan(want))
                {
                    EXPECT_TRUE(std::isnan(r.truePeak));
                }
                else
                {
                    EXPECT_EQ(r.truePeak, want) << rate << ": " << a << "-" << b;
                }
            }
        }
    }
}

TEST(MeterBlocksTest, NonFiniteSamplesAreCountedAndEnterTheFiltersAsZero)
{
    const double rate = 48000.0;
    const std::vector<float> left = noise(48000, 1);
    const std::vector<float> right = noise(48000, 2);
    std::vector<float> zeroed = right;
    std::vector<float> broken = right;
    // The two sources differ only here: one holds zeros where the other holds non-finite values.
    // If the filters take such values as zero, the loudness of both must agree to the last bit.
    for (const std::size_t i : {100u, 20000u, 20001u})
    {
        zeroed[i] = 0.0f;
        broken[i] = i == 100 ? kInf : kNaN;
    }
    const VectorSource clean = stereoSource(left, zeroed);
    const VectorSource dirty = stereoSource(left, broken);
    MeterBlocks a = measuredMeter(clean, rate, ChannelView::left);
    MeterBlocks b = measuredMeter(dirty, rate, ChannelView::left);
    const Readout want = queryAll(a, clean, ChannelView::left);
    const Readout got = queryAll(b, dirty, ChannelView::left);
    EXPECT_EQ(got.loudness, want.loudness);
    EXPECT_EQ(got.rms, want.rms); // the view, left, is whole
    EXPECT_EQ(want.invalid, 0u);
    EXPECT_EQ(got.invalid, 3u); // but a measured channel is not

    // In the mid view the same samples are invalid in the view itself.
    MeterBlocks mid = measuredMeter(dirty, rate, ChannelView::mid);
    const Readout r = queryAll(mid, dirty, ChannelView::mid);
    // Each bad frame counts once, though it spoils both the right channel and the mid view. The
    // rms is then taken over the frames that remain.
    EXPECT_EQ(r.invalid, 3u);
    EXPECT_FALSE(std::isnan(r.rms));
}

TEST(MeterBlocksTest, CorrelationNeedsTwoChannelsWithSignal)
{
    const std::vector<float> tone = sine(48000, 440.0, 48000.0, 0.5);
    const std::vector<float> silence(48000, 0.0f);
    struct Case
    {
        const char* name;
        VectorSource source;
        bool measured;
    };
    // The first 4800 samples, ten blocks, are replaced by a tiny constant, positive on the left
    // and negative on the right. On their own these blocks have a correlation of -1. A plain
    // average over all 100 blocks would give 0.8, so a result of 1 shows that they were left out.
    std::vector<float> quietStart = tone;
    std::fill(quietStart.begin(), quietStart.begin() + 4800, 1e-6f);
    Case cases[] = {
        {"mono", monoSource(tone), false},
        {"silent left", stereoSource(silence, tone), false},
        {"silent right", stereoSource(tone, silence), false},
        {"stereo", stereoSource(tone, tone), true},
        // Blocks far below the loudest do not count: only the in-phase tone remains.
        {"quiet blocks",
         stereoSource(quietStart,
                      [&]
                      {
                          std::vector<float> r = tone;
                          std::fill(r.begin(), r.begin() + 4800, -1e-6f);
                          return r;
                      }()),
         true},
    };
    for (Case& c : cases)
    {
        MeterBlocks m = measuredMeter(c.source, 48000.0);
        const Readout r = queryAll(m, c.source);
        if (c.measured)
        {
            EXPECT_NEAR(r.correlation, 1.0, 1e-6) << c.name;
        }
        else
        {
            // One channel has nothing to compare with, and a silent channel has no energy to
            // divide by, so the answer is NaN and not 0, which would read as uncorrelated.
            EXPECT_TRUE(std::isnan(r.correlation)) << c.name;
        }
    }
}

// Programme-like material: noise whose level changes every `segment` samples (300 ms at 48 kHz),
// with silent stretches and an invalid sample.
std::vector<float> programme(std::size_t n, std::uint32_t seed, std::size_t segment = 14400)
{
    std::mt19937 rng(seed);
    std::vector<float> x = noise(n, seed);
    std::uniform_real_distribution<double> level(-50.0, 0.0);
    double gain = 1.0;
    for (std::size_t i = 0; i < n; ++i)
    {
        if (i % segment == 0)
        {
            // One segment in five is silent; the others get a level between -50 and 0 dB, for
            // example -20 dB as a gain of 0.1. A level is drawn at i = 0 already, so the initial
            // gain is never applied.
            gain = rng() % 5 == 0 ? 0.0 : std::pow(10.0, level(rng) / 20.0);
        }
        x[i] = static_cast<float>(x[i] * gain);
    }
    // n must be at least 1, as it is the divisor here. Every piece therefore carries one NaN, so a
    // piece copied over old samples can change the invalid count as well.
    x[rng() % n] = kNaN;
    return x;
}

TEST(MeterBlocksTest, UpdateThenQueryEqualsAFullRecompute)
{
    const double rate = 48000.0;
    std::mt19937 rng(42);
    for (int round = 0; round < 6; ++round)
    {
        const std::size_t n = 100000 + rng() % 30000;
        VectorSource source = stereoSource(programme(n, rng()), programme(n, rng()));
        std::vector<std::uint64_t> cuts{rng() % n, rng() % n};
        std::sort(cuts.begin(), cuts.end());
        // Spikes at a block's last and at a block's first sample, which the changes below remove:
        // the inter-sample values of the neighbouring blocks read them too.
        const std::size_t lastOfBlock = (1 + rng() % 100) * 480 - 1;
        // The two ranges keep the spikes apart: the first lies at 47999 at most, the second
        // between 48480 and 96000, which is below the smallest n even after the edit of up to 400
        // samples.
        const std::size_t firstOfBlock = (101 + rng() % 100) * 480;
        for (const std::size_t at : {lastOfBlock, firstOfBlock})
        {
            // 50 towers over the programme noise, so a stored value that still includes a removed
            // spike shows clearly in the true peak.
            source.channels[0][at] = source.channels[1][at] = 50.0f;
        }
        const MeterReader reader = readerOf(source);
        MeterBlocks m = measuredMeter(source, rate, ChannelView::mid, cuts);
        for (int change = 0; change < 3; ++change)
        {
            std::size_t a = rng() % n;
            std::size_t b = std::min(n, a + 1 + rng() % 20000);
            if (change == 0)
            {
                // The edit ends exactly on the block's last sample and stays within that block.
                // The first points of the next block look back up to five samples, so they must be
                // computed again too, though no sample of their own changed.
                a = lastOfBlock - rng() % 400;
                b = lastOfBlock + 1;
            }
            else if (change == 1)
            {
                // The mirror case: the edit starts on a block's first sample, and the last points
                // of the block before it look ahead up to six samples into the changed part.
                a = firstOfBlock;
                b = firstOfBlock + 1 + rng() % 400;
            }
            const std::vector<float> l = programme(b - a, rng());
            const std::vector<float> r = programme(b - a, rng());
            std::copy(l.begin(), l.end(), source.channels[0].begin() + a);
            std::copy(r.begin(), r.end(), source.channels[1].begin() + a);
            ASSERT_TRUE(m.update(a, b, cuts, reader));
        }
        MeterBlocks fresh = measuredMeter(source, rate, ChannelView::mid, cuts);
        for (int q = 0; q < 8; ++q)
        {
            // The first query covers everything and uses all stored blocks; the others are random
            // and may be empty, when the remainder is 0.
            const std::uint64_t a = q == 0 ? 0 : rng() % n;
            const std::uint64_t b = q == 0 ? n : a + rng() % (n - a + 1);
            expectSameReadout(m.query(a, b, cuts, reader), fresh.query(a, b, cuts, reader),
                              "round " + std::to_string(round) + " " + std::to_string(a) + "-" +
                                  std::to_string(b));
        }
    }
}

// The recent history of a live capture: the blocks follow the newest sample, dropping whole
// blocks at the front; every measurement equals one made afresh over the same range.
TEST(MeterBlocksTest, ShiftThenQueryEqualsAFullRecompute)
{
    const double rate = 8000.0; // the same logic at any rate, six times fewer samples than 48 kHz
    const std::uint64_t blockSize = meterBlockSize(rate);
    const std::uint64_t keep = 4 * 8000;
    std::mt19937 rng(9);
    for (int round = 0; round < 2; ++round)
    {
        const std::size_t n = 8 * 8000;
        const VectorSource source =
            stereoSource(programme(n, rng(), 2400), programme(n, rng(), 2400));
        std::uint64_t newest = 8000 + rng() % 1000;
        std::uint64_t origin = 0;
        MeterBlocks m;
        m.configure(newest, blockSize, rate, 2, 0, static_cast<std::int64_t>(newest));
        ASSERT_TRUE(m.update(0, newest, {}, meterReader(source, ChannelView::mid, 0)));
        // The margin of 3000 exceeds the largest step, 80 + 2499, so newest stays within the
        // source.
        for (int step = 0; newest + 3000 < n; ++step)
        {
            newest += 80 + rng() % 2500;
            const std::uint64_t wanted = newest > keep ? newest - keep : 0;
            // Only whole blocks can go, so the origin moves in steps of 80. With newest 33000 and
            // origin 0, wanted is 1000, drop is 12 and the new origin 960. The meter then holds
            // 32040 samples, up to 79 more than keep.
            const std::uint64_t drop = wanted > origin ? (wanted - origin) / blockSize : 0;
            const std::uint64_t newOrigin = origin + drop * blockSize;
            const auto total = static_cast<std::int64_t>(newest - newOrigin);
            // Position 0 moves with each drop, so the reader has to be made anew for the new
            // origin before shift uses it.
            const MeterReader reader =
                meterReader(source, ChannelView::mid, static_cast<std::int64_t>(newOrigin));
            // The lower read bound allows the five samples before position 0 that interpolation
            // needs there. While nothing has been dropped there are none, and the bound is 0.
            ASSERT_TRUE(m.shift(drop, newest - newOrigin,
                                -std::min<std::int64_t>(static_cast<std::int64_t>(newOrigin), 5),
                                total, reader));
            origin = newOrigin;
            ASSERT_EQ(m.total(), newest - origin);
            if (step % 3 != 0)
            {
                continue; // shift on; measure against a fresh run at every third step
            }

            // Afresh: the filters run from the capture's start, as the live blocks' did.
            MeterBlocks fresh;
            fresh.configure(m.total(), blockSize, rate, 2, -static_cast<std::int64_t>(origin),
                            total);
            // The filters are recursive, so their state depends on everything before. Priming over
            // all origin samples gives the state that the shifted meter has carried along; without
            // it the first blocks would differ. It has to come before update, which starts from
            // that state.
            ASSERT_TRUE(fresh.prime(origin, reader));
            ASSERT_TRUE(fresh.update(0, m.total(), {}, reader));
            for (int q = 0; q < 4; ++q)
            {
                const std::uint64_t a = q == 0 ? 0 : rng() % m.total();
                const std::uint64_t b = q == 0 ? m.total() : a + rng() % (m.total() - a + 1);
                expectSameReadout(m.query(a, b, {}, reader), fresh.query(a, b, {}, reader),
                                  "at " + std::to_string(newest) + " " + std::to_string(a) + "-" +
                                      std::to_string(b));
            }
        }
    }
}

TEST(MeterBlocksTest, PrimeRunsTheFiltersOverTheSamplesBeforePositionZero)
{
    const double rate = 48000.0;
    const std::uint64_t warm = 4800;
    const VectorSource source = stereoSource(programme(60000, 3), programme(60000, 4));
    const MeterBlocks longer = measuredMeter(source, rate);

    // The second request, 48000, exceeds the 4800 samples that configure allows before position 0.
    // It must be limited to those and not fail.
    for (const std::uint64_t asked : {warm, 10 * warm}) // lookback limits the warm-up
    {
        MeterBlocks primed;
        primed.configure(60000 - warm, 480, rate, 2, -static_cast<std::int64_t>(warm),
                         60000 - warm);
        const MeterReader reader =
            meterReader(source, ChannelView::mid, static_cast<std::int64_t>(warm));
        ASSERT_TRUE(primed.prime(asked, reader));
        ASSERT_TRUE(primed.update(0, primed.total(), {}, reader));
        for (std::size_t b = 0; b < primed.blocks().size(); ++b)
        {
            // The warm-up is exactly ten blocks, so both meters split the samples at the same
            // places and block b here is block b + 10 there. Equal bits show that priming leaves
            // the same filter state as measuring those samples.
            ASSERT_EQ(primed.blocks()[b].energy, longer.blocks()[b + warm / 480].energy) << b;
        }
    }
}

// The K-weighted energy of one channel as a plain loop: the silent lead-in only moves the
// state, the samples of [from, to) add their squares.
double plainWeightedEnergy(const KWeighting& w, const std::vector<float>& x, std::size_t start,
                           std::size_t from, std::size_t to, KWeightingState& state)
{
    // Non-finite samples enter as zero, as in the meter; a single NaN would otherwise stay in the
    // recursive state and spoil everything after it.
    const auto input = [](float v) { return std::isfinite(v) ? static_cast<double>(v) : 0.0; };
    for (std::size_t i = start; i < from; ++i)
        w.process(input(x[i]), state);
    double e = 0.0;
    for (std::size_t i = from; i < to; ++i)
    {
        const double y = w.process(input(x[i]), state);
        e += y * y;
    }
    return e;
}

// The stereo filters run side by side in vector lanes; each lane must give exactly what one
// channel's plain loop gives, with and without the rest of the summary, mono too.
TEST(MeterBlocksTest, WeightedEnergiesAndStatesEqualThePlainLoopsBitForBit)
{
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto signal = [&](std::size_t n)
    {
        std::vector<float> x(n);
        for (float& v : x)
        {
            const double odd = unit(rng);
            // About 1 percent NaN and 0.5 percent infinity, so most blocks test the replacement by
            // zero as well.
            v = odd < 0.01    ? std::numeric_limits<float>::quiet_NaN()
                : odd < 0.015 ? std::numeric_limits<float>::infinity()
                              : sample(rng);
        }
        return x;
    };
    const double rate = 48000.0;
    const std::uint64_t block = meterBlockSize(rate);
    // 2523 samples make five full blocks and a short one of 123, so the end of the loop is tested
    // on a length that is not a multiple of the block.
    const std::uint64_t total = 5 * block + 123;
    for (const std::uint32_t channels : {1u, 2u})
    {
        const std::vector<float> left = signal(total + 16);
        const std::vector<float> right = signal(total + 16);
        const VectorSource source =
            channels == 2 ? testing::stereoSource(left, right) : testing::monoSource(left);
        const MeterReader reader = testing::meterReader(source, protocol::ChannelView::left, 0);
        MeterBlocks meter;
        meter.configure(total, block, rate, channels, 0, static_cast<std::int64_t>(total));
        ASSERT_TRUE(meter.update(0, total, {}, reader));
        const KWeighting& w = meter.weighting();
        KWeightingState p1{};
        KWeightingState p2{};
        for (std::size_t b = 0; b < meter.blocks().size(); ++b)
        {
            const MeterBlock& got = meter.blocks()[b];
            // A block stores the filter states at its start. The loop below advances p1 and p2
            // through the block, so on the next round they must equal what that block stored. For
            // mono, p2 stays at zero.
            EXPECT_EQ(got.state1, p1) << "block " << b;
            EXPECT_EQ(got.state2, p2) << "block " << b;
            const std::size_t from = b * block;
            const std::size_t to = std::min<std::size_t>(from + block, total);
            const double e1 = plainWeightedEnergy(w, left, from, from, to, p1);
            const double e2 =
                channels == 2 ? plainWeightedEnergy(w, right, from, from, to, p2) : 0.0;
            // Comparing the bits is stricter than comparing the values, as it also tells 0.0 from
            // -0.0. The channel energies are summed separately and then added, and another order
            // could round differently.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(got.energy),
                      std::bit_cast<std::uint64_t>(e1 + e2))
                << "channels " << channels << " block " << b;
            // The filters only flush states below 1e-200 at block ends, which no sample here
            // reaches; take the next block's start states from the meter in case.
            p1 = b + 1 < meter.blocks().size() ? meter.blocks()[b + 1].state1 : p1;
            p2 = b + 1 < meter.blocks().size() ? meter.blocks()[b + 1].state2 : p2;
        }
        // A part of a block after a silent lead-in, with the whole summary and energy only.
        for (const bool energyOnly : {false, true})
        {
            const MeterBlock& first = meter.blocks()[2];
            // summarize takes the start states by reference and leaves the end states in them, so
            // copies are passed and the stored block keeps its own. The lead-in runs from 960 to
            // 996 and the energy is taken from 997 to 1259.
            KWeightingState s1 = first.state1;
            KWeightingState s2 = first.state2;
            MeterBlock part;
            ASSERT_TRUE(meter.summarize(2 * block, 2 * block + 37, 2 * block + 300, {}, reader,
                                        part, s1, s2, energyOnly));
            KWeightingState q1 = first.state1;
            KWeightingState q2 = first.state2;
            const double e1 =
                plainWeightedEnergy(w, left, 2 * block, 2 * block + 37, 2 * block + 300, q1);
            const double e2 =
                channels == 2
                    ? plainWeightedEnergy(w, right, 2 * block, 2 * block + 37, 2 * block + 300, q2)
                    : 0.0;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(part.energy),
                      std::bit_cast<std::uint64_t>(e1 + e2))
                << "channels " << channels << " energy only " << energyOnly;
            EXPECT_EQ(s1, q1);
            if (channels == 2)
            {
                EXPECT_EQ(s2, q2);
            }
        }
    }
}

TEST(MeterBlocksTest, FailuresMakeTheResultOrTheBlocksNotValid)
{
    VectorSource source = stereoSource(noise(30000, 1), noise(30000, 2));
    const MeterReader reader = readerOf(source);
    MeterBlocks m;
    EXPECT_FALSE(m.query(0, 10, {}, reader).valid); // never configured
    EXPECT_FALSE(m.update(0, 10, {}, reader));

    m = measuredMeter(source, 48000.0);
    ASSERT_TRUE(m.valid());
    source.broken = true;
    EXPECT_TRUE(m.query(0, 480 * 30, {}, reader).valid); // whole blocks, block-aligned gates
    // Both ranges split a block, block 0 at the front here and block 30 at the back in the next
    // line, and need a read that fails.
    EXPECT_FALSE(m.query(3, 480 * 30, {}, reader).valid);
    EXPECT_FALSE(m.query(0, 480 * 30 + 7, {}, reader).valid);
    EXPECT_TRUE(m.valid()); // a failed query leaves the blocks alone
    EXPECT_FALSE(m.update(100, 200, {}, reader));
    EXPECT_FALSE(m.valid());
    source.broken = false;
    // The source works again, but the blocks stay unusable after a failed update until the meter
    // is set up anew.
    EXPECT_FALSE(m.query(0, 100, {}, reader).valid);

    // The lookback of 100 gives prime samples to ask for, so the broken source can make it fail.
    m.configure(30000, 480, 48000.0, 2, -100, 30000);
    source.broken = true;
    EXPECT_FALSE(m.prime(100, reader));
    EXPECT_FALSE(m.valid());
    source.broken = false;

    m = measuredMeter(source, 48000.0);
    // Dropping as many blocks as the meter holds would leave none to carry on from; the call fails
    // and the meter is no longer valid, although the source is not broken.
    EXPECT_FALSE(m.shift(m.blocks().size(), 40000, 0, 40000, reader));
    EXPECT_FALSE(m.valid());

    m = measuredMeter(source, 48000.0);
    m.clear();
    EXPECT_FALSE(m.valid());
    EXPECT_TRUE(m.blocks().empty());
    EXPECT_FALSE(m.query(0, 100, {}, reader).valid);
}

} // namespace
} // namespace kelmar::engine::analysis
