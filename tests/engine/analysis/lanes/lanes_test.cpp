/*
 * Checks which tracks get a lane and in what order, how the list counters move, how a lane's
 * captured frames are matched to the own engine's, and what a freeze does to the lanes until its
 * release. Each scenario builds a fresh LanesWorld, feeds it blocks, and calls update before
 * place, because update makes the lanes that place then positions. Freezes and releases go through
 * the world's hold control, and the lanes take them up at their next update. Short cases are plain
 * functions run from one parameterized table; the longer sequences are tests of their own.
 */
#include "engine/analysis/lanes/lanes_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kelmar::engine::analysis
{
namespace
{

using testing::LanesWorld;

// Raw values of the timeBase setting for the two bases other than beats, used to check how long a
// hold is there.
constexpr double kTrigger = 0.0;
constexpr double kFree = 2.0;

std::vector<std::uint64_t> idsOf(const LaneList& list)
{
    std::vector<std::uint64_t> ids;
    for (const TrackRecord& record : list.records)
    {
        ids.push_back(record.id);
    }
    return ids;
}

// Image positions of the clicks in channel 0.
std::vector<std::uint64_t> clicks(const SweepImage& image)
{
    // The buffer has the length of the image, so an index in it is an image position. The read is
    // checked with EXPECT because ASSERT needs a function that returns void.
    std::vector<float> samples(image.length());
    EXPECT_TRUE(image.read(0, 0, samples));
    std::vector<std::uint64_t> at;
    for (std::size_t i = 0; i < samples.size(); ++i)
    {
        if (samples[i] > 0.5f)
        {
            at.push_back(i);
        }
    }
    return at;
}

// At most 15 lanes are shown: the own one and 14 others, picked and ordered by channel order, not
// by tick order. The own track has order 5 and the others have 0 to 4 and 6 to 20, so the lanes
// must be the first five, own, then the next nine. Ticking in reverse would expose a choice made
// by tick order.
void twentyTickedTracks()
{
    LanesWorld world;
    world.own->setChannelInfo({"own", std::nullopt, 5});
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < 20; ++i)
    {
        ids.push_back(world.idOf(world.add("t" + std::to_string(i), i < 5 ? i : i + 1)));
    }
    const std::vector<std::uint64_t> ticked(ids.rbegin(), ids.rend());
    world.lanes.showTracks(ticked);
    const std::uint64_t ownId = world.lanes.update(world.settings);

    std::vector<std::uint64_t> expected(ids.begin(), ids.begin() + 5);
    expected.push_back(ownId);
    expected.insert(expected.end(), ids.begin() + 5, ids.begin() + 14);
    EXPECT_EQ(world.lanes.shownIds(), expected);
    EXPECT_EQ(idsOf(world.lanes.laneList()), expected);
    EXPECT_EQ(world.lanes.lanes().size(), 15u);
    const TrackList tracks = world.lanes.trackList();
    // The track list holds the 20 others and the own track, shown or not; only the shown flag
    // tells which of them have a lane.
    ASSERT_EQ(tracks.entries.size(), 21u);
    for (const TrackList::Entry& entry : tracks.entries)
    {
        const bool lane =
            std::find(expected.begin(), expected.end(), entry.record.id) != expected.end();
        EXPECT_EQ(entry.shown, lane) << entry.record.name;
    }
    EXPECT_EQ(world.own->shownTracks(), ticked) << "every tick stays stored";
}

// The first occurrence keeps its place, so 5, 3, 5, 7 becomes 5, 3, 7. No update runs here, so ids
// that belong to no live track are still stored.
void duplicatesDropped()
{
    LanesWorld world;
    const std::vector<std::uint64_t> ids{5, 3, 5, 7};
    world.lanes.showTracks(ids);
    EXPECT_EQ(world.own->shownTracks(), (std::vector<std::uint64_t>{5, 3, 7}));
}

// Two counters are followed side by side: laneSet moves when the list of shown lanes changes,
// generation when the list of all tracks or their shown flags changes. Both start at 0 and go to 1
// at the first update.
void generationsCountChanges()
{
    LanesWorld world;
    const std::uint64_t a = world.idOf(world.add("a", 1));
    EXPECT_EQ(world.lanes.laneList().laneSet, 0u);
    EXPECT_EQ(world.lanes.trackList().generation, 0u);
    world.lanes.update(world.settings);
    EXPECT_EQ(world.lanes.laneList().laneSet, 1u) << "the first build";
    EXPECT_EQ(world.lanes.trackList().generation, 1u);

    // No live track has id 999, so the tick starts a rebuild whose result equals the old lists.
    // Counting rebuilds instead of changes in content would give 2 here.
    const std::vector<std::uint64_t> unknown{999};
    world.lanes.showTracks(unknown);
    world.lanes.update(world.settings);
    EXPECT_EQ(world.lanes.laneList().laneSet, 1u) << "rebuilt but identical";
    EXPECT_EQ(world.lanes.trackList().generation, 1u);

    // Ticking a real track changes both lists: a gains a lane, and its entry in the track list
    // turns to shown.
    const std::vector<std::uint64_t> shown{a};
    world.lanes.showTracks(shown);
    world.lanes.update(world.settings);
    EXPECT_EQ(world.lanes.laneList().laneSet, 2u);
    EXPECT_EQ(world.lanes.trackList().generation, 2u);
    EXPECT_EQ(world.lanes.laneSet(), 2u);

    world.add("b", 2);
    world.lanes.update(world.settings);
    EXPECT_EQ(world.lanes.laneList().laneSet, 2u) << "b is listed, not shown";
    EXPECT_EQ(world.lanes.trackList().generation, 3u);
}

// With the own engine left out of the live list, update returns id 0 and the own track still gets
// a lane. It stands first although its order 7 is above the 1 of track a, so the channel order
// does not apply to it.
void unregisteredOwnComesFirst()
{
    LanesWorld world(48000.0, false);
    world.own->setChannelInfo({"me", 0x123456, 7});
    world.add("a", 1);
    const long owners = world.own.use_count();
    EXPECT_EQ(world.lanes.update(world.settings), 0u);
    const TrackList tracks = world.lanes.trackList();
    ASSERT_EQ(tracks.entries.size(), 2u);
    EXPECT_EQ(tracks.entries[0], (TrackList::Entry{{0, "me", 0x123456, true, 0}, true}));
    ASSERT_NE(world.lanes.lane(0), nullptr);
    EXPECT_EQ(world.lanes.lane(0)->engine.get(), world.own.get());
    EXPECT_EQ(world.own.use_count(), owners) << "held without sharing ownership";
}

// Another lane's sweep length is replaced by the own image's length when the two are close enough,
// so that both images get the same length. The rows sit on both sides of the limit: 96093 and
// 95907 are 93 frames from 96000 and snap, 96094 and 95906 are 94 away and stay. The own lane's
// length is returned as given.
void sweepLengthsSnapToTheOwnLength()
{
    LanesWorld world;
    const std::uint64_t ownId = world.lanes.update(world.settings);
    const std::uint64_t other = ownId + 1;
    const auto window = [](std::uint64_t length) { return SweepWindow{.length = length}; };
    EXPECT_EQ(world.lanes.snapSweepLength(other, window(96050)), 96050u) << "no own image yet";

    SweepImage& image = world.lanes.lane(ownId)->image;
    ASSERT_TRUE(image.update(world.own->ring, SweepWindow{.start = -96000, .length = 96000}, true,
                             2, 0, protocol::ChannelView::mid));
    ASSERT_EQ(image.length(), 96000u);
    struct Row
    {
        std::uint64_t id, length, drawn;
    };
    const Row rows[] = {
        // The tolerance is trunc(max(length, 96000) / 1024) = 93 for all of these.
        {other, 96050, 96000}, {other, 96093, 96000}, {other, 96094, 96094}, {other, 96100, 96100},
        {other, 95907, 96000}, {other, 95906, 95906}, {ownId, 96050, 96050},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(world.lanes.snapSweepLength(row.id, window(row.length)), row.drawn) << row.length;
    }
    // Tiny images: a difference of one frame always snaps.
    ASSERT_TRUE(image.update(world.own->ring, SweepWindow{.start = -100, .length = 100}, true, 2, 0,
                             protocol::ChannelView::mid));
    // Here the division by 1024 truncates to 0, so the least tolerance of one frame applies: 101
    // snaps to 100, but 102 is two away and stays.
    EXPECT_EQ(world.lanes.snapSweepLength(other, window(101)), 100u);
    EXPECT_EQ(world.lanes.snapSweepLength(other, window(102)), 102u);
}

// The anchor keeps the offset between the two captures steady against jitter. With the own stamp
// at 0 and the own position 5000, a lane stamp at 1000 gives 6000. An offset more than 48 frames
// from the held one is ignored for 100 placements in a row and adopted on the next; a nearer one
// is followed at once.
void anchorAdoptsAFarOffsetOnThe101stPlacement()
{
    LaneAnchor anchor;
    const MusicalStamp own;
    const auto map = [&](std::uint64_t laneStampPos)
    {
        MusicalStamp lane;
        lane.samplePos = laneStampPos;
        return anchor.map(own, lane, 48000.0, 48000.0, 5000);
    };
    EXPECT_EQ(map(1000), 6000) << "an invalid anchor takes the offset";
    for (int i = 1; i <= 100; ++i)
    {
        ASSERT_EQ(map(1100), 6000) << "far placement " << i;
    }
    EXPECT_EQ(map(1100), 6100) << "the 101st";
    // run counts the far placements in a row and has to start again from zero after an adoption.
    EXPECT_EQ(anchor.run, 0);

    // Fifty far placements, then a near one, must leave no count behind. If the near one did not
    // clear it, the next loop would adopt 1300 at its 51st placement, since 50 + 51 = 101.
    for (int i = 0; i < 50; ++i)
    {
        ASSERT_EQ(map(1300), 6100);
    }
    EXPECT_EQ(map(1148), 6148) << "within llround(48000 x 0.001) = 48: followed at once";
    for (int i = 1; i <= 100; ++i)
    {
        ASSERT_EQ(map(1300), 6148) << "the count restarted; far placement " << i;
    }
    EXPECT_EQ(map(1300), 6300);
}

// When a shown lane has captured less than the own engine, it is placed at its own newest frame,
// and the shortfall is handed to the display clock as a request for more lag. One missing block
// makes that shortfall 480 frames. The request must also show in the clock's current lag window.
void excessRaisesTheDisplayLag()
{
    LanesWorld world;
    const auto lane = world.add("a", 1);
    const std::vector<std::uint64_t> shown{world.idOf(lane)};
    world.lanes.showTracks(shown);
    world.play();
    world.blocks(4, 480);
    world.fed.pop_back(); // the lane's next block is late
    world.blocks(1, 480);
    world.lanes.update(world.settings);
    world.lanes.place(world.settings, world.span, false);

    const Lane& placed = *world.lanes.lane(shown[0]);
    EXPECT_EQ(world.lanes.lane(world.lanes.ownId())->position, world.own->ring.newest());
    EXPECT_EQ(placed.position, lane->ring.newest()) << "not past what it captured";
    EXPECT_TRUE(placed.anchor.valid);
    const ClockLoop& loop = world.clock.loop();
    EXPECT_GE(loop.lagRequest, loop.lag + 480.0);
    EXPECT_GE(loop.lagWindows[loop.windowIndex], loop.lag + 480.0);
}

// A locked display clock in the beats time base, both lanes placed.
void placeOnTheLoop(LanesWorld& world, const std::shared_ptr<Engine>& lane)
{
    const std::vector<std::uint64_t> shown{world.idOf(lane)};
    world.lanes.showTracks(shown);
    world.play();
    // 200 blocks of 512 frames are 102,400 frames, a little over 2 s at 48 kHz. The assertion on
    // fromLoop below confirms that this was enough for the clock to lock.
    world.blocks(200);
    world.lanes.update(world.settings);
    // A failed ASSERT returns from this helper only; the calling test goes on to its own checks.
    ASSERT_TRUE(world.lanes.place(world.settings, world.span, false));
    ASSERT_TRUE(world.clock.loop().fromLoop);
}

// A freeze in the beats base must hold what was on display, not what has been captured since. The
// two blocks written between the freeze and the update that makes the holds would shift the end if
// it were taken from the ring's newest frame.
void beatsFreezeEndsAtThePlacedPosition()
{
    LanesWorld world;
    const auto other = world.add("a", 1, false);
    placeOnTheLoop(world, other);
    ASSERT_TRUE(world.control.captureAndFreeze(world.rate, 0, std::nullopt));
    world.blocks(2);
    world.lanes.update(world.settings);
    for (const std::uint64_t id : world.lanes.shownIds())
    {
        const Lane& lane = *world.lanes.lane(id);
        ASSERT_TRUE(lane.hold.valid());
        EXPECT_EQ(lane.hold.heldEnd(), lane.position);
        EXPECT_LT(lane.hold.heldEnd(), lane.engine->ring.newest());
    }
}

// Outside the beats base a hold ends at the newest frame and no placement is needed. Its length is
// the smaller of 2^20 - 2^17 = 917,504 and 48000 x 5.25 = 252,000 frames, and the 307,200 frames
// fed are enough to fill it.
void holdOutsideBeatsIs5Point25Seconds()
{
    for (const double timeBase : {kTrigger, kFree})
    {
        LanesWorld world;
        const auto other = world.add("a", 1, false);
        const std::vector<std::uint64_t> shown{world.idOf(other)};
        world.lanes.showTracks(shown);
        world.blocks(600); // 307,200 frames
        const Settings settings = world.with(SettingId::timeBase, timeBase);
        ASSERT_TRUE(world.control.captureAndFreeze(world.rate, 0, std::nullopt));
        world.lanes.update(settings);
        for (const std::uint64_t id : world.lanes.shownIds())
        {
            const Lane& lane = *world.lanes.lane(id);
            ASSERT_TRUE(lane.hold.valid());
            EXPECT_EQ(lane.hold.heldEnd() - lane.hold.heldStart(), 252000u)
                << "min(2^20 - 2^17, llround(48000 x 5.25))";
            EXPECT_EQ(lane.hold.heldEnd(), lane.engine->ring.newest());
        }
    }
}

// One row of the table. The name becomes part of the test's name, so it must be unique and made of
// letters, digits or underscores. The check returns void, which lets it use ASSERT.
struct EdgeCase
{
    const char* name;
    void (*check)();
};

class LanesEdgeCase : public ::testing::TestWithParam<EdgeCase>
{
};

TEST_P(LanesEdgeCase, Holds)
{
    GetParam().check();
}

INSTANTIATE_TEST_SUITE_P(
    Lanes, LanesEdgeCase,
    ::testing::Values(
        EdgeCase{"TwentyTickedShowTheFirst14Others", twentyTickedTracks},
        EdgeCase{"ShowTracksDropsDuplicates", duplicatesDropped},
        EdgeCase{"GenerationsCountChanges", generationsCountChanges},
        EdgeCase{"UnregisteredOwnComesFirst", unregisteredOwnComesFirst},
        EdgeCase{"SweepLengthsSnapToTheOwnLength", sweepLengthsSnapToTheOwnLength},
        EdgeCase{"AnchorAdoptsAFarOffsetOnThe101st", anchorAdoptsAFarOffsetOnThe101stPlacement},
        EdgeCase{"ExcessRaisesTheDisplayLag", excessRaisesTheDisplayLag},
        EdgeCase{"BeatsFreezeEndsAtThePlacedPosition", beatsFreezeEndsAtThePlacedPosition},
        EdgeCase{"HoldOutsideBeatsIs252000Frames", holdOutsideBeatsIs5Point25Seconds}),
    [](const ::testing::TestParamInfo<EdgeCase>& row) { return std::string(row.param.name); });

// The lane starts 12,345 frames after the own engine, so the same musical moment has a lower frame
// number in its ring. Place has to subtract that difference, and the clicks of both images must
// then fall at the same image positions.
TEST(Lanes, ALaneCapturedLaterIsPlacedLowerWithItsBeatsAtTheOwnPositions)
{
    LanesWorld world;
    world.play();
    world.blocks(1, 12345); // the own capture alone
    const auto other = world.add("a", 1, false);
    const std::vector<std::uint64_t> shown{world.idOf(other)};
    world.lanes.showTracks(shown);
    world.blocks(400);
    world.lanes.update(world.settings);
    ASSERT_TRUE(world.lanes.place(world.settings, world.span, false));

    const Lane& own = *world.lanes.lane(world.lanes.ownId());
    const Lane& lane = *world.lanes.lane(shown[0]);
    EXPECT_LT(own.position, world.own->ring.newest()) << "the display lags";
    EXPECT_EQ(lane.position + 12345, own.position);
    EXPECT_EQ(world.clock.loop().lagRequest, 0.0) << "the moment is already captured";

    const std::vector<std::uint64_t> ownClicks = clicks(own.image);
    const std::vector<std::uint64_t> laneClicks = clicks(lane.image);
    // Without a least number of clicks, two empty images would pass the comparison below.
    ASSERT_GE(ownClicks.size(), 3u);
    ASSERT_EQ(laneClicks.size(), ownClicks.size());
    for (std::size_t i = 0; i < ownClicks.size(); ++i)
    {
        // The positions are unsigned, so they become doubles before the subtraction; otherwise a
        // lane click one frame early would wrap to a huge difference. One frame of rounding is
        // allowed.
        EXPECT_LE(std::abs(static_cast<double>(laneClicks[i]) - static_cast<double>(ownClicks[i])),
                  1.0);
    }
}

// One long sequence in which each step builds on the state left by the one before: a freeze with
// two lanes, then a rename, a removal, a join and a change of channel count, all while frozen, and
// at last the release. The counters checked on the way are therefore running totals.
TEST(Lanes, TheLaneSetFollowsRenamedVanishedAndJoiningTracks)
{
    LanesWorld world;
    const auto a = world.add("a", 1, false);
    auto b = world.add("b", 2);
    const std::uint64_t ida = world.idOf(a);
    const std::uint64_t idb = world.idOf(b);
    const std::vector<std::uint64_t> shown{ida, idb};
    world.lanes.showTracks(shown);
    world.play();
    world.blocks(200);
    world.lanes.update(world.settings);
    ASSERT_TRUE(world.lanes.place(world.settings, world.span, false));
    ASSERT_TRUE(world.control.captureAndFreeze(world.rate, 0, std::nullopt));
    world.lanes.update(world.settings);
    // The pointer is kept across later updates to prove that the same Lane object survives a
    // rename, with its hold and image untouched.
    const Lane* laneA = world.lanes.lane(ida);
    ASSERT_TRUE(laneA->hold.valid());
    const std::uint64_t heldEnd = laneA->hold.heldEnd();
    const std::uint64_t imageLength = laneA->image.length();
    ASSERT_GT(imageLength, 0u);

    // Renamed: new lists, the same lane.
    a->setChannelInfo({"a2", std::nullopt, 1});
    world.lanes.update(world.settings);
    EXPECT_EQ(world.lanes.laneList().laneSet, 2u);
    EXPECT_EQ(world.lanes.trackList().generation, 2u);
    EXPECT_EQ(world.lanes.laneList().records[1], (TrackRecord{ida, "a2", std::nullopt, false, 0}));
    EXPECT_EQ(world.lanes.lane(ida), laneA);
    EXPECT_TRUE(laneA->hold.valid());
    EXPECT_EQ(laneA->hold.heldEnd(), heldEnd);
    EXPECT_EQ(laneA->image.length(), imageLength);

    // Vanished while frozen: its lane goes and its id is pruned.
    world.live.remove(*b);
    // b was added last, so pop_back takes b out of the engines being fed. The reset then drops the
    // test's own reference.
    world.fed.pop_back();
    b.reset();
    world.lanes.update(world.settings);
    EXPECT_EQ(world.lanes.lane(idb), nullptr);
    EXPECT_EQ(world.lanes.shownIds(), (std::vector<std::uint64_t>{world.lanes.ownId(), ida}));
    EXPECT_EQ(world.own->shownTracks(), (std::vector<std::uint64_t>{ida}));
    EXPECT_EQ(world.lanes.laneList().laneSet, 3u);
    EXPECT_EQ(world.lanes.trackList().generation, 3u);

    // The prune cost that one sync: ids stored behind the key's back stay unseen.
    const std::uint64_t revision = world.own->shownTracksRevision.load();
    world.own->setShownTracks({});
    world.own->shownTracksRevision.store(revision);
    world.lanes.update(world.settings);
    EXPECT_NE(world.lanes.lane(ida), nullptr) << "a second sync ran";

    // Joining while frozen: not captured until the release.
    const auto c = world.add("c", 3);
    const std::uint64_t idc = world.idOf(c);
    const std::vector<std::uint64_t> joined{ida, idc};
    world.lanes.showTracks(joined);
    world.lanes.update(world.settings);
    // The second update checks that a lane which joined during the freeze stays without a hold on
    // later frames too, not just on the one that made it.
    world.lanes.update(world.settings);
    const Lane* laneC = world.lanes.lane(idc);
    ASSERT_NE(laneC, nullptr);
    EXPECT_TRUE(laneC->joinedFrozen);
    EXPECT_FALSE(laneC->hold.valid());

    // The own engine goes mono while frozen; the release remakes the own lane.
    world.own->inputChannels.store(1);
    // Remaking the own lane for one channel now would throw away the frozen picture, so its image
    // must keep two channels until the release.
    world.lanes.update(world.settings);
    EXPECT_EQ(world.lanes.lane(world.lanes.ownId())->image.channels(), 2);
    world.control.stopHolding();
    world.lanes.update(world.settings);
    EXPECT_EQ(world.lanes.lane(world.lanes.ownId())->image.channels(), 1);
    EXPECT_EQ(world.lanes.lane(world.lanes.ownId())->image.length(), 0u) << "made afresh";
    EXPECT_FALSE(laneC->joinedFrozen);
    EXPECT_FALSE(laneA->hold.valid());
}

// A zoomed part of a frozen display is drawn as a patch on each held image, and the patch lasts
// until the lanes have seen the release.
TEST(Lanes, AHeldViewPatchesTheHeldLanesUntilTheRelease)
{
    LanesWorld world;
    world.span = protocol::BeatSpan::fourBars; // a sweep not yet complete
    const auto other = world.add("a", 1, false);
    placeOnTheLoop(world, other);
    ASSERT_TRUE(world.control.captureAndFreeze(world.rate, 0, std::nullopt));
    world.lanes.update(world.settings);

    const std::uint64_t length = world.lanes.lane(world.lanes.ownId())->image.length();
    ASSERT_GT(length, 0u);
    EXPECT_TRUE(world.lanes.renderHeldView(world.span, 0.25, 0.5, world.settings));
    for (const std::uint64_t id : world.lanes.shownIds())
    {
        const SweepImage& image = world.lanes.lane(id)->image;
        // Both edges are rounded to the nearest position, halves up. For a length of 102, 0.25
        // gives 104 / 4 = 26 and 0.5 gives 103 / 2 = 51, so the patch starts at 26 and is 25 long.
        EXPECT_EQ(image.patchStart(), (length + 2) / 4);
        EXPECT_EQ(image.patchLength(), (length + 1) / 2 - (length + 2) / 4);
    }

    world.control.stopHolding();
    world.lanes.update(world.settings);
    // The result tells whether an image changed. The first call after the release returns true for
    // removing the patches; the second finds nothing left to do and returns false.
    EXPECT_TRUE(world.lanes.renderHeldView(world.span, 0.25, 0.5, world.settings))
        << "released holds lose their patches";
    EXPECT_FALSE(world.lanes.lane(world.idOf(other))->image.hasPatch());
    EXPECT_FALSE(world.lanes.renderHeldView(world.span, 0.25, 0.5, world.settings));
}

// Dropping the lanes leaves the ticks and lists alone. Place and renderHeldView return false while
// there are none, and the next update makes empty lanes for the same tracks, so laneSet stays at
// 1.
TEST(Lanes, LeavingTheMultiDisplayDropsTheLanesUntilTheNextUpdate)
{
    LanesWorld world;
    const auto other = world.add("a", 1, false);
    placeOnTheLoop(world, other);
    world.lanes.dropLanes();
    EXPECT_TRUE(world.lanes.lanes().empty());
    EXPECT_FALSE(world.lanes.place(world.settings, world.span, true));
    EXPECT_FALSE(world.lanes.renderHeldView(world.span, 0.0, 1.0, world.settings));

    world.lanes.update(world.settings);
    const Lane* after = world.lanes.lane(world.idOf(other));
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->image.length(), 0u) << "a fresh lane";
    EXPECT_EQ(world.lanes.laneList().laneSet, 1u) << "the same list";
    EXPECT_EQ(world.lanes.shownIds().size(), 2u);
    EXPECT_TRUE(world.lanes.place(world.settings, world.span, false));
}

// A musical position that cannot be turned into a frame number must give no mapping and clear the
// anchor, so that no old offset is carried on. The lane then shows its newest frame.
TEST(Lanes, APositionThatIsNoFrameFallsBackToTheNewestFrame)
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Row
    {
        const char* name;
        double ppq, tempo, rateB;
    };
    // At 120 beats per minute and 48 kHz a quarter note is 24,000 frames, so the row past 2^62
    // divides by 24,000 to land just above that frame number. It tests the range limit closely,
    // where 1e300 is far beyond it.
    const Row rows[] = {
        {"NaN position", kNaN, 120.0, 48000.0},
        {"infinite position", kInf, 120.0, 48000.0},
        {"far position", 1e300, 120.0, 48000.0},
        {"far negative", -1e300, 120.0, 48000.0},
        {"past 2^62", 0x1p62 * 1.001 / 24000.0, 120.0, 48000.0},
        {"NaN tempo", 1.0, kNaN, 48000.0},
        {"no own rate", 1.0, 120.0, 0.0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        LaneAnchor anchor;
        MusicalStamp own;
        own.tempo = row.tempo;
        MusicalStamp lane;
        // A good mapping comes first so that the anchor is valid; otherwise the check that the bad
        // one clears it would prove nothing.
        ASSERT_TRUE(anchor.map(MusicalStamp{}, lane, 48000.0, 48000.0, 100).has_value());
        ASSERT_TRUE(anchor.valid);
        lane.ppq = row.ppq;
        EXPECT_FALSE(anchor.map(own, lane, row.rateB, 48000.0, 100).has_value());
        EXPECT_FALSE(anchor.valid);
    }

    // Through a lane's timeline: a host that flags an absurd, finite position as valid (the
    // timeline itself drops one that is not finite).
    LanesWorld world;
    const auto other = world.add("a", 1, false);
    placeOnTheLoop(world, other);
    const Lane& lane = *world.lanes.lane(world.idOf(other));
    ASSERT_TRUE(lane.anchor.valid);
    HostTransport absurd = world.host;
    absurd.ppq = 1e300;
    // The lane is taken out of the regular feed so that its next block can carry the absurd
    // position while the own engine gets a normal one. Both still receive 512 frames and stay in
    // step.
    world.fed.pop_back();
    world.blocks(1);
    const std::vector<float> silence(512);
    const float* planes[] = {silence.data(), silence.data()};
    world.feed(*other, planes, 512, absurd);
    world.lanes.place(world.settings, world.span, true);
    EXPECT_EQ(lane.position, other->ring.newest());
    EXPECT_FALSE(lane.anchor.valid);
}

} // namespace
} // namespace kelmar::engine::analysis
