/*
 * Runs the render scheduler and the vertical blank loop on two real threads against fake events
 * and graphics, while the test thread plays the UI through TraceLayerControl. Control calls signal
 * the render thread, which activates the blank loop; its blanks wake the render thread to draw,
 * and an armed deadline wakes it again to request a frame. The threads meet in the flags of
 * FakeEvents, in LayerShared and in atomic counters. Teardown has to shut the core down, raise the
 * stop signal and join before the members go.
 */
#include "editor/traces/layer/display_pacer.h"
#include "editor/traces/layer/render_scheduler.h"
#include "editor/traces/layer/trace_layer_control.h"
#include "editor/traces/layer/vblank_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kelmar::editor
{
namespace
{

using namespace std::chrono_literals;

double seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The layer's events on a condition variable: stop is manual reset, the others auto reset. The
// deadline timer fires as soon as it is armed; the display's vertical blanks come every 2 ms.
class FakeEvents final : public SchedulerPort, public VblankPort, public LayerWindowPort
{
public:
    // SchedulerPort
    Wake wait() override
    {
        std::unique_lock lock(mutex_);
        // One cause is consumed per call, in the order stop, deadline, vblank, control. Flags left
        // set make the next wait return at once, so a deadline and a blank pending together are
        // delivered by two calls.
        changed_.wait(lock, [&] { return stop_ || deadline_ || vblank_ || control_; });
        if (stop_)
            return Wake::stop;
        if (std::exchange(deadline_, false))
            return Wake::deadline;
        if (std::exchange(vblank_, false))
            return Wake::vblank;
        control_ = false;
        return Wake::control;
    }
    double now() override { return seconds(); }
    void armDeadline(std::int64_t) override { set(deadline_); }
    // Clears a firing that has not been picked up yet, so a cancelled deadline does not wake the
    // scheduler later.
    void cancelDeadline() override
    {
        const std::lock_guard lock(mutex_);
        deadline_ = false;
    }
    void activate() override { set(activate_); }

    // VblankPort
    void waitForActivation() override
    {
        // Stop also ends this wait; otherwise a loop idle for lack of an activation could not be
        // joined.
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || activate_; });
        activate_ = false;
    }
    MonitorId windowMonitor() override { return 1; }
    bool findOutput(MonitorId, double& rate) override
    {
        // 500 Hz matches the 2 ms that waitForVBlank lets pass.
        rate = 500.0;
        return true;
    }
    void releaseOutput() override {}
    bool waitForVBlank() override
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 2ms, [&] { return stop_; });
        return true;
    }
    void waitForStop(int milliseconds) override
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return stop_; });
    }
    void postWindowMoved() override {}
    void signalVblank() override { set(vblank_); }

    // LayerWindowPort
    ClientSize parentClientSize() override { return {1040, 580}; }
    void placeWindow(const TraceLayerLayout&) override {}
    void compose(const TraceLayerLayout&) override {}
    void showWindow(bool) override {}
    void signalControl() override { set(control_); }

    void stop() { set(stop_); }

private:
    // The flag changes under the mutex, so a waiter cannot miss it between testing its predicate
    // and going to sleep. Both threads wait on the one condition variable for different flags;
    // waking a single one could pick a thread whose predicate is still false.
    void set(bool& flag)
    {
        {
            const std::lock_guard lock(mutex_);
            flag = true;
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    bool deadline_ = false;
    bool vblank_ = false;
    bool control_ = false;
    bool activate_ = false;
};

// The counters are atomic because the render thread raises them while the test thread polls. As in
// the other fake, draw returns true for a failure.
struct CountingGraphics final : SurfacePort
{
    bool createDeviceAndSwapChain(int, int) override { return true; }
    void releaseDevice() override { ++releases; }
    Wait waitForSwapChain() override { return Wait::ready; }
    void releaseTarget() override {}
    bool resizeBuffers(int, int) override { return true; }
    bool createTarget() override { return true; }
    bool draw(int, int, const RenderParams&, double) override { return failDraws.load(); }
    bool deviceIntact() override { return true; }
    bool present() override
    {
        ++presents;
        return true;
    }
    void notifyUi() override { ++notices; }

    std::atomic<bool> failDraws{false};
    std::atomic<int> presents{0};
    std::atomic<int> releases{0};
    std::atomic<int> notices{0};
};

// The layer's threads around the platform-neutral parts, destroyed in the layer's order.
class LayerThreadsTest : public ::testing::Test
{
protected:
    // Callbacks, core, surface link and control are complete before the threads start, since the
    // threads use them.
    LayerThreadsTest()
    {
        callbacks.requestFrame = [this](std::uint64_t) { ++requests; };
        callbacks.graphicsLost = [this] { ++lostReports; };
        core.emplace(pacer, callbacks, surface, TraceLayerCore::Config{});
        surface.attach(*core);
        control.emplace(*core, shared, events, true);
        render = std::thread([this] { RenderScheduler(shared, *core, surface, events).run(); });
        vblank = std::thread([this] { VblankLoop(shared, events).run(); });
    }

    ~LayerThreadsTest() override { destroy(); }

    // The layer's destruction: the core first, so that no thread reaches the editor again.
    void destroy()
    {
        // A second call, from the destructor after a test has called it, finds nothing to join.
        // After a failed ASSERT the destructor's call does the joining; destroying a joinable
        // thread would terminate the process.
        if (!render.joinable())
            return;
        core->shutDown();
        shared.stopping = true;
        events.stop();
        render.join();
        vblank.join();
    }

    template <typename Done>
    static bool eventually(Done done)
    {
        // Allows 2000 sleeps of at least 1 ms, so about two seconds or more. done is called once
        // more for the result, so a condition has to stay true once it has become true.
        for (int i = 0; i < 2000 && !done(); ++i)
            std::this_thread::sleep_for(1ms);
        return done();
    }

    DisplayPacer pacer{60.0};
    TraceLayerCallbacks callbacks;
    std::atomic<int> requests{0};
    // A plain int is enough: the test raises it through graphicsLostNotified on the thread that
    // reads it.
    int lostReports = 0;
    LayerShared shared;
    FakeEvents events;
    CountingGraphics graphics;
    LayerSurface surface{shared, graphics};
    std::optional<TraceLayerCore> core;
    std::optional<TraceLayerControl> control;
    std::thread render;
    std::thread vblank;
};

TEST_F(LayerThreadsTest, RunsWhileVisibleStopsWhenHiddenAndReleasesOnItsThread)
{
    control->setBounds(1040, 580, 1.0);
    control->setHostVisible(true);
    control->setPageReady(true);
    control->setView(TraceView{});
    ASSERT_TRUE(eventually([&] { return graphics.presents > 0 && requests > 0; }));
    ASSERT_TRUE(eventually([&] { return shared.isRunning.load(); }));

    // Every new view is drawn while it runs.
    for (int i = 0; i < 5; ++i)
    {
        const int before = graphics.presents;
        control->setView(TraceView{});
        ASSERT_TRUE(eventually([&] { return graphics.presents > before; }));
    }

    control->setHostVisible(false);
    // Waiting for isRunning to clear lets a frame in progress finish before the presents are
    // counted. The 20 ms sleep below spans about ten blanks of 2 ms.
    ASSERT_TRUE(eventually([&] { return !shared.isRunning.load(); }));
    const int presents = graphics.presents;
    control->setView(TraceView{});
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(graphics.presents, presents) << "nothing is drawn while stopped";
    EXPECT_EQ(graphics.releases, 0);

    destroy();
    EXPECT_EQ(graphics.releases, 1);
}

TEST_F(LayerThreadsTest, LostGraphicsStopTheThreadsAndReachTheUiOnce)
{
    // Set before the layer is shown so that the first draw fails. The device still reports itself
    // intact, which makes the loss immediate instead of a retry.
    graphics.failDraws = true;
    control->setBounds(1040, 580, 1.0);
    control->setHostVisible(true);
    control->setPageReady(true);
    control->setView(TraceView{});
    ASSERT_TRUE(eventually([&] { return graphics.notices > 0; }));
    ASSERT_TRUE(eventually([&] { return core->lost() && !shared.isRunning.load(); }));
    control->graphicsLostNotified();
    EXPECT_EQ(lostReports, 1);
    EXPECT_EQ(graphics.notices, 1);
    EXPECT_EQ(graphics.presents, 0);
}

} // namespace
} // namespace kelmar::editor
