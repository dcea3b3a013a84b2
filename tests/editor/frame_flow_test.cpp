// The frame flow against a scripted analyzer and a test clock: one page frame per request, the
// native stream with its render-time reports, and the thinned page copies of native frames.
#include "editor/event_loop.h"
#include "editor/frame_flow.h"
#include "editor/ui_dispatcher.h"
#include "scripted_frame_source.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelmar::editor
{
namespace
{

using testing::Bytes;
using testing::frameBytes;
using testing::FrameSpec;

// Clock readings, lateness and reports in these tests are in nanoseconds, so 100 * kMs - 1 is one
// nanosecond short of 100 ms.
constexpr std::uint64_t kMs = 1'000'000;

// The worker's step and the UI thread's work both run on the test's own thread, so the test body
// picks their order. flow is built on analyzer and dispatcher and must be declared after them; it
// is then also destroyed before them.
class FrameFlowTest : public ::testing::Test
{
protected:
    EventLoop loop;
    std::unique_ptr<UiDispatcher> dispatcher = createLoopUiDispatcher();
    testing::ScriptedFrameSource analyzer;
    std::vector<Bytes> sent;
    // The span is only a view, so the bytes are copied to be compared later.
    FrameFlow flow{analyzer, *dispatcher, [this](std::span<const std::uint8_t> bytes) {
                       sent.emplace_back(bytes.begin(), bytes.end());
                   }};
    std::uint64_t now = 7'000 * kMs;
    std::vector<std::uint64_t> reports;
    Bytes layerFrame;

    void startNative()
    {
        // The flow reads its clock through the second lambda, so a change of now in a test body
        // moves its time and nothing has to sleep.
        flow.setPacingCallbacks([this](std::uint64_t ns) { reports.push_back(ns); },
                                [this] { return now; });
        flow.setNativeMode(true);
    }

    // One worker step, then the UI thread handles what it posted.
    void step()
    {
        // The worker's step only posts a page frame; sent grows in runPending(), so without that
        // call it would stay empty.
        flow.step();
        loop.runPending();
    }

    // One native frame: the layer's deadline, the worker's step, the layer's take.
    bool renderNative(const Bytes& frame)
    {
        // The frame has to be in place before step(), which makes the analyzer render. The result
        // is that of the take: layerFrame has new bytes only when it is true.
        analyzer.next = frame;
        flow.requestNativeFrame(0);
        step();
        return flow.takeNativeFrame(layerFrame);
    }
};

TEST_F(FrameFlowTest, PageModeAnswersARequestOnlyWithANewFrameAndDoesNotPollMeanwhile)
{
    // With no request waiting, a step polls the analyzer instead of rendering.
    step();
    EXPECT_EQ(analyzer.renders, 0);
    EXPECT_EQ(analyzer.polls, 1);

    analyzer.hasNew = false;
    // This one request outlives both steps below: each asks for a render, gets nothing new and
    // does not poll.
    flow.requestPageFrame();
    step();
    step();
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(analyzer.renders, 2);
    EXPECT_EQ(analyzer.polls, 1);

    analyzer.hasNew = true;
    // The third render answers the request that has waited since before the two empty steps.
    step();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], analyzer.next);
    // The answered request is used up, so this step goes back to polling.
    step();
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(analyzer.renders, 3);
    EXPECT_EQ(analyzer.polls, 2);
}

TEST_F(FrameFlowTest, AThrowingAnalyzerCountsAsOneWithNothingNew)
{
    analyzer.pollThrows = true;
    EXPECT_NO_THROW(step());
    flow.requestPageFrame();
    analyzer.renderThrows = true;
    EXPECT_NO_THROW(step());
    EXPECT_TRUE(sent.empty());
    // No second request is made: the one from before the throw is still waiting and is answered as
    // soon as a render works.
    analyzer.renderThrows = false;
    step();
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(FrameFlowTest, TheFirstPageRequestInNativeModeGetsTheNextNativeFrameAtOnce)
{
    startNative();
    flow.requestPageFrame();
    step();
    EXPECT_EQ(analyzer.renders, 0); // the page's request does not make the analyzer render
    EXPECT_TRUE(sent.empty());

    // The waiting request is met by the first native frame, with no copy before it to measure 100
    // ms from, and the layer still gets the same bytes.
    EXPECT_TRUE(renderNative(frameBytes({})));
    EXPECT_EQ(layerFrame, frameBytes({}));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], frameBytes({}));
}

TEST_F(FrameFlowTest, WithoutANewNativeFrameThePageGetsNothingHoweverLongItWaits)
{
    startNative();
    flow.requestPageFrame();
    ASSERT_TRUE(renderNative(frameBytes({})));
    // The first request was answered by the frame above, so this one waits. Ten steps of 500 ms go
    // far past the 100 ms limit, but time alone sends nothing while no newer native frame is there
    // to copy.
    flow.requestPageFrame();
    for (int i = 0; i < 10; ++i)
    {
        now += 500 * kMs;
        step();
    }
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(analyzer.renders, 1);
}

struct CopyCase
{
    // This becomes part of the gtest name, so it must be unique and use letters, digits and
    // underscores only.
    std::string name;
    // Edits a default FrameSpec; the frame already sent was built from an unchanged one.
    std::function<void(FrameSpec&)> change;
    std::uint64_t after; // ns after the last copy
    bool copied;
};

class PageCopies : public FrameFlowTest, public ::testing::WithParamInterface<CopyCase>
{
};

TEST_P(PageCopies, ANativeFrameIsCopiedToThePageWhenItsSlowFieldsChangedOrItIsDue)
{
    startNative();
    flow.requestPageFrame();
    ASSERT_TRUE(renderNative(frameBytes({})));
    ASSERT_EQ(sent.size(), 1u);

    FrameSpec spec;
    GetParam().change(spec);
    now += GetParam().after;
    // The first request was used up by the first frame; without a new one no case could reach a
    // second copy.
    flow.requestPageFrame();
    ASSERT_TRUE(renderNative(frameBytes(spec)));
    EXPECT_EQ(sent.size(), GetParam().copied ? 2u : 1u);
}

// The cursor and the grid column alone wait for the 100 ms limit, which is inclusive: one
// nanosecond less gives no copy. Changed flags or a changed view start go out after 1 ms. At 100
// ms a copy goes out even if nothing changed. Extra payload bytes do not count as a change, while
// a frame of 100 bytes is copied at once.
INSTANTIATE_TEST_SUITE_P(
    FrameFlow, PageCopies,
    ::testing::Values(CopyCase{"CursorOnly", [](FrameSpec& s) { s.cursor = 0.5; }, 50 * kMs, false},
                      CopyCase{"GridColumnJustBefore100ms",
                               [](FrameSpec& s) { s.gridColumn = 4.0; }, 100 * kMs - 1, false},
                      CopyCase{"StartFractionAt100ms",
                               [](FrameSpec& s) { s.startFraction = 0.75f; }, 100 * kMs, true},
                      CopyCase{"NothingAt100ms", [](FrameSpec&) {}, 100 * kMs, true},
                      CopyCase{"Frozen", [](FrameSpec& s) { s.flags = 0x02; }, 1 * kMs, true},
                      CopyCase{"OtherFlag", [](FrameSpec& s) { s.flags = 0x01; }, 1 * kMs, true},
                      CopyCase{"ViewStart", [](FrameSpec& s) { s.viewStart = 0.125; }, 1 * kMs,
                               true},
                      CopyCase{"LongerPayload", [](FrameSpec& s) { s.size += 8; }, 1 * kMs, false},
                      CopyCase{"ShortFrame", [](FrameSpec& s) { s.size = 100; }, 1 * kMs, true}),
    [](const ::testing::TestParamInfo<CopyCase>& c) { return c.param.name; });

TEST_F(FrameFlowTest, AShortFrameLeavesTheLastSentHeaderAndTime)
{
    startNative();
    flow.requestPageFrame();
    ASSERT_TRUE(renderNative(frameBytes({})));
    now += 1 * kMs;
    flow.requestPageFrame();
    ASSERT_TRUE(renderNative(frameBytes({.size = 100})));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].size(), 100u);

    // Compared with the full frame sent first, 2 ms after it: not yet due.
    now += 1 * kMs;
    flow.requestPageFrame();
    // Only the cursor differs from the full frame, so this frame is held back and its page request
    // stays open.
    ASSERT_TRUE(renderNative(frameBytes({.cursor = 0.75})));
    EXPECT_EQ(sent.size(), 2u);
    // 100 ms after the full frame (not after the short one) the waiting copy is due.
    now += 98 * kMs;
    // The clock is now at 1 + 1 + 98 = 100 ms after the full frame. A plain step is enough, with
    // no new native frame or page request, since both are already waiting.
    step();
    EXPECT_EQ(sent.size(), 3u);
}

TEST_F(FrameFlowTest, TwoDeadlinesBeforeTheWorkerRunsGiveOneRenderTimedFromTheFirst)
{
    startNative();
    // The argument says how late the deadline already is: 2 ms at clock 7000 ms puts its start at
    // 6998 ms. The second request, at 7003 ms, does not move that start, and the render at 7007 ms
    // reports 9 ms.
    flow.requestNativeFrame(2 * kMs);
    now += 3 * kMs;
    flow.requestNativeFrame(0);
    now += 4 * kMs;
    step();
    EXPECT_EQ(analyzer.renders, 1);
    EXPECT_EQ(reports, (std::vector<std::uint64_t>{9 * kMs}));
    EXPECT_TRUE(flow.takeNativeFrame(layerFrame));

    // Lateness beyond the clock's reading counts from 0.
    flow.requestNativeFrame(now + 1);
    step();
    EXPECT_EQ(reports.back(), now);
}

TEST_F(FrameFlowTest, ARenderThatFailsAfterADeadlineIsNeverReported)
{
    for (bool throws : {false, true})
    {
        SCOPED_TRACE(throws ? "throws" : "answers false");
        startNative();
        reports.clear();
        // In the first round the analyzer has nothing new; in the second it has a frame but
        // throws.
        analyzer.hasNew = throws;
        analyzer.renderThrows = throws;
        flow.requestNativeFrame(0);
        step();
        EXPECT_FALSE(flow.takeNativeFrame(layerFrame));
        analyzer.hasNew = true;
        analyzer.renderThrows = false;
        now += 1 * kMs;
        // The native request survives the failed render, so this step delivers a frame without a
        // new deadline. Its time would include the wait for the retry, and no report is made.
        step();
        EXPECT_TRUE(flow.takeNativeFrame(layerFrame));
        EXPECT_TRUE(reports.empty());
    }
}

TEST_F(FrameFlowTest, TakeAnswersFalseWithoutANewFrameAndLeavesTheVectorAlone)
{
    startNative();
    ASSERT_TRUE(renderNative(frameBytes({})));
    Bytes mine{1, 2, 3};
    EXPECT_FALSE(flow.takeNativeFrame(mine));
    EXPECT_EQ(mine, (Bytes{1, 2, 3}));

    // The taken vector comes back as the storage of a later frame.
    layerFrame.reserve(4096);
    // The pointer is read after reserve(), which may move the storage. Three takes later the same
    // block is back in layerFrame, so the vectors go round instead of being allocated anew; a
    // frame within 4096 bytes fits without a reallocation.
    const std::uint8_t* storage = layerFrame.data();
    ASSERT_TRUE(renderNative(frameBytes({})));
    ASSERT_TRUE(renderNative(frameBytes({})));
    ASSERT_TRUE(renderNative(frameBytes({})));
    EXPECT_EQ(layerFrame.data(), storage);
}

TEST_F(FrameFlowTest, LeavingNativeModeDropsTheNativeRequestAndServesThePageAgain)
{
    startNative();
    flow.requestNativeFrame(0);
    flow.setNativeMode(false);
    step();
    EXPECT_EQ(analyzer.renders, 0);
    flow.requestPageFrame();
    step();
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_FALSE(flow.takeNativeFrame(layerFrame));

    // Back in native mode the first copy goes out at once, whatever was sent before.
    startNative();
    // The clock has not moved since the last send, so a header and time kept from before could
    // hold this copy back.
    flow.requestPageFrame();
    ASSERT_TRUE(renderNative(frameBytes({})));
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(FrameFlowTest, AThrowingSendLeavesTheFlowServing)
{
    FrameFlow throwing(analyzer, *dispatcher,
                       [](std::span<const std::uint8_t>) { throw std::runtime_error("send"); });
    throwing.requestPageFrame();
    // This step only posts the frame; the sender throws later, inside runPending().
    throwing.step();
    EXPECT_NO_THROW(loop.runPending());
    // The second round shows that the failed send does not stay marked as under way: the flow
    // takes a new request and renders again.
    throwing.requestPageFrame();
    throwing.step();
    EXPECT_NO_THROW(loop.runPending());
    EXPECT_EQ(analyzer.renders, 2);
}

} // namespace
} // namespace kelmar::editor
