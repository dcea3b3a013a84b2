/*
 * Checks where the analyzer's window lands in the sample stream when it is triggered, frozen or
 * free-running. The fixtures write samples into an engine's ring, or give a hold a bare range,
 * then ask a WindowPlacer for a window and compare its start, trigger point and pan reach. The
 * placer carries state from call to call: recordWindow and reset leave a previous and a last live
 * window that later placements fall back on, so they come before the placement under test.
 * columnLayout and placeFreeWindow are free functions, tested with tables of cases.
 */
#include "engine/analysis/placement/window_placer.h"
#include "engine/analysis/sweeps/hold_buffer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace kelmar::engine::analysis
{
namespace
{

using protocol::ChannelView;
using ::testing::NanSensitiveDoubleEq;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kRate = 48000.0;

// A source that holds [oldest, newest) and is never read: what the placement asks of the hold.
class HeldRange final : public SampleSource
{
public:
    std::uint64_t newest() const override { return end; }
    std::uint64_t oldest() const override { return start; }
    bool read(std::int32_t, std::uint64_t, std::span<float>) const override { return false; }

    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// The analyzer's part: an engine whose ring is written in blocks, the placer over it and a hold.
class Placement : public ::testing::Test
{
protected:
    // Both channels must have the same length, since the loop measures left alone. The last block
    // takes what remains: 1,000 samples go in as 480, 480 and 40.
    void capture(const std::vector<float>& left, const std::vector<float>& right)
    {
        constexpr std::size_t kBlock = 480;
        for (std::size_t at = 0; at < left.size(); at += kBlock)
        {
            const float* channels[] = {left.data() + at, right.data() + at};
            engine.ring.write(channels, 2,
                              static_cast<std::int32_t>(std::min(kBlock, left.size() - at)));
        }
    }

    Window windowOf(double span) const
    {
        Window w;
        w.span = span;
        return w;
    }

    Engine engine;
    ReadCounters counters;
    HeldRange hold;
    // Built from the three members above it, so it has to stay declared after them: members are
    // initialised in declaration order.
    WindowPlacer placer{engine, counters, hold};
    Settings settings;
};

// 48,000 samples; the right channel steps from -0.5 to +0.5 at sample 40,000.
class Triggered : public Placement
{
protected:
    void SetUp() override
    {
        // The left channel is all zeros, which gives the tests a view without a crossing.
        std::vector<float> right(48000, -0.5f);
        std::fill(right.begin() + 40000, right.end(), 0.5f);
        capture(std::vector<float>(48000), right);
        settings.set(SettingId::triggerMode, 1); // normal
    }

    // The default position equals the number of samples written in SetUp, so a placement sees
    // everything up to the newest one.
    std::optional<TriggeredWindow> place(ChannelView view, std::uint64_t position = 48000,
                                         bool redraw = false)
    {
        return placer.placeTriggered(windowOf(4800), settings, kRate, position, view, redraw);
    }
};

TEST_F(Triggered, PlacesTheTriggerPointOfTheTriggerView)
{
    const std::optional<TriggeredWindow> found = place(ChannelView::right);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->window.triggered);
    EXPECT_FALSE(found->fired);
    // Sample 39,999 is -0.5 and sample 40,000 is 0.5; the straight line between them crosses zero
    // halfway.
    EXPECT_DOUBLE_EQ(found->window.triggerAt, 39999.5);
    EXPECT_DOUBLE_EQ(found->window.start, 39999.5 - 480.0); // triggerPosition 0.1 of 4,800
    EXPECT_DOUBLE_EQ(found->window.triggerRef, found->window.start);

    EXPECT_FALSE(place(ChannelView::left)); // silent
    EXPECT_FALSE(place(ChannelView{8}));    // a failed read
}

TEST_F(Triggered, SingleShotFiresOnce)
{
    settings.set(SettingId::triggerMode, 2);
    const std::optional<TriggeredWindow> first = place(ChannelView::right);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->fired);
    // Position and samples are the same as before, so it is the state left by the first shot that
    // keeps this call from returning a window.
    EXPECT_FALSE(place(ChannelView::right));
}

TEST_F(Triggered, WithoutATriggerFollowsThePreviousWindow)
{
    Window plain = windowOf(4800);
    plain.start = 123.0;
    plain.triggered = true;
    // Differs from start + 480 = 603, so the cases can tell a kept trigger point from one computed
    // from triggerPosition.
    plain.triggerAt = 150.0;
    Window untriggered = plain;
    untriggered.triggered = false;
    Window free = windowOf(4800);
    free.freeRunning = true;

    struct Case
    {
        const char* name;
        std::optional<Window> previous; // none: nothing recorded; synced: the reset's
        bool reset;
        bool redraw;
        bool expected;
        double start;
        bool triggered;
        double triggerAt;
    };
    const double newest = 48000.0 - 4800.0;
    // A synced or free-running previous window is not followed: the window goes to the newest
    // samples, with start 43,200 and trigger point 43,680. A redraw keeps start 123; the trigger
    // point stays 150 if that window was triggered and otherwise becomes 123 + 480 = 603. Without
    // a redraw, an ordinary previous window gives no result.
    const Case cases[] = {
        {"nothingRecorded", std::nullopt, false, true, false, 0, false, 0},
        {"syncedShowsTheNewest", std::nullopt, true, false, true, newest, false, newest + 480},
        {"freeRunningShowsTheNewest", free, false, false, true, newest, false, newest + 480},
        {"redrawKeepsThePrevious", plain, false, true, true, 123, true, 150},
        {"redrawOfAnUntriggeredOne", untriggered, false, true, true, 123, false, 123 + 480},
        {"noRedraw", plain, false, false, false, 0, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A placer per case, because reset and recordWindow leave state that the next case would
        // otherwise inherit.
        WindowPlacer fresh{engine, counters, hold};
        if (c.reset)
            fresh.reset(false);
        if (c.previous)
            fresh.recordWindow(*c.previous, false);
        // The silent left channel triggers nothing.
        const auto got = fresh.placeTriggered(windowOf(4800), settings, kRate, 48000,
                                              ChannelView::left, c.redraw);
        ASSERT_EQ(got.has_value(), c.expected);
        if (!got)
            continue;
        EXPECT_DOUBLE_EQ(got->window.start, c.start);
        EXPECT_DOUBLE_EQ(got->window.triggerRef, c.start);
        EXPECT_EQ(got->window.triggered, c.triggered);
        EXPECT_DOUBLE_EQ(got->window.triggerAt, c.triggerAt);
        EXPECT_FALSE(got->fired);
    }
}

TEST_F(Triggered, AutoFreeRunsEndingAtTheDisplayPosition)
{
    settings.set(SettingId::triggerMode, 0);
    // At 1,000 the start is -3,800 and the trigger point -3,320; neither is clamped to 0. At
    // 40,000 the window ends at the position passed in, although the ring goes on to 48,000.
    for (const std::uint64_t position : {40000, 1000}) // early on the start lies before 0
    {
        const auto got = place(ChannelView::left, position);
        ASSERT_TRUE(got);
        EXPECT_FALSE(got->window.triggered);
        const double start = static_cast<double>(position) - 4800.0;
        EXPECT_DOUBLE_EQ(got->window.start, start);
        EXPECT_DOUBLE_EQ(got->window.triggerAt, start + 480.0);
    }
}

// Frame after frame the placer reads only the samples that arrived since the last frame; it must
// answer as a placer that reads everything, also across view, channel-count and ring changes.
TEST_F(Placement, ReadsTheTriggerViewAsAFreshPlacerWould)
{
    settings.set(SettingId::triggerMode, 1);
    settings.set(SettingId::triggerLevel, 0.05); // off zero, where the views' scales show
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> amplitude(0.5f, 1.0f);
    // A square wave of random amplitudes that switches every 37 to 300 samples, so that each
    // frame of at least 700 new samples brings a new acceptable crossing in every view (the right
    // channel is -0.6 × the left: mid 0.2 ×, side 0.8 ×).
    float v = 1.0f;
    // Starting at 0 makes the very first sample a switch. next and at live outside the lambda so
    // that the wave runs on from frame to frame.
    std::size_t next = 0;
    std::size_t at = 0;
    const auto capture = [&](std::size_t n)
    {
        std::vector<float> left(n);
        std::vector<float> right(n);
        for (std::size_t i = 0; i < n; ++i, ++at)
        {
            if (at == next)
            {
                v = v > 0 ? -amplitude(rng) : amplitude(rng);
                next = at + 37 + rng() % 264;
            }
            left[i] = v;
            right[i] = -0.6f * v;
        }
        // Qualified because the lambda has the same name as the fixture's method and hides it
        // here.
        Placement::capture(left, right);
    };
    const ChannelView views[] = {ChannelView::mid, ChannelView::side, ChannelView::left};
    // The view changes every 7 frames. The resize at frame 30 and the channel-count changes at 45
    // and 50 do not coincide with such a switch (28, 35, 42, 49, 56), so each kind of change is
    // also met on its own.
    for (int frame = 0; frame < 60; ++frame)
    {
        if (frame == 30)
            engine.ring.resize(std::uint64_t{1} << 21); // drops what it held
        engine.inputChannels = frame >= 45 && frame < 50 ? 1 : 2;
        const std::size_t n = 700 + rng() % 3000;
        capture(n);
        const ChannelView view = views[(frame / 7) % 3];
        const std::uint64_t newest = engine.ring.newest();
        const auto got =
            placer.placeTriggered(windowOf(4800), settings, kRate, newest, view, false);
        // This placer has no history and must find the crossing from the ring alone. Nothing may
        // be written between the two calls, or they would be answering for different samples.
        WindowPlacer fresh{engine, counters, hold};
        const auto want =
            fresh.placeTriggered(windowOf(4800), settings, kRate, newest, view, false);
        SCOPED_TRACE("frame " + std::to_string(frame));
        ASSERT_EQ(got.has_value(), want.has_value());
        if (!want)
            continue;
        EXPECT_TRUE(want->window.triggered);
        EXPECT_EQ(got->window.triggered, want->window.triggered);
        // Exact comparison: reading in pieces must not move the window by even a rounding step.
        EXPECT_EQ(got->window.start, want->window.start);
        EXPECT_EQ(got->window.triggerAt, want->window.triggerAt);
    }
}

// Frozen at 48 kHz, triggerPosition 0.1, held [1,000,000, 1,917,504) unless stated, span 48,000:
// the 4 s reach ends at 1,725,504.
struct FrozenCase
{
    const char* name;
    std::optional<Window> last; // recorded as the last live window
    bool resetLast;             // the last live window is the reset's beats default
    bool freeRunning;           // the window to place
    // Seconds back in time: 1.0 moves the start 48,000 samples earlier at 48 kHz.
    double pan;
    std::uint64_t heldStart, heldEnd;
    // Expected results. triggerRef is the start before panning, and panReach is the time in
    // seconds from there back to the reach: (1,869,504 - 1,725,504) / 48,000 = 3.0.
    double start, triggerRef, panReach;
    bool triggered;
    double triggerAt;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// FrozenCase. Failures then show the case's name instead of its raw bytes.
void PrintTo(const FrozenCase& c, std::ostream* os)
{
    *os << c.name;
}

Window liveWindow(double start, double triggerAt, bool triggered, bool freeRunning = false,
                  double position = 0.0, bool synced = false)
{
    Window w;
    w.start = start;
    w.span = 48000.0;
    w.triggerAt = triggerAt;
    w.triggered = triggered;
    w.freeRunning = freeRunning;
    w.position = position;
    w.synced = synced;
    return w;
}

// GoogleTest builds a new fixture for each parameter, so a window recorded in one case does not
// reach the next.
class Frozen : public Placement, public ::testing::WithParamInterface<FrozenCase>
{
};

TEST_P(Frozen, PansInsideTheHold)
{
    const FrozenCase& c = GetParam();
    hold.start = c.heldStart;
    hold.end = c.heldEnd;
    if (c.resetLast)
        placer.reset(true);
    if (c.last)
        placer.recordWindow(*c.last, false);
    Commands commands;
    commands.frozen = true;
    commands.panSeconds = c.pan;
    Window window = windowOf(48000);
    window.freeRunning = c.freeRunning;

    const Window got = placer.placeFrozen(window, settings, commands, kRate);
    EXPECT_DOUBLE_EQ(got.start, c.start);
    EXPECT_DOUBLE_EQ(got.triggerRef, c.triggerRef);
    EXPECT_NEAR(got.panReach, c.panReach, 1e-12);
    EXPECT_EQ(got.triggered, c.triggered);
    // Free-running cases expect NaN, which an ordinary comparison would report as unequal to
    // itself.
    EXPECT_THAT(got.triggerAt, NanSensitiveDoubleEq(c.triggerAt));
}

constexpr std::uint64_t kHeldStart = 1'000'000;
// The range is 917,504 samples long, 7/8 of 1,048,576; the beats-frame test below arrives at the
// same range with a real HoldBuffer.
constexpr std::uint64_t kHeldEnd = 1'917'504;

// Without a usable last window the start is the held end minus the span, 1,917,504 - 48,000 =
// 1,869,504, with the trigger point 4,800 later. A usable one gives its own start or, if
// free-running, its position minus the span: 1,900,000 - 48,000 = 1,852,000. Panning by 10 s would
// go back 480,000 samples, but the reach allows 144,000, hence 1,725,504. The trigger point stays
// put while the start pans. In earlyHold the reach is clamped to 0, which leaves 48,000 samples,
// or 1 s.
INSTANTIATE_TEST_SUITE_P(
    Anchors, Frozen,
    ::testing::Values(
        FrozenCase{"noLastAtTheHeldEnd", std::nullopt, false, false, 0, kHeldStart, kHeldEnd,
                   1'869'504, 1'869'504, 3.0, false, 1'874'304},
        // A beats window counts in sweep-image samples: it anchors nothing.
        FrozenCase{"resetLastCountsAsNone", std::nullopt, true, false, 0, kHeldStart, kHeldEnd,
                   1'869'504, 1'869'504, 3.0, false, 1'874'304},
        FrozenCase{"beatsLastCountsAsNone", liveWindow(0, 500, true, false, 0, true), false, false,
                   0, kHeldStart, kHeldEnd, 1'869'504, 1'869'504, 3.0, false, 1'874'304},
        FrozenCase{"triggeredLast", liveWindow(1'800'000, 1'804'800, true), false, false, 0,
                   kHeldStart, kHeldEnd, 1'800'000, 1'800'000, 74'496.0 / kRate, true, 1'804'800},
        FrozenCase{"untriggeredLast", liveWindow(1'800'000, 1'804'800, false), false, false, 0,
                   kHeldStart, kHeldEnd, 1'800'000, 1'800'000, 74'496.0 / kRate, false, 1'804'800},
        FrozenCase{"freeRunningLastAtItsPosition", liveWindow(0, kNaN, false, true, 1'900'000),
                   false, true, 0, kHeldStart, kHeldEnd, 1'852'000, 1'852'000, 126'496.0 / kRate,
                   false, kNaN},
        FrozenCase{"freeRunningWindowAtTheLastEnd", liveWindow(1'800'000, 1'804'800, true), false,
                   true, 0, kHeldStart, kHeldEnd, 1'800'000, 1'800'000, 74'496.0 / kRate, true,
                   kNaN},
        // Anchored before the 4 s reach: it stays there and cannot be panned further back.
        FrozenCase{"lastBeforeTheReach", liveWindow(1'095'200, 1'100'000, true), false, false, 1.0,
                   kHeldStart, kHeldEnd, 1'095'200, 1'095'200, 0.0, true, 1'100'000},
        FrozenCase{"panned", std::nullopt, false, false, 1.0, kHeldStart, kHeldEnd, 1'821'504,
                   1'869'504, 3.0, false, 1'874'304},
        FrozenCase{"pannedBeyondTheReach", std::nullopt, false, false, 10.0, kHeldStart, kHeldEnd,
                   1'725'504, 1'869'504, 3.0, false, 1'874'304},
        FrozenCase{"panNotANumber", std::nullopt, false, false, kNaN, kHeldStart, kHeldEnd,
                   1'869'504, 1'869'504, 3.0, false, 1'874'304},
        // Held end - 4 s lies before 0.
        FrozenCase{"earlyHold", std::nullopt, false, false, 10.0, 0, 96'000, 0, 48'000, 1.0, false,
                   52'800}),
    [](const auto& p) { return std::string(p.param.name); });

// The analyzer's freeze in the trigger time base after a beats frame: the hold keeps 7/8 of the
// ring, the last live window is the reset's beats default, and the user switches to the trigger
// time base.
TEST_F(Placement, FreezesAfterABeatsFrameAtTheHeldEnd)
{
    // Writing kHeldEnd samples puts the newest position at 1,917,504; holding the last 917,504 of
    // them makes 1,000,000 the oldest.
    const std::vector<float> silence(kHeldEnd);
    capture(silence, silence);
    HoldBuffer held;
    const std::uint64_t capacity = engine.ring.capacity();
    ASSERT_TRUE(held.setCapacity(capacity));
    ASSERT_TRUE(held.capture(engine.ring, capacity - capacity / 8, std::nullopt));
    WindowPlacer frozen{engine, counters, held};
    frozen.reset(true);

    Commands commands;
    commands.frozen = true;
    const Window got = frozen.placeFrozen(windowOf(48000), settings, commands, kRate);
    EXPECT_EQ(held.oldest(), kHeldStart);
    EXPECT_DOUBLE_EQ(got.triggerRef, 1'869'504);
    EXPECT_DOUBLE_EQ(got.start, 1'869'504);
    EXPECT_DOUBLE_EQ(got.panReach, 3.0);
    EXPECT_FALSE(got.triggered);
    EXPECT_DOUBLE_EQ(got.triggerAt, 1'874'304);
}

TEST(ColumnLayout, TheWholeColumnsBeforeTheFillingOne)
{
    struct Case
    {
        std::uint64_t p, b, c;
        ColumnPlacement expected;
    };
    // In the first case columns are 4,000 / 400 = 10 samples wide, and position 123,456 falls in
    // column 12,345, which starts at 123,450 and is still filling. The 400 columns before it begin
    // at column 11,945, sample 119,450. Unaligned results end at p and start at p - b, or at 0
    // where that would be negative.
    const Case cases[] = {
        {123'456, 4'000, 400, {119'450, 4'000, 11'945, true}},
        {123'466, 4'000, 400, {119'460, 4'000, 11'946, true}}, // one column on
        {1'000, 4'000, 400, {0, 1'000, 0, false}},             // fewer than 400 columns yet
        {500, 300, 400, {200, 300, 0, false}},                 // more columns than samples
        {100, 300, 400, {0, 100, 0, false}},
        {10, 4, 0, {4, 4, 1, true}}, // no columns taken as one
        // Columns of 3,000,000 / 16,384 samples, 2^40 samples in.
        {(std::uint64_t{1} << 40) + 12'345, 3'000'000, 16'384, {}},
    };
    for (const Case& c : cases)
    {
        ColumnPlacement want = c.expected;
        if (c.b == 3'000'000) // the formula in u64, which these values fit
        {
            // d is the index of the filling column; adding b - 1 rounds the division up. The
            // product c.c * (c.p + 1) is near 2^54, well inside u64 but beyond the range in which
            // a double holds every integer.
            const std::uint64_t d = (c.c * (c.p + 1) + c.b - 1) / c.b - 1;
            want = {(d - c.c) * c.b / c.c, c.b, d - c.c, true};
        }
        const ColumnPlacement got = columnLayout(c.p, c.b, c.c);
        EXPECT_EQ(got.start, want.start) << c.p;
        EXPECT_EQ(got.length, want.length) << c.p;
        EXPECT_EQ(got.firstColumn, want.firstColumn) << c.p;
        EXPECT_EQ(got.aligned, want.aligned) << c.p;
    }
}

TEST(PlaceFreeWindow, ScrollsOnWholeColumnsOrDrawsTheViewsSamples)
{
    struct Case
    {
        const char* name;
        double span, viewStart, viewEnd;
        std::uint64_t columns, position, newest;
        double start;
        std::uint64_t length;
        bool aligned;
        std::uint64_t gridAnchor;
        double cropStart, cropEnd;
    };
    // In scrollingHalfView the view ends at 121,456 and columns are 2,000 / 400 = 5 samples wide;
    // column 24,291 is filling, so the window starts 400 columns earlier, at 23,891 * 5 = 119,455.
    // In rawPartOfTheView the view spans 9,250 to 9,500 but 9,249 to 9,502 is read, one sample
    // more in front and two behind, and the crop of 1/253 to 251/253 cuts back to the view. In
    // rawReadsPastThePosition one newer sample is held, so the crop ends at 1000/1001.
    const Case cases[] = {
        {"scrolling", 4000, 0, 1, 400, 123'456, 123'456, 119'450, 4000, true, 11'945, 0, 1},
        {"scrollingOneColumnOn", 4000, 0, 1, 400, 123'466, 123'466, 119'460, 4000, true, 11'946, 0,
         1},
        {"scrollingEarly", 4000, 0, 1, 400, 1'000, 1'000, 0, 1000, false, 0, 0, 1},
        // The view's left half: 2,000 samples ending 2,000 before the position.
        {"scrollingHalfView", 4000, 0, 0.5, 400, 123'456, 123'456, 119'455, 2000, true, 23'891, 0,
         1},
        {"rawPartOfTheView", 1000, 0.25, 0.5, 2000, 10'000, 10'000, 9'249, 253, false, 0, 1.0 / 253,
         251.0 / 253},
        {"rawEarlyStartsAtZero", 1000, 0, 1, 2000, 100, 100, 0, 100, false, 0, 0, 1},
        {"rawReadsPastThePosition", 1000, 0, 1, 2000, 10'000, 10'001, 9'000, 1001, false, 0, 0,
         1000.0 / 1001},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        HeldRange source;
        source.end = c.newest;
        Commands commands;
        commands.columns = c.columns;
        commands.viewStart = c.viewStart;
        commands.viewEnd = c.viewEnd;
        Window window;
        window.span = c.span;
        window.freeRunning = true;
        const FreeWindow got = placeFreeWindow(window, commands, c.position, source);
        EXPECT_DOUBLE_EQ(got.window.start, c.start);
        EXPECT_EQ(got.length, c.length);
        EXPECT_EQ(got.window.columnAligned, c.aligned);
        EXPECT_EQ(got.window.gridAnchor, c.gridAnchor);
        EXPECT_DOUBLE_EQ(got.window.cropStart, c.cropStart);
        EXPECT_DOUBLE_EQ(got.window.cropEnd, c.cropEnd);
        EXPECT_TRUE(got.window.cropFixed);
        EXPECT_DOUBLE_EQ(got.window.position, static_cast<double>(c.position));
        // Scrolling needs more samples in the view than columns: 400 columns for 4,000 samples
        // scroll, 2,000 for 250 do not. An early window keeps its column count even though it is
        // not aligned.
        const bool scrolling = static_cast<double>(c.columns) < c.span * (c.viewEnd - c.viewStart);
        EXPECT_EQ(got.window.layoutColumns, scrolling ? c.columns : 1);
        EXPECT_TRUE(std::isnan(got.window.triggerAt));
    }
}

TEST_F(Placement, RecordsThePreviousAndTheLastLiveWindow)
{
    const Window live = windowOf(100);
    Window frozen = windowOf(200);
    // With false the window becomes both the previous and the last live one. With true, as in the
    // next call, the last live window keeps its span of 100 and the previous one alone is
    // replaced.
    placer.recordWindow(live, false);
    placer.recordWindow(frozen, true);
    ASSERT_TRUE(placer.previousWindow() && placer.lastLiveWindow());
    EXPECT_EQ(placer.previousWindow()->span, 200.0);
    EXPECT_EQ(placer.lastLiveWindow()->span, 100.0);
    // reset(false) puts a synced window in the previous slot and leaves the last live one alone;
    // reset(true) replaces the last live one as well.
    placer.reset(false);
    EXPECT_TRUE(placer.previousWindow()->synced);
    EXPECT_FALSE(placer.lastLiveWindow()->synced);
    placer.reset(true);
    EXPECT_TRUE(placer.lastLiveWindow()->synced);
}

} // namespace
} // namespace kelmar::engine::analysis
