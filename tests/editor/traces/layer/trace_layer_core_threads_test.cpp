// The core between its two threads, as the layer runs it: the render scheduler steps at every
// vertical blank and fires deadlines while the UI thread sends views, changes the visibility and
// asks for redraws; a surface that fails its device now and then ends in lost graphics, reported
// once on the UI thread.
#include "editor/traces/layer/display_pacer.h"
#include "editor/traces/layer/trace_layer_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace kelmar::editor
{
namespace
{

struct FlakySurface final : TraceLayerCore::Surface
{
    RenderResult render(const RenderParams& params) override
    {
        ++renders;
        // From the 200th frame on the device keeps failing.
        return {params.frameNumber > 200 ? RenderStatus::deviceFailed : RenderStatus::presented,
                0.0};
    }
    void notifyUi() override { notified.fetch_add(1); }

    int renders = 0; // the scheduler's
    std::atomic<int> notified{0};
};

TEST(TraceLayerCoreThreadsTest, TheSchedulerAndTheUiThreadShareTheCore)
{
    DisplayPacer pacer(60.0);
    FlakySurface surface;
    std::atomic<int> requests{0};
    std::atomic<int> lost{0};
    std::atomic<std::uint64_t> clock{1};
    TraceLayerCallbacks callbacks;
    callbacks.requestFrame = [&](std::uint64_t) { requests.fetch_add(1); };
    callbacks.takeFrame = [](std::vector<std::uint8_t>&) { return false; };
    callbacks.graphicsLost = [&] { lost.fetch_add(1); };
    TraceLayerCore::Config config;
    config.deviceFailureWindow = 0.05;
    config.clock = [&] { return clock.load(); };
    TraceLayerCore core(pacer, callbacks, surface, config);

    std::thread scheduler(
        [&]
        {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            for (int i = 0; std::chrono::steady_clock::now() < end; ++i)
            {
                const double t = i / 60.0;
                clock.store(static_cast<std::uint64_t>(t * 1e9) + 1);
                const FrameStepResult step = core.frameStep(t + 1.0 / 60, t, std::nullopt);
                if (step.status == FrameStepResult::Status::stopped)
                    return;
                if (step.delay)
                    core.deadlineReached(0.0001);
                core.setRunning(true);
            }
        });

    TraceView view;
    core.setHostVisible(true, true);
    core.setPageReady(true);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int i = 0; lost.load() == 0 && std::chrono::steady_clock::now() < end; ++i)
    {
        view.lineWidth = 1.0 + (i % 8);
        core.setView(view);
        core.requestRedraw();
        core.visibility();
        if (surface.notified.load() > 0)
            core.dispatchGraphicsLost();
        std::this_thread::yield();
    }
    scheduler.join();
    core.shutDown();

    EXPECT_EQ(surface.notified.load(), 1);
    EXPECT_EQ(lost.load(), 1);
    EXPECT_TRUE(core.lost());
    EXPECT_GT(requests.load(), 0);
}

} // namespace
} // namespace kelmar::editor
