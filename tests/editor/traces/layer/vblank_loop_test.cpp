/*
 * Drives VblankLoop one pass at a time against a fake display, so that timing is exact and no
 * thread or real monitor is needed. A pass finds the output of the window's monitor, waits for its
 * vertical blank or, failing that, on a timer, then publishes the time in LayerShared and signals.
 * The tests read both ends: what the loop asked of the port and what it left in the shared state.
 * The timing generation matters most, as it must rise when the source of the ticks changes and
 * stay put otherwise.
 */
#include "editor/traces/layer/vblank_loop.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelmar::editor
{
namespace
{

// A display on a fake clock: each vertical-blank wait takes waitSeconds, each timer wait its
// milliseconds.
struct FakeDisplay final : VblankPort
{
    // Returns at once, so a pass that sleeps here ends instead of blocking the test.
    void waitForActivation() override { ++activationWaits; }
    MonitorId windowMonitor() override
    {
        ++monitorLookups;
        return monitor;
    }
    bool findOutput(MonitorId wanted, double& rate) override
    {
        // Failed searches are recorded too, which lets the tests count retries.
        found.push_back(wanted);
        hasOutput = outputs;
        // A display rate of 1 or less leaves the caller's rate untouched.
        if (hasOutput && displayRate > 1.0)
            rate = displayRate;
        return hasOutput;
    }
    void releaseOutput() override
    {
        hasOutput = false;
        ++releases;
    }
    bool waitForVBlank() override
    {
        // The loop may wait for a blank only while it holds an output, so this check runs in every
        // test that gets here.
        EXPECT_TRUE(hasOutput);
        // Time passes even when the wait is set to fail.
        clock += waitSeconds;
        return waitOk;
    }
    void waitForStop(int milliseconds) override
    {
        timerWaits.push_back(milliseconds);
        clock += milliseconds / 1000.0;
    }
    double now() override { return clock; }
    void postWindowMoved() override { ++moves; }
    void signalVblank() override { ++signals; }

    // Any value but 0 will do, since 0 stands for having no window.
    MonitorId monitor = 7;
    bool outputs = true;
    double displayRate = 144.0;
    double waitSeconds = 1.0 / 144.0;
    bool waitOk = true;

    double clock = 100.0;
    bool hasOutput = false;
    int activationWaits = 0;
    int monitorLookups = 0;
    std::vector<MonitorId> found;
    int releases = 0;
    std::vector<int> timerWaits;
    int moves = 0;
    int signals = 0;
};

class VblankLoopTest : public ::testing::Test
{
protected:
    // Without this each pass would only wait for activation.
    VblankLoopTest() { shared.isRunning = true; }

    void passes(int count)
    {
        for (int i = 0; i < count; ++i)
            loop.pass();
    }

    LayerShared shared;
    FakeDisplay display;
    // Declared last because it is built from the two members above, which must exist first and
    // outlive it.
    VblankLoop loop{shared, display};
};

TEST_F(VblankLoopTest, SleepsUntilActivatedWhileNotRunning)
{
    shared.isRunning = false;
    passes(2);
    EXPECT_EQ(display.activationWaits, 2);
    EXPECT_EQ(display.signals, 0);
    EXPECT_EQ(display.monitorLookups, 0);
}

TEST_F(VblankLoopTest, RealVerticalBlanksOnTheWindowsOutputAtItsRate)
{
    passes(1);
    EXPECT_EQ(display.found, std::vector<MonitorId>{7});
    EXPECT_DOUBLE_EQ(shared.refreshRate, 144.0);
    EXPECT_EQ(shared.timingGeneration, 1u);
    EXPECT_EQ(display.moves, 0) << "the first monitor is no move";
    EXPECT_TRUE(shared.realVblank);
    EXPECT_TRUE(display.timerWaits.empty());
    EXPECT_DOUBLE_EQ(shared.lastVblankTime, display.clock);
    EXPECT_EQ(display.signals, 1);

    // The monitor is looked at again every 30 vertical blanks; the same one changes nothing.
    passes(60);
    // Passes 1, 31 and 61 look the monitor up, which makes three in 61.
    EXPECT_EQ(display.monitorLookups, 3);
    EXPECT_EQ(display.found.size(), 1u);
    EXPECT_EQ(shared.timingGeneration, 1u);
    EXPECT_EQ(display.signals, 61);
}

TEST_F(VblankLoopTest, AnotherMonitorMeansAnotherOutputRateAndLayout)
{
    // Uses up the 30 blanks between two lookups, so the very next pass sees the new monitor.
    passes(30);
    display.monitor = 9;
    display.displayRate = 60.0;
    passes(1);
    EXPECT_EQ(display.found, (std::vector<MonitorId>{7, 9}));
    EXPECT_DOUBLE_EQ(shared.refreshRate, 60.0);
    EXPECT_EQ(shared.timingGeneration, 2u);
    EXPECT_EQ(display.moves, 1);
}

TEST_F(VblankLoopTest, FallsBackToTimerTicksAtTheRefreshRate)
{
    const struct
    {
        const char* name;
        bool outputs;
        bool waitOk;
        double waitSeconds;
        bool searchesAgain; // the next pass looks for the output again
    } cases[] = {
        {"no output", false, true, 0.007, true},
        {"failed wait", true, false, 0.007, true},
        {"wait under 1 ms", true, true, 0.0005, false},
    };
    for (const auto& c : cases)
    {
        LayerShared s;
        s.isRunning = true;
        FakeDisplay d;
        d.outputs = c.outputs;
        d.waitOk = c.waitOk;
        d.waitSeconds = c.waitSeconds;
        VblankLoop l(s, d);
        l.pass();
        const double rate = c.outputs ? 144.0 : 60.0;
        EXPECT_DOUBLE_EQ(s.refreshRate, rate) << c.name;
        // The wait is the refresh period in whole milliseconds: 1000 / 144 is 6.94 and gives 7,
        // 1000 / 60 is 16.67 and gives 17.
        EXPECT_EQ(d.timerWaits, std::vector<int>{c.outputs ? 7 : 17}) << c.name;
        EXPECT_FALSE(s.realVblank) << c.name;
        // The time is taken after the timer wait, not before it.
        EXPECT_DOUBLE_EQ(s.lastVblankTime, d.clock) << c.name;
        EXPECT_EQ(d.signals, 1) << c.name;

        const std::uint64_t generation = s.timingGeneration;
        l.pass();
        // A missing output or a failed wait leads to a new search, while a wait that returns too
        // early keeps the output it has.
        EXPECT_EQ(d.found.size(), c.searchesAgain ? 2u : 1u) << c.name;
        // Finding the same output at the same rate again does not restart the timing.
        EXPECT_EQ(s.timingGeneration, generation) << c.name;
    }
}

TEST_F(VblankLoopTest, RealBlanksAfterTimerTicksRestartTheTiming)
{
    // At 0.2 ms the waits are under the 1 ms limit, so these passes tick on the timer.
    display.waitSeconds = 0.0002;
    passes(3);
    EXPECT_FALSE(shared.realVblank);
    const std::uint64_t generation = shared.timingGeneration;
    display.waitSeconds = 1.0 / 144.0;
    passes(2);
    EXPECT_TRUE(shared.realVblank);
    // Two real blanks raise the generation once: the switch counts, not each blank.
    EXPECT_EQ(shared.timingGeneration, generation + 1);
}

TEST_F(VblankLoopTest, WithoutAWindowTicksOnTheTimer)
{
    display.monitor = 0;
    passes(2);
    EXPECT_TRUE(display.found.empty());
    // With no output to give a rate, the period is that of 60 Hz.
    EXPECT_EQ(display.timerWaits, (std::vector<int>{17, 17}));
    EXPECT_EQ(display.signals, 2);
}

TEST_F(VblankLoopTest, RunEndsWhenStoppingAndReleasesTheOutput)
{
    // Must be set before run(), which works on this thread; nothing in the fake would stop it
    // later.
    shared.stopping = true;
    loop.run();
    EXPECT_EQ(display.signals, 0);
    EXPECT_EQ(display.releases, 1);
}

} // namespace
} // namespace kelmar::editor
