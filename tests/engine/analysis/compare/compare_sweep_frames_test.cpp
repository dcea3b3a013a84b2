// The sweep frames' comparison straight through Compare::appendComparison, over lane images drawn
// from vectors, and the window frames' failed starts through Compare::renderCompare.
#include "engine/analysis/compare/compare_frames.h"
#include "engine/analysis/compare/compare_sums_world.h"
#include "engine/analysis/frames/lane_frames.h"
#include "engine/analysis/sweeps/hold_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <vector>

namespace kelmar::engine::analysis
{
namespace
{

using testing::SumsWorld;

constexpr double kRate = 48000.0;
constexpr std::uint64_t kLength = 96000;

std::vector<DirtyRange> ranges(std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> r)
{
    std::vector<DirtyRange> out;
    for (const auto& [from, to] : r)
        out.push_back({from, to});
    return out;
}

struct RangesCase
{
    const char* name;
    std::int64_t first, end;
    std::uint64_t cursor;
    PartsReach reach;
    std::vector<DirtyRange> shifted;
};

TEST(CompareSweepFramesTest, ShiftedStatisticsLeaveOutWhatReadsAcrossTheCursorOrTheImageEnds)
{
    const RangesCase cases[] = {
        // One track shifted by +10 (no taps): [first, min(end, L - 10)) less [cursor - 10, cursor).
        {"+10, cursor inside", 0, 96000, 48000, {0, 10}, ranges({{0, 47990}, {48000, 95990}})},
        {"+10, view short of the end",
         100,
         5000,
         48000,
         {0, 10},
         ranges({{100, 5000}, {5000, 5000}})},
        {"+10, cursor near 0", 0, 96000, 5, {0, 10}, ranges({{0, 0}, {5, 95990}})},
        {"+10, no cursor in the image", 0, 96000, 96001, {0, 10}, ranges({{0, 95990}})},
        // Taps around a shift of -38: reads from 53 before to 0 after.
        {"-38 with taps", 0, 96000, 48000, {-53, 0}, ranges({{53, 48000}, {48053, 96000}})},
        {"-38 with taps, cursor at the end",
         0,
         96000,
         96000,
         {-53, 0},
         ranges({{53, 96000}, {96000, 96000}})},
        {"nothing left", 10, 20, 15, {-60, 60}, ranges({{60, 60}, {60, 60}})},
    };
    for (const RangesCase& c : cases)
    {
        std::vector<DirtyRange> plain;
        std::vector<DirtyRange> shifted;
        sweepStatisticsRanges(c.first, c.end, kLength, c.cursor, c.reach, plain, shifted);
        EXPECT_EQ(shifted, c.shifted) << c.name;
        EXPECT_EQ(plain, ranges({{static_cast<std::uint64_t>(c.first),
                                  static_cast<std::uint64_t>(c.end)}}))
            << c.name;
    }
}

struct RangeKeyCase
{
    const char* name;
    std::uint64_t span;
    double cropStart, cropEnd;
    std::uint64_t first, second, third;
};

TEST(CompareFramesRangeKeyTest, TheCropsFractionsBecomeCountsInsideTheSpan)
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const RangeKeyCase cases[] = {
        {"the whole window", 48000, 0.0, 1.0, 0, 48000, 48000},
        {"a zoom", 48000, 0.25, 0.5, 12000, 24001, 48000},
        {"below one sample", 0, 0.25, 0.5, 0, 0, 0},
        {"fractions far outside", 48000, -1e300, 1e300, 0, 48000, 48000},
        {"a start past the end", 48000, 2.0, 3.0, 47999, 48000, 48000},
        {"fractions not finite", 48000, kNaN, kInf, 0, 1, 48000},
    };
    for (const RangeKeyCase& c : cases)
    {
        Window w;
        w.cropStart = c.cropStart;
        w.cropEnd = c.cropEnd;
        w.viewStart = 0.125;
        const RangeKey key = windowRangeKey(c.span, w);
        EXPECT_EQ(key.first, c.first) << c.name;
        EXPECT_EQ(key.second, c.second) << c.name;
        EXPECT_EQ(key.third, c.third) << c.name;
        EXPECT_EQ(key.viewStart, 0.125) << c.name;
    }
}

// Two lanes whose images hold distinct ramps, over a whole image of kLength.
struct SweepRig : SumsWorld
{
    SweepRig() : SumsWorld(1)
    {
        std::vector<float> ownRamp(kLength);
        std::vector<float> other(kLength);
        std::iota(ownRamp.begin(), ownRamp.end(), 1.0f);
        std::iota(other.begin(), other.end(), -1e6f);
        draw(0, ownRamp, kLength, kLength);
        draw(1, other, kLength, kLength);
    }

    // One sweep frame over the view [viewStart, viewEnd) of the image with the cursor at cursor.
    void frame(double viewStart, double viewEnd, std::uint64_t cursor)
    {
        crop = cropForColumns(static_cast<double>(kLength), 0.0, viewStart, viewEnd, 1000, true);
        compare.pendingRanges.clear();
        ++compare.frameCounter;
        compare.cursorIndex = cursor;
        compare.pendingLanes = 0;
        points.points.clear();
        FrameHeaderValues header;
        header.laneSet = lanes.laneSet();
        compare.appendComparison(header, crop, kLength, 1000, false, cursor, kRate);
    }

    Crop crop;
};

struct StretchCase
{
    const char* name;
    double difference;
    double viewStart, viewEnd;
    std::uint64_t cursor;
    std::uint64_t end;    // the stretch ends here (before it, it wraps)
    std::uint64_t length; // samples
};

TEST(CompareSweepFramesTest, TheAlignmentStretchEndsAtTheCursorAndWrapsAtTheImagesStart)
{
    const StretchCase cases[] = {
        {"sum, cursor at L/2 in view", 0.0, 0.0, 1.0, kLength / 2, kLength / 2, kLength},
        {"sum, cursor out of view", 0.0, 0.0, 0.25, kLength / 2, 24001, 24001},
        {"difference, cursor out of view", 1.0, 0.0, 0.25, kLength / 2, kLength / 2, kLength},
        {"sum, cursor near the start", 0.0, 0.0, 1.0, 3, 3, kLength},
    };
    for (const StretchCase& c : cases)
    {
        SweepRig rig;
        rig.settings.set(SettingId::compareLane, c.difference);
        rig.frame(c.viewStart, c.viewEnd, c.cursor);
        const std::vector<float>& a = rig.compare.finder.a;
        ASSERT_EQ(a.size(), c.length) << c.name;
        // Own image position p holds p + 1: the stretch's last sample is the one before its end,
        // and its first continues from the image's end when the stretch reaches before 0.
        EXPECT_EQ(a.back(), static_cast<float>(c.end)) << c.name;
        const std::uint64_t start = (c.end + kLength - c.length) % kLength;
        EXPECT_EQ(a.front(), static_cast<float>(start + 1)) << c.name;
        EXPECT_EQ(rig.compare.finder.b.front(), -1e6f + static_cast<float>(start)) << c.name;
    }
}

TEST(CompareSweepFramesTest, TheCompareLaneIsCutAtTheCursorWhereverTheCropStarts)
{
    // In u64 the cut's remainder would be 10,626: a cut where the picture is continuous, and
    // none at the real seam.
    SweepRig rig;
    Crop crop =
        cropForColumns(static_cast<double>(kLength), 0.0, 5000.5 / kLength, 1.0, 1000, true);
    ASSERT_EQ(crop.start, 5000u);
    ASSERT_EQ(crop.margin, 7u);
    rig.compare.cursorIndex = 3;
    ++rig.compare.frameCounter;
    FrameHeaderValues header;
    rig.compare.appendComparison(header, crop, kLength, 1000, false, 3, kRate);
    EXPECT_NE(std::find(rig.compare.cuts.begin(), rig.compare.cuts.end(), 91010u),
              rig.compare.cuts.end());
    EXPECT_EQ(std::find(rig.compare.cuts.begin(), rig.compare.cuts.end(), 10626u),
              rig.compare.cuts.end());
}

} // namespace
} // namespace kelmar::engine::analysis

namespace kelmar::engine::analysis
{
namespace
{

TEST(CompareWindowFramesTest, AFrozenStartThatFailsIsRetriedAtOnceTwiceThenWaits)
{
    // The other lane's source is absent (a hold that does not fit): its difference-mode stretch
    // is empty and every start fails.
    SumsWorld world(1);
    world.settings.set(SettingId::compareLane, 1.0);
    world.blocks(8);
    ASSERT_TRUE(world.control.captureAndFreeze(kRate, 1024, std::nullopt));
    const std::vector<float> x = testing::noise(4096, 5);
    world.setSource(0, x);
    world.setSource(1, x);
    world.compare.sources[1].absent = true;
    Compare& c = world.compare;
    ScrollingEnvelope scrolls[2];
    ScrollKey keys[2];
    Window w;
    w.span = 2048.0;
    const Crop crop = cropForColumns(2048.0, 0.0, 0.0, 1.0, 100, true);
    const std::uint64_t other = c.trackOf(1);
    std::vector<std::int32_t> attempts;
    for (int k = 0; k < 5; ++k)
    {
        c.laneScrolls = {{&scrolls[0], &keys[0]}, {&scrolls[1], &keys[1]}};
        c.advanced = c.alignedInAdvance = false;
        FrameHeaderValues header;
        header.laneSet = world.lanes.laneSet();
        std::vector<std::uint8_t> out;
        ASSERT_TRUE(c.renderCompare(header, w, 0, 2048, crop, 1, false, kRate, Commands{}, out));
        attempts.push_back(c.alignments.at(other).attempts);
        EXPECT_FALSE(c.job.active);
    }
    EXPECT_EQ(attempts, (std::vector<std::int32_t>{1, 2, 3, 3, 3}));
}

} // namespace
} // namespace kelmar::engine::analysis
