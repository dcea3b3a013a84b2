#include "editor/traces/geometry/frame_barcode.h"
#include "editor/traces/render/trace_renderer.h"
#include "render_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kelmar::editor
{
namespace
{

using namespace testing;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

SceneFrame constantFrame(float value, std::vector<ChannelView> views = {ChannelView::left},
                         std::uint32_t points = 40)
{
    return SceneFrame(FrameMode::minMax, points, std::move(views), 0,
                      [=](std::size_t, std::size_t) { return value; });
}

// A row of the picture, rows from the top: the red channel at each column.
std::vector<int> redColumn(const Scene& scene, std::uint32_t x)
{
    std::vector<int> out;
    for (std::uint32_t y = 0; y < scene.height; ++y)
        out.push_back(scene.at(x, y).red);
    return out;
}

TEST(TraceRendererTest, AFlatLineCoversTheTwoRowsAroundItsLevelByHalf)
{
    // 20 rows: level 0 lies on the boundary between rows 9 and 10, level 0.5 between rows 4
    // and 5; a one-pixel line covers each neighbouring row centre by half.
    struct Case
    {
        float value;
        std::uint32_t upper; // the row above the level
    };
    for (const Case c : {Case{0.0f, 9}, Case{0.5f, 4}, Case{-0.5f, 14}})
    {
        SCOPED_TRACE(c.value);
        Scene scene(40, 20);
        const SceneFrame frame = constantFrame(c.value);
        const TraceFrame f = frame.frame();
        ASSERT_FALSE(scene.draw(&f));
        for (const std::uint32_t x : {3u, 20u, 36u})
        {
            std::vector<int> expected(20, 0);
            expected[c.upper] = expected[c.upper + 1] = 128;
            const std::vector<int> column = redColumn(scene, x);
            for (std::uint32_t y = 0; y < 20; ++y)
                EXPECT_NEAR(column[y], expected[y], 2) << "column " << x << " row " << y;
            expectNear(scene.at(x, 0), {0, 0, 0, 255});
        }
    }
}

TEST(TraceRendererTest, AFilledTraceCoversEverythingBetweenZeroAndTheValue)
{
    Scene scene(40, 20);
    scene.view.traceShape = TraceShape::filled;
    const SceneFrame frame = constantFrame(0.5f);
    const TraceFrame f = frame.frame();
    ASSERT_FALSE(scene.draw(&f));
    // Zero at row 10's top edge, 0.5 at row 5's: rows 5..9 inside, the half-pixel stroke adds
    // half of rows 4 and 10.
    const std::vector<int> column = redColumn(scene, 20);
    for (std::uint32_t y = 0; y < 20; ++y)
    {
        const int expected = y >= 5 && y <= 9 ? 255 : y == 4 || y == 10 ? 128 : 0;
        EXPECT_NEAR(column[y], expected, 2) << "row " << y;
    }
}

TEST(TraceRendererTest, StackedTracesTakeTheirOwnRowAndColour)
{
    Scene scene(40, 40);
    scene.view.layout = ViewLayout::stacked;
    const SceneFrame frame = constantFrame(0.0f, {ChannelView::left, ChannelView::mid});
    const TraceFrame f = frame.frame();
    ASSERT_FALSE(scene.draw(&f));
    // Rows centred at 10 and 30 from the top: left is red, mid (the third view colour) blue.
    expectNear(scene.at(20, 9), {128, 0, 0, 255});
    expectNear(scene.at(20, 10), {128, 0, 0, 255});
    expectNear(scene.at(20, 29), {0, 0, 128, 255});
    expectNear(scene.at(20, 30), {0, 0, 128, 255});
    expectNear(scene.at(20, 20), {0, 0, 0, 255});
}

TEST(TraceRendererTest, GapsAndAllNanTracesDrawNothingThere)
{
    Scene scene(40, 20);
    SceneFrame frame = constantFrame(kNaN);
    TraceFrame f = frame.frame();
    ASSERT_FALSE(scene.draw(&f));
    for (std::uint32_t y = 0; y < 20; ++y)
        for (std::uint32_t x = 0; x < 40; ++x)
            ASSERT_EQ(scene.at(x, y).red, 0) << x << "," << y;

    // A lone finite point among gaps is drawn as a short vertical stroke at its own column.
    frame.set(0, 20, 0.0f, 0.0f);
    f = frame.frame();
    ASSERT_FALSE(scene.draw(&f));
    EXPECT_GT(scene.at(20, 9).red, 100);
    EXPECT_EQ(scene.at(10, 9).red, 0);
    EXPECT_EQ(scene.at(30, 9).red, 0);
}

TEST(TraceRendererTest, TheCursorDimsWhatLiesRightOfItAndDrawsItsBand)
{
    struct Case
    {
        double cursor;
        bool band;   // the cursor band at columns 19 and 20
        bool dimmed; // column 30 at half strength
    };
    for (const Case c : {Case{0.5, true, true}, Case{1.0, false, false}, Case{1.2, false, false},
                         Case{-1.0, false, false}})
    {
        SCOPED_TRACE(c.cursor);
        Scene scene(40, 20);
        scene.view.traceShape = TraceShape::filled;
        SceneFrame frame = constantFrame(0.5f);
        frame.header.flags = static_cast<std::uint8_t>(FrameFlag::synced);
        frame.header.cursor = c.cursor;
        const TraceFrame f = frame.frame();
        ASSERT_FALSE(scene.draw(&f));
        expectNear(scene.at(5, 7), {255, 0, 0, 255});
        expectNear(scene.at(30, 7), {c.dimmed ? 128 : 255, 0, 0, 255});
        // Rows 0..3 hold no trace: only the cursor's yellow.
        const Pixel left = scene.at(19, 1);
        const Pixel right = scene.at(20, 1);
        if (c.band)
        {
            EXPECT_GT(left.green, 150);
            EXPECT_NEAR(left.green, right.green, 1); // centred on the column boundary
            EXPECT_EQ(scene.at(17, 1).green, 0);
        }
        else
        {
            EXPECT_EQ(left.green + right.green, 0);
        }
    }
    // At the right edge the band shows in the last column, with nothing dimmed.
    Scene scene(40, 20);
    SceneFrame frame = constantFrame(kNaN);
    frame.header.flags = static_cast<std::uint8_t>(FrameFlag::synced);
    frame.header.cursor = 1.0;
    const TraceFrame f = frame.frame();
    ASSERT_FALSE(scene.draw(&f));
    EXPECT_GT(scene.at(39, 1).green, 100);
}

TEST(TraceRendererTest, TheDimFlagFadesTracesButNotTheBarcode)
{
    Scene scene(120, 40);
    scene.view.traceShape = TraceShape::filled;
    scene.view.dim = true;
    const SceneFrame frame = constantFrame(0.5f);
    const TraceFrame f = frame.frame();
    const FrameBarcode barcode{0xffff, 0xffff};
    ASSERT_FALSE(scene.draw(&f, &barcode));
    expectNear(scene.at(20, 15), {115, 0, 0, 255});
    // Cell 0 of the top row is always set.
    const BarcodePlacement p = placeBarcode(120, 40, 1.0);
    expectNear(
        scene.at(static_cast<std::uint32_t>(p.left) + 2, static_cast<std::uint32_t>(p.top) + 2),
        {255, 255, 255, 255});
}

TEST(TraceRendererTest, BarcodeCellsCarryTheNumberAndTheCode)
{
    Scene scene(120, 40);
    const FrameBarcode barcode{65536 + 0x1234, 0x0f0f};
    ASSERT_FALSE(scene.draw(nullptr, &barcode));
    const BarcodePlacement p = placeBarcode(120, 40, 1.0);
    const std::array<BarcodeCells, 2> rows = {barcodeCells(0x1234), barcodeCells(0x0f0f)};
    for (std::size_t r = 0; r < 2; ++r)
        for (std::size_t k = 0; k < 20; ++k)
        {
            const int v = rows[r][k] ? 255 : 0;
            // Every pixel of the cell, so that cells neither overlap nor leave gaps.
            for (std::uint32_t dy = 0; dy < 4; ++dy)
                for (std::uint32_t dx = 0; dx < 4; ++dx)
                {
                    const Pixel px = scene.at(static_cast<std::uint32_t>(p.left) + 4 * k + dx,
                                              static_cast<std::uint32_t>(p.top) + 4 * r + dy);
                    ASSERT_EQ(px.red, v)
                        << "row " << r << " cell " << k << " dx " << dx << " dy " << dy;
                    ASSERT_EQ(px.alpha, 255);
                }
        }
    // Around it, the screen.
    EXPECT_EQ(
        scene.at(static_cast<std::uint32_t>(p.left) - 1, static_cast<std::uint32_t>(p.top)).red, 0);
}

TEST(TraceRendererTest, TheGridIsDrawnWithAndWithoutAFrameAndNeverDimmed)
{
    // Without a frame, stacked: one zero line per laid-out row (rows centred at 10 and 30).
    Scene empty(40, 40);
    empty.view.layout = ViewLayout::stacked;
    empty.view.emptyFrameLanes = 2;
    empty.view.axis = kGreen;
    empty.view.dim = true;
    ASSERT_FALSE(empty.draw(nullptr));
    expectNear(empty.at(5, 10), {0, 255, 0, 255});
    expectNear(empty.at(5, 30), {0, 255, 0, 255});
    expectNear(empty.at(5, 20), {0, 0, 0, 255});
    EXPECT_EQ(empty.gpu.counts.draws[static_cast<std::size_t>(Program::layer)], 0u);
    EXPECT_EQ(empty.gpu.counts.draws[static_cast<std::size_t>(Program::trace)], 0u);

    // With a frame and the full grid: ten time divisions, a line every four columns.
    Scene scene(40, 40);
    scene.view.gridChoice.type = GridType::grid;
    scene.view.grid = kBlue;
    scene.view.axis = kGreen;
    const SceneFrame frame = constantFrame(kNaN);
    const TraceFrame f = frame.frame();
    ASSERT_FALSE(scene.draw(&f));
    expectNear(scene.at(4, 3), {0, 0, 255, 255});
    expectNear(scene.at(8, 3), {0, 0, 255, 255});
    expectNear(scene.at(6, 3), {0, 0, 0, 255});
    expectNear(scene.at(6, 20), {0, 255, 0, 255}); // the zero line
}

TEST(TraceRendererTest, TheSameFrameAgainDrawsNoTrace)
{
    Scene scene(40, 20);
    const SceneFrame frame = constantFrame(0.25f);
    const TraceFrame f = frame.frame();
    ASSERT_FALSE(scene.draw(&f));
    const std::vector<std::uint8_t> first = scene.gpu.picture.bytes;
    const CpuGpu::Counts before = scene.gpu.counts;
    ASSERT_FALSE(scene.draw(&f));
    const CpuGpu::Counts& after = scene.gpu.counts;
    EXPECT_EQ(after.draws[static_cast<std::size_t>(Program::trace)],
              before.draws[static_cast<std::size_t>(Program::trace)]);
    EXPECT_EQ(after.draws[static_cast<std::size_t>(Program::composite)],
              before.draws[static_cast<std::size_t>(Program::composite)]);
    EXPECT_EQ(after.draws[static_cast<std::size_t>(Program::layer)],
              before.draws[static_cast<std::size_t>(Program::layer)] + 1);
    EXPECT_EQ(after.buffersCreated, before.buffersCreated);
    EXPECT_EQ(after.targetsCreated, before.targetsCreated);
    EXPECT_EQ(scene.gpu.picture.bytes, first);
}

TEST(TraceRendererTest, AScrolledFrameShiftsTheLayerAndMatchesAFullDraw)
{
    // 40 points over 80 columns: a scroll by 2 points moves the layer 4 columns.
    const auto wave = [](double shift)
    {
        return [shift](std::size_t, std::size_t p)
        { return static_cast<float>(0.8 * std::sin((static_cast<double>(p) + shift) * 0.4)); };
    };
    SceneFrame before(FrameMode::minMax, 40, {ChannelView::left, ChannelView::right}, 0, wave(0));
    before.header.gridColumn = 1000.0;
    SceneFrame after(FrameMode::minMax, 40, {ChannelView::left, ChannelView::right}, 0, wave(2));
    after.header.gridColumn = 1002.0;

    Scene incremental(80, 30);
    const TraceFrame b = before.frame();
    const TraceFrame a = after.frame();
    ASSERT_FALSE(incremental.draw(&b));
    const std::uint32_t traceDraws = incremental.gpu.counts.instances;
    ASSERT_FALSE(incremental.draw(&a));
    EXPECT_EQ(incremental.gpu.counts.copies, 1u);
    // Only the edges were drawn again.
    EXPECT_LT(incremental.gpu.counts.instances - traceDraws, traceDraws / 2);

    Scene full(80, 30);
    ASSERT_FALSE(full.draw(&a));
    EXPECT_EQ(full.gpu.counts.copies, 0u);
    int worst = 0;
    for (std::size_t i = 0; i < full.gpu.picture.bytes.size(); ++i)
        worst =
            std::max(worst, std::abs(full.gpu.picture.bytes[i] - incremental.gpu.picture.bytes[i]));
    EXPECT_LE(worst, 1);
}

TEST(TraceRendererTest, AtMostSixteenTracesFourToATarget)
{
    struct Case
    {
        std::size_t lanes;
        std::int32_t traces;
        std::int32_t attachments;
    };
    for (const Case c : {Case{17, 16, 4}, Case{5, 5, 2}, Case{4, 4, 1}, Case{1, 1, 1}})
    {
        SCOPED_TRACE(c.lanes);
        Scene scene(40, 20);
        const SceneFrame frame(FrameMode::minMax, 10, {}, c.lanes,
                               [](std::size_t, std::size_t) { return 0.0f; });
        const TraceFrame f = frame.frame();
        ASSERT_FALSE(scene.draw(&f));
        EXPECT_EQ(scene.renderer.traceComposite().traces, c.traces);
        EXPECT_EQ(scene.renderer.traceComposite().attachments, c.attachments);
        // The coverage targets and the layer.
        EXPECT_EQ(scene.gpu.liveTargets(), static_cast<std::size_t>(c.attachments) + 1);
    }
}

TEST(TraceRendererTest, ADifferenceCompareDrawsBandsInsteadOfTheDifferenceTrace)
{
    // Own lane ±0.2, the other ±0.6: the own lane shares ±0.2 and gains 0.2..0.6 above and below.
    // The difference lane (blue, the sum colour) would lie at 0.9.
    const float levels[] = {0.2f, 0.6f, 0.9f};
    SceneFrame frame(FrameMode::minMax, 40, {}, 3,
                     [&](std::size_t t, std::size_t p)
                     {
                         (void)p;
                         return levels[t];
                     });
    for (std::size_t t = 0; t < 2; ++t)
        for (std::size_t p = 0; p < 40; ++p)
            frame.set(t, p, -levels[t], levels[t]);
    frame.header.flags = static_cast<std::uint8_t>(FrameFlag::compared);
    frame.header.difference = true;
    Scene scene(40, 40);
    scene.view.gained = kYellow;
    scene.view.lost = kWhite;
    const TraceFrame f = frame.frame();
    ASSERT_FALSE(scene.draw(&f));
    for (std::uint32_t y = 0; y < 40; ++y)
        for (std::uint32_t x = 0; x < 40; ++x)
            ASSERT_EQ(scene.at(x, y).blue, 0) << x << "," << y;
    // The compare lane's row spans rows 20..39, centred at 30 from the top, 10 pixels a half.
    // Shared: the own colour at 40 % over the screen; gained above (y 12..16 from the bottom).
    expectNear(scene.at(20, 30), {102, 0, 0, 255});
    expectNear(scene.at(20, 25), {255, 255, 0, 255});
    expectNear(scene.at(20, 34), {255, 255, 0, 255});
    expectNear(scene.at(20, 21), {0, 0, 0, 255});
}

TEST(TraceRendererTest, CancellationShadingLiesUnderTheCompareLaneAndDimsWithTheTraces)
{
    // Two tracks that cancel: their sum, the compare lane, is silent all along.
    const float levels[] = {0.5f, -0.5f, 0.0f};
    const SceneFrame frame(FrameMode::minMax, 40, {}, 3,
                           [&](std::size_t t, std::size_t) { return levels[t]; });
    TraceFrame f = frame.frame();
    f.flags = static_cast<std::uint8_t>(FrameFlag::compared);
    for (const bool dim : {false, true})
    {
        SCOPED_TRACE(dim);
        Scene scene(40, 40);
        scene.view.cancellation = kBlue;
        scene.view.axis = kGreen;
        scene.view.dim = dim;
        ASSERT_FALSE(scene.draw(&f));
        const int shade = dim ? 115 : 255;
        // The compare lane's row (rows 20..39) is shaded away from its trace; the tracks' row
        // (its traces at rows 4..5 and 14..15) is not.
        expectNear(scene.at(20, 24), {0, 0, shade, 255});
        expectNear(scene.at(20, 2), {0, 0, 0, 255});
        // The zero line of the tracks' row is grid: never dimmed.
        expectNear(scene.at(30, 10), {0, 255, 0, 255});
    }
}

TEST(TraceRendererTest, AFailedResourceLeavesThePictureUntouchedAndTheNextDrawWorks)
{
    struct Case
    {
        const char* name;
        bool CpuGpu::*knob;
    };
    for (const Case c :
         {Case{"targets", &CpuGpu::failTargets}, Case{"buffers", &CpuGpu::failBuffers},
          Case{"writes", &CpuGpu::failWrites}})
    {
        SCOPED_TRACE(c.name);
        Scene scene(40, 20);
        const SceneFrame frame = constantFrame(0.0f);
        const TraceFrame f = frame.frame();
        scene.gpu.*c.knob = true;
        EXPECT_TRUE(scene.draw(&f));
        EXPECT_EQ(scene.gpu.counts.pictureClears, 0u);
        EXPECT_EQ(scene.gpu.counts.draws, (std::array<std::uint32_t, 5>{}));
        scene.gpu.*c.knob = false;
        ASSERT_FALSE(scene.draw(&f));
        expectNear(scene.at(20, 9), {128, 0, 0, 255});
    }
}

TEST(TraceRendererTest, BuffersGrowWithHeadroomAndSteadyFramesReuseThem)
{
    Scene scene(40, 20);
    const SceneFrame small = constantFrame(0.0f, {ChannelView::left}, 10);
    TraceFrame f = small.frame();
    ASSERT_FALSE(scene.draw(&f));
    // 80 bytes of values and no bands: 256 bytes with half again.
    EXPECT_EQ(scene.gpu.bufferBytes(BufferSlot::values), 384u);
    EXPECT_EQ(scene.gpu.bufferBytes(BufferSlot::bands), 384u);
    const SceneFrame large = constantFrame(0.1f, {ChannelView::left}, 400);
    f = large.frame();
    ASSERT_FALSE(scene.draw(&f));
    EXPECT_EQ(scene.gpu.bufferBytes(BufferSlot::values), 4800u); // 3200 bytes × 1.5
    const std::uint32_t made = scene.gpu.counts.buffersCreated;
    const SceneFrame steady = constantFrame(0.2f, {ChannelView::left}, 400);
    f = steady.frame();
    ASSERT_FALSE(scene.draw(&f));
    EXPECT_EQ(scene.gpu.counts.buffersCreated, made);
}

} // namespace
} // namespace kelmar::editor
