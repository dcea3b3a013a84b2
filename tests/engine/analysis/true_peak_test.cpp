/*
 * Checks that the true-peak filter table is symmetric and passes a constant signal almost
 * unchanged, and that a plan picks the right phases for a sample rate.
 */
#include "engine/analysis/true_peak.h"

#include <gtest/gtest.h>

#include <numeric>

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
            // Exact equality is meant: p = 0 and 1 are compared with rows 3 and 2, which covers
            // all four phases.
            EXPECT_EQ(kTruePeakTable[3 - p][k], kTruePeakTable[p][11 - k]) << p << "," << k;
        }
    }
    for (const auto& phase : kTruePeakTable)
    {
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
    // The rates sit on both sides of the limit at 96,000, where 95,999 still gets four phases;
    // entries past count are not compared.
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

} // namespace
} // namespace kelmar::engine::analysis
