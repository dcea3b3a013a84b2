/*
 * Runs the Windows layer against real windows and the thread's message queue, with or without
 * working graphics. Losses arrive through posted messages, so a test has to pump before it reads
 * the count of reports. The layer is gone before the fixture destroys the parent window.
 */
#include "editor/traces/layer/display_pacer.h"
#include "editor/traces/layer/win/layer_win.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace kelmar::editor
{
namespace
{

class LayerWinTest : public ::testing::Test
{
protected:
    LayerWinTest()
    {
        // Captures the fixture, so a layer must not outlive it; the tests keep theirs in a local
        // variable.
        callbacks.graphicsLost = [this] { ++lostReports; };
    }

    ~LayerWinTest() override
    {
        if (parent)
            DestroyWindow(parent);
    }

    // Delivers the layer's posted messages.
    static void pump()
    {
        MSG message;
        // A null window takes the messages of all this thread's windows, and PeekMessageW returns
        // at once when none is left.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

    DisplayPacer pacer{60.0};
    TraceLayerCallbacks callbacks;
    int lostReports = 0;
    HWND parent = nullptr;
};

TEST_F(LayerWinTest, LayerWithoutAWindowIsInertAndReportsItsLossOnceThePageIsReady)
{
    // A child window cannot be made without a parent.
    std::unique_ptr<TraceLayerWin> layer = createTraceLayer(nullptr, &pacer, callbacks, {});
    ASSERT_NE(layer, nullptr);
    layer->setBounds(1040, 580, 1.0);
    layer->setHostVisible(true);
    layer->setView(TraceView{});
    pump();
    EXPECT_EQ(lostReports, 0);
    layer->setPageReady(true);
    // Repeating or toggling the state must not report the same loss again.
    layer->setPageReady(true);
    layer->setPageReady(false);
    layer->setPageReady(true);
    pump();
    EXPECT_EQ(lostReports, 1);
}

TEST_F(LayerWinTest, LayerInAWindowComesAndGoesWhateverTheGraphics)
{
    // STATIC is a system class and needs no registration; without WS_VISIBLE the window stays
    // hidden.
    parent = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 1040, 580, nullptr,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(parent, nullptr);
    std::unique_ptr<TraceLayerWin> layer = createTraceLayer(parent, &pacer, callbacks, {});
    ASSERT_NE(layer, nullptr);
    layer->setBounds(1040, 580, 1.0);
    layer->setHostVisible(true);
    layer->setPageReady(true);
    layer->setView(TraceView{});
    for (int i = 0; i < 20; ++i)
    {
        Sleep(5);
        pump();
    }
    // Pumping after the reset shows that messages still queued for the layer do no harm.
    layer.reset();
    pump();
    // Without composition the loss is reported at page ready; with it, no renderer means
    // device failures that last under the failure window here.
    EXPECT_LE(lostReports, 1);
}

TEST(LayerWin, NoLayerWithoutAPacer)
{
    // A null parent alone still gives a layer, as above, so the null here is due to the pacer.
    EXPECT_EQ(createTraceLayer(nullptr, nullptr, {}, {}), nullptr);
}

} // namespace
} // namespace kelmar::editor
