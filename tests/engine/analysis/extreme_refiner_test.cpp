/*
 * Tests the step that moves a column's plain min and max out to the crest between samples.
 * columnExtremes finds the extremes with indices relative to the column; the tests shift these to
 * indices into the whole signal and pass them to refineExtremes, which updates min and max in
 * place. One test uses a tone with a known crest, the other random signals and cuts.
 */
#include "engine/analysis/column_extremes.h"
#include "engine/analysis/extreme_refiner.h"
#include "envelope_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace kelmar::engine::analysis
{
namespace
{

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A tone whose crest lies 0.3 samples after sample 20: samples 20 and 21 straddle it.
std::vector<float> crestAfter20(float sign)
{
    std::vector<float> x(41);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = sign * static_cast<float>(
                          std::cos(2 * std::numbers::pi * 0.05 * (static_cast<double>(i) - 20.3)));
    return x;
}

// The positions count in the whole 41-sample signal, where the extreme is sample 20.
struct RefineCase
{
    const char* name;
    std::int64_t nanAt; // -1: none
    std::int64_t cutAt; // -1: none
    bool refines;       // whether the extreme may rise above the sample
};

TEST(RefineExtremes, FindsTheCrestBetweenSamplesUnlessANaNOrCutIsNear)
{
    // A NaN at 26, six samples after the extreme, still prevents refinement; one at 28 does not.
    // The cut at 21 separates the two samples that straddle the crest.
    const RefineCase cases[] = {
        {"clean", -1, -1, true},          {"nanThreeAfter", 23, -1, false},
        {"nanSixAfter", 26, -1, false},   {"nanBeyondReach", 28, -1, true},
        {"cutRightAfter", -1, 21, false}, {"cutBeyondReach", -1, 28, true},
    };
    ExtremeRefiner refiner;
    for (const RefineCase& c : cases)
        for (const float sign : {1.0f, -1.0f})
        {
            SCOPED_TRACE(::testing::Message() << c.name << (sign > 0 ? " max" : " min"));
            std::vector<float> x = crestAfter20(sign);
            if (c.nanAt >= 0)
                x[static_cast<std::size_t>(c.nanAt)] = kNaN;
            std::vector<std::uint64_t> cuts;
            if (c.cutAt >= 0)
                cuts.push_back(static_cast<std::uint64_t>(c.cutAt));

            // The column is samples 15 ... 25; its plain extreme is sample 20.
            const ColumnExtremes e = columnExtremes(std::span<const float>(x).subspan(15, 11));
            ASSERT_EQ(sign > 0 ? e.maxIndex : e.minIndex, 5);
            float min = e.min;
            float max = e.max;
            refineExtremes(refiner, x, e.minIndex + 15, e.maxIndex + 15, cuts, min, max);

            const float sample = x[20];
            const float extreme = sign > 0 ? max : -min;
            if (c.refines)
            {
                // Sample 20 is about 0.9956 and the crest is 1, so the tolerance of 1e-3 below is
                // tight enough to reject an unrefined value.
                EXPECT_GT(extreme, sign * sample);
                EXPECT_NEAR(extreme, 1.0f, 1e-3f); // the short kernel overshoots by ~5e-4
            }
            else
            {
                EXPECT_EQ(extreme, sign * sample);
            }
            // The other extreme of the column lies at its edge, away from any crest.
            EXPECT_EQ(sign > 0 ? min : max, sign > 0 ? e.min : e.max);
        }
}

TEST(RefineExtremes, OnlyMovesOutward)
{
    std::mt19937_64 rng(11);
    ExtremeRefiner refiner;
    for (int round = 0; round < 300; ++round)
    {
        const std::vector<float> x = testing::testSignal(rng, 64, 0.05);
        const std::size_t begin = rng() % 50;
        // At least one sample, and never past the end of the 64.
        const std::size_t size = 1 + rng() % (64 - begin);
        const ColumnExtremes e = columnExtremes(std::span<const float>(x).subspan(begin, size));
        // Without an extreme the index is negative, and adding begin would point at an unrelated
        // sample.
        if (e.minIndex < 0)
            continue;
        float min = e.min;
        float max = e.max;
        const std::vector<std::uint64_t> cuts = {rng() % 64};
        const auto at = static_cast<std::int64_t>(begin);
        refineExtremes(refiner, x, e.minIndex + at, e.maxIndex + at, cuts, min, max);
        EXPECT_LE(min, e.min) << round;
        EXPECT_GE(max, e.max) << round;
        EXPECT_FALSE(std::isnan(min) || std::isnan(max)) << round;
    }
}

} // namespace
} // namespace kelmar::engine::analysis
