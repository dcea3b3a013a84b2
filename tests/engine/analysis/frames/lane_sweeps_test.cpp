// The multi display in the beats time base: every lane drawn from its own sweep image, through the
// analyzer (the frame road, freezes and polls) and straight through LaneFrames over a Lanes world
// (incremental drawing against a drawing from nothing, cuts and the seam of the image).
#include "engine/analysis/frame_decoder.h"
#include "engine/analysis/frames/lane_frames.h"
#include "engine/analysis/frames/lane_frames_world.h"
#include "engine/analysis/lanes/lanes_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

namespace kelmar::engine::analysis
{
namespace
{

using testing::DecodedFrame;
using testing::LaneFramesWorld;
using testing::LanesWorld;

constexpr double kBeats = 1.0;
constexpr double kMulti = 1.0;
constexpr double kOneBar = 5.0;
constexpr double kFourBars = 8.0;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---- Pure pieces ----

TEST(RollingRefreshBudgetTest, SharesTheBudgetAmongThePendingJobs)
{
    const struct
    {
        std::uint64_t pending;
        bool taps;
        std::uint64_t budget;
    } cases[] = {
        {4, false, 524288}, {0, false, 2097152}, {1, false, 2097152},
        {3, true, 174762},  {0, true, 524288},   {std::uint64_t{1} << 40, false, 1},
        {2097153, true, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rollingRefreshBudget(c.pending, c.taps), c.budget)
            << c.pending << " pending, taps " << c.taps;
}

TEST(NormalizeRangesTest, SortsAndMergesRangesThatMeetOrOverlap)
{
    const struct
    {
        const char* name;
        std::vector<DirtyRange> in;
        std::vector<DirtyRange> out;
    } cases[] = {
        {"none", {}, {}},
        {"apart, unsorted", {{50, 60}, {0, 10}}, {{0, 10}, {50, 60}}},
        {"touching", {{10, 20}, {0, 10}}, {{0, 20}}},
        {"overlapping and nested", {{5, 30}, {0, 10}, {12, 14}, {40, 41}}, {{0, 30}, {40, 41}}},
        {"an empty range inside another", {{0, 10}, {4, 4}}, {{0, 10}}},
    };
    for (const auto& c : cases)
    {
        std::vector<DirtyRange> ranges = c.in;
        normalizeRanges(ranges);
        EXPECT_EQ(ranges, c.out) << c.name;
    }
}

// ---- Through the analyzer ----

// Three tracks whose capture began 0, 12,345 and 70,001 frames apart, shown in the multi display
// in the beats time base, one bar per sweep.
struct SweepLanes : LaneFramesWorld
{
    SweepLanes()
    {
        add(12345);
        add(70001);
        set(SettingId::displayMode, kMulti);
        set(SettingId::timeBase, kBeats);
        set(SettingId::beatSpan, kOneBar);
        show();
    }
};

// Where a trace rises above a quarter of the click, in samples (points / pointsPerSample) for a
// raw frame and in columns for a min/max one; each click once.
std::vector<double> clicks(const DecodedFrame& f, std::size_t lane)
{
    std::vector<double> at;
    const std::vector<float>& t = f.traces.at(lane);
    bool inside = false;
    for (std::size_t i = 0; i < t.size(); ++i)
    {
        const bool high = t[i] > 0.25f;
        if (high && !inside)
            at.push_back(f.header.mode == FrameMode::minMax
                             ? static_cast<double>(i / 2)
                             : static_cast<double>(i) / f.header.pointsPerSample);
        inside = high;
    }
    return at;
}

void expectAligned(const DecodedFrame& f, const char* name)
{
    ASSERT_EQ(f.traces.size(), 3u) << name;
    const std::vector<double> own = clicks(f, 0);
    ASSERT_FALSE(own.empty()) << name;
    for (std::size_t lane = 1; lane < 3; ++lane)
    {
        const std::vector<double> other = clicks(f, lane);
        ASSERT_EQ(other.size(), own.size()) << name << ", lane " << lane;
        for (std::size_t k = 0; k < own.size(); ++k)
            EXPECT_NEAR(other[k], own[k], 1.0) << name << ", lane " << lane << ", click " << k;
    }
}

TEST(LaneSweepsTest, SweepFramesCarryEveryLaneAndTheSweepsHeader)
{
    SweepLanes world;
    world.feed(6 * 48000);
    world.analyzer.setColumns(1000);
    const std::optional<DecodedFrame> f = world.nextFrame();
    ASSERT_TRUE(f);
    const FrameHeaderValues& h = f->header;
    EXPECT_EQ(h.flags, static_cast<std::uint8_t>(FrameFlag::synced)) << "complete, live";
    EXPECT_EQ(h.mode, FrameMode::minMax);
    EXPECT_EQ(h.laneCount, 3);
    EXPECT_EQ(h.pointCount, 1000u);
    EXPECT_EQ(world.bytes.size(), kFrameHeaderSize + 4u * 3u * 2u * 1000u);
    EXPECT_EQ(h.laneSet, world.analyzer.lanes().laneSet);
    EXPECT_GT(h.laneSet, 0u);
    EXPECT_FLOAT_EQ(h.spanSeconds, 0.0f);
    EXPECT_FLOAT_EQ(h.spanQuarterNotes, 4.0f);
    EXPECT_FLOAT_EQ(h.barQuarterNotes, 4.0f);
    EXPECT_FLOAT_EQ(h.visibleSamples, 96000.0f);
    EXPECT_EQ(std::fmod(h.cycleStart, 4.0), 0.0) << "a bar's start";
    EXPECT_DOUBLE_EQ(h.cycleSeconds, h.cycleStart * 0.5);
    // The cursor is the part of the bar the display clock has reached, a little behind the feed.
    ASSERT_GT(h.cursor, 0.0);
    ASSERT_LE(h.cursor, 1.0);
    EXPECT_NEAR(h.cycleSeconds + 2.0 * h.cursor, 6.0, 0.1);
    EXPECT_EQ(h.readoutView, protocol::ChannelView::mid);
    EXPECT_EQ(h.triggerView, protocol::ChannelView::mid);
    EXPECT_FLOAT_EQ(h.peak, 0.5f) << "the own lane's click in the mid view";
    EXPECT_TRUE(std::isnan(h.triggerPosition));
    EXPECT_TRUE(std::isnan(h.gridColumn));
    EXPECT_EQ(h.invalidLanes, 0u);
}

TEST(LaneSweepsTest, EveryClickLiesAtTheSamePointInEveryLane)
{
    const struct
    {
        const char* name;
        bool frozen;
        std::uint64_t columns;
        double viewEnd;
        FrameMode mode;
    } cases[] = {
        {"live, columns", false, 1000, 1.0, FrameMode::minMax},
        {"live, raw zoom on the bar's start", false, 1000, 0.004, FrameMode::raw},
        {"frozen, columns", true, 1000, 1.0, FrameMode::minMax},
        {"frozen, raw zoom on the bar's start", true, 1000, 0.004, FrameMode::raw},
    };
    for (const auto& c : cases)
    {
        SweepLanes world;
        world.feed(6 * 48000);
        world.analyzer.setColumns(c.columns);
        world.analyzer.setView(0.0, c.viewEnd);
        std::optional<DecodedFrame> f = world.nextFrame();
        if (c.frozen)
        {
            world.analyzer.freeze(true);
            f = world.nextFrame();
            ASSERT_TRUE(f) << c.name;
            EXPECT_TRUE(hasFlag(f->header.flags, FrameFlag::frozen)) << c.name;
        }
        ASSERT_TRUE(f) << c.name;
        EXPECT_EQ(f->header.mode, c.mode) << c.name;
        expectAligned(*f, c.name);
        EXPECT_EQ(clicks(*f, 0).size(), c.viewEnd == 1.0 ? 4u : 1u) << c.name;
    }
}

TEST(LaneSweepsTest, InvalidLanesComeFromTheBlocksTheViewCovers)
{
    const struct
    {
        const char* name;
        std::uint64_t nanAt; // own frame, in the third bar
        std::uint32_t invalidLanes;
    } cases[] = {
        {"a NaN inside the view", 4 * 48000 + 10000, 1u << 2},
        {"a NaN outside the view", 4 * 48000 + 60000, 0u},
    };
    for (const auto& c : cases)
    {
        SweepLanes world;
        const std::uint64_t nanAt = c.nanAt;
        world.tracks[2].signal = [nanAt](std::uint64_t g)
        { return g == nanAt ? kNaN : LaneFramesWorld::sampleAt(g); };
        world.feed(5 * 48000 + 48000 / 2);
        world.analyzer.setColumns(1000);
        world.analyzer.setView(0.0, 0.5);
        const std::optional<DecodedFrame> f = world.nextFrame();
        ASSERT_TRUE(f) << c.name;
        EXPECT_EQ(f->header.invalidLanes, c.invalidLanes) << c.name;
    }
}

TEST(LaneSweepsTest, ALaneNotSnappedToTheOwnLengthDrawsZeros)
{
    // One bar at 48,050 Hz is 96,100 samples: 100 more than the own 96,000, past the 93 that
    // rounding may explain.
    LaneFramesWorld world;
    world.add(12345);
    world.add(0, 48050.0);
    world.set(SettingId::displayMode, kMulti);
    world.set(SettingId::timeBase, kBeats);
    world.set(SettingId::beatSpan, kOneBar);
    world.show();
    world.tracks[2].signal = [](std::uint64_t g)
    { return g == 100000 ? kNaN : LaneFramesWorld::sampleAt(g); };
    world.feed(6 * 48000);
    world.analyzer.setColumns(1000);
    const std::optional<DecodedFrame> f = world.nextFrame();
    ASSERT_TRUE(f);
    ASSERT_EQ(f->traces.size(), 3u);
    EXPECT_FALSE(clicks(*f, 1).empty());
    for (const float v : f->traces[2])
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(f->header.invalidLanes, 0u) << "the lane's blocks are not those of this sweep";
}

TEST(LaneSweepsTest, PollDrawsTheLanesAndTheNextFrameShowsIt)
{
    SweepLanes world;
    world.feed(36000);
    world.analyzer.setColumns(1000);
    const std::optional<DecodedFrame> first = world.nextFrame();
    ASSERT_TRUE(first);
    EXPECT_TRUE(hasFlag(first->header.flags, FrameFlag::partial));
    EXPECT_FALSE(world.frame()) << "no new audio, no frame";

    // A second of audio with polls only: two more beats in every lane that has begun.
    for (int k = 0; k < 100; ++k)
    {
        world.feed(480);
        world.analyzer.poll();
    }
    const std::optional<DecodedFrame> next = world.frame();
    ASSERT_TRUE(next);
    for (std::size_t lane = 0; lane < 2; ++lane)
        EXPECT_EQ(clicks(*next, lane).size(), clicks(*first, lane).size() + 2) << "lane " << lane;
    EXPECT_FALSE(world.frame());
}

TEST(LaneSweepsTest, AFrozenSweepSwitchedToAShorterSpanRedrawsTheCoveredQuarter)
{
    SweepLanes world;
    world.set(SettingId::beatSpan, kFourBars);
    // Six and a half bars: the own position lies halfway into the third bar of the second sweep.
    world.feed(13 * 48000);
    world.analyzer.setColumns(1000);
    ASSERT_TRUE(world.nextFrame());
    world.analyzer.freeze(true);
    const std::optional<DecodedFrame> held = world.frame();
    ASSERT_TRUE(held);
    EXPECT_FLOAT_EQ(held->header.visibleSamples, 384000.0f);
    EXPECT_FALSE(world.frame()) << "nothing changed while frozen";

    world.set(SettingId::beatSpan, kOneBar);
    const std::optional<DecodedFrame> f = world.frame();
    ASSERT_TRUE(f);
    EXPECT_TRUE(hasFlag(f->header.flags, FrameFlag::frozen));
    EXPECT_FLOAT_EQ(f->header.spanQuarterNotes, 4.0f);
    // from 0.5, to 0.75 of the four-bar image: one bar of it, every lane patched alike.
    EXPECT_FLOAT_EQ(f->header.visibleSamples, 96000.0f);
    expectAligned(*f, "the third bar");
    // The bar's four beats, and the next bar's first in the last column (the view holds its
    // right edge).
    EXPECT_EQ(clicks(*f, 0), (std::vector<double>{0.0, 250.0, 500.0, 750.0, 999.0}));
}

TEST(LaneSweepsTest, AOneViewHoldAfterALaneChannelSwitchEmptiesThatLane)
{
    SweepLanes world;
    world.feed(6 * 48000);
    world.analyzer.setColumns(1000);
    ASSERT_TRUE(world.nextFrame());
    world.analyzer.freeze(true);
    ASSERT_TRUE(world.frame());
    world.set(SettingId::laneChannel, 0.0); // left: the other lanes hold mid only
    const std::optional<DecodedFrame> f = world.frame();
    ASSERT_TRUE(f);
    ASSERT_EQ(f->traces.size(), 3u);
    EXPECT_EQ(clicks(*f, 0).size(), 4u) << "the own hold keeps every channel";
    for (std::size_t lane = 1; lane < 3; ++lane)
        for (const float v : f->traces[lane])
            ASSERT_EQ(v, 0.0f) << "lane " << lane;
}

// ---- Straight through LaneFrames ----

// Lanes over a LanesWorld whose tracks all began at frame 0, fed block by block with a signal of
// their own, and the lane frames that draw their sweeps.
struct SweepWorld : LanesWorld
{
    using Signal = std::function<float(std::uint64_t g, std::size_t track)>;

    explicit SweepWorld(std::size_t others, Signal s) : signal(std::move(s))
    {
        play();
        host.tempo = 120.0;
        settings.set(SettingId::displayMode, kMulti);
        settings.set(SettingId::timeBase, kBeats);
        std::vector<std::uint64_t> shown;
        for (std::size_t k = 0; k < others; ++k)
            shown.push_back(
                idOf(add(std::to_string(k + 1), static_cast<std::int32_t>(k + 1), false)));
        lanes.showTracks(shown);
    }

    void block(std::uint64_t n)
    {
        std::vector<float> left(n);
        const std::vector<float> silence(n, 0.0f);
        nanos += static_cast<std::uint64_t>(static_cast<double>(n) * 1e9 / rate);
        host.ppq = static_cast<double>(global) / 24000.0;
        for (std::size_t t = 0; t < fed.size(); ++t)
        {
            for (std::uint64_t i = 0; i < n; ++i)
                left[i] = signal(global + i, t);
            const float* planes[] = {left.data(), silence.data()};
            feed(*fed[t], planes, static_cast<std::int32_t>(n), host);
        }
        clock.observe(rate);
        global += n;
    }

    void place()
    {
        lanes.update(settings);
        lanes.place(settings, span, false);
    }

    // Places the lanes and draws them with frames; none when the own lane has no sweep yet.
    std::optional<DecodedFrame> draw(LaneFrames& with)
    {
        place();
        const Lane* ownLane = lanes.lane(lanes.ownId());
        if (ownLane == nullptr || !ownLane->lastWindow ||
            !with.drawSweep(settings, commands, *ownLane->lastWindow, 0.0, 1.0, lanes.laneSet(),
                            bytes))
            return std::nullopt;
        return testing::decodeFrame(bytes);
    }

    // The same images drawn by other lane frames from nothing; every lane's drawing state is
    // put back afterwards.
    std::optional<DecodedFrame> drawAfresh()
    {
        struct Kept
        {
            ColumnEnvelope envelope;
            std::uint64_t envelopeStart;
            LevelBlocks levels;
            MeterBlocks meters;
        };
        std::vector<Kept> kept;
        for (Lane* lane : lanes.shownLanes())
        {
            kept.push_back({lane->envelope, lane->envelopeStart, lane->levels, lane->meters});
            lane->envelope = ColumnEnvelope{};
            lane->levels = LevelBlocks{};
            lane->meters.clear();
        }
        Compare compareAfresh{*own, lanes, control, counters, points, readouts, settings};
        LaneFrames fresh{*own, counters, points, readouts, control, lanes, compareAfresh};
        const Lane* ownLane = lanes.lane(lanes.ownId());
        std::optional<DecodedFrame> f;
        if (fresh.drawSweep(settings, commands, *ownLane->lastWindow, 0.0, 1.0, lanes.laneSet(),
                            bytes))
            f = testing::decodeFrame(bytes);
        for (std::size_t i = 0; i < kept.size(); ++i)
        {
            Lane& lane = *lanes.shownLanes()[i];
            lane.envelope = kept[i].envelope;
            lane.envelopeStart = kept[i].envelopeStart;
            lane.levels = kept[i].levels;
            lane.meters = kept[i].meters;
        }
        return f;
    }

    Signal signal;
    Commands commands;
    ReadCounters counters;
    PointBuffer points;
    TrackReadouts readouts{*own, counters};
    Compare compare{*own, lanes, control, counters, points, readouts, settings};
    LaneFrames frames{*own, counters, points, readouts, control, lanes, compare};
    std::vector<std::uint8_t> bytes;
};

bool sameTrace(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i]))))
            return false;
    return true;
}

TEST(LaneSweepsDrawingTest, IncrementalDrawingEqualsDrawingFromNothing)
{
    const struct
    {
        const char* name;
        double viewStart;
        double viewEnd;
        std::uint64_t columns;
        FrameMode mode;
    } cases[] = {
        {"columns over the whole sweep", 0.0, 1.0, 1000, FrameMode::minMax},
        {"columns, the left margin wraps", 0.0, 0.05, 700, FrameMode::minMax},
        {"raw, the left margin wraps", 0.0, 0.002, 800, FrameMode::raw},
        {"raw, the right margin wraps", 0.998, 1.0, 800, FrameMode::raw},
    };
    for (const auto& c : cases)
    {
        // Clicks on every beat, a sine besides, and one NaN in lane 2 in the second bar that
        // the third overwrites.
        SweepWorld world(2,
                         [](std::uint64_t g, std::size_t track)
                         {
                             if (track == 2 && g == 96000 + 100)
                                 return kNaN;
                             return LaneFramesWorld::sampleAt(g) +
                                    0.25f * static_cast<float>(std::sin(0.01 * g));
                         });
        world.commands.columns = c.columns;
        world.commands.viewStart = c.viewStart;
        world.commands.viewEnd = c.viewEnd;
        std::mt19937 random(23);
        std::uniform_int_distribution<std::uint64_t> size(1, 3000);
        int compared = 0;
        bool sawInvalid = false;
        while (world.global < 5 * 48000) // two and a half bars
        {
            world.block(size(random));
            const std::optional<DecodedFrame> f = world.draw(world.frames);
            if (!f)
                continue;
            const std::optional<DecodedFrame> afresh = world.drawAfresh();
            ASSERT_TRUE(afresh) << c.name;
            ASSERT_EQ(f->header.mode, c.mode) << c.name;
            ASSERT_EQ(f->traces.size(), 3u) << c.name;
            for (std::size_t lane = 0; lane < 3; ++lane)
                ASSERT_TRUE(sameTrace(f->traces[lane], afresh->traces[lane]))
                    << c.name << ", lane " << lane << ", at " << world.global;
            ASSERT_EQ(f->header.invalidLanes, afresh->header.invalidLanes)
                << c.name << ", at " << world.global;
            sawInvalid = sawInvalid || f->header.invalidLanes != 0;
            ++compared;
        }
        EXPECT_GT(compared, 100) << c.name;
        if (c.viewStart == 0.0)
        {
            EXPECT_TRUE(sawInvalid) << c.name;
        }
    }
}

TEST(LaneSweepsDrawingTest, NothingIsInterpolatedAcrossAWriteHead)
{
    // A step at the write head of the first sweep: written samples 1 on the left (0.5 in mid),
    // zeros ahead. Band-limited interpolation across it would ring past both levels.
    SweepWorld world(2, [](std::uint64_t, std::size_t) { return 1.0f; });
    for (int k = 0; k < 100; ++k)
        world.block(480);
    ASSERT_TRUE(world.draw(world.frames));
    const Lane* own = world.lanes.lane(world.lanes.ownId());
    const auto length = static_cast<double>(own->image.length());
    const auto head = static_cast<double>(own->image.cuts().front());
    ASSERT_GT(head, 1000.0);
    world.commands.columns = 800;
    world.commands.viewStart = (head - 40.0) / length;
    world.commands.viewEnd = (head + 40.0) / length;
    const std::optional<DecodedFrame> f = world.draw(world.frames);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->header.mode, FrameMode::raw);
    ASSERT_GT(f->header.pointsPerSample, 1u);
    for (std::size_t lane = 0; lane < 3; ++lane)
    {
        const std::vector<float>& t = f->traces[lane];
        ASSERT_FALSE(t.empty());
        EXPECT_FLOAT_EQ(t.front(), 0.5f) << "lane " << lane;
        EXPECT_FLOAT_EQ(t.back(), 0.0f) << "lane " << lane;
        for (const float v : t)
        {
            ASSERT_GE(v, -1e-5f) << "lane " << lane;
            ASSERT_LE(v, 0.5f + 1e-5f) << "lane " << lane;
        }
    }
}

TEST(LaneSweepsDrawingTest, AWriteHeadJustPastTheSeamCutsTheRightMarginOfTheImagesEnd)
{
    // Ones, but for the first 50 frames: when the second sweep's write head lies a few samples
    // into the image, the right margin of a view at the image's end steps from the new
    // ones to the first sweep's zeros at the head. The head's crop position is reached only
    // round the seam; missing it, the interpolation of the last visible samples would ring.
    SweepWorld world(2, [](std::uint64_t g, std::size_t) { return g < 50 ? 0.0f : 1.0f; });
    while (world.global < 95000)
        world.block(500);
    const auto head = [&]
    {
        world.place();
        const Lane* own = world.lanes.lane(world.lanes.ownId());
        return own->image.cuts().empty() ? 0 : own->image.cuts().front();
    };
    while (world.global < 100000 && !(head() >= 1 && head() <= 4))
        world.block(2);
    ASSERT_GE(head(), 1u);
    ASSERT_LE(head(), 4u);
    world.commands.columns = 800;
    world.commands.viewStart = 0.998;
    world.commands.viewEnd = 1.0;
    const std::optional<DecodedFrame> f = world.draw(world.frames);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->header.mode, FrameMode::raw);
    const std::vector<float>& t = f->traces[0];
    ASSERT_FALSE(t.empty());
    for (std::size_t j = 0; j < t.size(); ++j)
        ASSERT_NEAR(t[j], 0.5f, 2e-6f) << "point " << j << " of " << t.size();
}

TEST(LaneSweepsDrawingTest, TheLeftMarginAtTheImagesStartHoldsTheImagesEnd)
{
    // A sine of 8 samples a period, whole periods to the bar: the image's end continues into
    // its start, and interpolation near the start is exact only when the margin holds the end.
    constexpr double kOmega = 2.0 * std::numbers::pi / 8.0;
    SweepWorld world(1, [](std::uint64_t g, std::size_t)
                     { return static_cast<float>(std::sin(kOmega * static_cast<double>(g))); });
    for (int k = 0; k < 300; ++k)
        world.block(480);
    world.commands.columns = 800;
    world.commands.viewStart = 0.0;
    world.commands.viewEnd = 0.001;
    const std::optional<DecodedFrame> f = world.draw(world.frames);
    ASSERT_TRUE(f);
    ASSERT_TRUE(world.lanes.lane(world.lanes.ownId())->image.complete());
    ASSERT_EQ(f->header.mode, FrameMode::raw);
    const double perSample = f->header.pointsPerSample;
    ASSERT_GT(perSample, 1.0);
    for (std::size_t lane = 0; lane < 2; ++lane)
    {
        const std::vector<float>& t = f->traces[lane];
        ASSERT_GT(t.size(), 16 * perSample);
        for (std::size_t j = 0; j < 16 * perSample; ++j)
            ASSERT_NEAR(t[j], 0.5 * std::sin(kOmega * static_cast<double>(j) / perSample), 2e-3)
                << "lane " << lane << ", point " << j;
    }
}

} // namespace
} // namespace kelmar::engine::analysis
