/*
 * Checks a search that finds by how many samples one signal runs late against another, whether it
 * is inverted and whether the two are related at all. A finder is started with both signals and
 * then stepped with a work budget until step answers true; its result is read after that. The
 * helpers build signals with a known delay: noise for whole samples, sums of sines for fractions,
 * and a slow sine whose correlation peaks outside the searched range. Further tests cut the work
 * into small steps and compare the results, feed in samples that overflow, and set the state of a
 * running search by hand.
 */
#include "engine/analysis/compare/lag_finder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kelmar::engine::analysis
{
namespace
{

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::uint64_t kBudget = 0x800000;

std::vector<float> noise(std::uint64_t n, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    // Independent samples correlate strongly at their true delay alone, so a shifted copy gives a
    // peak one sample wide.
    std::normal_distribution<float> value(0.0f, 0.3f);
    std::vector<float> x(n);
    for (float& v : x)
        v = value(rng);
    return x;
}

// y[n] = x[n - delay]: y runs late by delay samples.
std::vector<float> delayed(const std::vector<float>& x, std::int64_t delay)
{
    const auto n = static_cast<std::int64_t>(x.size());
    std::vector<float> y(x.size(), 0.0f);
    // Places without a source sample stay 0. A delay of 37 leaves y[0] to y[36] empty and puts
    // x[0] at y[37]; a delay of -37 empties the last 37 places instead.
    for (std::int64_t i = 0; i < n; ++i)
        if (i - delay >= 0 && i - delay < n)
            y[static_cast<std::size_t>(i)] = x[static_cast<std::size_t>(i - delay)];
    return y;
}

// The gain applies to x alone, and y must be at least as long as x.
std::vector<float> scaledSum(const std::vector<float>& x, float gain, const std::vector<float>& y)
{
    std::vector<float> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        out[i] = gain * x[i] + y[i];
    return out;
}

// A sum of sines below 0.4 of the sample rate, delayed analytically by a fraction of a sample.
std::vector<float> sines(std::uint64_t n, double delay)
{
    // The fixed seed gives every call the same 40 frequencies and phases, so two calls differ in
    // the delay alone. This allows a delay such as 37.4, which copying samples cannot produce.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> frequency(0.005, 0.4);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * std::numbers::pi);
    std::vector<double> f(40);
    std::vector<double> p(40);
    for (std::size_t k = 0; k < f.size(); ++k)
    {
        f[k] = frequency(rng);
        p[k] = phase(rng);
    }
    std::vector<float> x(n);
    for (std::uint64_t i = 0; i < n; ++i)
    {
        double v = 0.0;
        for (std::size_t k = 0; k < f.size(); ++k)
            v += 0.05 *
                 std::sin(2.0 * std::numbers::pi * f[k] * (static_cast<double>(i) - delay) + p[k]);
        x[i] = static_cast<float>(v);
    }
    return x;
}

// A sine of period 4000 delayed by delay samples.
std::vector<float> slowSine(std::uint64_t n, double delay)
{
    std::vector<float> x(n);
    // Two such sines correlate as the cosine of their phase gap. A delay of 700 therefore puts the
    // peak beyond a range of 480, and the values keep rising up to its end.
    for (std::uint64_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(
            std::sin(2.0 * std::numbers::pi * (static_cast<double>(i) - delay) / 4000.0));
    return x;
}

// The signals are held by value, so they stay alive while a search runs over many calls.
struct Search
{
    std::vector<float> a;
    std::vector<float> b;
    std::uint64_t maxLag;
    std::uint64_t blockLength;
    bool refine;
};

// Steps a search to its end; the number of calls it took.
std::uint64_t runToEnd(LagFinder& finder, const Search& s, std::uint64_t budget)
{
    finder.start(s.a, s.b, s.maxLag, s.blockLength, s.refine);
    // The call that answers true never enters the loop body, so it is counted here: three false
    // answers and one true make 4.
    std::uint64_t calls = 1;
    while (!finder.step(budget))
    {
        // A search that makes no progress fails the test here instead of hanging it.
        if (++calls > 1000000)
        {
            ADD_FAILURE() << "the search does not end";
            break;
        }
    }
    return calls;
}

LagResult resultOf(const Search& s, std::uint64_t budget = kBudget)
{
    LagFinder finder;
    runToEnd(finder, s, budget);
    return finder.result;
}

// The list has 2M + 1 entries with lag 0 in the middle, so index i stands for lag i - M. Seven
// values cover -3 to 3.
TEST(PickPeakLag, PrefersTheCentreAndTheNearerPeakAndStaysInside)
{
    struct Case
    {
        const char* name;
        std::vector<float> values; // lags -M ... M
        std::int64_t lag;
    };
    // Magnitudes are compared, so -2 at lag -3 equals 2 at lag 2 and the nearer one wins; at equal
    // distance the negative lag wins. A centre peak of 0.99 stays because it exceeds 0.98 of 1.0,
    // while 0.97 does not. In the climbing cases the centre value 1.0 also exceeds 0.98 * 1.02 =
    // 0.9996, but it lies on a slope and is no peak, so the end of the range is chosen.
    const std::vector<Case> cases = {
        {"empty", {}, 0},
        {"single value", {5.0f}, 0},
        {"equal peaks at -2 and +2: -2", {0.0f, 1.0f, 0.1f, 0.0f, 0.0f, 1.0f, 0.0f}, -2},
        {"equal peaks at -3 and +3: -3", {2.0f, 1.0f, 0.5f, 0.1f, 0.5f, 1.0f, 2.0f}, -3},
        {"the nearer of two equal peaks", {-2.0f, 0.0f, 0.0f, 0.1f, 0.0f, 2.0f, 0.0f}, 2},
        {"a peak within 1/0.98 of the centre loses",
         {0.0f, 0.0f, 0.0f, 0.99f, 0.0f, 0.0f, 1.0f},
         0},
        {"a peak beyond 1/0.98 of the centre wins", {0.0f, 0.0f, 0.0f, 0.97f, 0.0f, 0.0f, 1.0f}, 3},
        {"climbing to the right end", {0.0f, 0.0f, 1.0f, 1.01f, 1.02f}, 2},
        {"climbing to the left end", {-1.02f, -1.01f, -1.0f, 0.0f, 0.0f}, -2},
        {"NaN values never win", {kNaN, 0.5f, 0.2f, kNaN, kNaN}, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pickPeakLag(c.values), c.lag) << c.name;
}

TEST(LagFinder, FindsLagPolarityAndRelation)
{
    struct Case
    {
        std::string name;
        Search search;
        bool related;
        std::int64_t lag;
        bool inverted;
        std::optional<double> fractionalLag = {}; // refining searches only
        // Two hundredths of a sample suit a peak inside the range. The cases at an end of the
        // range use 1e-9 instead, because there the lag has to stay on the end itself.
        double tolerance = 0.02;
    };
    const std::vector<float> a = noise(20000, 1);
    std::vector<float> negated = a;
    for (float& v : negated)
        v = -v;
    const std::vector<float> tone = sines(20000, 0.0);
    const std::vector<float> sine = slowSine(24000, 0.0);
    const std::vector<float> ends = noise(24000, 9);
    // The products of exact and exactB sum to 3 and both energies are 10, so the correlation is 3
    // / 10, right on the limit for being related.
    const std::vector<float> exact = {3.0f, 1.0f, 0.0f, 0.0f};
    const std::vector<float> exactB = {1.0f, 0.0f, 3.0f, 0.0f};
    // Lowering one sample by 2^-20 takes the product sum down faster than the energy, so the
    // correlation falls just under 0.3. The changed value is still exact in a float.
    const std::vector<float> belowB = {1.0f - 0x1p-20f, 0.0f, 3.0f, 0.0f};
    std::vector<Case> cases;
    for (const bool refine : {false, true})
    {
        // Whole-sample searches get no expected fraction, and the loop at the end then demands
        // exactly 0.0.
        const auto fraction = [&](double v)
        { return refine ? std::optional<double>(v) : std::nullopt; };
        const std::string kind = refine ? " (refining)" : " (whole samples)";
        cases.push_back(
            {"identical" + kind, {a, a, 100, 480, refine}, true, 0, false, fraction(0.0)});
        cases.push_back(
            {"inverted" + kind, {a, negated, 100, 480, refine}, true, 0, true, fraction(0.0)});
        cases.push_back({"late by 37" + kind,
                         {a, delayed(a, 37), 100, 480, refine},
                         true,
                         37,
                         false,
                         fraction(37.0)});
        cases.push_back({"early by 37" + kind,
                         {a, delayed(a, -37), 100, 480, refine},
                         true,
                         -37,
                         false,
                         fraction(-37.0)});
        // Without usable energy in B there is nothing to normalise by, so the answer is unrelated,
        // with lag 0 and no inversion.
        cases.push_back({"silent B" + kind,
                         {a, std::vector<float>(a.size(), 0.0f), 100, 480, refine},
                         false,
                         0,
                         false});
        cases.push_back({"NaN B" + kind,
                         {a, std::vector<float>(a.size(), kNaN), 100, 480, refine},
                         false,
                         0,
                         false});
        cases.push_back({"no samples" + kind, {{}, {}, 100, 480, refine}, false, 0, false});
        // The range of 100 lags is far longer than the signal here, and the search still has to
        // answer lag 0.
        cases.push_back({"one sample" + kind,
                         {{0.5f}, {0.5f}, 100, 480, refine},
                         true,
                         0,
                         false,
                         fraction(0.0)});
        // Signals of different lengths are answered as unrelated, even though B is an exact copy
        // of the start of A.
        cases.push_back({"unequal lengths" + kind,
                         {a, std::vector<float>(a.begin(), a.begin() + 1000), 100, 480, refine},
                         false,
                         0,
                         false});
        // B holds A at 0.99 and a full copy 10 samples late. The ratio of the two peaks is about
        // 0.99, above 0.98, so lag 0 is kept; with 0.97 in the next case the later copy wins.
        cases.push_back({"a peak within 1/0.98 of lag 0" + kind,
                         {a, scaledSum(a, 0.99f, delayed(a, 10)), 100, 480, refine},
                         true,
                         0,
                         false,
                         fraction(0.0)});
        cases.push_back({"a peak beyond 1/0.98 of lag 0" + kind,
                         {a, scaledSum(a, 0.97f, delayed(a, 10)), 100, 480, refine},
                         true,
                         10,
                         false,
                         fraction(10.0)});
        // The two copies are equally strong and equally far from lag 0, so the negative one is
        // expected, as in the list test above.
        cases.push_back({"equal peaks at -20 and +20" + kind,
                         {a, scaledSum(delayed(a, 20), 1.0f, delayed(a, -20)), 100, 480, refine},
                         true,
                         -20,
                         false,
                         fraction(-20.0)});
        // With maxLag 0 only lag 0 is left to test, which isolates the limit of 0.3 from the
        // choice of a peak.
        cases.push_back({"correlation exactly 0.3" + kind,
                         {exact, exactB, 0, 0, refine},
                         true,
                         0,
                         false,
                         fraction(0.0)});
        cases.push_back(
            {"correlation just below 0.3" + kind, {exact, belowB, 0, 0, refine}, false, 0, false});
        // The correlation rises all the way to the ends of the range.
        cases.push_back({"rising to +maxLag" + kind,
                         {sine, slowSine(24000, 700.0), 480, 480, refine},
                         true,
                         480,
                         false,
                         fraction(480.0),
                         1e-9});
        cases.push_back({"rising to -maxLag" + kind,
                         {sine, slowSine(24000, -700.0), 480, 480, refine},
                         true,
                         -480,
                         false,
                         fraction(-480.0),
                         1e-9});
        // The peak at -maxLag is kept, as the nearer of two within 1/0.98; the other end is the
        // larger one, and must not leak into the refinement of the first.
        cases.push_back(
            {"peaks at both ends" + kind,
             {ends, scaledSum(delayed(ends, 480), -1.01f, delayed(ends, -480)), 480, 480, refine},
             true,
             -480,
             false,
             fraction(-480.0),
             1e-9});
    }
    // The whole lag stays the nearest integer, 37, while the refined one has to find the remaining
    // 0.4 of a sample.
    cases.push_back({"late by 37.4 (refining)",
                     {tone, sines(20000, 37.4), 100, 480, true},
                     true,
                     37,
                     false,
                     37.4});
    cases.push_back({"early by 37.4 (refining)",
                     {tone, sines(20000, -37.4), 100, 480, true},
                     true,
                     -37,
                     false,
                     -37.4});

    for (const Case& c : cases)
    {
        const LagResult r = resultOf(c.search);
        EXPECT_EQ(r.related, c.related) << c.name;
        EXPECT_EQ(r.lag, c.lag) << c.name;
        EXPECT_EQ(r.inverted, c.inverted) << c.name;
        // Unrelated pairs carry no expected fraction either, so a refining search that rejects its
        // signals must also leave exactly 0.0.
        if (c.fractionalLag)
            EXPECT_NEAR(r.fractionalLag, *c.fractionalLag, c.tolerance) << c.name;
        else
            EXPECT_EQ(r.fractionalLag, 0.0) << c.name;
    }
}

TEST(LagFinder, ZeroLagCorrelationOfIdenticalAndOfInvertedSignals)
{
    const std::vector<float> a = noise(20000, 2);
    std::vector<float> negated = a;
    for (float& v : negated)
        v = -v;
    const LagResult same = resultOf({a, a, 100, 480, false});
    EXPECT_TRUE(same.hasZeroLagCorrelation);
    EXPECT_NEAR(same.zeroLagCorrelation, 1.0, 1e-12);
    const LagResult inverted = resultOf({a, negated, 100, 480, true});
    EXPECT_NEAR(inverted.zeroLagCorrelation, -1.0, 1e-12);
    // The best lag in range is 480, but this value belongs to lag 0. The signals cover six whole
    // periods and differ by 700 / 4000 of a turn, or 63 degrees, so about 0.454 is expected.
    const LagResult end = resultOf({slowSine(24000, 0.0), slowSine(24000, 700.0), 480, 480, false});
    EXPECT_NEAR(end.zeroLagCorrelation, std::cos(2.0 * std::numbers::pi * 700.0 / 4000.0), 0.01);
}

TEST(LagFinder, SilentOrInvalidBEndsBeforeAnyTransform)
{
    const std::vector<float> a = noise(20000, 3);
    for (const float fill : {0.0f, kNaN})
    {
        LagFinder finder;
        runToEnd(finder, {a, std::vector<float>(a.size(), fill), 100, 480, true}, kBudget);
        EXPECT_FALSE(finder.result.hasZeroLagCorrelation) << fill;
        // The count has to equal the full size, so one value other than zero fails the check. A
        // NaN fails it too, since it does not compare equal to 0.0f.
        EXPECT_EQ(std::count(finder.re.begin(), finder.re.end(), 0.0f),
                  static_cast<std::ptrdiff_t>(finder.re.size()))
            << fill;
    }
}

TEST(LagFinder, StepAnswersFalseBeforeStartAndTrueAfterDone)
{
    LagFinder finder;
    // A finder that was never started has no result to offer, so it must not report that it is
    // done.
    EXPECT_FALSE(finder.step(kBudget));
    runToEnd(finder, {noise(2000, 4), noise(2000, 5), 10, 100, false}, kBudget);
    // A finished search answers true even with no budget, and after the signals passed to it above
    // have been destroyed.
    EXPECT_TRUE(finder.step(0));
}

TEST(LagFinder, SlicedSearchesGiveIdenticalResults)
{
    const std::vector<Search> searches = {
        {sines(20000, 0.0), sines(20000, 37.4), 100, 480, true},
        {noise(20000, 6), delayed(noise(20000, 6), -23), 100, 480, false},
    };
    for (const Search& s : searches)
    {
        const LagResult whole = resultOf(s);
        // This finder is started just to learn the transform size and is never stepped.
        LagFinder probe;
        probe.start(s.a, s.b, s.maxLag, s.blockLength, s.refine);
        const std::uint64_t n = probe.plan.size();
        // The size is a power of two, so its count of trailing zeros is its base-2 logarithm. For
        // n = 16384 this gives 2 * 16384 * 14 = 458752.
        const std::uint64_t fftCost = 2 * n * static_cast<std::uint64_t>(std::countr_zero(n));
        // Budget 0 shows that a call still makes progress without any allowance, and fftCost - 1
        // falls one unit short of the computed cost. Where the work is cut must not show in the
        // result, not even in the last bit.
        for (const std::uint64_t budget :
             {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1000}, fftCost - 1})
        {
            const LagResult sliced = resultOf(s, budget);
            EXPECT_EQ(sliced, whole) << "budget " << budget << " refine " << s.refine;
        }
        EXPECT_TRUE(whole.related);
    }
}

TEST(LagFinder, SumModeSearchAt48kHzTakesOneCallOrFour)
{
    const std::vector<float> a = noise(48000, 7);
    const Search s{a, delayed(a, 37), 480, 480, false};
    LagFinder finder;
    EXPECT_EQ(runToEnd(finder, s, kBudget), 1u);
    EXPECT_EQ(finder.plan.size(), 16384u);
    const LagResult once = finder.result;
    EXPECT_EQ(once.lag, 37);
    // The same finder is started again after a finished search, so start has to clear what the
    // first run left behind.
    EXPECT_EQ(runToEnd(finder, s, 1000000), 4u);
    EXPECT_EQ(finder.result, once);
}

TEST(LagFinder, HugeFiniteSamplesGiveADefinedResult)
{
    std::vector<float> a = noise(20000, 8);
    // The samples stay finite near 1e30, but their products near 1e60 exceed the largest float of
    // about 3.4e38. The lag itself is then not predictable, so the test asks just for one within
    // the range and a finite fraction.
    for (float& v : a)
        v *= 1e30f;
    for (const bool refine : {false, true})
    {
        const LagResult r = resultOf({a, delayed(a, 5), 100, 480, refine});
        EXPECT_LE(std::abs(r.lag), 100) << refine;
        EXPECT_TRUE(std::isfinite(r.fractionalLag)) << refine;
    }
}

TEST(LagFinder, AnInfiniteCorrelationBesideTheRefinedPeakGivesNoOffset)
{
    // Huge finite samples overflow the float correlation. Here it is infinite at one lag 256
    // below a peak a quarter sample past lag 0, so that the 1/32-sample value next to the peak
    // is infinite while the peak is not; the search is resumed in upsample with that correlation.
    constexpr std::uint64_t kMaxLag = 8;
    for (const float overflow : {kInf, -kInf})
    {
        LagFinder finder;
        const std::vector<float> a = noise(64, 10);
        finder.start(a, a, kMaxLag, 0, true);
        // With budget 0 the search advances in small steps, so the loop can stop as soon as the
        // wanted state is reached. The assertion ends the test if the search finishes before that.
        while (finder.state != LagFinder::State::upsample)
            ASSERT_FALSE(finder.step(0));
        // The lags -8 to 8 have 256 more places on each side: 17 + 512 = 529 values. Lag 0 is
        // therefore at index 264, and index 8 is lag -256, where the infinite value goes.
        finder.padded.assign(2 * kMaxLag + 513, 0.0f);
        finder.padded[256 + kMaxLag] = 1.0f;
        finder.padded[kMaxLag] = overflow;
        // This grid has four values per sample over the same range, 65 in total. Lag 0 is at index
        // 32, so index 33 puts the peak a quarter sample later.
        finder.quarter.assign(8 * kMaxLag + 1, 0.0f);
        finder.quarter[4 * kMaxLag + 1] = 1.0f;
        finder.progress = 2 * kMaxLag;
        while (!finder.step(kBudget))
        {
        }
        // Arithmetic with an infinite neighbour could turn the refined lag into NaN or infinity.
        // The expected answer is a plain 0, for either sign of the overflow.
        EXPECT_EQ(finder.refinedLag, 0.0) << overflow;
        EXPECT_EQ(finder.result.lag, 0) << overflow;
    }
}

} // namespace
} // namespace kelmar::engine::analysis
