/*
 * Steps TraceLayerCore through vertical blanks at chosen times and checks when it draws, retries,
 * gives up and asks for frames; the estimator that predicts blank times is tested on its own at
 * the end. A blank takes a new frame if one is ready, then draws if a view has come and a frame,
 * view, redraw or retry is outstanding. The surface answers scripted statuses and reports a
 * present back to the core from inside render, which ends a run of device failures.
 */
#include "editor/traces/layer/display_pacer.h"
#include "editor/traces/layer/trace_layer_core.h"
#include "editor/traces/layer/vsync_estimator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <vector>

namespace kelmar::editor
{
namespace
{

// Records what it was asked to draw and answers the scripted statuses (presented once they run
// out). core, when set, gets the device report a real surface gives inside render.
struct RecordingSurface final : TraceLayerCore::Surface
{
    // The frame, barcode and view reach render through pointers, so what the checks need is copied
    // here.
    struct Drawn
    {
        bool frame;
        std::optional<FrameBarcode> barcode;
        std::uint64_t frameNumber;
        double lineWidth;
    };

    RenderResult render(const RenderParams& params) override
    {
        drawn.push_back({params.frame != nullptr,
                         params.barcode ? std::optional(*params.barcode) : std::nullopt,
                         params.frameNumber, params.view->lineWidth});
        RenderStatus status = RenderStatus::presented;
        if (!statuses.empty())
        {
            status = statuses.front();
            statuses.pop_front();
        }
        if (core && status == RenderStatus::presented)
            core->reportDeviceStatus();
        return {status, 0.0};
    }
    void notifyUi() override { ++notified; }

    std::vector<Drawn> drawn;
    std::deque<RenderStatus> statuses;
    int notified = 0;
    TraceLayerCore* core = nullptr;
};

// A frame that parseTraceFrame accepts: the header of an empty min/max frame.
std::vector<std::uint8_t> emptyFrame()
{
    std::vector<std::uint8_t> bytes(engine::analysis::kFrameHeaderSize, 0);
    return bytes;
}

class TraceLayerCoreTest : public ::testing::Test
{
protected:
    TraceLayerCoreTest()
    {
        callbacks.takeFrame = [this](std::vector<std::uint8_t>& frame)
        {
            if (!frameReady)
                return false;
            frameReady = false;
            frame = nextFrame;
            return true;
        };
        callbacks.requestFrame = [this](std::uint64_t late) { requests.push_back(late); };
        callbacks.graphicsLost = [this] { ++lostReports; };
    }

    TraceLayerCore& core()
    {
        // Built on first use, so a test can still change callbacks before. The surface gets its
        // pointer afterwards because the core is itself built from the surface.
        if (!core_)
        {
            TraceLayerCore::Config config;
            config.clock = [this] { return clockNs; };
            core_.emplace(pacer, callbacks, surface, config);
            surface.core = &*core_;
        }
        return *core_;
    }

    // One vertical blank at time seconds.
    FrameStepResult blank(double seconds)
    {
        // The image is shown one 60 Hz period after the blank, and the step's own time is the
        // blank in nanoseconds. clockNs, which measures how long failures last, does not move with
        // it and is set separately.
        return core().frameStep(seconds + 1.0 / 60, seconds,
                                static_cast<std::uint64_t>(seconds * 1e9));
    }

    DisplayPacer pacer{60.0};
    TraceLayerCallbacks callbacks;
    RecordingSurface surface;
    std::optional<TraceLayerCore> core_;
    std::uint64_t clockNs = 0;
    bool frameReady = false;
    std::vector<std::uint8_t> nextFrame = emptyFrame();
    std::vector<std::uint64_t> requests;
    int lostReports = 0;
};

TEST_F(TraceLayerCoreTest, DrawsOnlyWhenAFrameAViewOrARetryIsNew)
{
    // Nothing before the first view, even with a frame.
    frameReady = true;
    blank(0.0);
    EXPECT_TRUE(surface.drawn.empty());

    TraceView view;
    core().setView(view);
    blank(1.0 / 60);
    ASSERT_EQ(surface.drawn.size(), 1u);
    EXPECT_TRUE(surface.drawn[0].frame) << "the frame taken before the view is kept";
    EXPECT_EQ(surface.drawn[0].frameNumber, 1u);

    // Nothing new: nothing drawn, but the pacer still ticks.
    for (int i = 2; i < 20; ++i)
        blank(i / 60.0);
    EXPECT_EQ(surface.drawn.size(), 1u);

    // The same view twice counts twice; a new frame is drawn with the current view.
    view.lineWidth = 2.0;
    core().setView(view);
    blank(20 / 60.0);
    core().setView(view);
    blank(21 / 60.0);
    frameReady = true;
    blank(22 / 60.0);
    ASSERT_EQ(surface.drawn.size(), 4u);
    EXPECT_EQ(surface.drawn[3].lineWidth, 2.0);
    // The four draws are the first view, the changed view, its repeat and the new frame.
    EXPECT_EQ(surface.drawn[3].frameNumber, 4u);

    // A bounds change asks for a redraw of the same frame.
    core().requestRedraw();
    blank(23 / 60.0);
    EXPECT_EQ(surface.drawn.size(), 5u);

    // Bytes that do not parse: drawn without a frame.
    nextFrame = {1, 2, 3};
    // Unreadable bytes replace the frame drawn before; the core does not fall back to the older
    // one.
    frameReady = true;
    blank(24 / 60.0);
    ASSERT_EQ(surface.drawn.size(), 6u);
    EXPECT_FALSE(surface.drawn[5].frame);
}

TEST_F(TraceLayerCoreTest, AViewBeforeAnyFrameIsDrawnWithoutOne)
{
    core().setView({});
    blank(0.0);
    ASSERT_EQ(surface.drawn.size(), 1u);
    EXPECT_FALSE(surface.drawn[0].frame);
    EXPECT_FALSE(surface.drawn[0].barcode);
}

TEST_F(TraceLayerCoreTest, NotReadyRetriesAndBarcodesCountPresentedFrames)
{
    callbacks.frameBarcode = true;
    surface.statuses = {RenderStatus::notReady};
    core().setView({});
    blank(1.0);
    // Nothing new is set before this blank, so its draw is the retry. The image is shown at
    // 1.033333 s, which is 4133.33 quarter milliseconds and gives the code 4133.
    blank(1.0 + 1.0 / 60);
    ASSERT_EQ(surface.drawn.size(), 2u);
    EXPECT_EQ(surface.drawn[0].frameNumber, 1u);
    EXPECT_EQ(surface.drawn[1].frameNumber, 1u) << "the first was not presented";
    // The display time 1 + 1/60 + 1/60 s in quarter milliseconds.
    EXPECT_EQ(surface.drawn[1].barcode, (FrameBarcode{0, 4133}));
    core().setView({});
    blank(1.0 + 2.0 / 60);
    // Barcode numbers start at 0, one below frameNumber, and the attempt that was not presented
    // used none up.
    EXPECT_EQ(surface.drawn[2].barcode->number, 1u);

    // The code is the time over 0.25 ms, rounded and kept to 16 bits: 16.38425 s is 65537, which
    // leaves 1, and -0.00025 s is -1, which becomes 65535.
    EXPECT_EQ(barcodeCode(0.0), 0u);
    EXPECT_EQ(barcodeCode(16.384), 0u) << "65536 quarter milliseconds wrap";
    EXPECT_EQ(barcodeCode(16.38425), 1u);
    EXPECT_EQ(barcodeCode(-0.00025), 65535u);
    EXPECT_EQ(barcodeCode(0.000125), 1u) << "halves away from zero";
}

TEST_F(TraceLayerCoreTest, DeviceFailuresAreRetriedForFiveSecondsFromTheFirst)
{
    core().setView({});
    // Five failures from 0 s to 4 s stay within the limit. No new view is set in between, so the
    // later draws come from the retry.
    for (int i = 0; i < 5; ++i)
    {
        surface.statuses = {RenderStatus::deviceFailed};
        clockNs = static_cast<std::uint64_t>(i) * 1'000'000'000;
        blank(i);
        EXPECT_FALSE(core().lost()) << "failure " << i + 1;
    }
    // A frame presented in between starts the window over.
    clockNs = 4'500'000'000;
    blank(4.5);
    surface.statuses = {RenderStatus::deviceFailed};
    clockNs = 5'000'000'000;
    // The frame presented at 4.5 s left nothing to retry, so without this request the scripted
    // failure would not be reached.
    core().requestRedraw();
    blank(5.0);
    EXPECT_FALSE(core().lost());
    for (int i = 6; i <= 10; ++i)
    {
        surface.statuses = {RenderStatus::deviceFailed};
        clockNs = static_cast<std::uint64_t>(i) * 1'000'000'000;
        blank(i);
        // The run began at 5 s. At 9 s it has lasted 4 s and the core carries on; at 10 s it has
        // lasted exactly 5 s, which is enough.
        EXPECT_EQ(core().lost(), i == 10) << "the sixth failure, 5 s after the first of its run";
    }
    EXPECT_EQ(surface.notified, 1);

    // The next vertical blank halts the pacer and stops the scheduler for good.
    EXPECT_EQ(blank(11.0).status, FrameStepResult::Status::stopped);
    EXPECT_FALSE(core().setRunning(true));
    core().dispatchGraphicsLost();
    EXPECT_EQ(lostReports, 1);
}

TEST_F(TraceLayerCoreTest, TwoLossesAtOnceNotifyTheUiOnce)
{
    core().setView({});
    // Unlike deviceFailed, rendererFailed loses the graphics at once. The composition failure that
    // follows finds them lost already and sends no second notice.
    surface.statuses = {RenderStatus::rendererFailed};
    blank(0.0);
    core().compositionFailed();
    EXPECT_TRUE(core().lost());
    EXPECT_EQ(surface.notified, 1);
    EXPECT_FALSE(core().setRunning(true)) << "halted";
    // Nothing more is asked of the frame pipeline.
    core().deadlineReached(0.001);
    EXPECT_TRUE(requests.empty());
}

TEST_F(TraceLayerCoreTest, DeadlinesAskForFramesUntilShutDown)
{
    core().deadlineReached(0.0015);
    core().deadlineReached(-1.0);
    core().deadlineReached(2.5e-9);
    // Lateness is turned from seconds into whole nanoseconds: 0.0015 s is 1,500,000, a negative
    // value becomes 0 and 2.5 ns rounds to 3.
    EXPECT_EQ(requests, (std::vector<std::uint64_t>{1'500'000, 0, 3}));
    EXPECT_TRUE(core().setRunning(false));

    core().shutDown();
    core().deadlineReached(0.001);
    core().setView({});
    // After shutDown a blank draws nothing yet answers goOn, whereas a loss answers stopped.
    EXPECT_EQ(blank(1.0).status, FrameStepResult::Status::goOn);
    core().dispatchGraphicsLost();
    EXPECT_EQ(requests.size(), 3u);
    EXPECT_TRUE(surface.drawn.empty());
    EXPECT_EQ(lostReports, 0);
    EXPECT_FALSE(core().setRunning(true));
}

TEST_F(TraceLayerCoreTest, ThePacerDecidesWhichBlanksStartAFrame)
{
    core().setView({});
    int armed = 0;
    for (int i = 0; i < 120; ++i)
    {
        // delay is set on the blanks that start a frame. A pacer that used every second blank
        // would reach 60 of 120 and just fail the check below.
        const FrameStepResult step = blank(i / 60.0);
        if (step.delay)
        {
            ++armed;
            EXPECT_GE(*step.delay, 0.0);
        }
    }
    EXPECT_GT(armed, 60) << "at 60 Hz every vertical blank starts a frame";
}

TEST_F(TraceLayerCoreTest, RunsOnlyWhileShownAndTheHostIsVisible)
{
    using V = VisibilityChange;
    // The arguments are the visibility of the layout and of the host; the results are shown,
    // running and whether running changed. Hiding a layer already stopped by its host therefore
    // gives three times false, although shown went from true to false.
    EXPECT_EQ(core().setHostVisible(true, true), (V{false, false, false}));
    EXPECT_EQ(core().setPageReady(true), (V{false, false, false}));
    EXPECT_EQ(core().setView({}), (V{true, true, true}));
    EXPECT_EQ(core().setHostVisible(true, false), (V{true, false, true}));
    EXPECT_EQ(core().setHostVisible(false, true), (V{false, false, false}));
    EXPECT_EQ(core().setHostVisible(true, true), (V{true, true, true}));
    // A reloaded page must send its view again.
    EXPECT_EQ(core().setPageReady(false), (V{false, false, true}));
    EXPECT_EQ(core().setPageReady(true), (V{false, false, false}));
    EXPECT_EQ(core().setView({}), (V{true, true, true}));
}

TEST(VsyncEstimatorTest, SettlesForSixteenTicksThenFollowsTheBlanks)
{
    const double period = 1.0 / 60;
    VsyncEstimator estimator(60.0);
    for (int i = 1; i <= 16; ++i)
        EXPECT_FALSE(estimator.predict(10.0 + i * period)) << "tick " << i;
    EXPECT_NEAR(estimator.phase(), 10.0 + 16 * period, 1e-12);
    // This 17th tick is 0.3 ms late, but the prediction must lie within 0.1 ms of the true blank,
    // so most of the jitter has to be filtered out.
    const std::optional<VblankPrediction> next = estimator.predict(10.0 + 17 * period + 0.0003);
    ASSERT_TRUE(next);
    EXPECT_NEAR(next->thisVblank, 10.0 + 17 * period, 1e-4);
    EXPECT_NEAR(next->nextVblank - next->thisVblank, period, 1e-6);

    // A display slightly slower than its nominal rate: the period follows it.
    const double slow = 1.0 / 59.9;
    // Each blank comes about 27.8 µs later than 60 Hz predicts. Over 3000 ticks that adds up to
    // about 83 ms, five whole periods, so a fixed period would drift away from the display.
    VsyncEstimator drifting(60.0);
    std::optional<VblankPrediction> last;
    for (int i = 0; i < 3000; ++i)
        last = drifting.predict(i * slow);
    ASSERT_TRUE(last);
    EXPECT_NEAR(drifting.period(), slow, 1e-6);
    EXPECT_NEAR(last->thisVblank, 2999 * slow, 1e-4);

    // A pause of over a second starts over; a tick too soon for the next blank is skipped.
    EXPECT_FALSE(drifting.predict(3000 * slow + 1.5));
    // The tick after the pause was the first of a new sixteen, so ticks 2 to 16 predict nothing
    // and the 17th does.
    for (int i = 2; i <= 16; ++i)
        EXPECT_FALSE(drifting.predict(3000 * slow + 1.5 + (i - 1) * slow));
    EXPECT_TRUE(drifting.predict(3000 * slow + 1.5 + 16 * slow));
    EXPECT_FALSE(drifting.predict(3000 * slow + 1.5 + 16 * slow + 0.1 * slow));
    EXPECT_FALSE(drifting.predict(std::numeric_limits<double>::quiet_NaN()));
}

TEST(VsyncEstimatorTest, ADisplayWithoutARefreshRateIsStillFollowed)
{
    const double period = 1.0 / 60;
    for (const double rate : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()})
    {
        VsyncEstimator unknown(rate);
        // Without a usable rate a new estimator assumes 60 Hz, while reset keeps the period it
        // had; here both are 1/60 s.
        EXPECT_DOUBLE_EQ(unknown.period(), period) << rate;
        VsyncEstimator measured(60.0);
        measured.reset(rate);
        EXPECT_DOUBLE_EQ(measured.period(), period) << "kept, " << rate;
        std::optional<VblankPrediction> next;
        for (int i = 1; i <= 17; ++i)
            next = measured.predict(i * period);
        ASSERT_TRUE(next) << rate;
        EXPECT_NEAR(next->thisVblank, 17 * period, 1e-9);
    }
}

} // namespace
} // namespace kelmar::editor
