/*
 * Tests the decision on how much of an already drawn trace layer can be kept for the next frame. A
 * record of the last drawing is compared with the new frame, view, size and scale; the answer is a
 * full redraw, or a shift in pixels plus ranges to repaint, each with the points needed for it. A
 * drawing has to be recorded before a plan can be anything but full. The expected ranges are
 * worked out from point positions, a margin of 1.25 px and rounding outwards to whole pixels.
 */
#include "editor/traces/geometry/redraw_plan.h"
#include "editor/traces/owned_trace_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace kelmar::editor
{
namespace
{

using engine::analysis::FrameFlag;
using engine::analysis::FrameMode;
using protocol::ChannelView;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Point p of trace t holds t + p / 1000 (both values of a min/max pair).
struct Frame : testing::OwnedTraceFrame
{
    Frame(FrameMode mode, std::uint32_t points, std::vector<ChannelView> viewList,
          std::size_t laneCount = 0)
        : OwnedTraceFrame(mode, points, std::move(viewList), laneCount,
                          [](std::size_t trace, std::size_t p)
                          { return static_cast<float>(static_cast<double>(trace) + p / 1000.0); })
    {
        // One sample per point, so raw point p lies at p / points × width. Min/max points are
        // columns instead, and lie at their centres, (p + 0.5) / points × width.
        if (mode == FrameMode::raw)
        {
            header.visibleSamples = static_cast<float>(points);
            header.sampleRate = 48000.0f;
        }
    }

    // Point p of trace t, every value of it.
    void set(std::size_t trace, std::size_t p, float value)
    {
        std::fill(point(trace, p), point(trace, p) + stride(), value);
    }

    // The content scrolled left by g columns, with new values at the end.
    void scroll(std::size_t g)
    {
        const std::size_t each = stride() * header.pointCount;
        // The lanes' values follow those of the views in one array, so both scroll alike. g must
        // not exceed the point count.
        for (std::size_t t = 0; t < views.size() + lanes; ++t)
        {
            float* trace = values.data() + t * each;
            // The ranges overlap; copying forwards is right because the destination starts before
            // the source.
            std::copy(trace + g * stride(), trace + each, trace);
            // The generated values are never negative, so -1 makes the new points differ from
            // whatever was there.
            std::fill(trace + each - g * stride(), trace + each, -1.0f);
        }
        // The advance of the grid column is what tells the planner that the content moved.
        header.gridColumn += static_cast<double>(g);
    }
};

struct Planner
{
    // Planning leaves the record as it is, so one drawing can be compared with several frames. w
    // replaces only the width of the new plan; draw records the member width.
    RedrawPlan plan(const Frame& next, std::uint32_t w = 1200) const
    {
        return planRedraw(record, next.frame(), view, w, height, scale);
    }
    void draw(const Frame& drawn)
    {
        rememberDrawn(record, drawn.frame(), view, width, height, scale);
    }

    DrawnRecord record;
    TraceView view;
    std::uint32_t width = 1200;
    std::uint32_t height = 500;
    double scale = 1.0;
};

// A shift of 0 with no ranges means that the layer is kept as it is. The count is asserted first,
// so that the loop reads only ranges the plan has filled.
void expectRanges(const RedrawPlan& plan, std::uint64_t shift, std::vector<RedrawRange> ranges)
{
    EXPECT_FALSE(plan.full);
    EXPECT_EQ(plan.shift, shift);
    ASSERT_EQ(plan.rangeCount, ranges.size());
    for (std::size_t i = 0; i < ranges.size(); ++i)
    {
        EXPECT_EQ(plan.ranges[i].left, ranges[i].left) << "range " << i;
        EXPECT_EQ(plan.ranges[i].right, ranges[i].right) << "range " << i;
        EXPECT_EQ(plan.ranges[i].firstPoint, ranges[i].firstPoint) << "range " << i;
        EXPECT_EQ(plan.ranges[i].pointCount, ranges[i].pointCount) << "range " << i;
    }
}

TEST(RedrawPlanTest, TheSameFrameAgainKeepsTheLayer)
{
    Planner p;
    const Frame frame(FrameMode::minMax, 600, {ChannelView::left, ChannelView::right}, 2);
    EXPECT_TRUE(p.plan(frame).full) << "nothing drawn yet";
    p.draw(frame);
    expectRanges(p.plan(frame), 0, {});
    // The cursor is drawn above the layer.
    Frame moved = frame;
    moved.header.cursor = 0.25;
    expectRanges(p.plan(moved), 0, {});
    // Another size or scale.
    EXPECT_TRUE(p.plan(frame, 1100).full);
    p.scale = kNaN;
    p.draw(frame);
    EXPECT_TRUE(p.plan(frame).full) << "a NaN scale equals nothing";
}

TEST(RedrawPlanTest, AnyOtherViewHeaderOrTraceListDrawsEverything)
{
    const Frame frame(FrameMode::minMax, 600, {ChannelView::left, ChannelView::right}, 1);
    const std::vector<std::pair<std::string, std::function<void(TraceView&)>>> viewChanges = {
        {"line width", [](TraceView& v) { v.lineWidth = 2.0; }},
        {"colour", [](TraceView& v) { v.viewColours[1].green = 0.5f; }},
        {"layout", [](TraceView& v) { v.layout = ViewLayout::stacked; }},
        {"highlight", [](TraceView& v) { v.highlight = TraceView::Highlight{ChannelView::left}; }},
        {"lane set", [](TraceView& v) { v.laneSets.push_back({}); }},
    };
    for (const auto& [name, change] : viewChanges)
    {
        // A fresh record for each change, so that a full redraw can come only from the one field
        // changed.
        Planner p;
        p.draw(frame);
        change(p.view);
        EXPECT_TRUE(p.plan(frame).full) << name;
    }
    Planner unscaled;
    unscaled.view.verticalScaleDb = kNaN;
    unscaled.draw(frame);
    EXPECT_TRUE(unscaled.plan(frame).full) << "a NaN field equals nothing, not even itself";

    const std::vector<std::pair<std::string, std::function<void(Frame&)>>> frameChanges = {
        {"flags", [](Frame& f) { f.header.flags = f.header.flags | FrameFlag::frozen; }},
        {"view start", [](Frame& f) { f.header.viewStart = 0.01; }},
        {"lane set", [](Frame& f) { f.header.laneSet = 7; }},
        {"views",
         [](Frame& f) {
             // Still two views, so the array of values keeps its size and only the list differs.
             f.views = {ChannelView::left, ChannelView::mid};
         }},
        {"lanes", [](Frame& f) { f.lanes = 0; }},
        {"grid column to NaN", [](Frame& f) { f.header.gridColumn = kNaN; }},
    };
    for (const auto& [name, change] : frameChanges)
    {
        Planner p;
        p.draw(frame);
        Frame next = frame;
        change(next);
        EXPECT_TRUE(p.plan(next).full) << name;
    }
    Planner p;
    Frame undefinedColumn = frame;
    undefinedColumn.header.gridColumn = kNaN;
    p.draw(undefinedColumn);
    EXPECT_TRUE(p.plan(frame).full) << "grid column from NaN";
    // A grid column that is undefined in both frames counts as no scroll, unlike a NaN in the
    // view, which forces a full redraw.
    expectRanges(p.plan(undefinedColumn), 0, {});
}

TEST(RedrawPlanTest, AScrollByWholeColumnsShiftsTheLayerAndRedrawsTheEdges)
{
    Planner p;
    Frame frame(FrameMode::minMax, 600, {ChannelView::left});
    frame.header.gridColumn = 1000.0;
    p.draw(frame);
    // 600 columns on 1200 px are 2 px each, so the shift is 6. The new points are 597 to 599;
    // their neighbour 596 has its centre at 1193, and 1193 - 1.25 rounds out to 1191. Each range
    // lists points beyond its pixels, so that lines entering from outside are drawn too.
    frame.scroll(3);
    // Line 1 px wide: margin 1.25. The left edge's joins, and the three new points widened by one.
    expectRanges(p.plan(frame), 6, {{0, 3, 0, 4}, {1191, 1200, 593, 7}});
    // 3 × 1100 is not a multiple of 600.
    p.width = 1100;
    Frame before(FrameMode::minMax, 600, {ChannelView::left});
    before.header.gridColumn = 1000.0;
    p.draw(before);
    // The shift would be 5.5 px, and the layer can only be moved by whole pixels.
    EXPECT_TRUE(p.plan(frame, 1100).full);
    // A scroll by the whole width or backwards.
    Frame far = before;
    // 600 columns further on, none of the drawn content is left to keep.
    far.header.gridColumn = 1600.0;
    EXPECT_TRUE(p.plan(far, 1100).full);
    Frame back = before;
    back.header.gridColumn = 999.0;
    EXPECT_TRUE(p.plan(back, 1100).full);
}

TEST(RedrawPlanTest, TheEdgeRangeMergesIntoTheChangedPointsItTouches)
{
    Planner p;
    Frame frame(FrameMode::minMax, 100, {ChannelView::left});
    p.draw(frame);
    frame.scroll(3);
    // Set after the scroll, so it no longer equals the old point 4 that the shift brings here.
    // With the new points 97 to 99 the changes span almost the whole width, and the left edge's
    // own range is absorbed.
    frame.set(0, 1, 5.0f);
    // Points 1..99 changed: x(0) = 6, x(99) = 1194.
    expectRanges(p.plan(frame), 36, {{4, 1196, 0, 100}});
}

TEST(RedrawPlanTest, ChangedPointsAreRedrawnWithTheirNeighbours)
{
    Planner p;
    p.width = 1000;
    Frame frame(FrameMode::raw, 300, {ChannelView::left});
    p.draw(frame);

    Frame one = frame;
    one.set(0, 50, 2.0f);
    // x(p) = 10p / 3; points 49..51 and 1.25 px.
    const RedrawPlan plan = p.plan(one, 1000);
    expectRanges(plan, 0, {{162, 172, 47, 7}});
    // The line from point 48 at x = 160 to point 49 at 163.3 crosses the range's left edge at 162,
    // so point 48 has to be drawn as well.
    EXPECT_LE(plan.ranges[0].firstPoint, 48u);

    // Changes in two blocks of the comparison: one range from the first to the last.
    Frame two = frame;
    two.set(0, 70, 2.0f);
    two.set(0, 130, 2.0f);
    // With neighbours, points 69 to 131: 230 - 1.25 rounds down to 228, and 436.7 + 1.25 up to
    // 438. The unchanged points between are redrawn too.
    expectRanges(p.plan(two, 1000), 0, {{228, 438, 67, 67}});

    // A range over the whole width draws everything: min/max columns reach both edges.
    Planner columns;
    const Frame minMax(FrameMode::minMax, 600, {ChannelView::left});
    columns.draw(minMax);
    Frame edges = minMax;
    edges.set(0, 0, 2.0f);
    edges.set(0, 599, 2.0f);
    // The outer columns have their centres at 1 and 1199, less than the margin from the edges, so
    // the range covers 0 to 1200.
    EXPECT_TRUE(columns.plan(edges).full);

    // A NaN where a number was, and the same NaN again.
    Frame gap = frame;
    gap.set(0, 150, std::numeric_limits<float>::quiet_NaN());
    EXPECT_FALSE(p.plan(gap, 1000).full);
    EXPECT_EQ(p.plan(gap, 1000).rangeCount, 1u);
    p.draw(gap);
    // For point values the same NaN counts as unchanged; otherwise a gap in the trace would be
    // redrawn with every frame.
    expectRanges(p.plan(gap, 1000), 0, {});
}

TEST(RedrawPlanTest, DifferenceLanesReachTwoPointsAcross)
{
    Planner p;
    p.width = 1000;
    Frame frame(FrameMode::raw, 100, {}, 3);
    frame.header.flags = frame.header.flags | FrameFlag::compared;
    frame.header.difference = true;
    p.draw(frame);
    Frame next = frame;
    // A change here reaches one point further to each side than in a plain trace, where 49 to 51
    // would do: 480 - 1.25 rounds down to 478, and 520 + 1.25 up to 522.
    next.set(2, 50, 9.0f);
    // Points 48..52, x(p) = 10p, margin 1.25.
    expectRanges(p.plan(next, 1000), 0, {{478, 522, 46, 9}});
}

} // namespace
} // namespace kelmar::editor
