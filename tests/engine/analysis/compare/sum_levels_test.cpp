/*
 * Checks how the energy of several signals, taken block by block, compares with the energy of
 * their sum, and the decibel figures drawn from that. The analyse helper starts a SumLevels on all
 * parts, steps it to the end and copies out the energies and the number of calls, so that whole
 * and sliced runs can be compared. The later tests call the block selection and ratio functions
 * directly with small tables of energies. There the limits are met exactly, and the expected
 * values can be worked out by hand.
 */
#include "engine/analysis/compare/block_statistics.h"
#include "engine/analysis/compare/sum_levels.h"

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
constexpr std::uint64_t kBudget = 0x400000;

std::vector<float> noise(std::uint64_t n, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> value(0.0f, 0.3f);
    std::vector<float> x(n);
    for (float& v : x)
        v = value(rng);
    return x;
}

// The argument is taken by value, so the caller's signal stays unchanged.
std::vector<float> negated(std::vector<float> x)
{
    for (float& v : x)
        v = -v;
    return x;
}

struct Analysis
{
    double sumGain;
    std::vector<std::vector<double>> partEnergies;
    std::vector<double> sumEnergies;
    std::uint64_t calls;
};

Analysis analyse(const std::vector<std::vector<float>>& signals, std::uint64_t blockLength,
                 std::uint64_t budget = kBudget)
{
    // The spans point into the caller's signals, which therefore have to live until the last step.
    std::vector<std::span<const float>> parts(signals.begin(), signals.end());
    SumLevels levels;
    levels.start(parts, blockLength);
    // The final call answers true and skips the loop body, so it is counted here. The loop has no
    // upper limit and ends only because step makes progress even with budget 0.
    std::uint64_t calls = 1;
    while (!levels.step(budget))
        ++calls;
    return {levels.sumGain, levels.partEnergies, levels.sumEnergies, calls};
}

TEST(SumLevels, SumGainOfIdenticalOppositeAndIndependentParts)
{
    const std::vector<float> a = noise(48000, 1);
    // Doubling the signal gives 4 times the energy of one part, while the parts hold 2 together,
    // so the gain is a ratio of 2, or 3.01 dB. Three equal parts give 9 / 3 = 3, or 4.77 dB.
    EXPECT_NEAR(analyse({a, a}, 480).sumGain, 10.0 * std::log10(2.0), 1e-9);
    // A sample and its negative cancel exactly, so the sum has zero energy and the logarithm gives
    // minus infinity, not merely a large negative number.
    EXPECT_EQ(analyse({a, negated(a)}, 480).sumGain, -std::numeric_limits<double>::infinity());
    // The cross terms of independent noise nearly average out. The energies then simply add, which
    // is 0 dB within the wider tolerance.
    EXPECT_NEAR(analyse({a, noise(48000, 2)}, 480).sumGain, 0.0, 0.1);
    EXPECT_NEAR(analyse({a, a, a}, 480).sumGain, 10.0 * std::log10(3.0), 1e-9);
}

TEST(SumLevels, ANonFiniteSampleCountsAsZeroInEveryPart)
{
    const std::vector<float> a = noise(4800, 3);
    const std::vector<float> b = noise(4800, 4);
    for (const float bad : {kNaN, kInf, -kInf})
        for (const std::size_t j : {std::size_t{0}, std::size_t{1234}, std::size_t{4799}})
        {
            std::vector<float> withBad = b;
            withBad[j] = bad;
            std::vector<float> zeroA = a;
            std::vector<float> zeroB = b;
            // The other part is cleared at the same place as well, because a sample has to be left
            // out of all parts at once for their energies to stay comparable with the sum.
            zeroA[j] = 0.0f;
            zeroB[j] = 0.0f;
            const Analysis got = analyse({a, withBad}, 480);
            const Analysis want = analyse({zeroA, zeroB}, 480);
            EXPECT_EQ(got.sumGain, want.sumGain) << bad << " at " << j;
            EXPECT_EQ(got.partEnergies, want.partEnergies) << bad << " at " << j;
            EXPECT_EQ(got.sumEnergies, want.sumEnergies) << bad << " at " << j;
        }
}

TEST(SumLevels, SlicesEqualOneCall)
{
    const std::vector<float> a = noise(4800, 5);
    std::vector<float> b = noise(4800, 6);
    const Analysis whole = analyse({a, b, a}, 480);
    EXPECT_EQ(whole.calls, 1u);
    // The invalid sample brings masking into play, so the slices are compared with the masked run
    // and not with the whole one above.
    b[100] = kNaN;
    const Analysis masked = analyse({a, b, a}, 480);
    for (const std::uint64_t budget :
         {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{4800}, std::uint64_t{10000}})
    {
        const Analysis sliced = analyse({a, b, a}, 480, budget);
        EXPECT_EQ(sliced.sumGain, masked.sumGain) << budget;
        EXPECT_EQ(sliced.sumEnergies, masked.sumEnergies) << budget;
        EXPECT_GT(sliced.calls, 1u) << budget;
    }
    // Budget 0 still handles one item a call: two parts up to the NaN in the second, then the
    // masked sums and energies of three parts, and the sum.
    EXPECT_EQ(analyse({a, b, a}, 480, 0).calls, 2u + 3u + 3u + 1u);
}

TEST(SumLevels, EndsAtStartWithoutTwoFullParts)
{
    const std::vector<float> a = noise(480, 7);
    // One sample less than the first part is enough for the pair to be refused.
    const std::vector<float> shorter(a.begin(), a.begin() + 479);
    struct Case
    {
        const char* name;
        std::vector<std::vector<float>> parts;
        std::uint64_t blockLength;
    };
    for (const Case& c :
         {Case{"no part", {}, 48}, Case{"one part", {a}, 48}, Case{"block length 0", {a, a}, 0},
          Case{"a shorter part", {a, shorter}, 48}})
    {
        std::vector<std::span<const float>> parts(c.parts.begin(), c.parts.end());
        SumLevels levels;
        levels.start(parts, c.blockLength);
        // This is checked before any step, so start alone has to reach the end. A caller that
        // steps anyway gets true at once.
        EXPECT_EQ(levels.phase, SumLevels::Phase::done) << c.name;
        EXPECT_EQ(levels.sumGain, 0.0) << c.name;
        EXPECT_TRUE(levels.step(kBudget)) << c.name;
        EXPECT_TRUE(std::isnan(levels.nullDepth(0))) << c.name;
    }
}

TEST(SumLevels, NullDepthOfEachPart)
{
    const std::vector<float> a = noise(4800, 8);
    std::vector<float> b = negated(a);
    for (float& v : b)
        v *= 0.9f; // the sum keeps a tenth of a
    std::vector<std::span<const float>> parts = {a, b};
    SumLevels levels;
    levels.start(parts, 480);
    ASSERT_TRUE(levels.step(kBudget));
    // The sum is 0.1 of the first part, which is -20 dB. The second part is itself 0.9 as large,
    // so its own depth is 20 log10(0.1 / 0.9), about -19.08 dB.
    EXPECT_NEAR(levels.nullDepth(0), 20.0 * std::log10(0.1), 1e-4);
    EXPECT_NEAR(levels.nullDepth(1), 20.0 * std::log10(0.1 / 0.9), 1e-4);
    // Two parts have the indices 0 and 1; an index past them gives NaN.
    EXPECT_TRUE(std::isnan(levels.nullDepth(2)));
}

TEST(BlockStatistics, ABlockWhereOnePartIsSilentIsNotSelected)
{
    // Block 1: b silent; block 2: b at 1 % of a's energy (kept); block 3: just below 1 %.
    const std::vector<double> a = {1.0, 1.0, 1.0, 1.0};
    const std::vector<double> b = {1.0, 0.0, 0.01, 0.0099};
    const std::array<std::span<const double>, 2> series{a, b};
    std::vector<bool> selected;
    selectBlocks(series, 10, selected);
    EXPECT_EQ(selected, (std::vector<bool>{true, false, true, false}));

    // The sum in the unselected blocks does not count.
    const std::vector<std::vector<double>> parts = {a, b};
    // Blocks 0 and 2 remain. Their parts hold 1 + 1 + 1 + 0.01 = 3.01 and their sums 2 + 1.01 =
    // 3.01, so the gain is 0 dB; either 100 would lift it far above that.
    EXPECT_NEAR(sumGainDb(parts, std::vector<double>{2.0, 100.0, 1.01, 100.0}, 10),
                10.0 * std::log10(3.01 / 3.01), 1e-12);
}

TEST(BlockStatistics, ActivityAndSelectionThresholdsAreStrict)
{
    // 1e-9 per sample of a block of 1000 is 1e-6; the largest block sets 1e-6 of it as floor.
    std::vector<bool> active;
    // The second block equals both floors and is still left out, while 1.1e-6 passes, so an active
    // block has to exceed the limit.
    activeBlocks(std::vector<double>{1.0, 1e-6, 1.1e-6, 0.0}, 1000, active);
    EXPECT_EQ(active, (std::vector<bool>{true, false, true, false}));
    // The vector still holds four entries from the call above, so an empty input has to clear it.
    activeBlocks(std::vector<double>{}, 1000, active);
    EXPECT_TRUE(active.empty());

    // The relative floor is just 2e-12 here, so the fixed floor of 1e-6 decides: the first block
    // only equals it and drops out.
    const std::vector<double> quiet = {1e-6, 2e-6};
    const std::array<std::span<const double>, 2> series{quiet, quiet};
    std::vector<bool> selected;
    selectBlocks(series, 1000, selected);
    EXPECT_EQ(selected, (std::vector<bool>{false, true}));
}

TEST(BlockStatistics, DecibelRatiosWithoutUsableBlocks)
{
    const std::vector<std::vector<double>> one = {{1.0, 1.0}};
    const std::vector<std::vector<double>> silent = {{0.0, 0.0}, {0.0, 0.0}};
    const std::vector<double> sum = {1.0, 1.0};
    // A single part has nothing to be summed with and yields a gain of 0, whereas two silent parts
    // leave no block to measure and yield NaN.
    EXPECT_EQ(sumGainDb(one, sum, 10), 0.0);
    EXPECT_TRUE(std::isnan(sumGainDb(silent, sum, 10)));
    EXPECT_TRUE(std::isnan(nullDepthDb(one, sum, 10, 0)));
    EXPECT_TRUE(std::isnan(nullDepthDb(silent, sum, 10, 0)));
    const std::vector<std::vector<double>> two = {{1.0, 1.0}, {1.0, 1.0}};
    EXPECT_TRUE(std::isnan(nullDepthDb(two, sum, 10, 2)));
    // The part and the sum both hold 2 over the two blocks, so the depth is 0 dB.
    EXPECT_NEAR(nullDepthDb(two, sum, 10, 1), 0.0, 1e-12);
}

} // namespace
} // namespace kelmar::engine::analysis
