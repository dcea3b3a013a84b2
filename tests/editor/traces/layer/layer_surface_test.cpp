/*
 * Checks the exact sequence of port calls that LayerSurface makes for a frame, using the call log
 * of FakeGraphics. A test sets the size in LayerShared, renders and compares the log, then scripts
 * a failure or a new size and renders again. The order under test is device creation, wait for the
 * swap chain, target rebuild, draw and present, with steps left out while their result from an
 * earlier frame still holds. One test attaches a TraceLayerCore to follow the report that a
 * present sends.
 */
#include "editor/traces/layer/display_pacer.h"
#include "editor/traces/layer/layer_surface.h"
#include "layer_test_fakes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelmar::editor
{
namespace
{

// The surface starts without a device and creates it at the first render, with the size set here.
// shared and graphics are declared before surface because it is built from both.
class LayerSurfaceTest : public ::testing::Test
{
protected:
    LayerSurfaceTest() { shared.setSurfaceSize({1022, 496, 1.5}); }

    RenderStatus render() { return surface.render(RenderParams{}).status; }

    LayerShared shared;
    FakeGraphics graphics;
    LayerSurface surface{shared, graphics};
};

TEST_F(LayerSurfaceTest, CreatesOnFirstUseThenDrawsAndPresentsEachFrame)
{
    EXPECT_EQ(render(), RenderStatus::presented);
    EXPECT_EQ(graphics.take(), (Log{"create 1022x496", "wait", "releaseTarget", "target",
                                    "draw 1022x496 1.50", "present"}));
    EXPECT_TRUE(surface.hasDevice());
    // The target is kept while the size stays; the swap chain is waited for once per frame.
    EXPECT_EQ(render(), RenderStatus::presented);
    EXPECT_EQ(graphics.take(), (Log{"wait", "draw 1022x496 1.50", "present"}));
}

// The old target is released before the buffers are resized and rebuilt afterwards. Width 0 and
// height -3 are both raised to 1, while the ratio passes through unchanged.
TEST_F(LayerSurfaceTest, NewSizeResizesTheSwapChainAndRebuildsTheTarget)
{
    render();
    graphics.take();
    shared.setSurfaceSize({0, -3, 2.0}); // never below one pixel
    EXPECT_EQ(render(), RenderStatus::presented);
    EXPECT_EQ(graphics.take(),
              (Log{"wait", "releaseTarget", "resize 1x1", "target", "draw 1x1 2.00", "present"}));
}

TEST_F(LayerSurfaceTest, EachDeviceFailureReleasesEverythingAndCreatesAgainNextTime)
{
    const struct
    {
        const char* name;
        // A pointer to member lets one loop script a different result of the fake in each case.
        bool FakeGraphics::*flag;
        bool value;
        Log expected;
    } cases[] = {
        {"create", &FakeGraphics::createOk, false, {"create 1022x496", "release"}},
        {"resize",
         &FakeGraphics::resizeOk,
         false,
         {"wait", "releaseTarget", "resize 800x400", "release"}},
        {"target",
         &FakeGraphics::targetOk,
         false,
         {"wait", "releaseTarget", "resize 800x400", "target", "release"}},
        {"present",
         &FakeGraphics::presentOk,
         false,
         {"wait", "draw 1022x496 1.50", "present", "release"}},
    };
    for (const auto& c : cases)
    {
        LayerShared s;
        s.setSurfaceSize({1022, 496, 1.5});
        FakeGraphics g;
        LayerSurface layer(s, g);
        // The swap chain exists unless creation is what fails; resizing cases change the size.
        if (c.flag != &FakeGraphics::createOk)
        {
            ASSERT_EQ(layer.render({}).status, RenderStatus::presented) << c.name;
            g.take();
            if (c.flag != &FakeGraphics::presentOk)
                s.setSurfaceSize({800, 400, 1.5});
        }
        g.*c.flag = c.value;
        EXPECT_EQ(layer.render({}).status, RenderStatus::deviceFailed) << c.name;
        EXPECT_EQ(g.take(), c.expected) << c.name;
        EXPECT_FALSE(layer.hasDevice()) << c.name;

        // With the failure undone, the next render must start from creation. The size is left out
        // of the comparison because it is 800x400 in the resizing cases and 1022x496 in the
        // others.
        g.*c.flag = !c.value;
        EXPECT_EQ(layer.render({}).status, RenderStatus::presented) << c.name;
        EXPECT_EQ(g.take().front().substr(0, 6), "create") << c.name;
    }
}

// After a failed draw the device is asked whether it is intact, and the answer picks between
// rendererFailed with the device kept and deviceFailed with it released.
TEST_F(LayerSurfaceTest, DrawFailureKeepsAnIntactDeviceAndReleasesARemovedOne)
{
    render();
    graphics.take();
    graphics.drawFails = true;
    EXPECT_EQ(render(), RenderStatus::rendererFailed);
    EXPECT_EQ(graphics.take(), (Log{"wait", "draw 1022x496 1.50", "intact?"}));
    EXPECT_TRUE(surface.hasDevice());
    // It had waited: the next frame does not wait again.
    graphics.intact = false;
    EXPECT_EQ(render(), RenderStatus::deviceFailed);
    EXPECT_EQ(graphics.take(), (Log{"draw 1022x496 1.50", "intact?", "release"}));
}

// A wait that timed out, was stopped or failed ends the frame before a target is made. The device
// survives, so the log holds one create and three waits.
TEST_F(LayerSurfaceTest, SwapChainNotReadyIsWaitedForAgainNextTime)
{
    for (const SurfacePort::Wait wait :
         {SurfacePort::Wait::timedOut, SurfacePort::Wait::stopped, SurfacePort::Wait::failed})
    {
        graphics.wait = wait;
        EXPECT_EQ(render(), RenderStatus::notReady);
    }
    EXPECT_EQ(graphics.take(), (Log{"create 1022x496", "wait", "wait", "wait"}));
    graphics.wait = SurfacePort::Wait::ready;
    EXPECT_EQ(render(), RenderStatus::presented);
    EXPECT_EQ(graphics.take(),
              (Log{"wait", "releaseTarget", "target", "draw 1022x496 1.50", "present"}));
}

TEST_F(LayerSurfaceTest, PresentEndsARunOfDeviceFailures)
{
    DisplayPacer pacer(60.0);
    std::uint64_t clockNs = 1'000'000'000;
    TraceLayerCallbacks callbacks;
    TraceLayerCore::Config config;
    config.clock = [&] { return clockNs; };
    TraceLayerCore core(pacer, callbacks, surface, config);
    surface.attach(core);

    // The failures come at 1 s and 7 s with a present at 5 s between them, which has to clear the
    // first one.
    core.deviceFailed();
    clockNs += 4'000'000'000;
    render();
    // Without the present's report this would be 6 s of failures.
    clockNs += 2'000'000'000;
    core.deviceFailed();
    EXPECT_FALSE(core.lost());
}

TEST_F(LayerSurfaceTest, ReleaseForgetsTheDeviceAndNoticeGoesToTheUi)
{
    render();
    surface.releaseDevice();
    surface.notifyUi();
    EXPECT_EQ(graphics.log.back(), "notify");
    EXPECT_FALSE(surface.hasDevice());
}

} // namespace
} // namespace kelmar::editor
