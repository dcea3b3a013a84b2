/*
 * Checks the interpolation kernel against a slow evaluation in double, then the upsampling built
 * on it. directWeight and directRow give the expected weights for the phase table and for single
 * fractions. The later tests settle which intervals may use the kernel at all: those with finite
 * taps inside the trace and no cut among them. Other intervals fall back to straight lines, or to
 * NaN next to a NaN sample, and the sine fixture tells these outcomes apart.
 */
#include "engine/analysis/envelopes/sinc_kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace kelmar::engine::analysis
{
namespace
{

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The kernel weight straight from its definition, in double, with the library's Bessel function.
double directWeight(double x, double w, double beta)
{
    // Also keeps the square root below from getting a negative argument.
    if (std::fabs(x) >= w)
        return 0.0;
    // At x = 0 the quotient would be 0/0; its limit is 1.
    const double sinc = x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    const double r = x / w;
    // A Kaiser window; dividing by its value at the centre makes it 1 there.
    return sinc * std::cyl_bessel_i(0.0, beta * std::sqrt(1.0 - r * r)) /
           std::cyl_bessel_i(0.0, beta);
}

// Tap j belongs to the sample j - w + 1 places from the interval's start, so w = 6 spans offsets
// -5 ... 6. For fraction 0.3 the first tap lies at distance 5.3 and the last at -5.7. Dividing by
// the sum makes the weights add up to 1, so a constant signal keeps its level.
std::vector<double> directRow(double fraction, SincShape shape)
{
    const auto w = static_cast<double>(shape.halfWidth);
    std::vector<double> row(2 * shape.halfWidth);
    double sum = 0.0;
    for (std::size_t j = 0; j < row.size(); ++j)
    {
        row[j] = directWeight(fraction - (static_cast<double>(j) - w + 1.0), w, shape.beta);
        sum += row[j];
    }
    for (double& v : row)
        v /= sum;
    return row;
}

TEST(BesselI0, MatchesTheLibrary)
{
    // The ratio gives a relative tolerance, needed because the function grows to tens of millions
    // at 20.
    for (const double x : {0.0, 0.5, 1.0, 6.0, 8.6, 20.0})
        EXPECT_NEAR(besselI0(x) / std::cyl_bessel_i(0.0, x), 1.0, 1e-13) << x;
}

TEST(SincKernel, PhasesMatchTheDirectEvaluation)
{
    struct Case
    {
        SincShape shape;
        std::uint64_t phases;
    };
    // Phase i stands for the fraction i / phases, so 4 phases are 0, 0.25, 0.5 and 0.75; 1 is left
    // to the next interval. Rows follow each other in the table, 2 * halfWidth weights each. With
    // 5 phases the fractions are not exact in binary.
    for (const Case c :
         {Case{kUpsamplingKernel, 16}, Case{kRefinementKernel, 4}, Case{kUpsamplingKernel, 5}})
    {
        SincKernel kernel(c.shape);
        kernel.buildPhases(c.phases);
        ASSERT_EQ(kernel.phaseCount, c.phases);
        const std::size_t taps = 2 * c.shape.halfWidth;
        ASSERT_EQ(kernel.table.size(), c.phases * taps);
        for (std::uint64_t i = 0; i < c.phases; ++i)
        {
            const std::vector<double> want =
                directRow(static_cast<double>(i) / static_cast<double>(c.phases), c.shape);
            for (std::size_t j = 0; j < taps; ++j)
                EXPECT_NEAR(kernel.table[i * taps + j], want[j], 1e-5)
                    << "halfWidth " << c.shape.halfWidth << " phase " << i << " tap " << j;
        }
    }
}

TEST(SincKernel, BuildSingleMatchesTheDirectEvaluation)
{
    SincKernel kernel(kRefinementKernel);
    std::vector<float> weights;
    for (const double fraction : {0.0, 0.3, 0.75})
    {
        // Needs no phase table, and the vector is reused from one fraction to the next.
        kernel.buildSingle(fraction, weights);
        const std::vector<double> want = directRow(fraction, kRefinementKernel);
        ASSERT_EQ(weights.size(), want.size());
        for (std::size_t j = 0; j < want.size(); ++j)
            EXPECT_NEAR(weights[j], want[j], 1e-6) << fraction << " tap " << j;
    }
}

TEST(SincKernel, CanInterpolateNeedsFiniteTapsInsideAndNoCut)
{
    SincKernel kernel(kRefinementKernel); // w = 6: interval i uses x[i - 5 ... i + 6]
    std::vector<float> x(20, 1.0f);
    const std::vector<std::uint64_t> none;
    // Interval 5 uses samples 0 ... 11 and interval 13 uses 8 ... 19, the first and last that fit
    // into 20 samples.
    EXPECT_TRUE(kernel.canInterpolate(x, 5, none));
    EXPECT_TRUE(kernel.canInterpolate(x, 13, none));
    EXPECT_FALSE(kernel.canInterpolate(x, 4, none)) << "taps before the start";
    EXPECT_FALSE(kernel.canInterpolate(x, 14, none)) << "taps past the end";

    // A cut at c separates samples c - 1 and c. Interval 10 uses samples 5 ... 16, so a cut at 5
    // lies just before its first tap and one at 17 just after its last.
    struct CutCase
    {
        std::uint64_t cut;
        bool blocks;
    };
    // Interval 10 is blocked by cuts 5 < c <= 16; cuts at or past the end are ignored.
    for (const CutCase c : {CutCase{5, false}, CutCase{6, true}, CutCase{11, true},
                            CutCase{16, true}, CutCase{17, false}, CutCase{20, false}})
    {
        const std::vector<std::uint64_t> cuts = {c.cut};
        EXPECT_EQ(kernel.canInterpolate(x, 10, cuts), !c.blocks) << "cut " << c.cut;
    }

    // Sample 16 is the last tap of interval 10; interval 9 ends at sample 15.
    x[16] = kNaN;
    EXPECT_FALSE(kernel.canInterpolate(x, 10, none));
    EXPECT_TRUE(kernel.canInterpolate(x, 9, none));
}

TEST(UpsampleTrace, GivesPTimesTheIntervalsPlusOnePoints)
{
    SincKernel kernel(kUpsamplingKernel);
    std::vector<float> x(10);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(i * i);
    std::vector<float> out;
    upsampleTrace(kernel, x, 0, 0, 4, out, {});
    // 10 samples have 9 intervals: 4 * 9 + 1 = 37 points, where every fourth one is an original
    // sample.
    ASSERT_EQ(out.size(), 37u);
    EXPECT_EQ(upsampledLength(10, 0, 0, 4), 37u);
    for (std::size_t i = 0; i < x.size(); ++i)
        EXPECT_EQ(out[4 * i], x[i]);
    // Too short for the kernel: straight lines.
    EXPECT_FLOAT_EQ(out[4 * 3 + 1], 9.0f + 0.25f * 7.0f);

    // Leaves out 2 samples in front and 3 at the end, so samples 2 ... 6 remain: 4 intervals and
    // 17 points.
    upsampleTrace(kernel, x, 2, 3, 4, out, {});
    ASSERT_EQ(out.size(), 4u * (6 - 2) + 1);
    EXPECT_EQ(out.front(), x[2]);
    EXPECT_EQ(out.back(), x[6]);

    upsampleTrace(kernel, x, 2, 3, 1, out, {});
    EXPECT_EQ(out, std::vector<float>(x.begin() + 2, x.end() - 3));
    // The margins together exceed the 10 samples: the result is empty, and the points of the call
    // before are gone.
    upsampleTrace(kernel, x, 6, 6, 4, out, {});
    EXPECT_TRUE(out.empty());
}

// A sine with a period of about 13.7 samples, far below the band limit, so its true value between
// samples is known. The margin of 16 gives the kernel all its taps from the first kept interval to
// the last.
class UpsampledSine : public ::testing::Test
{
protected:
    static constexpr std::size_t kN = 600;
    static constexpr std::uint64_t kMargin = 16;
    static constexpr double kFrequency = 0.0731; // cycles per sample

    static double truth(double t) { return std::sin(2 * std::numbers::pi * kFrequency * t + 0.4); }

    UpsampledSine()
    {
        for (std::size_t i = 0; i < kN; ++i)
            x[i] = static_cast<float>(truth(static_cast<double>(i)));
    }

    // Whether the points inside an interval lie exactly on the line between its two samples. The
    // comparison is for equality, so the formula must round as the upsampling does. The interval
    // counts in x, margin included: for interval 299 and P = 4 the first point checked is out[283
    // * 4 + 1]. P must exceed 1, or nothing is compared.
    bool straight(std::size_t interval, std::uint64_t P) const
    {
        for (std::uint64_t k = 1; k < P; ++k)
        {
            const float a = x[interval];
            const float b = x[interval + 1];
            const float line = a + static_cast<float>(k) / static_cast<float>(P) * (b - a);
            if (out[(interval - kMargin) * P + k] != line)
                return false;
        }
        return true;
    }

    SincKernel kernel{kUpsamplingKernel};
    std::vector<float> x = std::vector<float>(kN);
    std::vector<float> out;
};

TEST_F(UpsampledSine, FollowsTheBandLimitedSignalBetweenSamples)
{
    for (const std::uint64_t P : {4u, 7u, 16u})
    {
        upsampleTrace(kernel, x, kMargin, kMargin, P, out, {});
        ASSERT_EQ(out.size(), P * (kN - 2 * kMargin - 1) + 1);
        double worst = 0.0;
        for (std::size_t p = 0; p < out.size(); ++p)
        {
            // Point 0 is the first sample after the margin, hence the offset.
            const double t =
                static_cast<double>(kMargin) + static_cast<double>(p) / static_cast<double>(P);
            worst = std::max(worst, std::fabs(out[p] - truth(t)));
        }
        EXPECT_LT(worst, 2e-3) << "P " << P;
    }
}

TEST_F(UpsampledSine, NeverInterpolatesAcrossACutOrANaN)
{
    const std::uint64_t P = 4;
    const std::vector<std::uint64_t> cuts = {300};
    x[200] = kNaN;
    upsampleTrace(kernel, x, kMargin, kMargin, P, out, cuts);

    // Intervals next to the NaN are gaps; farther ones within reach of it are straight lines.
    for (const std::size_t interval : {199u, 200u})
        for (std::uint64_t k = 1; k < P; ++k)
            EXPECT_TRUE(std::isnan(out[(interval - kMargin) * P + k])) << interval;
    // Interval i uses samples i - 15 ... i + 16, so the NaN at 200 is within reach of intervals
    // 184 ... 215.
    for (const std::size_t interval : {185u, 198u, 201u, 215u})
        EXPECT_TRUE(straight(interval, P)) << interval;
    // A cut at 300 makes intervals 284 ... 314 straight, the one across it included.
    for (const std::size_t interval : {284u, 299u, 314u})
        EXPECT_TRUE(straight(interval, P)) << interval;
    // These are the nearest clear ones or lie beyond: 216 starts at sample 201, 283 ends at 299
    // and 315 starts at 300. The sine is curved, so kernel points there leave the line.
    for (const std::size_t interval : {180u, 216u, 283u, 315u})
        EXPECT_FALSE(straight(interval, P)) << interval;
}

} // namespace
} // namespace kelmar::engine::analysis
