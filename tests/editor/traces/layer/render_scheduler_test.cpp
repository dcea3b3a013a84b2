/*
 * Feeds wakes to RenderScheduler::handle by hand on one thread, with a fake clock and timer. A
 * test puts a run request or a blank time in LayerShared, delivers the wake, then looks at what
 * was drawn, armed or requested. With realVblank false the tick time is used directly; otherwise
 * the blanks pass through an estimator that must settle before anything is drawn.
 */
#include "editor/traces/layer/display_pacer.h"
#include "editor/traces/layer/render_scheduler.h"
#include "layer_test_fakes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace kelmar::editor
{
namespace
{

// Armed values are waits in units of 100 ns: the deadline test divides them by 1e7 to get seconds.
struct FakeTimers final : SchedulerPort
{
    Wake wait() override { return Wake::stop; }
    double now() override { return clock; }
    void armDeadline(std::int64_t due) override { armed.push_back(due); }
    void cancelDeadline() override { ++cancels; }
    void activate() override { ++activations; }

    double clock = 0.0;
    std::vector<std::int64_t> armed;
    int cancels = 0;
    int activations = 0;
};

using Wake = SchedulerPort::Wake;

class RenderSchedulerTest : public ::testing::Test
{
protected:
    RenderSchedulerTest()
    {
        shared.setSurfaceSize({100, 50, 1.0});
        surface.attach(core);
        // This view leaves a draw pending, so the first usable tick shows up in graphics.drawn.
        core.setView(TraceView{});
    }

    void start()
    {
        shared.runRequest = 1;
        ASSERT_TRUE(scheduler.handle(Wake::control));
    }

    // A vertical blank at seconds, handled at once.
    void blank(double seconds)
    {
        shared.lastVblankTime = seconds;
        timers.clock = seconds;
        scheduler.handle(Wake::vblank);
    }

    std::vector<std::uint64_t> requests;
    DisplayPacer pacer{60.0};
    TraceLayerCallbacks callbacks{
        [this](std::uint64_t late) { requests.push_back(late); }, {}, {}, false};
    LayerShared shared;
    FakeGraphics graphics;
    LayerSurface surface{shared, graphics};
    TraceLayerCore core{pacer, callbacks, surface, TraceLayerCore::Config{}};
    FakeTimers timers;
    RenderScheduler scheduler{shared, core, surface, timers};
};

TEST_F(RenderSchedulerTest, StopAndAFailedWaitEndTheLoopAndReleaseTheDevice)
{
    // handle answers false to end the loop and leaves the cleanup to run, so two handled wakes and
    // one run give a single cancel and a single release.
    EXPECT_FALSE(scheduler.handle(Wake::stop));
    EXPECT_FALSE(scheduler.handle(Wake::failed));
    scheduler.run(); // the fake's wait answers stop
    EXPECT_EQ(timers.cancels, 1);
    EXPECT_EQ(graphics.log, Log{"release"});
}

TEST_F(RenderSchedulerTest, RunRequestsStartAndStopAndAreTakenOnce)
{
    shared.realVblank = false;
    blank(0.0);
    EXPECT_TRUE(graphics.drawn.empty()) << "nothing runs before a request";

    start();
    EXPECT_TRUE(scheduler.running());
    EXPECT_TRUE(shared.isRunning);
    EXPECT_EQ(shared.runRequest, -1);
    EXPECT_EQ(timers.activations, 1);
    EXPECT_TRUE(graphics.drawn.empty()) << "a control request draws only at the vertical blank";
    scheduler.handle(Wake::control);
    EXPECT_EQ(timers.activations, 1);

    shared.runRequest = 0;
    // The request is taken before the blank is acted on, so the view still pending is not drawn.
    scheduler.handle(Wake::vblank);
    EXPECT_FALSE(scheduler.running());
    EXPECT_FALSE(shared.isRunning);
    EXPECT_EQ(timers.cancels, 1);
    EXPECT_TRUE(graphics.drawn.empty());
}

TEST_F(RenderSchedulerTest, TimerTicksDrawAtTheTickAndArmTheDeadline)
{
    shared.realVblank = false;
    start();
    blank(10.0);
    ASSERT_EQ(graphics.drawn.size(), 1u);
    EXPECT_DOUBLE_EQ(graphics.drawn[0].vblankTime, 10.0);
    EXPECT_DOUBLE_EQ(graphics.drawn[0].displayTime, 10.0 + 1.0 / 60.0);
    // The pacer starts a frame at once: the deadline lies its delay after the tick.
    ASSERT_EQ(timers.armed.size(), 1u);
    EXPECT_GE(timers.armed[0], 1);

    // A deadline already past is armed as the shortest wait.
    shared.lastVblankTime = 10.0 + 4.0 / 60.0;
    // The clock stands about 0.93 s after the tick at 10.067 s, so the deadline has passed and the
    // wait is raised to 1. blank() would move the clock back to the tick. The loop allows for
    // ticks on which the pacer starts no frame.
    timers.clock = 11.0;
    for (int i = 0; i < 8 && timers.armed.size() < 2; ++i)
        scheduler.handle(Wake::vblank);
    ASSERT_EQ(timers.armed.size(), 2u);
    EXPECT_EQ(timers.armed[1], 1);
}

TEST_F(RenderSchedulerTest, DeadlineAsksForTheNextFrameWithItsLateness)
{
    shared.realVblank = false;
    start();
    blank(10.0);
    ASSERT_EQ(timers.armed.size(), 1u);
    // The armed wait turned back into a time on the fake clock. Waking 2 ms later must report
    // about 2,000,000 ns; the tolerance of 2,000 ns leaves room for rounding to 100 ns.
    const double deadline = 10.0 + static_cast<double>(timers.armed[0]) / 1e7;
    timers.clock = deadline + 0.002;
    EXPECT_TRUE(scheduler.handle(Wake::deadline));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NEAR(static_cast<double>(requests[0]), 2e6, 2e3);
}

TEST_F(RenderSchedulerTest, RealVblanksDrawOnlyOnceTheEstimateSettles)
{
    start();
    const double period = 1.0 / 60.0;
    int blanks = 0;
    // The limit of 40 makes a scheduler that does not draw fail the check below instead of
    // hanging. blanks ends one past the index of the blank that drew, hence blanks - 1 in its
    // time.
    while (graphics.drawn.empty() && blanks < 40)
        blank(5.0 + period * blanks++);
    ASSERT_EQ(graphics.drawn.size(), 1u);
    EXPECT_GT(blanks, 16) << "the estimator settles first";
    const double t = 5.0 + period * (blanks - 1);
    EXPECT_NEAR(graphics.drawn[0].vblankTime, t, 1e-4);
    EXPECT_NEAR(graphics.drawn[0].displayTime, t + period, 1e-4);
}

TEST_F(RenderSchedulerTest, NewTimingGenerationResetsTheEstimateAndThePacer)
{
    start();
    const double period = 1.0 / 60.0;
    for (int i = 0; i < 20; ++i)
        blank(period * i);
    ASSERT_FALSE(graphics.drawn.empty());

    shared.refreshRate = 144.0;
    ++shared.timingGeneration;
    // With a new view pending, the missing draw below comes from the estimator settling again and
    // not from having nothing to draw.
    core.setView(TraceView{});
    const std::size_t drawn = graphics.drawn.size();
    blank(period * 20);
    EXPECT_DOUBLE_EQ(pacer.refreshRate(), 144.0);
    EXPECT_EQ(graphics.drawn.size(), drawn) << "the estimator settles again";
}

TEST_F(RenderSchedulerTest, LostGraphicsStopTheScheduler)
{
    shared.realVblank = false;
    start();
    graphics.drawFails = true; // on an intact device: lost at once
    blank(1.0);
    EXPECT_TRUE(core.lost());
    // The loss happens inside the first blank; the scheduler stops on this next wake.
    blank(1.0 + 1.0 / 60.0);
    EXPECT_FALSE(scheduler.running());
    EXPECT_FALSE(shared.isRunning);
    EXPECT_GE(timers.cancels, 1);
    // A run request cannot start it again.
    start();
    // start has also checked that handle answered true: the loop goes on waiting for stop although
    // nothing runs.
    EXPECT_FALSE(scheduler.running());
}

} // namespace
} // namespace kelmar::editor
