/*
 * Holds the scans for a column's extremes against a plain loop that defines the result: the
 * smallest and largest values that are not NaN, each with the index of its first occurrence.
 * Hand-made and random inputs go through both, and expectSame compares values and indices. That
 * comparison takes -0 and +0 as equal, so the sign of a zero is tested separately, as is the
 * search for non-finite values.
 */
#include "engine/analysis/envelopes/column_extremes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace kelmar::engine::analysis
{
namespace
{

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The definition: ordered values only, first index among equals.
ColumnExtremes naiveExtremes(const std::vector<float>& x)
{
    // An empty or all-NaN input leaves this untouched: NaN for both values, -1 for both indices.
    ColumnExtremes e{kNaN, kNaN, -1, -1};
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        if (std::isnan(x[i]))
            continue;
        // The index test lets the first ordered value in, because no comparison with the initial
        // NaN is true. The strict < then keeps the earlier index on a tie: in {3, -2, -2} the
        // minimum stays at 1.
        if (e.minIndex < 0 || x[i] < e.min)
        {
            e.min = x[i];
            e.minIndex = static_cast<std::int64_t>(i);
        }
        if (e.maxIndex < 0 || x[i] > e.max)
        {
            e.max = x[i];
            e.maxIndex = static_cast<std::int64_t>(i);
        }
    }
    return e;
}

void expectSame(const ColumnExtremes& got, const ColumnExtremes& want)
{
    EXPECT_EQ(got.minIndex, want.minIndex);
    EXPECT_EQ(got.maxIndex, want.maxIndex);
    // NaN is unequal to itself, so EXPECT_EQ on the values would fail even when both sides agree.
    if (want.minIndex < 0)
    {
        EXPECT_TRUE(std::isnan(got.min));
        EXPECT_TRUE(std::isnan(got.max));
        return;
    }
    EXPECT_EQ(got.min, want.min);
    EXPECT_EQ(got.max, want.max);
}

TEST(ColumnExtremes, HandlesNaNInfinitiesAndTies)
{
    const std::vector<std::vector<float>> cases = {
        {},
        {kNaN, kNaN, kNaN},
        {kNaN, 2.0f, kNaN, -1.0f},
        {1.0f, kInf, 3.0f},
        {-kInf, kNaN, -kInf},
        {kInf, kInf},
        {0.5f, 3.0f, 3.0f, -2.0f, -2.0f, 3.0f},
    };
    for (const auto& x : cases)
        expectSame(columnExtremes(x), naiveExtremes(x));

    // These numbers are written out, independent of naiveExtremes: an infinity takes part like an
    // ordinary value.
    const ColumnExtremes inf = columnExtremes(std::vector<float>{1.0f, kInf, 3.0f});
    EXPECT_EQ(inf.max, kInf);
    EXPECT_EQ(inf.maxIndex, 1);
}

TEST(ColumnExtremes, BlockedScanAgreesWithTheDefinition)
{
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int> level(-4, 4); // few distinct values: many ties
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int round = 0; round < 400; ++round)
    {
        const auto n = static_cast<std::size_t>(unit(rng) * 700);
        // At 0.9 about 45% of the values are NaN, 22.5% are infinities of each sign and a tenth
        // are plain levels, so short columns may hold no ordered value at all.
        const double oddRate = round % 4 == 0 ? 0.9 : 0.05;
        std::vector<float> x(n);
        for (float& v : x)
        {
            const double odd = unit(rng);
            v = odd < oddRate / 2      ? kNaN
                : odd < oddRate * 0.75 ? kInf
                : odd < oddRate        ? -kInf
                                       : static_cast<float>(level(rng));
        }
        SCOPED_TRACE(::testing::Message() << "round " << round << " n " << n);
        expectSame(columnExtremes(x), naiveExtremes(x));
    }
}

// Every instruction-set path against the definition at every width up to 300 and at every
// alignment within a vector: noise with ties, NaN and infinities, and runs that fall or rise all
// the way, so that the extreme improves in every block and ends in the overlapping last one.
TEST(ColumnExtremes, EveryPathAgreesWithTheDefinitionAtEveryWidth)
{
    std::mt19937_64 rng(11);
    std::uniform_int_distribution<int> level(-3, 3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // The furthest column, offset 7 with width 300, ends at 307 and so stays inside the buffer.
    std::vector<float> buffer(320);
    for (int shape = 0; shape < 4; ++shape)
    {
        for (std::size_t i = 0; i < buffer.size(); ++i)
        {
            const double odd = unit(rng);
            // Odd values aside, shape 2 falls with each sample, which puts the minimum last. Shape
            // 3 climbs from 0 to 48 and starts over every 97 samples, so a wide column reaches its
            // maximum more than once and must report the first.
            const float value = shape == 2   ? -static_cast<float>(i)
                                : shape == 3 ? static_cast<float>(i % 97) * 0.5f
                                             : static_cast<float>(level(rng));
            const double oddRate = shape == 1 ? 0.3 : 0.02;
            buffer[i] = odd < oddRate / 2      ? kNaN
                        : odd < oddRate * 0.75 ? kInf
                        : odd < oddRate        ? -kInf
                                               : value;
        }
        for (std::size_t offset = 0; offset < 8; ++offset)
            for (std::size_t n = 1; n <= 300; ++n)
            {
                const std::vector<float> x(buffer.begin() + static_cast<std::ptrdiff_t>(offset),
                                           buffer.begin() +
                                               static_cast<std::ptrdiff_t>(offset + n));
                const ColumnExtremes want = naiveExtremes(x);
                SCOPED_TRACE(::testing::Message()
                             << "shape " << shape << " offset " << offset << " n " << n);
                expectSame(columnExtremes(x), want);
                for (const ExtremesPath path :
                     {ExtremesPath::scalar, ExtremesPath::sse2, ExtremesPath::avx2})
                {
                    ColumnExtremes got{};
                    // A path that returns false is passed over and does not fail the test; got is
                    // then not read.
                    if (columnExtremesOn(path, x, got))
                        expectSame(got, want);
                }
            }
    }
}

TEST(ColumnExtremes, KeepsTheSignOfTheFirstZero)
{
    for (const std::size_t n : {5u, 20u, 40u, 100u})
    {
        std::vector<float> x(n, 1.0f);
        // Zeros of either sign compare equal, so these are ties, and the first must win along with
        // its sign. The x86 minimum and maximum instructions return their second operand for two
        // zeros, so a value kept from them may carry the sign of a later zero.
        x[n / 3] = -0.0f;
        x[n / 2] = 0.0f;
        x[n - 1] = -0.0f;
        const ColumnExtremes e = columnExtremes(x);
        EXPECT_EQ(e.minIndex, static_cast<std::int64_t>(n / 3)) << n;
        EXPECT_TRUE(std::signbit(e.min)) << n;
        std::vector<float> y(n, -1.0f);
        // The mirror case for the maximum: +0 comes first and -0 later, at index 3 when n is 5.
        y[1] = 0.0f;
        y[n - 2] = -0.0f;
        const ColumnExtremes f = columnExtremes(y);
        EXPECT_EQ(f.maxIndex, 1) << n;
        EXPECT_FALSE(std::signbit(f.max)) << n;
    }
}

TEST(HasNonFinite, FindsANaNOrInfinityAnywhere)
{
    for (const std::size_t n : {1u, 7u, 8u, 9u, 64u, 131u})
    {
        // The largest finite float is the direct neighbour of infinity in bit pattern and must
        // still count as finite.
        std::vector<float> x(n, std::numeric_limits<float>::max());
        EXPECT_FALSE(hasNonFinite(x)) << n;
        // A NaN counts with either sign bit. The positions are the first, middle and last, which
        // coincide for n = 1.
        for (const float odd : {kNaN, kInf, -kInf, -kNaN})
            for (const std::size_t at : {std::size_t{0}, n / 2, n - 1})
            {
                std::vector<float> y = x;
                y[at] = odd;
                EXPECT_TRUE(hasNonFinite(y)) << n << " at " << at;
            }
    }
    EXPECT_FALSE(hasNonFinite(std::vector<float>{}));
}

} // namespace
} // namespace kelmar::engine::analysis
