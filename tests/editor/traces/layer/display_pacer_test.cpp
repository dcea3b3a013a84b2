#include "editor/traces/layer/display_pacer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kelmar::editor
{
namespace
{

constexpr std::uint64_t kMs = 1'000'000;

std::uint64_t nanos(double seconds)
{
    return static_cast<std::uint64_t>(std::llround(seconds * 1e9));
}

// A display with exact stamps: vertical blank i at 1 s + i / rate, its frame on screen one period
// later (or lead seconds later), the tick's time the vertical blank's.
struct Display
{
    double rate;
    std::int64_t index = 0;

    double vblank() const { return 1.0 + static_cast<double>(index) / rate; }
    std::uint64_t now() const { return nanos(vblank()); }

    PacerTick tick(DisplayPacer& pacer, std::optional<double> lead = std::nullopt)
    {
        const double at = vblank();
        const PacerTick answer = pacer.tick(at + lead.value_or(1.0 / rate), at, nanos(at));
        ++index;
        return answer;
    }

    // Ticks count vertical blanks; answers which of them rendered.
    std::vector<bool> run(DisplayPacer& pacer, int count)
    {
        std::vector<bool> rendered;
        for (int i = 0; i < count; ++i)
        {
            rendered.push_back(tick(pacer).renderNow);
        }
        return rendered;
    }
};

TEST(RefreshDividerTest, KeepsContentAtAbout95FramesASecondWithHysteresis)
{
    constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        double rate;
        std::optional<std::uint32_t> previous;
        std::uint32_t divider;
    };
    const Case cases[] = {
        {60, std::nullopt, 1},
        {95, std::nullopt, 1},
        {95.1, std::nullopt, 2},
        {120, std::nullopt, 2},
        {144, std::nullopt, 2},
        {240, std::nullopt, 3},
        {60, 1, 1},
        {144, 1, 2},
        {240, 1, 3},
        {190, 2, 2},
        {190, 3, 3},
        {200, 2, 3},
        {60, 3, 1},
        {nan, std::nullopt, 1},
        {nan, 2, 2},
        {0, std::nullopt, 1},
        {-60, 3, 3},
        {1e300, std::nullopt, kMax},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(refreshDivider(c.rate, c.previous), c.divider)
            << c.rate << " Hz from " << (c.previous ? std::to_string(*c.previous) : "none");
    }
}

// Measured from the constructor's 60 Hz: the rate and divider are taken after 15 periods (the
// 16th tick), content frames then start at every divider-th vertical blank, and once the lead
// has latched (tick 30) each deadline lies the frame interval less 4 ms after its tick.
TEST(DisplayPacerTest, MeasuresTheDisplayAndRendersEveryDividerthRefresh)
{
    struct Case
    {
        double rate;
        std::uint32_t divider;
        std::uint64_t deadlineAfterTick;
    };
    const Case cases[] = {
        {60, 1, 12'666'667},
        {144, 2, 2'944'444},
        {240, 3, 166'667},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        DisplayPacer pacer(60.0);
        Display display{c.rate};
        EXPECT_EQ(pacer.measuredPeriod(), 0.0);
        for (int i = 0; i < 15; ++i)
        {
            EXPECT_TRUE(display.tick(pacer).renderNow) << "tick " << i + 1;
            EXPECT_EQ(pacer.divider(), 1u);
        }
        display.tick(pacer);
        EXPECT_NEAR(pacer.refreshRate(), c.rate, 1e-6);
        EXPECT_NEAR(pacer.measuredPeriod(), 1.0 / c.rate, 1e-12);
        EXPECT_EQ(pacer.divider(), c.divider);
        EXPECT_EQ(pacer.frameIntervalNs(), nanos(1.0 / c.rate));

        // Settle the phase of the divider, then exactly every divider-th tick renders.
        while (!display.tick(pacer).renderNow)
        {
        }
        for (int round = 0; round < 20; ++round)
        {
            for (std::uint32_t k = 1; k < c.divider; ++k)
            {
                EXPECT_FALSE(display.tick(pacer).renderNow);
            }
            EXPECT_TRUE(display.tick(pacer).renderNow);
        }

        ASSERT_GE(display.index, 30);
        const std::uint64_t now = display.now();
        const PacerTick answer = display.tick(pacer);
        EXPECT_EQ(pacer.deadlineNs(), now + c.deadlineAfterTick);
        EXPECT_NEAR(answer.delay, static_cast<double>(c.deadlineAfterTick) / 1e9, 1e-12);
    }
}

TEST(DisplayPacerTest, LatchesTheLeadAtTheThirtiethTick)
{
    DisplayPacer pacer(60.0);
    Display display{60.0};
    for (int i = 0; i < 29; ++i)
    {
        EXPECT_TRUE(display.tick(pacer).renderNow);
        EXPECT_FALSE(pacer.deadlineValid()) << "tick " << i + 1;
    }
    const std::uint64_t now = display.now();
    display.tick(pacer);
    EXPECT_TRUE(pacer.deadlineValid());
    EXPECT_EQ(pacer.deadlineNs(), now + 12'666'667);
}

// A display ticked at every second vertical blank covers two refreshes per tick: the period
// still reads 60 Hz, and every tick renders.
TEST(DisplayPacerTest, ATickAfterAMissedVerticalBlankCountsTwoRefreshes)
{
    DisplayPacer pacer(60.0);
    Display display{30.0};
    for (int i = 0; i < 40; ++i)
    {
        EXPECT_TRUE(display.tick(pacer).renderNow);
    }
    EXPECT_NEAR(pacer.refreshRate(), 60.0, 1e-6);
    EXPECT_EQ(pacer.frameIntervalNs(), 33'333'333u);

    // At divider 3, a tick that has not rendered followed by a missed vertical blank has seen
    // three refreshes: it renders.
    DisplayPacer fast(240.0);
    Display at240{240.0};
    while (!at240.tick(fast).renderNow)
    {
    }
    EXPECT_FALSE(at240.tick(fast).renderNow);
    ++at240.index;
    EXPECT_TRUE(at240.tick(fast).renderNow);
    EXPECT_FALSE(at240.tick(fast).renderNow);
}

// Each vertical blank stamped twice: the repeat has no later display time and records nothing,
// so the 144 Hz rate is taken only with the 15th real period, not earlier from zero-length ones.
TEST(DisplayPacerTest, ADisplayTimeNotLaterThanTheLastRecordsNothing)
{
    DisplayPacer pacer(60.0);
    Display display{144.0};
    for (int i = 0; i < 15; ++i)
    {
        display.tick(pacer);
        --display.index;
        display.tick(pacer);
        EXPECT_EQ(pacer.measuredPeriod(), 0.0) << "vertical blank " << i;
    }
    display.tick(pacer);
    EXPECT_NEAR(pacer.refreshRate(), 144.0, 1e-6);
    EXPECT_EQ(pacer.frameIntervalNs(), nanos(1.0 / 144.0));
}

TEST(DisplayPacerTest, RenderTargetFollowsTheSlowestRecentRender)
{
    const double interval = 0.016666667;

    DisplayPacer quiet(60.0);
    Display quietDisplay{60.0};
    quietDisplay.run(quiet, 50);
    EXPECT_EQ(quiet.renderTarget(), 0.004);

    // 20 ms renders against a 16.7 ms frame: up 0.25 ms per tick, up to the frame interval. Of
    // several reports between two ticks the slowest counts.
    DisplayPacer pacer(60.0);
    Display display{60.0};
    for (int i = 1; i <= 60; ++i)
    {
        pacer.noteRenderTime(1 * kMs);
        pacer.noteRenderTime(20 * kMs);
        pacer.noteRenderTime(2 * kMs);
        display.tick(pacer);
        EXPECT_NEAR(pacer.renderTarget(), std::min(0.004 + 0.00025 * i, interval), 1e-9)
            << "tick " << i;
    }

    // Without reports the last 60 renders still count; renders of 0 s are renders, which push
    // the slow ones out, and the target falls back to 4 ms.
    DisplayPacer silent(60.0);
    Display silentDisplay{60.0};
    for (int i = 0; i < 60; ++i)
    {
        silent.noteRenderTime(20 * kMs);
        silentDisplay.tick(silent);
    }
    silentDisplay.run(silent, 120);
    EXPECT_NEAR(silent.renderTarget(), interval, 1e-9);
    for (int i = 0; i < 120; ++i)
    {
        pacer.noteRenderTime(0);
        display.tick(pacer);
    }
    EXPECT_EQ(pacer.renderTarget(), 0.004);
}

TEST(DisplayPacerTest, AShorterDisplayLeadPullsTheDeadlineBeforeTheTick)
{
    DisplayPacer pacer(60.0);
    Display display{60.0};
    display.run(pacer, 30);
    const std::uint64_t latched = pacer.deadlineNs();

    // 20 ms less lead than latched: e = 12.67 ms - 20 ms. The tick comes a second late on the
    // clock, so the earlier deadline is smaller.
    const double at = display.vblank();
    const std::uint64_t now = display.now() + 1'000 * kMs;
    const PacerTick early = pacer.tick(at + 1.0 / 60.0 - 0.020, at, now);
    EXPECT_EQ(early.delay, 0.0);
    EXPECT_EQ(pacer.deadlineNs(), now - 7'333'333);
    EXPECT_GT(pacer.deadlineNs(), latched);
    EXPECT_EQ(pacer.pacedNow(now), now - 7'333'333);

    // A deadline below the newest one does not move it back.
    const double next = at + 1.0 / 60.0;
    pacer.tick(next + 1.0 / 60.0 - 0.050, next, now + 1);
    EXPECT_EQ(pacer.deadlineNs(), now - 7'333'333);
}

TEST(DisplayPacerTest, ADeadlineBeforeTheClockStartStopsAtZero)
{
    DisplayPacer pacer(60.0);
    Display display{60.0};
    for (int i = 0; i < 29; ++i)
    {
        display.tick(pacer, 0.050);
    }
    // The 30th tick has no lead at all: e = 12.67 ms - 50 ms, more than the clock's 1 ms.
    const double at = display.vblank();
    EXPECT_EQ(pacer.tick(at, at, kMs).delay, 0.0);
    EXPECT_TRUE(pacer.deadlineValid());
    EXPECT_EQ(pacer.deadlineNs(), 0u);
    EXPECT_EQ(pacer.pacedNow(kMs), 0u);
}

TEST(DisplayPacerTest, StampsThatAreNotFiniteMeasureNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    DisplayPacer pacer(60.0);
    Display display{60.0};
    for (int i = 0; i < 40; ++i)
    {
        // Every other tick carries a bad stamp; it still counts as a refresh.
        const double at = display.vblank();
        EXPECT_TRUE(pacer.tick(i % 2 ? nan : inf, i % 4 ? at : nan, display.now()).renderNow);
        display.tick(pacer);
    }
    EXPECT_NEAR(pacer.refreshRate(), 60.0, 1e-6);
    EXPECT_EQ(pacer.frameIntervalNs(), 16'666'667u);
    ASSERT_TRUE(pacer.deadlineValid());
    const std::uint64_t now = display.now();
    display.tick(pacer);
    EXPECT_EQ(pacer.deadlineNs(), now + 12'666'667);
    EXPECT_EQ(pacer.pacedNow(now + 14 * kMs), now + 12'666'667);
}

TEST(DisplayPacerTest, PacedNowStandsAtTheDeadlineWhileVerticalBlanksCome)
{
    DisplayPacer pacer(60.0);
    Display display{60.0};
    for (int i = 0; i < 29; ++i)
    {
        const std::uint64_t now = display.now();
        display.tick(pacer);
        EXPECT_EQ(pacer.pacedNow(now + 14 * kMs), now + 14 * kMs) << "tick " << i + 1;
    }
    const std::uint64_t now = display.now();
    display.tick(pacer);
    const std::uint64_t deadline = now + 12'666'667;
    EXPECT_EQ(pacer.pacedNow(now + 5 * kMs), now + 5 * kMs);
    EXPECT_EQ(pacer.pacedNow(now + 14 * kMs), deadline);

    // Four frame intervals without a tick: the clock runs free.
    const std::uint64_t stall = now + 4 * 16'666'667;
    EXPECT_EQ(pacer.pacedNow(stall - 1), deadline);
    EXPECT_EQ(pacer.pacedNow(stall), stall);
    // Never backwards.
    EXPECT_EQ(pacer.pacedNow(now), stall);
    EXPECT_EQ(pacer.pacedNow(0), stall);
}

TEST(DisplayPacerTest, PauseAndHaltLetTheClockRunFree)
{
    for (const bool halt : {false, true})
    {
        SCOPED_TRACE(halt ? "halt" : "pause");
        DisplayPacer pacer(60.0);
        Display display{60.0};
        display.run(pacer, 29);
        const std::uint64_t now = display.now();
        display.tick(pacer);
        ASSERT_EQ(pacer.pacedNow(now + 14 * kMs), now + 12'666'667);

        halt ? pacer.halt() : pacer.pause();
        EXPECT_FALSE(pacer.deadlineValid());
        EXPECT_EQ(pacer.pacedNow(now + 15 * kMs), now + 15 * kMs);

        // A paused pacer measures afresh from the next tick: the second's gap is no interval.
        // A halted one sets no deadline any more.
        display.index += 60;
        const std::uint64_t later = display.now();
        display.tick(pacer);
        EXPECT_EQ(pacer.frameIntervalNs(), 16'666'667u);
        EXPECT_EQ(pacer.deadlineValid(), !halt);
        EXPECT_EQ(pacer.pacedNow(later + 14 * kMs), halt ? later + 14 * kMs : later + 12'666'667);
    }
}

TEST(DisplayPacerTest, ResetStartsMeasuringAgainAndKeepsRenderTimesAndTheClock)
{
    DisplayPacer pacer(60.0);
    Display display{60.0};
    for (int i = 0; i < 30; ++i)
    {
        if (i < 10)
            pacer.noteRenderTime(20 * kMs);
        display.tick(pacer);
    }
    const double target = pacer.renderTarget();
    EXPECT_NEAR(target, 0.004 + 30 * 0.00025, 1e-9);
    const std::uint64_t deadline = pacer.deadlineNs();
    const std::uint64_t paced = pacer.pacedNow(deadline + kMs);

    pacer.reset(144.0);
    EXPECT_EQ(pacer.refreshRate(), 144.0);
    EXPECT_EQ(pacer.divider(), 2u);
    EXPECT_EQ(pacer.measuredPeriod(), 0.0);
    EXPECT_FALSE(pacer.deadlineValid());
    EXPECT_EQ(pacer.frameIntervalNs(), 16'666'667u);
    EXPECT_EQ(pacer.deadlineNs(), deadline);
    EXPECT_EQ(pacer.pacedNow(0), paced);

    // The 20 ms renders still count, and the lead is measured over 30 new ticks.
    Display at144{144.0, 1000};
    at144.tick(pacer);
    EXPECT_NEAR(pacer.renderTarget(), target + 0.00025, 1e-9);
    for (int i = 1; i < 29; ++i)
    {
        at144.tick(pacer);
        EXPECT_FALSE(pacer.deadlineValid());
    }
    at144.tick(pacer);
    EXPECT_TRUE(pacer.deadlineValid());
    EXPECT_NEAR(pacer.refreshRate(), 144.0, 1e-6);
}

TEST(DisplayPacerTest, FrameIntervalIsTheDividedPeriodUntilMeasured)
{
    DisplayPacer pacer(240.0);
    EXPECT_EQ(pacer.frameInterval(), 3.0 / 240.0);
    Display display{240.0};
    display.run(pacer, 2);
    EXPECT_NEAR(pacer.frameInterval(), 1.0 / 240.0, 1e-9);
}

} // namespace
} // namespace kelmar::editor
