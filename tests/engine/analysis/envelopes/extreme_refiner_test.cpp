/*
 * Tests how a column's extremes are moved from the samples to the crest of the curve between them.
 * The first tests use a tone with a known crest and random signals to check when the extreme may
 * rise and that it never moves inward. The last one runs refineExtremes beside a second version
 * made of plain loops: plainNeighbourhood fills a refiner with quarter-sample values around the
 * extreme, plainRaise searches them, and both results must match in every bit.
 */
#include "engine/analysis/envelope_test_support.h"
#include "engine/analysis/envelopes/column_extremes.h"
#include "engine/analysis/envelopes/extreme_refiner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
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
constexpr float kInf = std::numeric_limits<float>::infinity();

// A tone whose crest lies 0.3 samples after sample 20: samples 20 and 21 straddle it.
std::vector<float> crestAfter20(float sign)
{
    // At 0.05 cycles per sample, sample 20 is cos(0.094), about 0.996, and sample 21 about 0.976.
    // So 20 is the plain extreme, and the true crest of 1 lies above it.
    std::vector<float> x(41);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = sign * static_cast<float>(
                          std::cos(2 * std::numbers::pi * 0.05 * (static_cast<double>(i) - 20.3)));
    return x;
}

struct RefineCase
{
    const char* name;
    std::int64_t nanAt; // -1: none
    std::int64_t cutAt; // -1: none
    bool refines;       // whether the extreme may rise above the sample
};

TEST(RefineExtremes, FindsTheCrestBetweenSamplesUnlessANaNOrCutIsNear)
{
    // The crest lies between samples 20 and 21, and the kernel there takes samples 15 to 26. A NaN
    // at 26 therefore still blocks it, while 28 lies outside the whole window of 7 samples on each
    // side.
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
            // Indices from columnExtremes count from the column's start: 20 - 15 = 5. The refiner
            // looks beyond the column, so it gets all of x, and the offset is added back.
            ASSERT_EQ(sign > 0 ? e.maxIndex : e.minIndex, 5);
            float min = e.min;
            float max = e.max;
            refineExtremes(refiner, x, e.minIndex + 15, e.maxIndex + 15, cuts, min, max);

            const float sample = x[20];
            // Mirroring the minimum lets one set of expectations serve both signs.
            const float extreme = sign > 0 ? max : -min;
            if (c.refines)
            {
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
        const std::size_t size = 1 + rng() % (64 - begin);
        const ColumnExtremes e = columnExtremes(std::span<const float>(x).subspan(begin, size));
        // An all-NaN column has index -1. With the offset added, that would name the sample before
        // the column, so the refinement must be skipped.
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

// The refinement as plain loops, one sum and one branch at a time: the faster code must give
// exactly these values.
namespace plain
{
// Signed, so that positions before the start of x come out negative and do not wrap.
constexpr std::int64_t kReach = static_cast<std::int64_t>(ExtremeRefiner::kReach);

// Beyond either end a sample reads as NaN, so the edges of x need no rules of their own.
float sampleAt(std::span<const float> x, std::int64_t i) noexcept
{
    return i >= 0 && i < static_cast<std::int64_t>(x.size()) ? x[static_cast<std::size_t>(i)]
                                                             : kNaN;
}

// Fills the refiner's window, marks and refined positions around x[i].
void plainNeighbourhood(ExtremeRefiner& r, std::span<const float> x, std::int64_t i,
                        std::span<const std::uint64_t> cuts) noexcept
{
    r.centre = x[static_cast<std::size_t>(i)];
    bool allFinite = true;
    for (std::size_t k = 0; k < ExtremeRefiner::kWindow; ++k)
    {
        // Samples enter as differences from the centre, so a constant stretch sums to 0 and yields
        // exactly the centre. If the centre is infinite, no difference is finite.
        const float v = sampleAt(x, i + static_cast<std::int64_t>(k) - kReach) - r.centre;
        r.window[k] = v;
        const bool finite = std::isfinite(v);
        r.zeroed[k] = finite ? v : 0.0f;
        allFinite = allFinite && finite;
    }

    r.cutCount = 0;
    for (const std::uint64_t c : cuts)
    {
        // This must come before the signed cast. A cut of ~0 would turn into -1, and with i = 3 it
        // would land at -1 - 3 + 7 = 3, inside the window.
        if (c >= x.size())
            continue;
        const std::int64_t at = static_cast<std::int64_t>(c) - i + kReach;
        if (at >= 0 && at < static_cast<std::int64_t>(ExtremeRefiner::kWindow))
        {
            // Duplicates are dropped, so at most kWindow cuts are kept, in the order they came.
            bool seen = false;
            for (std::size_t k = 0; k < r.cutCount; ++k)
                seen = seen || r.cuts[k] == static_cast<std::uint64_t>(at);
            if (!seen)
                r.cuts[r.cutCount++] = static_cast<std::uint64_t>(at);
        }
    }

    const std::span<const std::uint64_t> windowCuts(r.cuts.data(), r.cutCount);
    for (std::size_t m = 0; m < 4; ++m)
    {
        // A window that is finite throughout and free of cuts allows all four intervals; otherwise
        // the kernel decides for each. Interval m = 2 lies between window positions 7 and 8, that
        // is x[i] and x[i + 1].
        r.valid[m] = allFinite && r.cutCount == 0
                         ? 1
                         : (r.kernel.canInterpolate(r.window, 5 + m, windowCuts) ? 1 : 0);
    }

    // Samples i - 2 to i + 2 go to positions 0, 4, 8, 12 and 16, with quarter steps between.
    // Positions 1, 2, 14 and 15 stay NaN: the search reads only 3 to 13.
    r.refined.fill(kNaN);
    for (std::int64_t s = -2; s <= 2; ++s)
        r.refined[static_cast<std::size_t>(8 + 4 * s)] = sampleAt(x, i + s);

    // (position, interval m, phase): interval m runs from sample i - 2 + m to i - 1 + m.
    struct Point
    {
        std::size_t position;
        std::size_t interval;
        std::size_t phase;
    };
    // The position is 4 * interval + phase, for instance 4 * 2 + 1 = 9.
    static constexpr Point kPoints[] = {{3, 0, 3}, {5, 1, 1},  {6, 1, 2},  {7, 1, 3},
                                        {9, 2, 1}, {10, 2, 2}, {11, 2, 3}, {13, 3, 1}};
    const std::size_t taps = 2 * r.kernel.halfWidth;
    for (const Point& p : kPoints)
    {
        const float left = r.refined[4 * p.interval];
        const float right = r.refined[4 * p.interval + 4];
        if (r.valid[p.interval] != 0)
        {
            // Interval m is window interval 5 + m; its taps start at window 5 + m - w + 1 = m.
            const float* row = r.kernel.table.data() + p.phase * taps;
            float sum = 0.0f;
            // The taps are added one by one in this order. Float rounding depends on the order, so
            // another one could break the bitwise comparison.
            for (std::size_t j = 0; j < taps; ++j)
                sum += row[j] * r.zeroed[p.interval + j];
            r.refined[p.position] = r.centre + sum;
        }
        else if (std::isfinite(left) && std::isfinite(right))
        {
            // Without the kernel the points lie on a straight line, which cannot rise above its
            // two ends. Between 2 and 4, phase 1 gives 2.5.
            r.refined[p.position] = left + static_cast<float>(p.phase) / 4.0f * (right - left);
        }
        else
        {
            r.refined[p.position] = kNaN;
        }
    }
}

// Raises peak to the highest local maximum of sign * refined, and to the parabola's vertex
// through it and its neighbours where the marks allow interpolation.
float plainRaise(const ExtremeRefiner& r, float sign, float peak) noexcept
{
    // Positions 4 to 12 run from sample i - 1 to i + 1; their neighbours reach 3 and 13.
    for (std::size_t k = 4; k <= 12; ++k)
    {
        const float f = sign * r.refined[k];
        if (!std::isfinite(f))
            continue;
        const float l = sign * r.refined[k - 1];
        const float rr = sign * r.refined[k + 1];
        // A NaN neighbour counts as lower, so a value at the edge of a gap can still be a local
        // maximum.
        if (!(f >= l || std::isnan(l)) || !(f >= rr || std::isnan(rr)))
            continue;
        peak = f > peak ? f : peak;
        const float curvature = 2.0f * f - l - rr;
        // Written as a negation so that NaN, from a missing neighbour, is turned away too. Zero
        // means a flat top, where the vertex formula would divide by zero.
        if (!(curvature > 0.0f))
            continue;
        // A point between samples needs its own interval; a point on a sample touches two, so k =
        // 8 needs intervals 1 and 2.
        const bool allowed =
            k % 4 != 0 ? r.valid[k / 4] != 0 : r.valid[k / 4 - 1] != 0 && r.valid[k / 4] != 0;
        if (!allowed)
            continue;
        // The height of the parabola through three equally spaced points. With l = 0, f = 1 and rr
        // = 0.5 the curvature is 1.5, and the vertex is 1 + 0.25 / 12, about 1.021.
        const float vertex = f + (rr - l) * (rr - l) / (8.0f * curvature);
        peak = vertex > peak ? vertex : peak;
    }
    return peak;
}

void refine(ExtremeRefiner& refiner, std::span<const float> x, std::int64_t minIndex,
            std::int64_t maxIndex, std::span<const std::uint64_t> cuts, float& min, float& max)
{
    const auto inside = [&](std::int64_t i)
    { return i >= 0 && i < static_cast<std::int64_t>(x.size()); };
    if (inside(maxIndex))
    {
        plainNeighbourhood(refiner, x, maxIndex, cuts);
        max = plainRaise(refiner, 1.0f, max);
    }
    if (inside(minIndex))
    {
        // When both extremes are the same sample, as in a column of one, the neighbourhood filled
        // for the maximum is still in the refiner and serves again.
        if (minIndex != maxIndex || !inside(maxIndex))
            plainNeighbourhood(refiner, x, minIndex, cuts);
        // The minimum is the negated maximum of the negated curve, so one search does for both.
        min = -plainRaise(refiner, -1.0f, -min);
    }
}
} // namespace plain

TEST(RefineExtremes, EqualsThePlainLoopsBitForBit)
{
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Each version has its own refiner, because both use it as working memory. They are kept
    // across columns, so values left over from an earlier column would show as a difference.
    ExtremeRefiner fast;
    ExtremeRefiner slow;
    std::vector<float> x(400);
    for (int round = 0; round < 200; ++round)
    {
        const double oddRate = round % 5 == 0 ? 0.2 : 0.01;
        const double frequency = 0.02 + 0.4 * unit(rng);
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            const double odd = unit(rng);
            x[i] = odd < oddRate / 2      ? kNaN
                   : odd < oddRate * 0.75 ? kInf
                   : odd < oddRate
                       ? -kInf
                       : static_cast<float>(std::sin(frequency * static_cast<double>(i)) +
                                            0.05 * (unit(rng) - 0.5));
        }
        std::vector<std::uint64_t> cuts;
        // The cuts are unsorted: one at random, one near the start, one at the last sample, and
        // one past the end that must be ignored.
        if (round % 3 == 0)
            cuts = {static_cast<std::uint64_t>(unit(rng) * 400), 13, 399, 1000};
        // Columns of 1 to 40 samples, the first and last ones against the edges of x.
        for (std::size_t begin = 0; begin < x.size();)
        {
            // At least 1, so the loop always moves on, and cut short at the end so that the last
            // column stays inside x.
            const auto width = std::min<std::size_t>(1 + static_cast<std::size_t>(unit(rng) * 40),
                                                     x.size() - begin);
            const ColumnExtremes e = columnExtremes(std::span(x).subspan(begin, width));
            const auto at = static_cast<std::int64_t>(begin);
            float min = e.min;
            float max = e.max;
            float plainMin = e.min;
            float plainMax = e.max;
            if (e.minIndex >= 0)
            {
                refineExtremes(fast, x, e.minIndex + at, e.maxIndex + at, cuts, min, max);
                plain::refine(slow, x, e.minIndex + at, e.maxIndex + at, cuts, plainMin, plainMax);
            }
            SCOPED_TRACE(::testing::Message() << "round " << round << " column at " << begin);
            // Comparing bits tells -0 from +0, and lets an all-NaN column pass, since both sides
            // then hold the same NaN from e.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(min), std::bit_cast<std::uint32_t>(plainMin));
            EXPECT_EQ(std::bit_cast<std::uint32_t>(max), std::bit_cast<std::uint32_t>(plainMax));
            begin += width;
        }
    }
}

} // namespace
} // namespace kelmar::engine::analysis
