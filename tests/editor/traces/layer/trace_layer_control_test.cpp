/*
 * Drives TraceLayerControl as the UI would, with bounds, host visibility, page readiness and
 * views, and checks what reaches the window port and LayerShared. Accepted bounds become a layout
 * that is placed and composed, and a surface size left for the renderer. Showing needs a visible
 * layout, a ready page and a view; running needs a visible host as well. A change of running
 * leaves a run request in LayerShared and signals the render side.
 */
#include "editor/traces/layer/display_pacer.h"
#include "editor/traces/layer/trace_layer_control.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

namespace kelmar::editor
{
namespace
{

struct FakeWindow final : LayerWindowPort
{
    ClientSize parentClientSize() override { return client; }
    void placeWindow(const TraceLayerLayout& layout) override { placed.push_back(layout); }
    void compose(const TraceLayerLayout& layout) override { composed.push_back(layout); }
    void showWindow(bool show) override { shown.push_back(show); }
    void signalControl() override { ++signals; }

    // Reading the client size is not counted, so a total of zero still allows that query.
    int calls() const
    {
        return static_cast<int>(placed.size() + composed.size() + shown.size()) + signals;
    }

    ClientSize client{1040, 580};
    std::vector<TraceLayerLayout> placed;
    std::vector<TraceLayerLayout> composed;
    std::vector<bool> shown;
    int signals = 0;
};

struct QuietSurface final : TraceLayerCore::Surface
{
    RenderResult render(const RenderParams&) override { return {}; }
    void notifyUi() override { ++notified; }
    int notified = 0;
};

class TraceLayerControlTest : public ::testing::Test
{
protected:
    TraceLayerControlTest()
    {
        callbacks.graphicsLost = [this] { ++lostReports; };
    }

    // Built on first use so that a test can choose usable; later calls return the same control and
    // ignore the argument.
    TraceLayerControl& control(bool usable = true)
    {
        if (!control_)
        {
            core_.emplace(pacer, callbacks, surface, TraceLayerCore::Config{});
            control_.emplace(*core_, shared, window, usable);
        }
        return *control_;
    }

    // -1 when nothing was asked since the last look.
    int takeRunRequest() { return shared.runRequest.exchange(-1); }

    DisplayPacer pacer{60.0};
    TraceLayerCallbacks callbacks;
    QuietSurface surface;
    LayerShared shared;
    FakeWindow window;
    std::optional<TraceLayerCore> core_;
    std::optional<TraceLayerControl> control_;
    int lostReports = 0;
};

TEST_F(TraceLayerControlTest, BoundsPlaceTheWindowAndHandTheSurfaceSizeOn)
{
    // A DPI-unaware parent on a 150 % display: the client is read in physical pixels.
    window.client = {1560, 870};
    // 1560 client pixels over 1040 page pixels give the ratio 1.5 checked below, although the
    // scale passed in is 1.0.
    control().setBounds(1040, 580, 1.0);
    const TraceLayerLayout expected = computeTraceLayout(1040, 1560, 870, 1.0);
    ASSERT_EQ(window.placed.size(), 1u);
    EXPECT_EQ(window.placed[0], expected);
    ASSERT_EQ(window.composed.size(), 1u);
    EXPECT_EQ(window.composed[0], expected);
    EXPECT_EQ(control().layout(), expected);
    const SurfaceSize size = shared.surfaceSize();
    EXPECT_EQ(size.width, 1534);
    EXPECT_EQ(size.height, 745);
    EXPECT_DOUBLE_EQ(size.devicePixelsPerPagePixel, 1.5);
    // Nothing shows before the page is ready with a view.
    EXPECT_EQ(window.shown, std::vector<bool>{false});
    EXPECT_EQ(takeRunRequest(), -1);
}

TEST_F(TraceLayerControlTest, UnreadableClientFallsBackToTheWebViewSize)
{
    window.client = {0, 0};
    // With a client of 0x0, the 1300x725 passed in stands in for the client size.
    control().setBounds(1300, 725, 1.25);
    ASSERT_EQ(window.placed.size(), 1u);
    EXPECT_EQ(window.placed[0], computeTraceLayout(1300, 1300, 725, 1.25));
}

TEST_F(TraceLayerControlTest, RejectedBoundsChangeNothingAndAreNotKept)
{
    // NaN compares false with every number, so a test for scale <= 0 would let it through; it has
    // to be rejected like zero and negative scales.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        int width;
        int height;
        double scale;
    } rejected[] = {{0, 580, 1.0},    {-5, 580, 1.0},    {1040, 0, 1.0},  {1040, -1, 1.0},
                    {1040, 580, 0.0}, {1040, 580, -1.5}, {1040, 580, nan}};
    for (const auto& bounds : rejected)
        control().setBounds(bounds.width, bounds.height, bounds.scale);
    // A monitor change before any accepted bounds does nothing either.
    control().windowMoved();
    EXPECT_EQ(window.calls(), 0);
    EXPECT_EQ(shared.surfaceSize().width, 0);

    // After accepted bounds, rejected ones leave the last accepted in place for a monitor change.
    control().setBounds(1040, 580, 1.0);
    for (const auto& bounds : rejected)
        control().setBounds(bounds.width, bounds.height, bounds.scale);
    window.client = {1560, 870};
    // A monitor change reads the client again but reuses the last accepted width and scale. That
    // makes two placements: one for the accepted bounds and one for this call.
    control().windowMoved();
    ASSERT_EQ(window.placed.size(), 2u);
    EXPECT_EQ(window.placed[1], computeTraceLayout(1040, 1560, 870, 1.0));
}

TEST_F(TraceLayerControlTest, RunsOnlyWhileShownAndHostVisible)
{
    control().setBounds(1040, 580, 1.0);
    control().setHostVisible(true);
    control().setPageReady(true);
    // Without a view there is nothing to show yet, so neither a request nor a signal is made.
    EXPECT_EQ(takeRunRequest(), -1);
    EXPECT_EQ(window.signals, 0);

    control().setView(TraceView{});
    EXPECT_EQ(window.shown.back(), true);
    EXPECT_EQ(takeRunRequest(), 1);
    EXPECT_EQ(window.signals, 1);

    // A second view changes nothing about running.
    control().setView(TraceView{});
    EXPECT_EQ(takeRunRequest(), -1);
    EXPECT_EQ(window.signals, 1);

    // Hidden host: shown but stopped.
    control().setHostVisible(false);
    EXPECT_EQ(window.shown.back(), true);
    EXPECT_EQ(takeRunRequest(), 0);
    control().setHostVisible(true);
    EXPECT_EQ(takeRunRequest(), 1);

    // A client too short for a trace area hides and stops the layer.
    window.client = {1040, 80};
    // These bounds are accepted, unlike the rejected ones above, but their layout is not visible.
    control().setBounds(1040, 80, 1.0);
    EXPECT_FALSE(control().layout().visible);
    EXPECT_EQ(window.shown.back(), false);
    EXPECT_EQ(takeRunRequest(), 0);
    // One signal for each change of running so far: started by the view, stopped with the host,
    // started again, stopped by the layout.
    EXPECT_EQ(window.signals, 4);

    // A reloaded page hides the layer until its view comes again.
    window.client = {1040, 580};
    control().setBounds(1040, 580, 1.0);
    EXPECT_EQ(takeRunRequest(), 1);
    control().setPageReady(false);
    // Becoming ready again asks for nothing, so the request found below is still the 0 from the
    // page going away.
    control().setPageReady(true);
    EXPECT_EQ(window.shown.back(), false);
    EXPECT_EQ(takeRunRequest(), 0);
}

TEST_F(TraceLayerControlTest, FailedCompositionIsInertAndReportsItsLossOnce)
{
    control(false);
    EXPECT_TRUE(control().compositionFailed());
    EXPECT_TRUE(core_->lost());
    // The core's notice reaches the UI before any page could be told; it is not reported then.
    EXPECT_EQ(lostReports, 0);

    control().setBounds(1040, 580, 1.0);
    control().setHostVisible(true);
    control().setView(TraceView{});
    // The first ready page is the moment the loss is reported. Repeated calls and a reload do not
    // report it again.
    control().setPageReady(true);
    control().setPageReady(true);
    control().setPageReady(false);
    control().setPageReady(true);
    control().windowMoved();
    EXPECT_EQ(lostReports, 1);
    EXPECT_EQ(window.calls(), 0);
    EXPECT_EQ(takeRunRequest(), -1);
}

TEST_F(TraceLayerControlTest, LostGraphicsNoticeReachesTheEditor)
{
    // Nothing has failed in this test: the notice alone leads to the report.
    control().graphicsLostNotified();
    EXPECT_EQ(lostReports, 1);
}

} // namespace
} // namespace kelmar::editor
