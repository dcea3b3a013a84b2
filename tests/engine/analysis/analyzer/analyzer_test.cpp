#include "engine/analysis/analyzer/analyzer_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelmar::engine::analysis
{
namespace
{

using testing::AnalyzerWorld;
using testing::DecodedFrame;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

bool has(const DecodedFrame& f, FrameFlag flag)
{
    return hasFlag(f.header.flags, flag);
}

// ---- Commands ----

struct ViewCase
{
    double start;
    double end;
    bool taken;
};

TEST(AnalyzerCommandsTest, ViewsOutsideTheWindowOrTooNarrowAreIgnored)
{
    const ViewCase cases[] = {
        {0.25, 0.75, true},        {0.0, 1.0, true},   {0.5, 0.5 + 2e-12, true},
        {0.5, 0.5 + 1e-13, false}, {-0.1, 0.5, false}, {0.5, 1.1, false},
        {kNaN, 0.5, false},        {0.1, kNaN, false}, {0.6, 0.4, false},
        {-kInf, 1.0, false},
    };
    for (const ViewCase& c : cases)
    {
        AnalyzerWorld world;
        world.analyzer.setView(0.2, 0.3);
        world.analyzer.setView(c.start, c.end);
        const Commands got = world.analyzer.takeCommands();
        EXPECT_EQ(got.viewStart, c.taken ? c.start : 0.2) << c.start << ".." << c.end;
        EXPECT_EQ(got.viewEnd, c.taken ? c.end : 0.3) << c.start << ".." << c.end;
    }
}

TEST(AnalyzerCommandsTest, PanIsNeverNegativeAndIgnoresValuesThatAreNotFinite)
{
    const double cases[][2] = {{-3.0, 0.0}, {1.5, 1.5}, {kNaN, 2.0}, {kInf, 2.0}, {-kInf, 2.0}};
    for (const auto& [pan, stored] : cases)
    {
        AnalyzerWorld world;
        world.analyzer.pan(2.0);
        world.analyzer.pan(pan);
        EXPECT_EQ(world.analyzer.takeCommands().panSeconds, stored) << pan;
    }
}

TEST(AnalyzerCommandsTest, UnfreezeEndsThePanAndTheArmIsTakenOnce)
{
    AnalyzerWorld world;
    world.analyzer.freeze(true);
    world.analyzer.pan(1.0);
    world.analyzer.arm();
    world.analyzer.setColumns(640);
    world.analyzer.setPreviewFix(true);
    world.analyzer.reset();
    Commands got = world.analyzer.takeCommands();
    EXPECT_TRUE(got.frozen && got.arm && got.previewFix);
    EXPECT_EQ(got.panSeconds, 1.0);
    EXPECT_EQ(got.columns, 640u);
    EXPECT_EQ(got.resetCount, 1u);
    EXPECT_FALSE(world.analyzer.takeCommands().arm);

    world.analyzer.freeze(false);
    got = world.analyzer.takeCommands();
    EXPECT_FALSE(got.frozen);
    EXPECT_EQ(got.panSeconds, 0.0);
}

TEST(AnalyzerCommandsTest, NothingIsBuiltBeforeTheViewportAndResetRebuilds)
{
    AnalyzerWorld world;
    world.set(SettingId::timeBase, 0.0);
    world.signal = AnalyzerWorld::sine(0.5, 1000.0, world.rate);
    EXPECT_FALSE(world.run(1.2));

    world.analyzer.setColumns(1000);
    ASSERT_TRUE(world.frame());
    EXPECT_FALSE(world.frame());
    world.analyzer.reset();
    EXPECT_TRUE(world.frame());
    EXPECT_FALSE(world.frame());
}

// ---- The window's span and limit ----

struct SpanCase
{
    const char* name;
    WindowSpanInput in;
    std::uint64_t usable;
    bool limited;
};

TEST(AnalyzerWindowSpanTest, UsableHistoryAndLimit)
{
    const SpanCase cases[] = {
        {"1 s trigger at 48 kHz", {1.0, 48000.0, 1u << 20, false, false, 0, false}, 917'504, false},
        {"4 s free at 768 kHz live",
         {4.0, 768000.0, 1u << 21, false, false, 0, false},
         1'835'008,
         true},
        {"frozen multi at 384 kHz",
         {4.0, 384000.0, 1u << 21, true, true, 1'632'000, false},
         1'632'000,
         false},
        {"frozen multi at 768 kHz",
         {4.0, 768000.0, 1u << 21, true, true, 1'835'008, false},
         1'605'632,
         true},
        {"frozen single at 768 kHz",
         {4.0, 768000.0, 1u << 21, true, false, 1'835'008, false},
         1'835'008,
         true},
        {"frozen, a short hold",
         {1.0, 48000.0, 1u << 20, true, false, 20'000, false},
         20'000,
         true},
        {"beats never limited", {0.0, 768000.0, 1u << 21, false, false, 0, true}, 1'835'008, false},
    };
    for (const SpanCase& c : cases)
    {
        const WindowSpan got = windowSpan(c.in);
        EXPECT_EQ(got.usable, c.usable) << c.name;
        EXPECT_EQ(got.limited, c.limited) << c.name;
        const double span = c.in.beats ? 0.0
                                       : (c.limited ? static_cast<double>(c.usable)
                                                    : c.in.spanSeconds * c.in.sampleRate);
        EXPECT_EQ(got.span, span) << c.name;
    }
}

// ---- End to end ----

TEST(AnalyzerRoadTest, TriggerFrameOfASine)
{
    AnalyzerWorld world;
    world.set(SettingId::timeBase, 0.0);
    world.signal = AnalyzerWorld::sine(0.5, 1000.0, world.rate);
    world.analyzer.setColumns(1000);
    world.feed(72000);
    const std::optional<DecodedFrame> f = world.frame();
    ASSERT_TRUE(f);
    const FrameHeaderValues& h = f->header;
    EXPECT_TRUE(has(*f, FrameFlag::triggered));
    EXPECT_FALSE(has(*f, FrameFlag::limited));
    EXPECT_EQ(h.views, 0b11);
    EXPECT_EQ(h.mode, FrameMode::minMax);
    EXPECT_EQ(h.pointCount, 1000u);
    ASSERT_EQ(f->traces.size(), 2u);
    EXPECT_EQ(f->traces[0].size(), 2000u);
    EXPECT_FLOAT_EQ(h.triggerPosition, 0.1f);
    EXPECT_FLOAT_EQ(h.spanSeconds, 1.0f);
    EXPECT_NEAR(h.peak, 0.5, 1e-5);
    EXPECT_NEAR(h.rms, 0.5 / std::sqrt(2.0), 1e-5);

    EXPECT_FALSE(world.frame()) << "no new audio";
    world.feed(480);
    EXPECT_TRUE(world.frame());
}

} // namespace
} // namespace kelmar::engine::analysis
