/*
 * Drives an analyzer from a scripted host and clock and checks three things: the commands it
 * stores for takeCommands, the arithmetic of windowSpan, and whole frames decoded from the bytes
 * of nextFrame. A frame test sets settings and page commands, calls feed(), which moves the ring,
 * the clock and the timeline on together, and then asks for a frame. Order matters, because a
 * frame is delivered once per change: an extra request between two steps would use up the picture
 * that the next check expects. Taking the commands likewise uses up a pending arm.
 */
#include "engine/analysis/analyzer/analyzer_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelmar::engine::analysis
{
namespace
{

using testing::AnalyzerWorld;
using testing::DecodedFrame;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

bool has(const DecodedFrame& f, FrameFlag flag)
{
    return hasFlag(f.header.flags, flag);
}

// ---- Commands ----

struct ViewCase
{
    double start;
    double end;
    // True when the view must replace the one set before it, false when that earlier view must
    // survive.
    bool taken;
};

// A valid view of 0.2 to 0.3 goes in first, so a refused view shows as those old values rather
// than as a default. Both ends are checked, since a refusal must not store one end alone.
TEST(AnalyzerCommandsTest, ViewsOutsideTheWindowOrTooNarrowAreIgnored)
{
    // The rows bracket the least width: 2e-12 is taken and 1e-13 is refused. The full range 0 to 1
    // is allowed, so the bounds themselves are inside, while NaN at either end and swapped ends
    // are refused.
    const ViewCase cases[] = {
        {0.25, 0.75, true},        {0.0, 1.0, true},   {0.5, 0.5 + 2e-12, true},
        {0.5, 0.5 + 1e-13, false}, {-0.1, 0.5, false}, {0.5, 1.1, false},
        {kNaN, 0.5, false},        {0.1, kNaN, false}, {0.6, 0.4, false},
        {-kInf, 1.0, false},
    };
    for (const ViewCase& c : cases)
    {
        AnalyzerWorld world;
        world.analyzer.setView(0.2, 0.3);
        world.analyzer.setView(c.start, c.end);
        const Commands got = world.analyzer.takeCommands();
        EXPECT_EQ(got.viewStart, c.taken ? c.start : 0.2) << c.start << ".." << c.end;
        EXPECT_EQ(got.viewEnd, c.taken ? c.end : 0.3) << c.start << ".." << c.end;
    }
}

// Two different outcomes are told apart by the earlier pan of 2.0: a finite negative value is
// clamped and stores 0.0, while NaN and both infinities leave the 2.0 in place. Negative infinity
// therefore counts as not finite, not as a value to clamp.
TEST(AnalyzerCommandsTest, PanIsNeverNegativeAndIgnoresValuesThatAreNotFinite)
{
    const double cases[][2] = {{-3.0, 0.0}, {1.5, 1.5}, {kNaN, 2.0}, {kInf, 2.0}, {-kInf, 2.0}};
    for (const auto& [pan, stored] : cases)
    {
        AnalyzerWorld world;
        world.analyzer.pan(2.0);
        world.analyzer.pan(pan);
        EXPECT_EQ(world.analyzer.takeCommands().panSeconds, stored) << pan;
    }
}

TEST(AnalyzerCommandsTest, UnfreezeEndsThePanAndTheArmIsTakenOnce)
{
    AnalyzerWorld world;
    world.analyzer.freeze(true);
    world.analyzer.pan(1.0);
    world.analyzer.arm();
    world.analyzer.setColumns(640);
    world.analyzer.setPreviewFix(true);
    world.analyzer.reset();
    // One take returns everything set so far. The arm is a one-time request, so the second take
    // must report it as false, while frozen stays set until freeze(false) clears it together with
    // the pan.
    Commands got = world.analyzer.takeCommands();
    EXPECT_TRUE(got.frozen && got.arm && got.previewFix);
    EXPECT_EQ(got.panSeconds, 1.0);
    EXPECT_EQ(got.columns, 640u);
    EXPECT_EQ(got.resetCount, 1u);
    EXPECT_FALSE(world.analyzer.takeCommands().arm);

    world.analyzer.freeze(false);
    got = world.analyzer.takeCommands();
    EXPECT_FALSE(got.frozen);
    EXPECT_EQ(got.panSeconds, 0.0);
}

// The analyzer gets 1.2 s of audio, more than the 1 s trigger window, so the missing column count
// is the only thing that holds frames back. Once it is set, the audio already captured is enough
// for a picture without another feed. A reset then makes the same audio count as new work for
// exactly one frame.
TEST(AnalyzerCommandsTest, NothingIsBuiltBeforeTheViewportAndResetRebuilds)
{
    AnalyzerWorld world;
    world.set(SettingId::timeBase, 0.0);
    world.signal = AnalyzerWorld::sine(0.5, 1000.0, world.rate);
    EXPECT_FALSE(world.run(1.2));

    world.analyzer.setColumns(1000);
    ASSERT_TRUE(world.frame());
    EXPECT_FALSE(world.frame());
    world.analyzer.reset();
    EXPECT_TRUE(world.frame());
    EXPECT_FALSE(world.frame());
}

TEST(AnalyzerCommandsTest, AnEmptyClockIsIgnored)
{
    AnalyzerWorld world;
    world.set(SettingId::timeBase, 0.0);
    world.analyzer.setColumns(1000);
    // An empty std::function throws when called, so storing this one would break the next read of
    // the clock.
    world.analyzer.setClock({});
    world.feed(48000);
    EXPECT_TRUE(world.frame()) << "the scripted clock stays in force";
}

// ---- The window's span and limit ----

struct SpanCase
{
    // Labels the failing row, as all rows run in one test.
    const char* name;
    WindowSpanInput in;
    std::uint64_t usable;
    bool limited;
};

// The usable history is what a window may reach back over, in frames, and the limit says that the
// requested span did not fit into it. The expected values are exact because every product of
// seconds and rate here is a whole number.
TEST(AnalyzerWindowSpanTest, UsableHistoryAndLimit)
{
    // In the first row 2^20 leaves 917504 usable frames, seven eighths of it, and 1 s at 48 kHz
    // needs only 48000, so nothing is limited. In the second, 4 s at 768 kHz needs 3072000 frames
    // but 2^21 leaves 1835008. When frozen, a short hold can be the tighter bound: 20000 held
    // frames limit a window that needs 48000.
    const SpanCase cases[] = {
        {"1 s trigger at 48 kHz", {1.0, 48000.0, 1u << 20, false, false, 0, false}, 917'504, false},
        {"4 s free at 768 kHz live",
         {4.0, 768000.0, 1u << 21, false, false, 0, false},
         1'835'008,
         true},
        {"frozen multi at 384 kHz",
         {4.0, 384000.0, 1u << 21, true, true, 1'632'000, false},
         1'632'000,
         false},
        {"frozen multi at 768 kHz",
         {4.0, 768000.0, 1u << 21, true, true, 1'835'008, false},
         1'605'632,
         true},
        {"frozen single at 768 kHz",
         {4.0, 768000.0, 1u << 21, true, false, 1'835'008, false},
         1'835'008,
         true},
        {"frozen, a short hold",
         {1.0, 48000.0, 1u << 20, true, false, 20'000, false},
         20'000,
         true},
        {"beats never limited", {0.0, 768000.0, 1u << 21, false, false, 0, true}, 1'835'008, false},
    };
    for (const SpanCase& c : cases)
    {
        const WindowSpan got = windowSpan(c.in);
        EXPECT_EQ(got.usable, c.usable) << c.name;
        EXPECT_EQ(got.limited, c.limited) << c.name;
        // The expected span in frames: zero for beats, the usable history when limited, otherwise
        // the request itself. For the frozen multi row at 384 kHz that is 4 * 384000 = 1536000,
        // which fits into 1632000.
        const double span = c.in.beats ? 0.0
                                       : (c.limited ? static_cast<double>(c.usable)
                                                    : c.in.spanSeconds * c.in.sampleRate);
        EXPECT_EQ(got.span, span) << c.name;
    }
}

// ---- End to end ----

TEST(AnalyzerRoadTest, TriggerFrameOfASine)
{
    // At 48 kHz a 1000 Hz sine has 48 samples per period, and sample 12 falls exactly on the
    // crest, so the measured peak can be held to 0.5 within 1e-5. The 1.5 s fed are more than the
    // 1 s window needs.
    AnalyzerWorld world;
    world.set(SettingId::timeBase, 0.0);
    world.signal = AnalyzerWorld::sine(0.5, 1000.0, world.rate);
    world.analyzer.setColumns(1000);
    world.feed(72000);
    const std::optional<DecodedFrame> f = world.frame();
    ASSERT_TRUE(f);
    const FrameHeaderValues& h = f->header;
    EXPECT_TRUE(has(*f, FrameFlag::triggered));
    EXPECT_FALSE(has(*f, FrameFlag::limited));
    EXPECT_EQ(h.views, 0b11);
    EXPECT_EQ(h.mode, FrameMode::minMax);
    EXPECT_EQ(h.pointCount, 1000u);
    ASSERT_EQ(f->traces.size(), 2u);
    // Min/max mode stores two values per column, so 1000 points make 2000 floats per trace.
    EXPECT_EQ(f->traces[0].size(), 2000u);
    EXPECT_FLOAT_EQ(h.triggerPosition, 0.1f);
    EXPECT_FLOAT_EQ(h.spanSeconds, 1.0f);
    EXPECT_NEAR(h.peak, 0.5, 1e-5);
    EXPECT_NEAR(h.rms, 0.5 / std::sqrt(2.0), 1e-5);

    EXPECT_FALSE(world.frame()) << "no new audio";
    world.feed(480);
    EXPECT_TRUE(world.frame());
}

TEST(AnalyzerRoadTest, FreeScrollingMovesByWholeColumnsAndHasNoGridWhenFrozen)
{
    // The window of 4 s is 192000 frames on 1000 columns, or 192 frames per column. A block of 480
    // frames is 2.5 columns, so an unrounded scroll would give fractional steps, which the floor
    // comparison below would catch.
    AnalyzerWorld world;
    world.set(SettingId::timeBase, 2.0);
    world.signal = AnalyzerWorld::sine(0.5, 440.0, world.rate);
    world.analyzer.setColumns(1000);
    world.feed(5 * 48000);
    std::optional<DecodedFrame> last = world.frame();
    ASSERT_TRUE(last);
    int moved = 0;
    for (int k = 0; k < 40; ++k)
    {
        world.feed(480);
        const std::optional<DecodedFrame> f = world.frame();
        // A block may bring no frame; the step is then measured from the last frame that did
        // arrive.
        if (!f)
            continue;
        EXPECT_TRUE(has(*f, FrameFlag::freeRunning));
        EXPECT_FLOAT_EQ(f->header.spanSeconds, 4.0f);
        const double step = f->header.gridColumn - last->header.gridColumn;
        EXPECT_EQ(step, std::floor(step)) << "frame " << k;
        EXPECT_GE(step, 0.0);
        // Adds one for each frame that moved, not the number of columns.
        moved += step > 0.0;
        last = f;
    }
    EXPECT_GT(moved, 20);

    world.analyzer.freeze(true);
    const std::optional<DecodedFrame> frozen = world.frame();
    ASSERT_TRUE(frozen);
    EXPECT_TRUE(has(*frozen, FrameFlag::frozen));
    // A frozen picture does not scroll, and NaN in the grid column says so.
    EXPECT_TRUE(std::isnan(frozen->header.gridColumn));
}

// At 120 BPM in 4/4 a bar is four quarter notes or 2 s, which is 200 blocks of 480 frames. The 700
// blocks thus cover three and a half bars, enough for the cursor to wrap at least twice.
TEST(AnalyzerRoadTest, BeatsSweepOfOneBarFollowsTheBars)
{
    AnalyzerWorld world; // the defaults: beats, one bar
    world.signal = AnalyzerWorld::sine(0.5, 440.0, world.rate);
    world.analyzer.setColumns(800);
    // A negative value means that no frame has been seen yet, so the first frame is compared with
    // nothing.
    double lastCursor = -1.0;
    double lastCycle = 0.0;
    int bars = 0;
    int frames = 0;
    bool wasPartial = true;
    int partialFrames = 0;
    for (int k = 0; k < 700; ++k) // 7 s in 10 ms blocks
    {
        world.feed(480);
        const std::optional<DecodedFrame> f = world.frame();
        if (!f)
            continue;
        ++frames;
        const FrameHeaderValues& h = f->header;
        ASSERT_TRUE(has(*f, FrameFlag::synced));
        EXPECT_FALSE(has(*f, FrameFlag::freeRunning));
        EXPECT_EQ(h.spanQuarterNotes, 4.0f);
        EXPECT_EQ(h.barQuarterNotes, 4.0f);
        EXPECT_EQ(h.spanSeconds, 0.0f);
        EXPECT_TRUE(wasPartial || !has(*f, FrameFlag::partial))
            << "partial again after the first bar filled, frame " << k;
        partialFrames += has(*f, FrameFlag::partial);
        wasPartial = has(*f, FrameFlag::partial);
        // A cursor that moves backwards marks the start of a new bar. Only then may the cycle
        // start change, and by exactly four quarter notes; between wraps it must stay the same to
        // the last bit.
        if (h.cursor < lastCursor)
        {
            ++bars;
            EXPECT_DOUBLE_EQ(h.cycleStart - lastCycle, 4.0) << "frame " << k;
        }
        else if (lastCursor >= 0.0)
        {
            EXPECT_EQ(h.cycleStart, lastCycle);
        }
        lastCursor = h.cursor;
        lastCycle = h.cycleStart;
    }
    EXPECT_GT(frames, 600);
    EXPECT_FALSE(wasPartial);
    EXPECT_GT(partialFrames, 100) << "the first bar takes 2 s to fill";
    EXPECT_GE(bars, 2);

    world.set(SettingId::timeBase, 0.0);
    const std::optional<DecodedFrame> trigger = world.frame();
    ASSERT_TRUE(trigger) << "the switch to the trigger time base is a new picture";
    EXPECT_FALSE(has(*trigger, FrameFlag::synced));
}

// The default beats time base cannot be placed without a tempo, so the analyzer sends a bare
// header instead of a picture. Further audio does not change that status and must not repeat it; a
// changed setting or a freeze sends it once more.
TEST(AnalyzerRoadTest, WithoutATempoOneStatusFrameUntilASettingChanges)
{
    AnalyzerWorld world;
    world.host.tempoValid = false;
    world.analyzer.setColumns(800);
    world.feed(4800);
    ASSERT_TRUE(world.analyzer.nextFrame(world.bytes));
    EXPECT_EQ(world.bytes.size(), kFrameHeaderSize);
    EXPECT_EQ(world.bytes[1], 136);
    for (int k = 0; k < 5; ++k)
    {
        world.feed(480);
        EXPECT_FALSE(world.analyzer.nextFrame(world.bytes));
    }
    world.set(SettingId::verticalScale, -6.0);
    EXPECT_TRUE(world.analyzer.nextFrame(world.bytes));
    EXPECT_FALSE(world.analyzer.nextFrame(world.bytes));
    world.analyzer.freeze(true);
    ASSERT_TRUE(world.analyzer.nextFrame(world.bytes));
    // Freezing adds the bit of value 2 to the flags seen before, so 136 becomes 138.
    EXPECT_EQ(world.bytes[1], 136 | 2);
    EXPECT_FALSE(world.analyzer.nextFrame(world.bytes));
}

// A ramp over 2^18 frames (5.5 s): a column's minimum tells where in the capture the column lies.
constexpr double kRampFrames = 262144.0;

// Dividing by a power of two keeps each step of 1/262144 exact in a float, so the difference of
// two samples gives their distance in whole frames.
float rampAt(std::uint64_t n)
{
    return static_cast<float>(std::fmod(static_cast<double>(n), kRampFrames) / kRampFrames - 0.5);
}

// Frames from the earlier sample to the later one, correct across one wrap of the ramp. If the
// later lies 100 frames after a wrap and the earlier 47900 before it, d is -214144, and adding
// 262144 gives 48000. Distances of a full ramp or more cannot be told apart.
double rampDistance(float later, float earlier)
{
    const double d = (static_cast<double>(later) - earlier) * kRampFrames;
    return std::fmod(d + kRampFrames, kRampFrames);
}

TEST(AnalyzerRoadTest, AStoppedHostFreezesAndAPanLooksBackInTheHold)
{
    AnalyzerWorld world;
    world.set(SettingId::timeBase, 0.0);
    world.signal = [](int, std::uint64_t n) { return rampAt(n); };
    world.analyzer.setColumns(1000);
    world.feed(5 * 48000);
    ASSERT_TRUE(world.run(0.5));
    world.stop();
    world.feed(480);
    const std::optional<DecodedFrame> still = world.frame();
    ASSERT_TRUE(still);
    EXPECT_TRUE(has(*still, FrameFlag::frozen));
    EXPECT_NEAR(still->header.panReach, 3.0, 0.15);

    world.analyzer.pan(1.0);
    const std::optional<DecodedFrame> back = world.frame();
    ASSERT_TRUE(back);
    // The ramp rises, so the minimum of the first column stands for its oldest sample, and panning
    // by 1 s must move it back by 48000 frames.
    EXPECT_NEAR(rampDistance(still->traces[0][0], back->traces[0][0]), 48000.0, 1.0);

    world.analyzer.pan(10.0);
    const std::optional<DecodedFrame> far = world.frame();
    ASSERT_TRUE(far);
    // The reach is about 3 s or 144000 frames, less than one ramp, so the distance is unambiguous.
    const double reach = still->header.panReach * world.rate;
    EXPECT_NEAR(rampDistance(still->traces[0][0], far->traces[0][0]), reach, 2.0);
    const std::vector<std::uint8_t> atBound = world.bytes;
    world.analyzer.pan(20.0);
    ASSERT_TRUE(world.analyzer.nextFrame(world.bytes)) << "the pan is a new request";
    EXPECT_EQ(world.bytes, atBound);
    EXPECT_FALSE(world.frame());
}

TEST(AnalyzerRoadTest, ASingleShotHoldsItsPictureUntilArmedAndUnfrozen)
{
    AnalyzerWorld world;
    world.set(SettingId::timeBase, 0.0);
    world.set(SettingId::triggerMode, 2.0);
    world.set(SettingId::autoFreeze, 0.0);
    world.signal = AnalyzerWorld::sine(0.5, 1000.0, world.rate);
    world.analyzer.setColumns(1000);
    world.feed(72000);
    const std::optional<DecodedFrame> shot = world.frame();
    ASSERT_TRUE(shot);
    EXPECT_TRUE(has(*shot, FrameFlag::triggered));
    const std::vector<std::uint8_t> shotBytes = world.bytes;
    for (int k = 0; k < 5; ++k)
    {
        world.feed(480);
        EXPECT_FALSE(world.frame()) << "the shot stays, frame " << k;
    }
    // This take comes before arm() on purpose, since a take after it would use up the arm before
    // the analyzer saw it.
    EXPECT_TRUE(world.analyzer.takeCommands().frozen);

    world.analyzer.arm();
    // Both commands are needed: arming allows a new shot, and unfreezing lets go of the picture
    // that the last one froze.
    world.analyzer.freeze(false);
    world.feed(480);
    const std::optional<DecodedFrame> next = world.frame();
    ASSERT_TRUE(next);
    EXPECT_TRUE(has(*next, FrameFlag::triggered));
    EXPECT_FALSE(has(*next, FrameFlag::frozen));
    EXPECT_TRUE(world.analyzer.takeCommands().frozen) << "the next shot freezes again";
    world.feed(480);
    EXPECT_FALSE(world.frame());
}

TEST(AnalyzerRoadTest, TheMultiDisplayListsTheShownTracks)
{
    AnalyzerWorld world;
    world.engine->setChannelInfo({"own", std::nullopt, 0});
    auto other = std::make_shared<Engine>();
    other->ring.resize(1u << 12);
    other->setChannelInfo({"bass", std::nullopt, 1});
    world.live.add(other);
    world.set(SettingId::displayMode, 1.0);
    world.set(SettingId::timeBase, 0.0);
    world.analyzer.setColumns(800);
    world.feed(4800);
    // The returned frame is not looked at; the checks that follow are on the track and lane lists.
    world.frame();
    const TrackList tracks = world.analyzer.tracks();
    ASSERT_EQ(tracks.entries.size(), 2u);
    EXPECT_EQ(world.analyzer.lanes().records.size(), 1u);

    const std::uint64_t ids[] = {tracks.entries[1].record.id};
    world.analyzer.showTracks(ids);
    world.feed(480);
    world.frame();
    const LaneList lanes = world.analyzer.lanes();
    ASSERT_EQ(lanes.records.size(), 2u);
    EXPECT_EQ(lanes.records[1].name, "bass");

    // The beats road places, draws and freezes the lanes, and lists them still.
    world.set(SettingId::timeBase, 1.0);
    world.set(SettingId::beatSpan, 8.0);
    // Every second pass only polls, so 50 of the 100 passes ask for a frame. Reaching exactly 50
    // means that none was missing and that each carried two lanes.
    int drawn = 0;
    for (int k = 0; k < 100; ++k)
    {
        world.feed(480);
        if (k % 2 == 0)
            world.analyzer.poll();
        else if (const std::optional<DecodedFrame> f = world.frame())
            drawn += f->header.laneCount == 2 ? 1 : 0;
    }
    EXPECT_EQ(drawn, 50);
    world.analyzer.freeze(true);
    const std::optional<DecodedFrame> frozen = world.frame();
    ASSERT_TRUE(frozen);
    EXPECT_TRUE(has(*frozen, FrameFlag::frozen));
    // Settings changed during a freeze must still redraw the held picture, with both lanes kept.
    world.set(SettingId::beatSpan, 5.0);
    world.set(SettingId::laneChannel, 0.0);
    EXPECT_TRUE(world.frame());
    EXPECT_EQ(world.analyzer.lanes().records.size(), 2u);
}

TEST(AnalyzerRoadTest, TheMultiDisplaysStatusFrameCarriesTheLaneSet)
{
    AnalyzerWorld world;
    world.host.tempoValid = false;
    world.set(SettingId::displayMode, 1.0);
    world.analyzer.setColumns(800);
    world.feed(4800);
    const std::optional<DecodedFrame> f = world.frame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->header.flags, 136);
    // Even a frame without traces names the lane set it belongs to, and it must match the list
    // that the page reads through lanes().
    EXPECT_EQ(f->header.laneSet, world.analyzer.lanes().laneSet);
    EXPECT_GT(f->header.laneSet, 0u);
    EXPECT_FALSE(world.frame());
}

} // namespace
} // namespace kelmar::engine::analysis
