/*
 * Runs Compare's sum job step by step without a frame around it. Tests first place sources,
 * alignments and shift kernels in a SumsWorld, then setUpJob builds the part lists and takes a
 * snapshot of the sources, and stepSums works the job off until it returns true. In sum mode the
 * job fills sumGain and fixedGain and leaves nullDepth NaN; in difference mode it is the other way
 * round. The last tests cover a job whose inputs change underneath it and one that needs several
 * calls.
 */
#include "engine/analysis/compare/compare_sums_world.h"
#include "engine/analysis/envelopes/sinc_kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kelmar::engine::analysis
{
namespace
{

using testing::noise;
using testing::sine;
using testing::SumsWorld;

constexpr double kRate = 48000.0;
constexpr std::uint64_t kBlock = 480;
// Two equal tracks sum to 4 times one track's energy, against 2 times for the energies added: 10
// log10(4 / 2) = 3.01 dB.
const double kPlus3dB = 10.0 * std::log10(2.0);
constexpr float kMinusInf = -std::numeric_limits<float>::infinity();

// Sets up the window frames' sum job over lane positions [start, start + length) of every
// source, as the compare frame does: the offsets and needs of the sources as they stand.
void setUpJob(SumsWorld& w, bool difference, std::uint64_t start, std::uint64_t length)
{
    Compare& c = w.compare;
    // The lists are built from the alignments and kernels as they stand, so whatever a test sets
    // after this call does not reach the job's parts.
    c.buildPartLists();
    SumJob& job = c.sums;
    job.pending = true;
    // An arbitrary mark, which a finished job hands on as resultsAt.
    job.startedAt = 4242;
    job.start = start;
    job.length = length;
    // The shifted range is signed because it may begin before lane position 0.
    job.shiftedStart = static_cast<std::int64_t>(start);
    job.shiftedEnd = static_cast<std::int64_t>(start + length);
    job.endBound = std::numeric_limits<std::int64_t>::max();
    job.laneOffsets.clear();
    job.laneNeeds.clear();
    for (const CompareSource& s : c.sources)
    {
        // This snapshot is what a later step is held against: a source whose oldest sample has
        // moved past its need can no longer serve the job.
        job.laneOffsets.push_back(s.offset);
        job.laneNeeds.push_back(s.source->oldest());
    }
    job.difference = difference;
    job.parts = difference ? c.partsDifference : c.partsPlain;
    // In sum mode one job yields two results: the plain parts give sumGain, the signed ones, with
    // shift and inversion applied, give fixedGain.
    job.signedParts = c.partsSigned;
    job.trackIds.clear();
    for (const SumPart& p : job.parts)
        job.trackIds.push_back(c.trackOf(p.lane));
    job.reference = c.referencePart(job.parts);
    job.validStart = 0;
    job.validEnd = length;
    job.progress = 0;
    job.phase = 0;
    job.levelsStarted = false;
    job.blockLength = kBlock;
    job.alignmentChanged = false;
}

void expectDb(float got, double want, const char* what)
{
    // The difference of two equal infinities is NaN, which is no measure for a tolerance, so
    // infinite results are compared for equality.
    if (std::isinf(want))
        EXPECT_EQ(got, want) << what;
    else
        EXPECT_NEAR(got, want, 1e-4) << what;
}

void runJob(SumsWorld& w)
{
    // stepSums returns false both for an unfinished and for a dropped job; only pending tells them
    // apart, so a drop fails here. The limit of 100 calls keeps a job that makes no progress from
    // looping forever.
    for (int calls = 0; calls < 100 && !w.compare.stepSums(); ++calls)
        ASSERT_TRUE(w.compare.sums.pending);
}

void setMode(SumsWorld& w, bool difference, bool align)
{
    // The job takes its own mode from setUpJob's argument, so a test that sets the mode here
    // passes the same choice there.
    w.settings.set(SettingId::compareLane, difference ? 1.0 : 0.0);
    w.settings.set(SettingId::align, align ? 1.0 : 0.0);
}

TEST(SumJob, SumModeGainsOfIdenticalAndInvertedTracks)
{
    const std::vector<float> x = noise(48000, 1);
    std::vector<float> inverted = x;
    for (float& v : inverted)
        v = -v;
    std::vector<float> withNaN = x;
    // Added into a running sum, this one NaN would turn the whole gain into NaN; the case expects
    // the gain to stay at +3 dB.
    withNaN[1234] = std::nanf("");

    struct Case
    {
        const char* what;
        const std::vector<float>* other;
        bool markedInverted;
        // The two differ only in the last case: the lanes as they are cancel to minus infinity,
        // while the alignment's inversion turns the second one round and gives +3 dB.
        double sumGain, fixedGain;
    };
    const Case cases[] = {
        {"identical", &x, false, kPlus3dB, kPlus3dB},
        {"identical, one sample not finite", &withNaN, false, kPlus3dB, kPlus3dB},
        {"inverted, not yet aligned", &inverted, false, kMinusInf, kMinusInf},
        {"inverted, aligned as inverted", &inverted, true, kMinusInf, kPlus3dB},
    };
    for (const Case& c : cases)
    {
        SumsWorld w(1);
        setMode(w, false, true);
        // The lanes start at source positions 100 and 500 with equal lane offsets, so lane
        // position 0 is the first sample of both. Mixing up source and lane positions would break
        // the match.
        w.setSource(0, x, 100, 100);
        w.setSource(1, *c.other, 500, 500);
        if (c.markedInverted)
            w.compare.alignments[w.compare.trackOf(1)].result = {true, -1.0, true, 0, true, 0.0};
        setUpJob(w, false, 0, x.size());
        runJob(w);
        EXPECT_FALSE(w.compare.sums.pending) << c.what;
        expectDb(w.compare.sumGain, c.sumGain, c.what);
        expectDb(w.compare.fixedGain, c.fixedGain, c.what);
        EXPECT_TRUE(std::isnan(w.compare.nullDepth)) << c.what;
        EXPECT_EQ(w.compare.resultIds, w.lanes.shownIds()) << c.what;
        EXPECT_EQ(w.compare.resultsAt, 4242u) << c.what;
        EXPECT_TRUE(w.compare.resultsFinal) << c.what;
    }
}

TEST(SumJob, ASignedPartShiftsItsLaneIntoPlace)
{
    // The other track runs 10 samples late; aligned, the sum is that of identical tracks.
    SumsWorld w(1);
    setMode(w, false, true);
    // Lane 0 holds x[p + 10] at position p and lane 1 holds x[p], so a shift of 10 lines them up.
    // The 10 extra samples let lane 1 be read at 48,009 for position 47,999.
    const std::vector<float> x = noise(48010, 2);
    w.setSource(0, std::vector<float>(x.begin() + 10, x.end()), 0, 0);
    w.setSource(1, x, 0, 0);
    w.compare.alignments[w.compare.trackOf(1)].result = {true, 0.1, true, 10, false, 0.0};
    setUpJob(w, false, 0, 48000);
    runJob(w);
    EXPECT_NEAR(w.compare.fixedGain, kPlus3dB, 1e-4);
    // Noise is nearly uncorrelated with itself 10 samples on, so the energies simply add, giving
    // about 0 dB. Over 48,000 samples chance moves that by some 0.02 dB.
    EXPECT_NEAR(w.compare.sumGain, 0.0, 0.2);

    // With a bound, the shifted reads stop below it; before lane position 0 they are zeros.
    setUpJob(w, false, 0, 48000);
    w.compare.sums.endBound = 30000;
    w.compare.sums.shiftedStart = -20;
    w.compare.sums.shiftedEnd = 47980;
    runJob(w);
    const std::vector<float>& shifted = w.compare.shiftedBuffers[1];
    ASSERT_EQ(shifted.size(), 48000u);
    for (std::size_t i = 0; i < shifted.size(); ++i)
    {
        // Index i reads position i - 10: indices 0 to 9 lie before the lane and are 0, index 10 is
        // x[0], index 30,009 is x[29,999], and from 30,010 on the bound gives zeros.
        const auto position = static_cast<std::int64_t>(i) - 20 + 10;
        EXPECT_EQ(shifted[i],
                  position >= 0 && position < 30000 ? x[static_cast<std::size_t>(position)] : 0.0f)
            << i;
    }
}

TEST(SumJob, DifferenceModeNullDepth)
{
    // A 1 kHz sine and the same sine half a sample late.
    const std::vector<float> a = sine(48000, 1000.0, kRate);
    const std::vector<float> late = sine(48000, 1000.0, kRate, 0.5);
    struct Case
    {
        const char* what;
        const std::vector<float>* other;
        bool align;
        bool kernel;
        double lo, hi; // nullDepth within
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Half a sample at 1 kHz is a phase of 0.0654 rad, so the difference has 2 sin(0.0327) =
    // 0.0654 of the sine's amplitude, or -23.7 dB. The second case has a kernel as well, which
    // must stay unused while align is off.
    const Case cases[] = {
        {"identical", &a, true, false, -inf, -inf},
        {"half a sample late, align off", &late, false, true, -23.8, -23.6},
        {"half a sample late, fractional kernel", &late, true, true, -300.0, -60.0},
    };
    for (const Case& c : cases)
    {
        SumsWorld w(1);
        setMode(w, true, c.align);
        w.setSource(0, a, 0, 0);
        w.setSource(1, *c.other, 0, 0);
        if (c.kernel)
        {
            auto taps = std::make_shared<std::vector<float>>();
            w.compare.kernelMaker.buildSingle(0.5, *taps);
            w.compare.shiftKernels[w.compare.trackOf(1)] = {0, 0.5f, false, taps};
        }
        // The range stays 1,000 samples or more away from both ends of the sources, so the
        // kernel's taps meet real samples throughout.
        setUpJob(w, true, 1000, 40000);
        runJob(w);
        EXPECT_FALSE(w.compare.sums.pending) << c.what;
        EXPECT_GE(w.compare.nullDepth, c.lo) << c.what;
        EXPECT_LE(w.compare.nullDepth, c.hi) << c.what;
        EXPECT_TRUE(std::isnan(w.compare.sumGain)) << c.what;
        EXPECT_TRUE(std::isnan(w.compare.fixedGain)) << c.what;
    }
}

TEST(SumJob, AnAlignmentThatFinishedMeanwhileLeavesTheResultsNotFinal)
{
    SumsWorld w(1);
    const std::vector<float> x = noise(9600, 3);
    w.setSource(0, x);
    w.setSource(1, x);
    setUpJob(w, false, 0, x.size());
    // Set after setUpJob, which clears it. The job still runs to its end and delivers results, but
    // they are marked as not final.
    w.compare.sums.alignmentChanged = true;
    runJob(w);
    EXPECT_FALSE(w.compare.resultsFinal);
}

TEST(SumJob, ASourceThatMovedOnOrALaneSetThatChangedDropsTheJob)
{
    const std::vector<float> x = noise(400000, 4);
    for (const bool moved : {true, false})
    {
        SumsWorld w(2);
        for (std::uint64_t i = 0; i < 3; ++i)
            w.setSource(i, x);
        setUpJob(w, false, 0, x.size());
        EXPECT_FALSE(w.compare.stepSums()); // 3 x 800,000 reads and the sums: not in one call
        ASSERT_TRUE(w.compare.sums.pending);
        if (moved)
            w.source(2).setOldest(1); // its ring overwrote the first sample the job needs
        else
            w.compare.sources.pop_back();
        // False with pending cleared means dropped; the first call above returned false with
        // pending still set, which means unfinished.
        EXPECT_FALSE(w.compare.stepSums());
        EXPECT_FALSE(w.compare.sums.pending);
    }
}

// 15 lanes of 4 s at 48 kHz cost more reads than one call's budget: the budget ends at 0 and the
// job goes on in the next call, to the same results as a run without a budget.
TEST(SumJob, ABudgetedJobGoesOverSeveralCallsToTheUnboundedResult)
{
    const std::uint64_t length = 192000;
    std::vector<double> gains;
    for (const bool budgeted : {true, false})
    {
        SumsWorld w(14);
        for (std::uint64_t i = 0; i < 15; ++i)
            w.setSource(i, noise(length, static_cast<std::uint32_t>(10 + i)));
        // A shift on one lane makes the signed parts differ from the plain ones, so the split is
        // checked for shifted reads too.
        w.compare.alignments[w.compare.trackOf(3)].result = {true, 0.5, true, 2, false, 0.0};
        setUpJob(w, false, 0, length);
        // Starts at 1 because the loop does not count the last call, the one that returns true.
        int calls = 1;
        if (budgeted)
        {
            while (!w.compare.stepSums())
            {
                ASSERT_TRUE(w.compare.sums.pending);
                ++calls;
            }
            // Reads alone: 15 x (192,000 + 192,000) = 5,760,000 units, above one budget.
            EXPECT_GE(calls, 2);
        }
        else
        {
            EXPECT_TRUE(w.compare.stepSums(std::numeric_limits<std::uint64_t>::max()));
        }
        gains.push_back(w.compare.sumGain);
        gains.push_back(w.compare.fixedGain);
    }
    // The order is sum and fixed gain with the budget, then the same two without. Equality is
    // exact, so where the budget cuts the work must not change the rounding.
    EXPECT_EQ(gains[0], gains[2]);
    EXPECT_EQ(gains[1], gains[3]);
}

} // namespace
} // namespace kelmar::engine::analysis
