// The frame flow on its real threads: a layer thread that holds its own core lock while it asks
// for native frames (then wakes the worker) and takes them at about 1 kHz, the frame worker
// stepping, and the UI thread flushing page frames, answering each with a new page request and
// losing the native graphics halfway.
#include "editor/event_loop.h"
#include "editor/frame_flow.h"
#include "editor/periodic_worker.h"
#include "editor/ui_dispatcher.h"
#include "engine/capture/monotonic_nanos.h"
#include "scripted_frame_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace kelmar::editor
{
namespace
{

using namespace std::chrono_literals;

TEST(FrameFlowThreads, LayerWorkerAndUiThreadShareTheFlow)
{
    EventLoop loop;
    testing::ScriptedFrameSource analyzer;
    std::unique_ptr<UiDispatcher> dispatcher = createLoopUiDispatcher();
    std::unique_ptr<PeriodicWorker> worker;
    int pageFrames = 0;
    std::unique_ptr<FrameFlow> flow;
    flow = std::make_unique<FrameFlow>(analyzer, *dispatcher,
                                       [&](std::span<const std::uint8_t> bytes)
                                       {
                                           pageFrames += !bytes.empty();
                                           flow->requestPageFrame();
                                           worker->wake();
                                       });
    std::atomic<int> reports{0};
    flow->setPacingCallbacks([&](std::uint64_t) { reports.fetch_add(1); }, engine::monotonicNanos);
    flow->setNativeMode(true);
    worker = std::make_unique<PeriodicWorker>([&] { flow->step(); }, 2000);
    flow->requestPageFrame();
    worker->wake();

    std::mutex coreLock;
    std::atomic<int> layerTurns{0};
    std::atomic<int> taken{0};
    std::thread layer(
        [&]
        {
            testing::Bytes frame;
            for (int i = 0; i < 400; ++i)
            {
                {
                    std::lock_guard core(coreLock);
                    flow->requestNativeFrame(static_cast<std::uint64_t>(i % 3) * 100'000);
                    worker->wake();
                }
                std::this_thread::sleep_for(1ms);
                {
                    std::lock_guard core(coreLock);
                    taken.fetch_add(flow->takeNativeFrame(frame));
                }
                layerTurns.store(i + 1);
            }
        });

    int pageFramesInNativeMode = -1;
    while (layerTurns.load() < 400)
    {
        loop.runOnce(EventLoop::Clock::now() + 10ms);
        if (pageFramesInNativeMode < 0 && layerTurns.load() >= 200)
        {
            pageFramesInNativeMode = pageFrames;
            flow->setNativeMode(false); // lost graphics, reported on the UI thread
        }
    }
    layer.join();
    const int pageFramesBefore = pageFrames;
    const auto until = EventLoop::Clock::now() + 5s;
    while (pageFrames < pageFramesBefore + 3 && EventLoop::Clock::now() < until)
        loop.runOnce(EventLoop::Clock::now() + 10ms);

    // The editor core's teardown order: the worker, the dispatcher, then the flow.
    worker.reset();
    dispatcher.reset();
    flow.reset();

    EXPECT_GT(taken.load(), 0);
    EXPECT_GT(reports.load(), 0);
    EXPECT_GT(pageFramesInNativeMode, 0);
    EXPECT_GE(pageFrames, pageFramesBefore + 3); // page mode serves every request
}

} // namespace
} // namespace kelmar::editor
