/*
 * Drives the hold control through HoldWorld, which supplies a host, an engine, a display clock and
 * an analyzer that records freeze calls. Blocks move the audio on, and then autoFreeze or
 * checkRelease looks at the transport, the settings and the clock to decide on a freeze or a
 * release. A decision has to reach both the analyzer's live commands and the copy the current
 * frame works with. The capture tests check which frames are held, at what rate and with which
 * stamp.
 */
#include "engine/analysis/hold_control_support.h"

#include <gtest/gtest.h>

#include <string>

namespace kelmar::engine::analysis
{
namespace
{

using testing::HoldWorld;

// Values of the timeBase setting, which is set as a double; the rows below use 2.0 for the free
// time base.
constexpr double kTrigger = 0.0;
constexpr double kBeats = 1.0;

// One analyzer frame: the commands are the live ones at that moment.
void frame(HoldWorld& world, const Settings& settings)
{
    // The copy is taken before the call, so the check below fails if autoFreeze changes just one
    // of the two.
    Commands commands = world.analyzer.live;
    world.control.autoFreeze(settings, commands);
    EXPECT_EQ(commands.frozen, world.analyzer.live.frozen) << "the frame's copy agrees";
}

// Each row starts with a locked display clock and one frame of a playing host, then runs its
// events, each a few blocks and a frame: 'S' the host stops, 'P' it plays, 'H' the page
// freezes, 'U' the page unfreezes, 'W' a second passes, 'O' the setting is turned off.
TEST(HoldControlTest, AutoFreezeFollowsTheHostsTransport)
{
    struct Row
    {
        const char* name;
        double timeBase;
        bool autoFreeze;
        std::string events;
        // The freezes (true) and releases (false) that the control itself asked for, in order. 'H'
        // and 'U' write the live flag directly and so leave no entry here.
        std::vector<bool> calls;
        bool frozen, autoFrozen, releasePending;
    };
    // The control releases only a freeze of its own. A freeze by hand stays through stop and play,
    // and turning the setting off hands an automatic freeze over to the user: frozen stays true
    // while autoFrozen becomes false.
    const Row rows[] = {
        {"a stop freezes", kTrigger, true, "S", {true}, true, true, false},
        {"stopped stays frozen", kTrigger, true, "SWW", {true}, true, true, false},
        {"trigger releases at once", kTrigger, true, "SP", {true, false}, false, false, false},
        {"free releases at once", 2.0, true, "SP", {true, false}, false, false, false},
        {"beats waits", kBeats, true, "SP", {true}, true, true, true},
        {"beats releases later", kBeats, true, "SPW", {true, false}, false, false, false},
        {"a hand unfreeze cancels", kBeats, true, "SPUW", {true}, false, false, false},
        {"off does nothing", kTrigger, false, "SP", {}, false, false, false},
        {"a hand freeze is kept", kTrigger, true, "HSP", {}, true, false, false},
        {"a hand freeze in beats", kBeats, true, "HSPW", {}, true, false, false},
        {"turned off while frozen", kTrigger, true, "SOP", {true}, true, false, false},
        {"a freeze again", kTrigger, true, "SPS", {true, false, true}, true, true, false},
        {"the page unfreezes", kTrigger, true, "SUP", {true}, false, false, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        HoldWorld world;
        Settings settings;
        ASSERT_TRUE(settings.set(SettingId::timeBase, row.timeBase));
        ASSERT_TRUE(settings.set(SettingId::autoFreeze, row.autoFreeze ? 1.0 : 0.0));
        world.play(true);
        world.blocks(40);
        // Shows the control a playing host first, so that a following 'S' is a change from playing
        // to stopped.
        frame(world, settings);
        for (const char event : row.events)
        {
            switch (event)
            {
            case 'S':
                world.play(false);
                break;
            case 'P':
                world.play(true);
                break;
            case 'H':
                world.analyzer.live.frozen = true;
                break;
            case 'U':
                world.analyzer.live.frozen = false;
                break;
            case 'O':
                ASSERT_TRUE(settings.set(SettingId::autoFreeze, 0.0));
                break;
            }
            // A block is 512 frames, so 94 blocks are 48,128 frames, just over a second at 48 kHz.
            // Four blocks are about 43 ms.
            world.blocks(event == 'W' ? 94 : 4);
            frame(world, settings);
        }
        EXPECT_EQ(world.analyzer.calls, row.calls);
        EXPECT_EQ(world.analyzer.live.frozen, row.frozen);
        EXPECT_EQ(world.control.autoFrozen(), row.autoFrozen);
        EXPECT_EQ(world.control.releasePending(), row.releasePending);
    }
}

TEST(HoldControlTest, InBeatsTheReleaseWaitsForTheDisplayToReachTheRestart)
{
    HoldWorld world;
    Settings settings;
    ASSERT_TRUE(settings.set(SettingId::timeBase, kBeats));
    ASSERT_TRUE(settings.set(SettingId::autoFreeze, 1.0));
    world.play(true);
    world.blocks(40);
    frame(world, settings);
    world.play(false);
    world.blocks(4);
    frame(world, settings);
    // A pan that is not zero, so that its reset by the release can be seen.
    world.analyzer.live.panSeconds = 2.0;
    world.play(true);
    world.blocks(1);
    frame(world, settings);
    ASSERT_TRUE(world.control.releasePending());
    const std::uint64_t restart = world.control.releaseAt();
    // The release point is the newest frame at the moment the restart was noticed, not the frame
    // at which the host began to play.
    EXPECT_EQ(restart, world.engine->ring.newest());

    // The display lags about a block behind the newest frame: it reaches the restart once a
    // second block has come in.
    Commands scratch = world.analyzer.live;
    // checkRelease gets a copy of the commands as well, and a release has to clear frozen and
    // panSeconds in both.
    world.control.checkRelease(settings, scratch);
    EXPECT_TRUE(world.control.releasePending());
    EXPECT_LT(world.clock.positionFor(protocol::BeatSpan::oneBar), restart);
    world.blocks(2);
    world.control.checkRelease(settings, scratch);
    EXPECT_FALSE(world.control.releasePending());
    EXPECT_FALSE(scratch.frozen);
    EXPECT_EQ(scratch.panSeconds, 0.0);
    EXPECT_FALSE(world.analyzer.live.frozen);
    EXPECT_EQ(world.analyzer.live.panSeconds, 0.0);
}

TEST(HoldControlTest, CaptureHoldsFourAndAQuarterSecondsOrWhatIsAskedWithinTheRing)
{
    HoldWorld world;
    world.play(true);
    world.blocks(2100); // 1,075,200 frames: the ring of 2^20 is full
    struct Case
    {
        std::uint64_t n;
        std::uint64_t held;
    };
    // An n of 0 asks for the default, 4.25 * 48,000 = 204,000 frames. The limit is 7/8 of the
    // ring, 1,048,576 * 7 / 8 = 917,504, which the second case just meets and the third is cut to.
    for (const Case c : {Case{0, 204000}, Case{917504, 917504}, Case{2000000, 917504}})
    {
        ASSERT_TRUE(world.control.captureAndFreeze(48000.0, c.n, std::nullopt));
        EXPECT_TRUE(world.control.holding());
        const HoldBuffer& hold = world.control.buffer();
        EXPECT_EQ(hold.capacity(), std::uint64_t{1} << 20);
        EXPECT_EQ(hold.newest(), world.engine->ring.newest());
        EXPECT_EQ(hold.newest() - hold.oldest(), c.held) << c.n;
        EXPECT_EQ(world.control.heldEnd(), hold.newest());
        EXPECT_EQ(world.control.heldRate(), 48000.0);
        std::vector<float> last(1);
        // Channel 1 holds the negative frame number, so this sample shows that the copy ends at
        // the right frame and that the channels are not swapped.
        ASSERT_TRUE(hold.read(1, hold.newest() - 1, last));
        EXPECT_EQ(last[0], -static_cast<float>(hold.newest() - 1));
    }
    // Each capture asks for a freeze, even when the analyzer is already frozen.
    EXPECT_EQ(world.analyzer.calls, (std::vector<bool>{true, true, true}));
    world.control.stopHolding();
    EXPECT_FALSE(world.control.holding());
}

TEST(HoldControlTest, TheHeldStampIsTheOneInForceAtTheHeldEnd)
{
    HoldWorld world;
    world.play(true);
    world.host.tempo = 100.0;
    world.blocks(100);
    // 100 blocks make 51,200 frames, so the end is frame 51,100, inside the last block played at
    // tempo 100. The stamp has to be looked up there, since by the time of the capture the host is
    // at 140.
    const std::uint64_t end = world.engine->ring.newest() - 100;
    world.host.tempo = 140.0;
    world.blocks(100);
    ASSERT_TRUE(world.control.captureAndFreeze(48000.0, 10000, end));
    EXPECT_EQ(world.control.heldEnd(), end);
    EXPECT_EQ(world.control.heldStamp().tempo, 100.0);
    ASSERT_TRUE(world.control.captureAndFreeze(48000.0, 10000, std::nullopt));
    EXPECT_EQ(world.control.heldStamp().tempo, 140.0);
}

// At 768 kHz the ring of 2^21 frames (sized for 384 kHz) is shorter than 4.25 s: the hold keeps
// 7/8 of it, so that the writer's next blocks do not overtake the copy.
TEST(HoldControlTest, AtRatesAboveTheRingsTheHoldLeavesTheWriterItsMargin)
{
    HoldWorld world(768000.0);
    world.engine->ring.resize(captureFramesFor(768000.0));
    world.play(true);
    // 2,150,400 frames, more than the 2,097,152 of the ring, so the ring is full. 4.25 s would be
    // 3,264,000 frames, and the limit is 2,097,152 * 7 / 8 = 1,835,008.
    world.blocks(2100, 1024);
    ASSERT_TRUE(world.control.captureAndFreeze(768000.0, 0, std::nullopt));
    EXPECT_EQ(world.control.buffer().newest() - world.control.buffer().oldest(), 1835008u);
}

} // namespace
} // namespace kelmar::engine::analysis
