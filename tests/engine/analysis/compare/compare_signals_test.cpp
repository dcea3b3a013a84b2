/*
 * Checks addFiltered against a direct double-precision sum, and sweepCuts against cut lists worked
 * out by hand. The filter tests cover lengths, the case without taps and how far a NaN spreads;
 * the cut tests cover offsets, margins and empty results.
 */
#include "engine/analysis/compare/compare_signals.h"
#include "engine/analysis/envelopes/crop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace kelmar::engine::analysis
{
namespace
{

std::vector<float> noise(std::size_t n, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x)
        v = value(rng);
    return x;
}

TEST(AddFiltered, AddsTheGainTimesTheFilteredInputAcrossBlocks)
{
    for (const std::size_t taps : {std::size_t{0}, std::size_t{1}, std::size_t{32}, std::size_t{7}})
        for (const std::size_t n :
             {std::size_t{0}, std::size_t{5}, std::size_t{512}, std::size_t{1300}})
        {
            const std::vector<float> w = noise(taps, 1);
            // Output i needs x[i] to x[i + taps - 1]. The zero case is split off because taps is
            // unsigned and taps - 1 would wrap.
            const std::vector<float> x = noise(n + (taps == 0 ? 0 : taps - 1), 2);
            std::vector<float> out = noise(n, 3);
            const std::vector<float> before = out;
            addFiltered(w, x, -0.5f, out);
            for (std::size_t i = 0; i < n; ++i)
            {
                // No taps means the input passes unfiltered, scaled by the gain alone.
                double filtered = taps == 0 ? x[i] : 0.0;
                for (std::size_t k = 0; k < taps; ++k)
                    filtered += static_cast<double>(w[k]) * x[i + k];
                EXPECT_NEAR(out[i], before[i] - 0.5 * filtered, 1e-5)
                    << "taps " << taps << " n " << n << " i " << i;
            }
        }
}

TEST(AddFiltered, ANonFiniteInputReachesOnlyTheOutputsWhoseTapsCoverIt)
{
    std::vector<float> x(40, 1.0f);
    x[20] = std::nanf("");
    const std::vector<float> w(4, 0.25f);
    std::vector<float> out(37, 0.0f);
    addFiltered(w, x, 1.0f, out);
    // Output i covers inputs i to i + 3, so the NaN at 20 reaches outputs 17 to 20 and no others.
    for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(std::isnan(out[i]), i >= 17 && i <= 20) << i;
}

TEST(SweepCuts, EveryPeriodFromTheSweepStartInsideTheCrop)
{
    struct Case
    {
        std::int64_t offset;
        std::uint64_t start, end, margin, period;
        std::vector<std::uint64_t> cuts;
    };
    // A cut is a sweep start's distance from the crop's start plus the margin: offset 0 and period
    // 400 give a start at 1200, so 1200 - 1000 + 16 = 216.
    const Case cases[] = {
        {0, 0, 100, 0, 0, {}},            // no period
        {0, 0, 100, 0, 40, {40, 80}},     // the start itself at 0 is no cut
        {5, 0, 100, 7, 40, {12, 52, 92}}, // margin and offset move it on
        {-30, 0, 100, 0, 40, {10, 50, 90}},
        {0, 1000, 1300, 16, 400, {216}}, // far before the crop: floor modulo
        {-1000, 10, 50, 0, 400, {}},     // no start inside
        {0, 50, 50, 0, 10, {}},          // an empty crop
        {-7, 3, 40, 0, 10, {10, 20, 30}},
    };
    for (const Case& c : cases)
    {
        Crop crop;
        crop.start = c.start;
        crop.end = c.end;
        crop.margin = c.margin;
        // sweepCuts must append: if it cleared the list, the erase below would take a real cut
        // instead of the 99.
        std::vector<std::uint64_t> cuts{99};
        sweepCuts(c.offset, crop, c.period, cuts);
        cuts.erase(cuts.begin());
        EXPECT_EQ(cuts, c.cuts) << "offset " << c.offset << " start " << c.start;
    }
}

} // namespace
} // namespace kelmar::engine::analysis
