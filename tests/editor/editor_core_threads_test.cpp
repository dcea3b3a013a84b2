// The editor core in native mode over a fake layer that drives the trace setup from a thread of
// its own, as the real layer's scheduler does: the pacer ticks at each vertical blank, the frame
// is requested at its deadline and taken at the next blank, all under the layer's core lock.
#include "editor/editor_core.h"
#include "editor/traces/layer/display_pacer.h"
#include "editor/traces/trace_view_messages.h"
#include "editor_core_world.h"
#include "engine/analysis/frame_decoder.h"
#include "engine/capture/monotonic_nanos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelmar::editor
{
namespace
{

using nlohmann::json;
using testing::EditorWorld;
using testing::FakeWebView;
using testing::kHello;

// The page's side is the fake web view; the layer's side runs a 250 Hz vertical blank.
class LayerWebView final : public WebView
{
public:
    LayerWebView(std::unique_ptr<FakeWebView> page, EventLoop& loop)
        : page_(std::move(page)), loop_(loop)
    {
    }
    ~LayerWebView() override { stopNativeTraces(); }

    void resize(int w, int h) override { page_->resize(w, h); }
    void setScale(double s) override { page_->setScale(s); }
    void postMessage(std::string_view text) override { page_->postMessage(text); }
    void sendFrame(std::span<const std::uint8_t> bytes) override { page_->sendFrame(bytes); }
    WindowHandle parentWindow() const override { return page_->parentWindow(); }
    void evaluate(std::string_view script, std::function<void(std::string)> done) override
    {
        page_->evaluate(script, std::move(done));
    }
    bool startNativeTraces(const NativeTraceSetup& setup) override
    {
        setup_ = setup;
        stop_.store(false);
        thread_ = std::thread([this] { run(); });
        return true;
    }
    void stopNativeTraces() override
    {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
    }
    void setTraceView(const TraceView& view) override { page_->setTraceView(view); }

    // The layer loses its graphics; the loss reaches the UI thread through its loop.
    void loseGraphics() { lost_.store(true); }

    FakeWebView& page() { return *page_; }
    int framesTaken() const { return taken_.load(); }
    // The newest time the pacer answered the analyzer; the layer itself never asks.
    std::uint64_t pacedClock()
    {
        const std::lock_guard lock(coreLock_);
        return setup_.pacer->pacedNow(0);
    }

private:
    void run()
    {
        std::vector<std::uint8_t> frame;
        bool armed = false;
        std::uint64_t deadline = 0;
        while (!stop_.load())
        {
            {
                const std::lock_guard lock(coreLock_);
                const std::uint64_t now = engine::monotonicNanos();
                const double seconds = static_cast<double>(now) * 1e-9;
                if (setup_.callbacks.takeFrame(frame) &&
                    engine::analysis::testing::decodeFrame(frame))
                    taken_.fetch_add(1);
                if (armed && now >= deadline)
                {
                    setup_.callbacks.requestFrame(now - deadline);
                    armed = false;
                }
                if (!halted_)
                {
                    const PacerTick tick = setup_.pacer->tick(seconds + 0.004, seconds, now);
                    if (tick.renderNow)
                    {
                        armed = true;
                        deadline = now + static_cast<std::uint64_t>(tick.delay * 1e9);
                    }
                }
                if (lost_.exchange(false))
                {
                    halted_ = true;
                    setup_.pacer->halt();
                    loop_.post(setup_.callbacks.graphicsLost);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
    }

    std::unique_ptr<FakeWebView> page_;
    EventLoop& loop_;
    NativeTraceSetup setup_;
    std::mutex coreLock_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> lost_{false};
    bool halted_ = false; // the layer thread's
    std::atomic<int> taken_{0};
    std::thread thread_;
};

class EditorCoreNativeTest : public ::testing::Test, protected EditorWorld
{
protected:
    EditorCoreNativeTest()
    {
        engine->setSetting(engine::SettingId::timeBase, 2);
        base.createWebView = [this](WindowHandle parent, int, int, PageMessageHandler onMessage,
                                    FrameRequestHandler onFrameRequested)
        {
            auto page = std::make_unique<FakeWebView>(std::move(onMessage),
                                                      std::move(onFrameRequested), parent);
            view = page.get();
            auto made = std::make_unique<LayerWebView>(std::move(page), loop);
            layer = made.get();
            return made;
        };
    }

    EditorPlatform base = platform();
    testing::AudioThread audio{*engine};
    LayerWebView* layer = nullptr;
};

TEST_F(EditorCoreNativeTest, FramesReachTheLayerAndThePageUntilGraphicsAreLost)
{
    EditorCore core(engine, base);
    ASSERT_TRUE(core.attach(testing::fakeParent()));
    ASSERT_TRUE(core.nativeTracesActive());

    view->pageMessage(kHello);
    const std::vector<json> hello = received();
    ASSERT_GE(hello.size(), 2u);
    EXPECT_EQ(hello[1].at("nativeTraces"), true);

    ASSERT_TRUE(runUntil([&] { return layer->framesTaken() >= 5; }));
    // The analyzer's clock is the pacer's.
    const std::uint64_t paced = layer->pacedClock();
    EXPECT_GT(paced, 0u);
    EXPECT_LE(paced, engine::monotonicNanos());
    view->pageRequestsFrame();
    ASSERT_TRUE(runUntil([&] { return !view->responses.empty(); }));
    EXPECT_TRUE(engine::analysis::testing::decodeFrame(view->responses.back()));
    // Copies for the page are thinned: fewer than the layer's frames.
    EXPECT_LT(view->frames.size(), static_cast<std::size_t>(layer->framesTaken()));

    view->pageMessage(testing::kValidTraceView);
    EXPECT_EQ(view->traceViews.size(), 1u);

    layer->loseGraphics();
    ASSERT_TRUE(runUntil(
        [&]
        {
            const std::vector<std::string> sent = types();
            return std::find(sent.begin(), sent.end(), "nativeGraphicsLost") != sent.end();
        }));
    EXPECT_TRUE(core.nativeTracesActive());
    // Page mode: each request gets a frame of its own again.
    const std::size_t before = view->responses.size();
    for (std::size_t i = 1; i <= 2; ++i)
    {
        view->pageRequestsFrame();
        ASSERT_TRUE(runUntil([&] { return view->responses.size() >= before + i; }));
    }
    view->pageMessage(testing::kValidTraceView);
    EXPECT_EQ(view->traceViews.size(), 2u);

    core.detach(); // the layer is still running
    view = nullptr;
}

TEST_F(EditorCoreNativeTest, ASecondAttachAndTheDestructorStopTheRunningLayer)
{
    EditorCore core(engine, base);
    ASSERT_TRUE(core.attach(testing::fakeParent()));
    view->pageMessage(kHello);
    ASSERT_TRUE(runUntil([&] { return layer->framesTaken() >= 2; }));
    ASSERT_TRUE(core.attach(testing::fakeParent()));
    ASSERT_TRUE(core.nativeTracesActive());
    view->pageMessage(kHello);
    ASSERT_TRUE(runUntil([&] { return layer->framesTaken() >= 2; }));
}

TEST_F(EditorCoreNativeTest, AWorkerThatCannotStartStopsTheLayer)
{
    failWorker = true;
    EditorCore core(engine, base);
    EXPECT_FALSE(core.attach(testing::fakeParent()));
    EXPECT_FALSE(core.nativeTracesActive());
}

} // namespace
} // namespace kelmar::editor
