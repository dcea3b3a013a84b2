// Compare frames end to end: real engines fed block by block, Analyzer::nextFrame, the frames
// decoded as the page decodes them.
#include "engine/analysis/compare/compare_frames_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace kelmar::engine::analysis
{
namespace
{

using testing::CompareFramesWorld;
using testing::DecodedFrame;

constexpr double kSum = 0.0;
constexpr double kDifference = 1.0;

// The largest |a[i] - b[i]| over [from, size - from), NaN on both sides counting as equal; +inf
// when only one side is NaN.
double largestDifference(const std::vector<float>& a, const std::vector<float>& b,
                         std::size_t from = 0)
{
    double largest = 0.0;
    if (a.size() != b.size())
        return INFINITY;
    for (std::size_t i = from; i + from < a.size(); ++i)
    {
        if (std::isnan(a[i]) && std::isnan(b[i]))
            continue;
        largest = std::max(largest, std::abs(static_cast<double>(a[i]) - b[i]));
        if (std::isnan(largest))
            return INFINITY;
    }
    return largest;
}

double largestMagnitude(const std::vector<float>& a)
{
    double largest = 0.0;
    for (const float v : a)
        largest = std::max(largest, std::abs(static_cast<double>(v)));
    return largest;
}

// The trace that sum weights[k] * traces[k] gives.
std::vector<float> mixed(const DecodedFrame& f, std::initializer_list<float> weights)
{
    std::vector<float> out(f.traces.at(0).size(), 0.0f);
    std::size_t k = 0;
    for (const float w : weights)
    {
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] += w * f.traces.at(k)[i];
        ++k;
    }
    return out;
}

// A world of the own track and two others in the multi display with compare on, over a trigger
// window of 0.1 s on 16384 columns, viewed from 10 % to 70 % (raw samples, upsampled), so that
// every read of a lane shifted by its lag lies inside what the rings hold; after a second of
// audio.
struct ThreeTracks : CompareFramesWorld
{
    ThreeTracks(double compareLane, double lagA, float gainA, double lagB, float gainB)
    {
        add(lagA, gainA);
        add(lagB, gainB);
        set(SettingId::compareLane, compareLane);
        set(SettingId::timeBase, kTrigger);
        set(SettingId::triggerSpan, 0.1);
        show();
        analyzer.setColumns(16384);
        analyzer.setView(0.1, 0.7);
        feed(48000);
    }
};

struct LayoutCase
{
    const char* name;
    double timeBase;
    double span; // of the trigger or the free time base
    double viewEnd;
    FrameMode mode;
};

TEST(CompareFramesTest, AComparedFrameCarriesTheCompareLaneThenOneTriplePerShownLane)
{
    const LayoutCase cases[] = {
        {"trigger, raw", CompareFramesWorld::kTrigger, 0.005, 1.0, FrameMode::raw},
        {"trigger, min/max", CompareFramesWorld::kTrigger, 0.5, 1.0, FrameMode::minMax},
        {"free, scrolling", CompareFramesWorld::kFree, 0.5, 1.0, FrameMode::minMax},
        {"free, zoomed raw", CompareFramesWorld::kFree, 0.5, 0.001, FrameMode::raw},
        {"beats, sweep", CompareFramesWorld::kBeats, 0.0, 1.0, FrameMode::minMax},
    };
    for (const LayoutCase& c : cases)
    {
        CompareFramesWorld world;
        world.add(0.0);
        world.add(3.0, -1.0f);
        world.set(SettingId::timeBase, c.timeBase);
        world.set(SettingId::triggerSpan, c.span > 0.0 ? c.span : 1.0);
        world.set(SettingId::freeSpan, std::max(c.span, 0.1));
        world.show();
        world.analyzer.setColumns(1000);
        world.analyzer.setView(0.0, c.viewEnd);
        world.feed(3 * 48000);
        const std::optional<DecodedFrame> f = world.nextFrame();
        ASSERT_TRUE(f) << c.name;
        const FrameHeaderValues& h = f->header;
        EXPECT_TRUE(hasFlag(h.flags, FrameFlag::compared)) << c.name;
        EXPECT_EQ(hasFlag(h.flags, FrameFlag::synced), c.timeBase == CompareFramesWorld::kBeats)
            << c.name;
        EXPECT_EQ(h.mode, c.mode) << c.name;
        EXPECT_EQ(h.laneCount, 4) << c.name;
        ASSERT_EQ(f->traces.size(), 4u) << c.name;
        ASSERT_EQ(f->triples.size(), 9u) << c.name;
        const std::uint64_t perTrace = h.pointCount * (h.mode == FrameMode::minMax ? 2u : 1u);
        EXPECT_EQ(world.bytes.size(), kFrameHeaderSize + 4u * (4u * perTrace + 9u)) << c.name;
        EXPECT_TRUE(std::isnan(f->triples[0]) && std::isnan(f->triples[1])) << c.name;
        EXPECT_EQ(f->triples[2], 0.0f) << c.name;
        EXPECT_EQ(h.compareLane, 0) << c.name;
        EXPECT_EQ(h.invalidLanes, 0u) << c.name;
        // The sum of an identical track and an inverted one is the identical track shifted back.
        EXPECT_GT(largestMagnitude(f->traces[3]), 0.05) << c.name;
    }
}

struct DifferenceCase
{
    const char* name;
    double align;
    double lagA;
    float gainA;
    double lagB;
    float gainB;
};

TEST(CompareFramesTest, TheDifferenceSubtractsEveryOtherLaneAtItsFractionalLagWithAlignOn)
{
    const DifferenceCase cases[] = {
        {"align on", 1.0, 2.3, 1.0f, 5.6, -1.0f},
        {"align on, whole lags", 1.0, -4.0, 1.0f, 7.0, 1.0f},
        {"align off", 0.0, 2.3, 1.0f, 5.6, -1.0f},
    };
    for (const DifferenceCase& c : cases)
    {
        ThreeTracks world(kDifference, c.lagA, c.gainA, c.lagB, c.gainB);
        world.set(SettingId::align, c.align);
        const std::optional<DecodedFrame> f = world.settled();
        ASSERT_TRUE(f) << c.name;
        const FrameHeaderValues& h = f->header;
        EXPECT_EQ(h.compareLane, 1) << c.name;
        EXPECT_NEAR(f->triples[4], c.lagA, 0.02) << c.name;
        EXPECT_EQ(f->triples[5], c.gainA) << c.name;
        EXPECT_NEAR(f->triples[7], c.lagB, 0.02) << c.name;
        EXPECT_EQ(f->triples[8], c.gainB) << c.name;

        // The compare lane is the own lane less every other lane as it is drawn: aligned and
        // with its polarity corrected (an inverted track is added), or as it stands.
        const std::vector<float>& own = f->traces[0];
        const double peak = largestMagnitude(own);
        EXPECT_LT(largestDifference(f->traces[3], mixed(*f, {1.0f, -1.0f, -1.0f})), 1e-5 * peak)
            << c.name;
        for (std::size_t lane = 1; lane < 3; ++lane)
        {
            const double apart = largestDifference(f->traces[lane], own);
            if (c.align == 1.0)
            {
                EXPECT_LT(apart, 0.01 * peak) << c.name << ": lane " << lane << " drawn aligned";
            }
            else
            {
                EXPECT_GT(apart, 0.05 * peak) << c.name << ": lane " << lane << " drawn plain";
            }
        }
        // Both others cancel the own track once: the difference is the own track inverted.
        if (c.align == 1.0)
        {
            EXPECT_LT(largestDifference(f->traces[3], mixed(*f, {-1.0f})), 0.02 * peak) << c.name;
        }
        EXPECT_TRUE(std::isfinite(h.nullDepth)) << c.name;
        EXPECT_TRUE(std::isnan(h.sumGain) && std::isnan(h.fixedGain)) << c.name;
    }
}

TEST(CompareFramesTest, AnAlignedDifferenceOfOneDelayedCopyNullsDeeply)
{
    CompareFramesWorld world;
    world.add(0.45);
    world.set(SettingId::compareLane, kDifference);
    world.set(SettingId::timeBase, CompareFramesWorld::kTrigger);
    world.set(SettingId::triggerSpan, 0.2);
    world.show();
    world.analyzer.setColumns(1000);
    world.feed(48000);
    const std::optional<DecodedFrame> f = world.settled();
    ASSERT_TRUE(f);
    EXPECT_LT(f->header.nullDepth, -50.0f);
    EXPECT_LT(largestMagnitude(f->traces[2]), 0.01 * largestMagnitude(f->traces[0]));

    // Without align the half-sample delay leaves a shallow null.
    world.set(SettingId::align, 0.0);
    const std::optional<DecodedFrame> plain = world.settled();
    ASSERT_TRUE(plain);
    EXPECT_GT(plain->header.nullDepth, -30.0f);
}

struct SumCase
{
    const char* name;
    double timeBase;
};

TEST(CompareFramesTest, TheSumAddsTheTracksAsTheyStandOrWithTheFoundOffsetsAndPolarities)
{
    // Own s, a copy 10 samples late and an inverted copy: as they stand they sum to the late
    // copy; with the offsets and polarities fixed to three times the own track.
    const SumCase cases[] = {
        {"window frames", CompareFramesWorld::kTrigger},
        {"sweep frames", CompareFramesWorld::kBeats},
    };
    for (const SumCase& c : cases)
    {
        ThreeTracks world(kSum, 10.0, 1.0f, 0.0, -1.0f);
        world.set(SettingId::timeBase, c.timeBase);
        const bool sweep = c.timeBase == CompareFramesWorld::kBeats;
        const std::optional<DecodedFrame> f = world.settled();
        ASSERT_TRUE(f) << c.name;
        const FrameHeaderValues& h = f->header;
        EXPECT_EQ(h.compareLane, 0) << c.name;
        EXPECT_NEAR(f->triples[4], 10.0f, 0.0f) << c.name;
        EXPECT_NEAR(h.sumGain, 10.0 * std::log10(1.0 / 3.0), 0.05) << c.name;
        EXPECT_NEAR(h.fixedGain, 10.0 * std::log10(3.0), 0.05) << c.name;
        EXPECT_TRUE(std::isnan(h.nullDepth)) << c.name;
        const double peak = largestMagnitude(f->traces[0]);
        // Min/max columns of a sweep are not linear in the samples: only the plain sum of two
        // tracks that cancel compares column by column.
        if (!sweep)
        {
            EXPECT_LT(largestDifference(f->traces[3], mixed(*f, {1.0f, 1.0f, 1.0f})), 1e-5 * peak)
                << c.name;
        }
        EXPECT_GT(largestDifference(f->traces[3], mixed(*f, {3.0f})), 0.1 * peak) << c.name;

        // The fix shows at once in a window frame, after the rolling refresh in a sweep frame.
        world.analyzer.setPreviewFix(true);
        std::optional<DecodedFrame> fixed;
        for (int k = 0; k < (sweep ? 4 : 1); ++k)
            fixed = world.nextFrame();
        ASSERT_TRUE(fixed) << c.name;
        // Columns next to the sweep's write cursor mix old and new samples.
        const std::size_t edge = sweep ? 16 : 0;
        std::vector<float> expected = mixed(*fixed, {3.0f});
        std::vector<float> shown = fixed->traces[3];
        if (sweep)
        {
            const auto at = static_cast<std::size_t>(fixed->header.cursor * 16384.0) * 2;
            for (std::size_t i = at > edge ? at - edge : 0; i < std::min(at + edge, shown.size());
                 ++i)
                shown[i] = expected[i] = 0.0f;
        }
        EXPECT_LT(largestDifference(shown, expected, edge), 1e-4 * 3.0 * peak) << c.name;
    }
}

} // namespace
} // namespace kelmar::engine::analysis

namespace kelmar::engine::analysis
{
namespace
{

struct ScrollCase
{
    const char* name;
    double compareLane;
    float gain; // of the copy that began capturing later
};

TEST(CompareFramesTest, ALaneThatBeganCapturingLaterScrollsOnTheOwnLayout)
{
    // The copy's origin lies "before 0" of its ring: only modular origins keep its columns (and
    // the compare lane's) on the own layout, frame after frame as the columns are reused.
    const ScrollCase cases[] = {
        {"difference of a copy", kDifference, 1.0f},
        {"sum with an inverted copy", kSum, -1.0f},
    };
    for (const ScrollCase& c : cases)
    {
        CompareFramesWorld world;
        world.feed(96000);
        world.add(0.0, c.gain, 70001);
        world.set(SettingId::compareLane, c.compareLane);
        world.set(SettingId::timeBase, CompareFramesWorld::kFree);
        world.set(SettingId::freeSpan, 0.5);
        world.show();
        world.analyzer.setColumns(800);
        world.feed(48000);
        std::optional<DecodedFrame> f = world.settled(4.0, 0.0);
        ASSERT_TRUE(f) << c.name;
        for (int k = 0; k < 20; ++k)
        {
            f = world.nextFrame(2400);
            ASSERT_TRUE(f) << c.name;
            ASSERT_EQ(f->header.mode, FrameMode::minMax) << c.name;
            ASSERT_TRUE(std::isfinite(f->header.gridColumn)) << c.name << ": scrolling";
            const double peak = largestMagnitude(f->traces[0]);
            // An inverted copy's columns are the own ones negated: (-max, -min).
            std::vector<float> copy = mixed(*f, {c.gain});
            if (c.gain < 0.0f)
                for (std::size_t i = 0; i + 1 < copy.size(); i += 2)
                    std::swap(copy[i], copy[i + 1]);
            EXPECT_LT(largestDifference(f->traces[1], copy), 1e-5 * peak)
                << c.name << ", frame " << k;
            EXPECT_LT(largestMagnitude(f->traces[2]), 1e-5 * peak) << c.name << ", frame " << k;
        }
    }
}

TEST(CompareFramesTest, ANonFiniteSampleInOneLaneMarksThatLaneAndTheCompareLane)
{
    ThreeTracks world(kDifference, 0.0, 1.0f, 0.0, 1.0f);
    const std::uint64_t from = world.global;
    world.tracks[2].nanFrom = from;
    world.tracks[2].nanTo = from + 48000;
    std::optional<DecodedFrame> f;
    for (int k = 0; k < 20; ++k)
        f = world.nextFrame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->header.invalidLanes, (1u << 2) | (1u << 3));
    EXPECT_EQ(f->header.laneCount, 4);
    EXPECT_EQ(f->triples.size(), 9u);
}

TEST(CompareFramesTest, FramesGoOnWhenATrackLeavesMidSearchOrOnceAligned)
{
    for (const double seconds : {0.01, 0.3})
    {
        ThreeTracks world(kDifference, 2.3, 1.0f, 5.6, 1.0f);
        // The first frame starts the search of the first other track, which takes a few frames;
        // by 0.3 s both are aligned and the sums measured.
        for (int k = 0; k < static_cast<int>(seconds * 100.0); ++k)
        {
            world.feed(480);
            world.frame();
        }
        world.live.remove(*world.tracks[1].engine);
        world.tracks[1].engine.reset();
        std::optional<DecodedFrame> f;
        for (int k = 0; k < 100; ++k)
        {
            world.feed(480);
            if (std::optional<DecodedFrame> next = world.frame())
                f = next;
        }
        ASSERT_TRUE(f) << seconds;
        EXPECT_EQ(f->header.laneCount, 3) << seconds;
        EXPECT_EQ(f->triples.size(), 6u) << seconds;
        EXPECT_TRUE(std::isfinite(f->header.nullDepth)) << seconds;
    }
}

TEST(CompareFramesTest, AFrozenLaneAtAnotherRateIsDrawnAsSilenceAndNeverAligned)
{
    CompareFramesWorld world;
    world.add(0.0);
    world.add(0.0, 1.0f, 0, 44100.0);
    world.set(SettingId::compareLane, kDifference);
    world.set(SettingId::timeBase, CompareFramesWorld::kTrigger);
    world.set(SettingId::triggerSpan, 0.1);
    world.show();
    world.analyzer.setColumns(16384);
    world.analyzer.setView(0.1, 0.7);
    world.feed(48000);
    world.analyzer.freeze(true);
    std::optional<DecodedFrame> f;
    for (int k = 0; k < 50; ++k)
        if (std::optional<DecodedFrame> next = world.frame())
            f = next;
    ASSERT_TRUE(f);
    EXPECT_TRUE(hasFlag(f->header.flags, FrameFlag::frozen));
    EXPECT_EQ(largestMagnitude(f->traces[2]), 0.0);
    EXPECT_EQ(f->triples[8], 0.0f) << "never related";
    EXPECT_TRUE(std::isnan(f->triples[7]));
    EXPECT_EQ(f->triples[5], 1.0f) << "the copy at the own rate aligns";
    // The compare lane is the own track less the copy less silence.
    EXPECT_LT(largestMagnitude(f->traces[3]), 1e-5 * largestMagnitude(f->traces[0]));
}

} // namespace
} // namespace kelmar::engine::analysis
