// The frame flow over the real Analyzer: an engine fed as the processor feeds it, block by block,
// between the worker's steps; the page's requests go out one frame each, and a request while no
// new audio came waits.
#include "editor/event_loop.h"
#include "editor/frame_flow.h"
#include "editor/frame_source.h"
#include "editor/ui_dispatcher.h"
#include "engine/analysis/analyzer/analyzer_world.h"
#include "engine/analysis/frame_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

namespace kelmar::editor
{
namespace
{

using engine::analysis::Analyzer;
using engine::analysis::testing::AnalyzerWorld;

class AnalyzerFrames final : public FrameSource
{
public:
    explicit AnalyzerFrames(Analyzer& analyzer) : analyzer_(analyzer) {}
    bool nextFrame(std::vector<std::uint8_t>& out) override { return analyzer_.nextFrame(out); }
    void poll() override { analyzer_.poll(); }

private:
    Analyzer& analyzer_;
};

TEST(FrameFlowWithAnalyzer, OneFramePerPageRequestAndNoneWhileNothingChanged)
{
    EventLoop loop;
    const auto dispatcher = createLoopUiDispatcher();
    AnalyzerWorld world;
    world.signal = AnalyzerWorld::sine(0.5, 1000.0, world.rate);
    world.set(engine::SettingId::timeBase, 0.0); // trigger
    world.analyzer.setColumns(1000);
    AnalyzerFrames frames(world.analyzer);
    std::vector<std::vector<std::uint8_t>> sent;
    FrameFlow flow(frames, *dispatcher,
                   [&](std::span<const std::uint8_t> bytes)
                   { sent.emplace_back(bytes.begin(), bytes.end()); });
    const auto stepAndFlush = [&]
    {
        flow.step();
        loop.runPending();
    };

    world.feed(48000);
    stepAndFlush();
    EXPECT_TRUE(sent.empty()) << "no frame before the page asks";

    flow.requestPageFrame();
    stepAndFlush();
    ASSERT_EQ(sent.size(), 1u);
    const auto first = engine::analysis::testing::decodeFrame(sent[0]);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->header.pointCount, 1000u);

    // Asked again with no new audio: the request stays open and nothing is sent.
    flow.requestPageFrame();
    for (int k = 0; k < 5; ++k)
        stepAndFlush();
    EXPECT_EQ(sent.size(), 1u);

    // One more block answers the open request, once.
    world.feed(480);
    stepAndFlush();
    stepAndFlush();
    ASSERT_EQ(sent.size(), 2u);

    // Audio keeps coming, but without a request nothing more goes out.
    world.feed(4800);
    stepAndFlush();
    EXPECT_EQ(sent.size(), 2u);
}

} // namespace
} // namespace kelmar::editor
