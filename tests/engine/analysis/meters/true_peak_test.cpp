/*
 * Pins the true-peak meter's interpolation table, its choice of phases by sample rate and its
 * per-sample peak values. plainTruePeak is the reference: it runs a plan's phases over a window of
 * 12 samples in double arithmetic, and the last test holds both named paths and the path-free
 * truePeakValues against it. That comparison is exact, so rounding and the treatment of NaN and
 * infinity are part of what must not change.
 */
#include "engine/analysis/meters/true_peak.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

namespace kelmar::engine::analysis
{
namespace
{

TEST(TruePeakTableTest, LastPhasesAreTheFirstReversedAndEachPhasePassesDc)
{
    for (std::size_t p = 0; p < 2; ++p)
    {
        for (std::size_t k = 0; k < 12; ++k)
        {
            EXPECT_EQ(kTruePeakTable[3 - p][k], kTruePeakTable[p][11 - k]) << p << "," << k;
        }
    }
    for (const auto& phase : kTruePeakTable)
    {
        // The 0.0 start makes the sum run in double. A constant input must leave each phase within
        // 3 % of its level.
        EXPECT_NEAR(std::accumulate(phase.begin(), phase.end(), 0.0), 1.0, 0.03);
    }
    // Phase 0 is nearly the identity at its centre tap, which multiplies x[i].
    EXPECT_GT(kTruePeakTable[0][6], 0.97);
}

TEST(TruePeakPlanTest, PhasesPerSampleRate)
{
    struct Case
    {
        double rate;
        std::uint64_t count;
        std::array<std::uint64_t, 4> phases;
    };
    // The steps lie at 96,000 Hz, from four phases to two, and between 176,400 and 192,000 Hz,
    // down to none. Zeros beyond the count are filler that the loop below does not compare.
    const Case cases[] = {
        {44100.0, 4, {0, 1, 2, 3}}, {48000.0, 4, {0, 1, 2, 3}},  {95999.0, 4, {0, 1, 2, 3}},
        {96000.0, 2, {0, 2, 0, 0}}, {176400.0, 2, {0, 2, 0, 0}}, {192000.0, 0, {}},
        {384000.0, 0, {}},
    };
    for (const Case& c : cases)
    {
        const TruePeakPlan plan = TruePeakPlan::forRate(c.rate);
        EXPECT_EQ(plan.count, c.count) << c.rate;
        for (std::size_t p = 0; p < c.count; ++p)
        {
            EXPECT_EQ(plan.phases[p], c.phases[p]) << c.rate;
        }
    }
}

// The inter-sample values as plain loops: phase by phase, tap by tap.
double plainTruePeak(const TruePeakPlan& plan, const float* x)
{
    double m = 0.0;
    for (std::size_t p = 0; p < plan.count; ++p)
    {
        double acc = 0.0;
        for (std::size_t k = 0; k < 12; ++k)
            acc += kTruePeakTable[plan.phases[p]][k] * static_cast<double>(x[11 - k]);
        const double a = std::abs(acc);
        // A NaN from the first phase sticks, because a > NaN is false; for the same reason a NaN
        // from a later phase leaves m as it was.
        m = p == 0 ? a : (a > m ? a : m);
    }
    // NaN and infinity fail this comparison and give 0. A plan without phases gives 0 too, from
    // the initial m.
    return m <= std::numeric_limits<double>::max() ? m : 0.0;
}

TEST(TruePeakValuesTest, EveryPathEqualsThePlainLoopsBitForBit)
{
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<float> sample(-1.5f, 1.5f);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<float> x(620); // the longest run reads 1 + 589 + 11 samples
    for (float& v : x)
    {
        const double odd = unit(rng);
        v = odd < 0.004   ? std::numeric_limits<float>::quiet_NaN()
            : odd < 0.006 ? std::numeric_limits<float>::infinity()
            : odd < 0.008 ? -std::numeric_limits<float>::infinity()
                          : sample(rng);
    }
    const TruePeakPlan plans[] = {TruePeakPlan::forRate(48000.0),
                                  TruePeakPlan::forRate(96000.0),
                                  {{1, 3, 0, 0}, 2},
                                  {{2, 0, 3, 0}, 3},
                                  {{3, 0, 0, 0}, 1}};
    // Counts 3, 4, 5 and 7 lie around the four doubles of an AVX2 register, so leftovers after
    // whole groups are covered.
    for (const TruePeakPlan& plan : plans)
        for (const std::int64_t count : {1, 3, 4, 5, 7, 64, 589})
            for (const std::size_t offset : {0u, 1u})
            {
                std::vector<double> want(static_cast<std::size_t>(count));
                for (std::size_t j = 0; j < want.size(); ++j)
                    want[j] = plainTruePeak(plan, x.data() + offset + j);
                for (const TruePeakPath path : {TruePeakPath::baseline, TruePeakPath::avx2})
                {
                    // Peaks are absolute values or 0, so an element that a path leaves unwritten
                    // shows up as -1.
                    std::vector<double> got(want.size(), -1.0);
                    if (!truePeakValuesOn(path, plan, x.data() + offset, count, got.data()))
                        continue;
                    // Compares bits rather than values, so that 0.0 and -0.0 count as different.
                    for (std::size_t j = 0; j < want.size(); ++j)
                        ASSERT_EQ(std::bit_cast<std::uint64_t>(got[j]),
                                  std::bit_cast<std::uint64_t>(want[j]))
                            << "phases " << plan.count << " count " << count << " at " << j;
                }
                std::vector<double> got(want.size(), -1.0);
                truePeakValues(plan, x.data() + offset, count, got.data());
                EXPECT_EQ(got, want);
            }
}

} // namespace
} // namespace kelmar::engine::analysis
