/*
 * Checks the trigger search on tables of step signals, on a sine and on random input. The tables
 * pass absolute sample positions and expect a window start and an interpolated trigger point,
 * while the sequence tests call one TriggerState several times, because the remembered trigger and
 * the single-shot arm carry over from call to call. For random input, plainFind runs the same
 * rules one sample at a time on a copy of the state, and both the answers and the states left
 * behind must match to the bit. The last test checks how far back the samples to be searched are
 * read.
 */
#include "engine/analysis/trigger_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace kelmar::engine::analysis
{
namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kSmall = static_cast<double>(0.005f); // a value just above -hysteresis, negated

// Samples of value v up to (not including) each step's position, the last value to the end.
std::vector<float> steps(std::size_t n, std::vector<std::pair<std::size_t, float>> runs)
{
    std::vector<float> x(n);
    // The index carries on from one run to the next, so runs must be listed in ascending order of
    // their end; an end past n is clamped.
    std::size_t at = 0;
    for (const auto& [until, v] : runs)
        for (; at < std::min(until, n); ++at)
            x[at] = v;
    return x;
}

// -1 before sample 50, +1 from it on: a rising crossing at 49.5.
std::vector<float> riseAt50()
{
    return steps(100, {{50, -1.0f}, {100, 1.0f}});
}

// Takes the samples by value, so the caller's signal stays as it was; the index is not checked
// against the size.
std::vector<float> with(std::vector<float> x, std::size_t at, float v)
{
    x[at] = v;
    return x;
}

// Every case reads 100 samples from position 1,000 for a window of 40 with a quarter before the
// trigger point: acceptable points lie in [1,010, 1,054].
struct FindCase
{
    const char* name;
    std::vector<float> samples;
    TriggerParams params;
    TriggerMode mode;
    // When this is true the two positions below are not compared, so such cases put 0 there.
    bool none;
    double start;
    // NaN stands for a free-running window, which has a start but no trigger point.
    double triggerAt;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// failure messages instead of its raw bytes.
void PrintTo(const FindCase& c, std::ostream* os)
{
    *os << c.name;
}

// In order: level, hysteresis, falling, hold-off, position and end margin. A rise arms at or below
// -0.01 and triggers on reaching 0. With a span of 40, a position of 0.25 puts 10 samples before
// the trigger point and 30 after it.
constexpr TriggerParams kRising{0.0, 0.01, false, 0.0, 0.25, 16.0};
// The same thresholds mirrored: arms at or above 0.01 and triggers on reaching 0 from above.
constexpr TriggerParams kFalling{0.0, 0.01, true, 0.0, 0.25, 16.0};
constexpr TriggerParams kHoldOff10{0.0, 0.01, false, 10.0, 0.25, 16.0};

class Find : public ::testing::TestWithParam<FindCase>
{
};

TEST_P(Find, AnswersTheLatestAcceptableCrossing)
{
    const FindCase& c = GetParam();
    TriggerState state;
    const TriggerHit hit = state.find(c.samples, 1000, 40.0, 20.0, c.params, c.mode);
    EXPECT_EQ(hit.none, c.none);
    // Stops if either side has no window; a mismatch between them has already been reported by the
    // check above.
    if (hit.none || c.none)
        return;
    EXPECT_DOUBLE_EQ(hit.start, c.start);
    // NaN never equals itself, so the free-running cases need a comparison that treats two NaNs as
    // equal.
    EXPECT_THAT(hit.triggerAt, ::testing::NanSensitiveDoubleEq(c.triggerAt));
    EXPECT_EQ(hit.triggered, !std::isnan(c.triggerAt));
    EXPECT_FALSE(hit.fired);
}

const auto kNormal = TriggerMode::normal;
const auto kAuto = TriggerMode::automatic;

// Interpolation is linear between the two samples around the level: in unequalSteps -0.5 at 1,049
// and 1.5 at 1,050 give 1,049 + 0.5 / 2 = 1,049.25, and the window starts 10 samples earlier. The
// case names become test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Signals, Find,
    ::testing::Values(
        FindCase{"risingInterpolated", riseAt50(), kRising, kNormal, false, 1039.5, 1049.5},
        FindCase{"falling", steps(100, {{50, 1.0f}, {100, -1.0f}}), kFalling, kNormal, false,
                 1039.5, 1049.5},
        FindCase{"risingIgnoresAFall", steps(100, {{50, 1.0f}, {100, -1.0f}}), kRising, kNormal,
                 true, 0, 0},
        FindCase{"unequalSteps", steps(100, {{50, -0.5f}, {100, 1.5f}}), kRising, kNormal, false,
                 1039.25, 1049.25},
        FindCase{"hysteresisNotReached", steps(100, {{50, -0.005f}, {100, 1.0f}}), kRising, kNormal,
                 true, 0, 0},
        // The window must end 16 samples before the newest sample: 1,054 is the last point.
        FindCase{"lastAcceptablePoint", steps(100, {{54, -1.0f}, {100, 1.0f}}), kRising, kNormal,
                 false, 1043.5, 1053.5},
        FindCase{"tooCloseToTheNewest", steps(100, {{55, -1.0f}, {100, 1.0f}}), kRising, kNormal,
                 true, 0, 0},
        FindCase{"tooEarlyForThePreTrigger", steps(100, {{9, -1.0f}, {100, 1.0f}}), kRising,
                 kNormal, true, 0, 0},
        FindCase{"latestOfTwo", steps(100, {{20, -1.0f}, {22, 1.0f}, {25, -1.0f}, {100, 1.0f}}),
                 kRising, kNormal, false, 1014.5, 1024.5},
        // Hold-off 10: the crossing at 1,024.5 comes too soon after 1,019.5; 1,034.5 does not.
        FindCase{"holdOffKeepsTheEarlier",
                 steps(100, {{20, -1.0f}, {22, 1.0f}, {25, -1.0f}, {100, 1.0f}}), kHoldOff10,
                 kNormal, false, 1009.5, 1019.5},
        FindCase{
            "holdOffTakesOnePastIt",
            steps(100,
                  {{20, -1.0f}, {22, 1.0f}, {25, -1.0f}, {27, 1.0f}, {35, -1.0f}, {100, 1.0f}}),
            kHoldOff10, kNormal, false, 1024.5, 1034.5},
        // Non-finite samples neither arm, disarm nor serve as the previous value.
        FindCase{"nanBeforeTheCrossing", with(riseAt50(), 49, NAN), kRising, kNormal, true, 0, 0},
        FindCase{"infinityAsTheCrossing", with(riseAt50(), 50, kInf), kRising, kNormal, true, 0, 0},
        FindCase{"nanDoesNotDisarm",
                 with(steps(100, {{40, -1.0f}, {50, -0.005f}, {100, 1.0f}}), 40, NAN), kRising,
                 kNormal, false, 1039.0 + kSmall / (1.0 + kSmall),
                 1049.0 + kSmall / (1.0 + kSmall)},
        FindCase{"minusInfinityDoesNotArm",
                 with(steps(100, {{40, 0.5f}, {50, -0.005f}, {100, 1.0f}}), 45, -kInf), kRising,
                 kNormal, true, 0, 0},
        // Auto: with nothing remembered, q is the sample count.
        FindCase{"autoFreeRuns", std::vector<float>(100), kRising, kAuto, false, 1060, kNaN},
        FindCase{"autoWaitsForMaxOfMinimumAndSpan", std::vector<float>(39), kRising, kAuto, true, 0,
                 0},
        FindCase{"normalAnswersNone", std::vector<float>(100), kRising, kNormal, true, 0, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(FindSingleShot, FiresOnceThenWaitsForTheArmAndANewCrossing)
{
    TriggerState state;
    const std::vector<float> x = riseAt50();
    // The same samples read from another position: the crossing always lies at 49.5 past it, so
    // moving the position by 10 makes a new trigger point.
    const auto find = [&](std::uint64_t at)
    { return state.find(x, at, 40.0, 20.0, kRising, TriggerMode::single); };

    // Fires without arming first, so a new state must start out armed.
    const TriggerHit first = find(1000);
    EXPECT_FALSE(first.none);
    EXPECT_TRUE(first.fired);
    EXPECT_DOUBLE_EQ(first.triggerAt, 1049.5);
    EXPECT_FALSE(state.singleArmed);

    EXPECT_TRUE(find(1000).none); // the same point again
    EXPECT_TRUE(find(1010).none); // a new point, but not armed: it is remembered all the same
    EXPECT_DOUBLE_EQ(state.lastTrigger, 1059.5);

    state.singleArmed = true;
    EXPECT_TRUE(find(1010).none); // armed, but the point is the one remembered
    const TriggerHit next = find(1020);
    EXPECT_TRUE(next.fired);
    EXPECT_DOUBLE_EQ(next.triggerAt, 1069.5);
}

TEST(FindAuto, FreeRunsOnceTheLastTriggerIsMaxOfMinimumAndSpanOld)
{
    TriggerState state;
    EXPECT_TRUE(
        state.find(riseAt50(), 1000, 40.0, 20.0, kRising, TriggerMode::automatic).triggered);
    const std::vector<float> silence(100);
    // Points up to 1,084 acceptable: 34.5 samples since the last trigger at 1,049.5.
    EXPECT_TRUE(state.find(silence, 1030, 40.0, 20.0, kRising, TriggerMode::automatic).none);
    // 44.5 samples: at least the span.
    const TriggerHit run = state.find(silence, 1040, 40.0, 20.0, kRising, TriggerMode::automatic);
    EXPECT_FALSE(run.none);
    EXPECT_FALSE(run.triggered);
    // A free-running window shows the newest span: 1,140 - 40.
    EXPECT_DOUBLE_EQ(run.start, 1100.0);
    // A last trigger older than the samples read is forgotten.
    EXPECT_TRUE(
        state.find(std::vector<float>(30), 1100, 40.0, 20.0, kRising, TriggerMode::automatic).none);
    // The flag must be checked itself: had the old trigger been kept, its age would be 1,084 -
    // 1,049.5 = 34.5, still under 40, and the answer would be none as well.
    EXPECT_FALSE(state.hasLast);
}

TEST(FindOnASine, InterpolatesTheZeroCrossingWithinAThousandthOfASample)
{
    constexpr double kRate = 48000.0;
    constexpr double kPhase = 0.3;
    // 100 periods of 48 samples each.
    std::vector<float> x(4800);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(
            std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / kRate + kPhase));
    TriggerState state;
    const TriggerParams params{0.0, 0.01, false, 0.0, 0.5, 16.0};
    const TriggerHit hit = state.find(x, 0, 960.0, 4800.0, params, TriggerMode::normal);
    ASSERT_TRUE(hit.triggered);
    // Upward crossings at 48 k - 48 × phase / 2π; the last one before 4,800 - 480 - 16.
    const double truth = 48.0 * 89.0 - 48.0 * kPhase / (2.0 * std::numbers::pi);
    EXPECT_NEAR(hit.triggerAt, truth, 1e-3);
}

// The search as its rules read, sample by sample, to hold the fast one to.
TriggerHit plainFind(TriggerState& st, std::span<const float> x, std::uint64_t a, double span,
                     double minimum, const TriggerParams& p, TriggerMode mode)
{
    // Negating samples and level turns a falling search into a rising one, so the rest handles one
    // direction only.
    const double s = p.falling ? -1.0 : 1.0;
    if (st.hasLast && st.lastTrigger < static_cast<double>(a))
        st.hasLast = false;
    double best = st.lastTrigger;
    bool known = st.hasLast;
    const double n = static_cast<double>(x.size());
    const double pre = span * p.position;
    // The latest point whose window still ends endMargin before the newest sample. The order of
    // these operations matters, since the results are compared bit for bit.
    const double w = (static_cast<double>(a) + n) - (span - pre) - p.endMargin;
    // Starts unarmed on each call, so the arming sample must be among the samples read.
    bool armed = false;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const double c = s * static_cast<double>(x[i]);
        // Skipping leaves the armed flag as it is.
        if (!std::isfinite(c))
            continue;
        if (armed && i > 0 && c >= s * p.level)
        {
            const double e = s * static_cast<double>(x[i - 1]);
            if (std::isfinite(e) && e < s * p.level)
            {
                // Here e is below the level and c at or above it, so the divisor is positive and
                // the fraction lies above 0 and up to 1.
                const double f = static_cast<double>(a) + static_cast<double>(i - 1) +
                                 (s * p.level - e) / (c - e);
                // Disarms before the point is judged, so a crossing outside the range or within
                // the hold-off uses up the arming too.
                armed = false;
                if (static_cast<double>(a) + pre <= f && f <= w &&
                    (!known || f >= best + std::max(1e-9, p.holdOff)))
                {
                    // Later points overwrite earlier ones, and the hold-off runs from the last
                    // accepted point, not from a rejected one.
                    best = f;
                    known = true;
                }
            }
        }
        // Comes after the crossing check, so a sample can arm only for those after it, even when
        // the hysteresis is zero or negative.
        if (c <= s * p.level - p.hysteresis)
            armed = true;
    }
    // The strict comparison matters at large positions: near 2^40 doubles are 2^-12 apart, so
    // adding 1e-9 changes nothing and the remembered crossing passes the test in the loop again.
    if (known && (!st.hasLast || best > st.lastTrigger))
    {
        // Remembered before the mode is looked at, so an unarmed single shot also uses up the
        // point.
        st.lastTrigger = best;
        st.hasLast = true;
        if (mode != TriggerMode::single)
            return {false, best - pre, best, true, false};
        if (st.singleArmed)
        {
            st.singleArmed = false;
            return {false, best - pre, best, true, true};
        }
        return {};
    }
    if (mode == TriggerMode::automatic)
    {
        // The age of the last trigger, measured at the latest acceptable point rather than at the
        // newest sample.
        const double q = st.hasLast ? w - st.lastTrigger : n;
        if (q >= std::max(minimum, span))
            return {false, (static_cast<double>(a) + n) - span, kNaN, false, false};
    }
    return {};
}

// Compares representations: equal NaNs match, while 0.0 and -0.0 differ.
std::uint64_t bits(double v)
{
    return std::bit_cast<std::uint64_t>(v);
}

TEST(FindFastPath, EqualsThePlainReadingBitForBit)
{
    // The constant seed makes a failing trial repeatable.
    std::mt19937_64 rng(20261226);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    const float specials[] = {NAN, kInf, -kInf};
    for (int trial = 0; trial < 3000; ++trial)
    {
        // A third of the trials are shorter than 40 samples, down to none at all.
        const std::size_t n = trial % 3 == 0 ? rng() % 40 : rng() % 700;
        const std::size_t offset = rng() % 5; // the samples need not be aligned
        std::vector<float> buffer(n + offset);
        const int kind = static_cast<int>(rng() % 5);
        const double frequency = 0.002 + 0.2 * unit(rng);
        const float hiss = static_cast<float>(0.05 * unit(rng));
        float step = 1.0f;
        for (std::size_t i = 0; i < n; ++i)
        {
            float v = 0.0f;
            if (kind == 0)
                v = noise(rng);
            else if (kind == 1)
                v = static_cast<float>(std::sin(frequency * static_cast<double>(i))) +
                    hiss * noise(rng);
            else if (kind == 2) // flips at or next to multiples of 8: crossings at block edges
                v = step = (i % 8 == 0 && rng() % 2 == 0) ? -step : step;
            else if (kind == 3) // small values about the level, where the thresholds round
                v = static_cast<float>(rng() % 5) * 0.005f - 0.01f;
            else // blocks whose extremes lie exactly on the level or the arming threshold
                v = rng() % 3 == 0 ? 0.0f : -0.5f;
            if (rng() % 50 == 0)
                v = specials[rng() % 3];
            buffer[offset + i] = v;
        }
        const std::span<const float> x(buffer.data() + offset, n);

        // Every seventh trial has a negative hysteresis, which puts the arming threshold beyond
        // the level.
        TriggerParams params{kind == 3 ? 0.005 * static_cast<double>(rng() % 3) - 0.005
                                       : 0.6 * unit(rng) - 0.3,
                             trial % 7 == 0 ? -0.01 : 0.1 * unit(rng),
                             rng() % 2 == 0,
                             rng() % 3 == 0 ? 0.0 : 40.0 * unit(rng),
                             unit(rng),
                             rng() % 2 == 0 ? 16.0 : 0.0};
        if (kind == 4)
        {
            // Samples of 0 and -0.5 then meet the thresholds exactly, so a strict comparison in
            // place of an inclusive one would show.
            params.level = 0.0;
            params.hysteresis = rng() % 2 == 0 ? 0.0 : 0.5;
            params.falling = false;
        }
        // Positions from 2^40 on leave few bits for the fraction, so a different order of
        // additions would round differently.
        const std::uint64_t at =
            rng() % 3 == 0 ? rng() % 1000 : (std::uint64_t{1} << 40) + rng() % 1000;
        const double span = 1.0 + 300.0 * unit(rng);
        const double minimum = 200.0 * unit(rng);
        const auto mode = static_cast<TriggerMode>(rng() % 3);

        TriggerState fast;
        fast.hasLast = rng() % 2 == 0;
        // From 50 samples before the first one read to 350 after it, so some remembered points are
        // forgotten and others hold back new crossings.
        fast.lastTrigger = static_cast<double>(at) + 400.0 * unit(rng) - 50.0;
        fast.singleArmed = rng() % 2 == 0;
        TriggerState plain = fast;
        for (int call = 0; call < 2; ++call) // twice: the second meets the remembered point
        {
            const TriggerHit got = fast.find(x, at, span, minimum, params, mode);
            const TriggerHit want = plainFind(plain, x, at, span, minimum, params, mode);
            SCOPED_TRACE("trial " + std::to_string(trial) + " call " + std::to_string(call));
            ASSERT_EQ(got.none, want.none);
            ASSERT_EQ(got.triggered, want.triggered);
            ASSERT_EQ(got.fired, want.fired);
            if (!want.none)
            {
                ASSERT_EQ(bits(got.start), bits(want.start));
                ASSERT_EQ(bits(got.triggerAt), bits(want.triggerAt));
            }
            // A wrong state could leave this answer right and spoil only a later one.
            ASSERT_EQ(fast.hasLast, plain.hasLast);
            ASSERT_EQ(bits(fast.lastTrigger), bits(plain.lastTrigger));
            ASSERT_EQ(fast.singleArmed, plain.singleArmed);
        }
    }
}

TEST(TriggerReadRange, ReadsTwoSpansAndOneSampleOrWhatIsHeld)
{
    struct Case
    {
        std::uint64_t oldest, newest;
        double span, minimum;
        TriggerReadRange expected;
    };
    // The first case needs 2 × 384,000 + 1 = 768,001 samples. With fewer held than needed the
    // range begins at the oldest, and with nothing held it is empty.
    const Case cases[] = {
        {0, 2'000'000, 384'000.0, 38'400.0, {2'000'000 - 768'001, 2'000'000}},
        {0, 3'000'000, 768'000.0, 76'800.0, {3'000'000 - 1'536'001, 3'000'000}},
        {0, 1'000, 24.0, 4'800.0, {0, 1'000}},           // the minimum, not the span, leads
        {500, 2'000, 100.5, 10.0, {2'000 - 202, 2'000}}, // ceil(201) + 1
        {1'000, 1'202, 100.5, 10.0, {1'000, 1'202}},     // exactly as many held: from the oldest
        {0, 0, 100.0, 10.0, {0, 0}},
    };
    for (const Case& c : cases)
    {
        const TriggerReadRange got = triggerReadRange(c.oldest, c.newest, c.span, c.minimum);
        EXPECT_EQ(got.from, c.expected.from) << c.newest << " " << c.span;
        EXPECT_EQ(got.to, c.expected.to);
    }
}

} // namespace
} // namespace kelmar::engine::analysis
