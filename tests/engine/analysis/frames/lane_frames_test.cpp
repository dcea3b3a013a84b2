/*
 * Runs an analyzer over several simulated tracks and checks the lanes in the frames it returns.
 * Each test sets up a world, picks settings, columns and view, then calls nextFrame, which feeds
 * more audio until a frame comes and decodes it. The tracks click on the same beats but began
 * capturing at different times, so the place of the first click in each trace tells whether the
 * lanes line up in musical time. Frozen cases take a live frame before freezing.
 */
#include "engine/analysis/frames/lane_frames_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <span>

namespace kelmar::engine::analysis
{
namespace
{

using testing::DecodedFrame;
using testing::LaneFramesWorld;

// This and kFree are values of the timeBase setting, kept as doubles because set takes a double.
constexpr double kTrigger = 0.0;
constexpr double kFree = 2.0;
// A displayMode value; with 0.0 in its place, frames carry no lanes.
constexpr double kMulti = 1.0;

// Three tracks whose capture began 0, 12,345 and 70,001 frames apart, shown in the multi display.
struct ThreeLanes : LaneFramesWorld
{
    explicit ThreeLanes(double timeBase)
    {
        // Tracks must be added before show, which collects the ids from the live list. Neither
        // delay is a multiple of the 480-frame block or the 24,000-frame beat, so equal positions
        // in two captures are different musical moments.
        add(12345);
        add(70001);
        set(SettingId::displayMode, kMulti);
        set(SettingId::timeBase, timeBase);
        show();
        // Six seconds leave the latest track 288,000 - 70,001 = 217,999 captured frames, about 4.5
        // seconds.
        feed(6 * 48000);
    }
};

// The first point of a trace above a quarter of the click, in samples (points / pointsPerSample)
// for a raw frame and in columns for a min/max one; -1 without one.
double firstClick(const DecodedFrame& f, std::size_t lane)
{
    const std::vector<float>& t = f.traces.at(lane);
    for (std::size_t i = 0; i < t.size(); ++i)
    {
        if (t[i] > 0.25f)
        {
            // Each column holds two floats, so index 7 belongs to column 3.
            if (f.header.mode == FrameMode::minMax)
                return static_cast<double>(i / 2);
            // Divides as double to keep fractions: index 10 at 4 points per sample is 2.5 samples.
            return static_cast<double>(i) / f.header.pointsPerSample;
        }
    }
    return -1.0;
}

struct MomentCase
{
    const char* name;
    double timeBase;
    bool frozen;
    std::uint64_t columns;
    double viewEnd;
    FrameMode mode;
};

TEST(LaneFramesTest, EveryLaneShowsTheOwnLanesMusicalMoment)
{
    // At 48 kHz, 0.13 of a one-second window is 6,240 samples and of a four-second window 24,960,
    // both fewer than the 25,000 columns of the raw cases. The latter is also longer than a beat,
    // so a click falls inside wherever the window starts.
    const MomentCase cases[] = {
        {"trigger, raw zoom", kTrigger, false, 25000, 0.13, FrameMode::raw},
        {"free, raw zoom", kFree, false, 25000, 0.13, FrameMode::raw},
        {"free, scrolling", kFree, false, 1000, 1.0, FrameMode::minMax},
        {"trigger, frozen", kTrigger, true, 25000, 0.13, FrameMode::raw},
        {"free, frozen", kFree, true, 25000, 0.13, FrameMode::raw},
    };
    for (const MomentCase& c : cases)
    {
        ThreeLanes world(c.timeBase);
        world.analyzer.setColumns(c.columns);
        world.analyzer.setView(0.0, c.viewEnd);
        std::optional<DecodedFrame> f = world.nextFrame();
        if (c.frozen)
        {
            world.analyzer.freeze(true);
            f = world.nextFrame();
        }
        ASSERT_TRUE(f) << c.name;
        EXPECT_EQ(f->header.mode, c.mode) << c.name;
        ASSERT_EQ(f->traces.size(), 3u) << c.name;
        const double own = firstClick(*f, 0);
        // Without this, lanes that all lack a click would each return -1 and pass as aligned.
        ASSERT_GE(own, 0.0) << c.name;
        // The tolerance is one sample in raw frames and one column in min/max frames.
        for (std::size_t lane = 1; lane < 3; ++lane)
            EXPECT_NEAR(firstClick(*f, lane), own, 1.0) << c.name << ", lane " << lane;
        EXPECT_EQ(f->header.invalidLanes, 0u) << c.name;
    }
}

TEST(LaneFramesTest, WindowFramesCarryEveryLaneAndTheHeaderOfTheLaneView)
{
    ThreeLanes world(kTrigger);
    world.analyzer.setColumns(25000);
    world.analyzer.setView(0.0, 0.13);
    const std::optional<DecodedFrame> raw = world.nextFrame();
    ASSERT_TRUE(raw);
    const FrameHeaderValues& h = raw->header;
    EXPECT_EQ(h.mode, FrameMode::raw);
    EXPECT_EQ(h.views, 0);
    EXPECT_EQ(h.laneCount, 3);
    // The payload is the three lanes alone, one float per point in raw mode; the min/max frame
    // below needs two.
    EXPECT_EQ(world.bytes.size(), kFrameHeaderSize + 4u * 3u * h.pointCount);
    EXPECT_EQ(h.readoutView, protocol::ChannelView::mid);
    EXPECT_EQ(h.triggerView, protocol::ChannelView::mid);
    EXPECT_EQ(h.laneSet, world.analyzer.lanes().laneSet);
    EXPECT_GT(h.laneSet, 0u);
    EXPECT_FLOAT_EQ(h.spanSeconds, 1.0f);
    EXPECT_FLOAT_EQ(h.peak, 0.5f) << "the own lane's click in the mid view";

    ThreeLanes scrolling(kFree);
    scrolling.analyzer.setColumns(1000);
    const std::optional<DecodedFrame> s = scrolling.nextFrame();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->header.mode, FrameMode::minMax);
    EXPECT_EQ(s->header.pointCount, 1000u);
    EXPECT_EQ(scrolling.bytes.size(), kFrameHeaderSize + 4u * 3u * 2u * 1000u);
    EXPECT_FALSE(std::isnan(s->header.gridColumn));

    ThreeLanes mono(kTrigger);
    // Making just the own track mono is enough to move both views from mid to left.
    mono.own()->inputChannels.store(1);
    mono.analyzer.setColumns(1000);
    const std::optional<DecodedFrame> m = mono.nextFrame();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.readoutView, protocol::ChannelView::left);
    EXPECT_EQ(m->header.triggerView, protocol::ChannelView::left);
}

TEST(LaneFramesTest, MultiAndSingleFramesOfOneZoomedFreeWindowSpanTheSameSeconds)
{
    ThreeLanes world(kFree);
    world.analyzer.setColumns(1000);
    world.analyzer.setView(0.5, 0.75);
    const std::optional<DecodedFrame> multi = world.nextFrame();
    // Switches the display in the same world, so the two frames differ in mode and at most in a
    // few newly fed blocks.
    world.set(SettingId::displayMode, 0.0);
    const std::optional<DecodedFrame> single = world.nextFrame();
    ASSERT_TRUE(multi && single);
    EXPECT_EQ(multi->header.laneCount, 3);
    EXPECT_EQ(single->header.laneCount, 0);
    EXPECT_FLOAT_EQ(multi->header.spanSeconds, 4.0f);
    EXPECT_FLOAT_EQ(single->header.spanSeconds, 4.0f);
}

// A frozen lane that cannot show its hold draws zeros inside the window (the margins, gaps, are
// dropped by the upsampling) and is not marked invalid.
TEST(LaneFramesTest, AFrozenLaneWhoseHoldDoesNotFitIsDrawnAsZeros)
{
    enum class Misfit
    {
        otherRate,
        otherView,
        joinedFrozen
    };
    const struct
    {
        const char* name;
        Misfit misfit;
    } cases[] = {{"a lane at 44.1 kHz", Misfit::otherRate},
                 {"a one-view hold after a lane channel switch", Misfit::otherView},
                 {"a lane that joined while frozen", Misfit::joinedFrozen}};
    for (const auto& c : cases)
    {
        LaneFramesWorld world;
        world.add(12345, c.misfit == Misfit::otherRate ? 44100.0 : LaneFramesWorld::kRate);
        world.set(SettingId::displayMode, kMulti);
        world.set(SettingId::timeBase, kTrigger);
        world.show();
        world.feed(3 * 48000);
        world.analyzer.setColumns(25000);
        world.analyzer.setView(0.0, 0.13);
        // Makes sure a live frame exists before the freeze, so the own lane has something to hold.
        ASSERT_TRUE(world.nextFrame()) << c.name;
        world.analyzer.freeze(true);
        std::optional<DecodedFrame> f = world.nextFrame();
        if (c.misfit == Misfit::otherView)
        {
            // Changed after the freeze, so the lane now asks for a view other than the one in
            // force when it was held.
            world.set(SettingId::laneChannel, 0.0);
            f = world.nextFrame();
        }
        if (c.misfit == Misfit::joinedFrozen)
        {
            // This track starts capturing after the freeze. Calling show again passes the whole
            // list of ids, which keeps the earlier lane and puts the new one at index 2.
            world.add(0);
            world.show();
            f = world.nextFrame();
        }
        ASSERT_TRUE(f) << c.name;
        EXPECT_TRUE(hasFlag(f->header.flags, FrameFlag::frozen)) << c.name;
        const std::size_t misfit = c.misfit == Misfit::joinedFrozen ? 2 : 1;
        ASSERT_EQ(f->traces.size(), misfit + 1) << c.name;
        // The own lane must still show its click, which rules out a frame that is blank
        // throughout.
        EXPECT_GE(firstClick(*f, 0), 0.0) << c.name;
        const std::vector<float>& lane = f->traces[misfit];
        // An empty trace would let the loop below pass without checking anything.
        ASSERT_FALSE(lane.empty()) << c.name;
        for (const float v : lane)
            ASSERT_EQ(v, 0.0f) << c.name;
        EXPECT_EQ(f->header.invalidLanes, 0u) << c.name;
    }
}

} // namespace
} // namespace kelmar::engine::analysis
