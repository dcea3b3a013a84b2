// One sweep of every trace geometry helper over the bytes of a frame, with fixed views, for the
// tests and the fuzzer. Whatever the bytes, a parsed frame must have every trace inside the bytes
// at its announced length, and every helper must give results of sane sizes and ranges.
#pragma once

#include "editor/traces/geometry/cancellation_highlight.h"
#include "editor/traces/geometry/difference_bands.h"
#include "editor/traces/geometry/frame_barcode.h"
#include "editor/traces/geometry/lane_colours.h"
#include "editor/traces/geometry/lane_rows.h"
#include "editor/traces/geometry/trace_placement.h"
#include "editor/traces/trace_frame.h"
#include "editor/traces/trace_view.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace kelmar::editor::testing
{

// The first fault found, or nullptr.
inline const char* checkEveryHelper(std::span<const std::uint8_t> bytes)
{
    // Rejected bytes count as a pass: the parser may refuse any input, and only a frame it accepts
    // is held to the checks below.
    const std::optional<TraceFrame> parsed = parseTraceFrame(bytes);
    if (!parsed)
        return nullptr;
    const TraceFrame& f = *parsed;

    const std::uint8_t* payload = bytes.data() + engine::analysis::kFrameHeaderSize;
    const std::uint8_t* end = bytes.data() + bytes.size();
    // A raw trace has one value per point, the others a pair, so 40 points make 40 or 80 floats.
    // Widening before the multiplication keeps a large 32-bit count from wrapping.
    const std::size_t perTrace = std::size_t{f.pointCount} * (f.raw() ? 1 : 2);
    const std::uint8_t* next = payload;
    // Each call moves the expected start to the end of the trace just checked, so the calls must
    // follow payload order, views before lanes. A gap or an overlap between traces then fails as
    // surely as a wrong length.
    const auto inside = [&](FloatSpan s)
    {
        // The remaining room is divided by the four bytes of a float instead of multiplying the
        // size, which could overflow. Comparing byte pointers also works for unaligned input.
        const bool ok = s.bytes() == next && s.size() == perTrace &&
                        static_cast<std::size_t>(end - s.bytes()) / 4 >= s.size();
        next = s.bytes() + 4 * s.size();
        return ok;
    };
    for (const ViewTrace& v : f.views)
        if (!inside(v.values))
            return "a view trace outside the bytes or of the wrong length";
    for (const FloatSpan lane : f.lanes)
        if (!inside(lane))
            return "a lane trace outside the bytes or of the wrong length";

    TraceView view;
    view.laneSets = {{7, {{3, {1, 0, 0, 1}, true}, {4, {0, 1, 0, 1}, false}}}};
    view.fallbackColours = {{0.5f, 0.5f, 0.5f, 1}};
    const std::size_t laneCount = f.lanes.size();
    const std::size_t traceCount = f.views.size() + laneCount;

    for (const std::optional<TraceView::Highlight>& highlight :
         {std::optional<TraceView::Highlight>{}, std::optional<TraceView::Highlight>{3},
          std::optional<TraceView::Highlight>{protocol::ChannelView::mid}})
    {
        // The last value, the mid view, stays set after the loop, so the colour and own-lane
        // checks below run with that highlight.
        view.highlight = highlight;
        const std::optional<std::size_t> h = highlightedLaneIndex(view, f);
        // The larger count is the bound: with 2 views and 5 lanes, index 4 passes and 5 fails.
        if (h && *h >= std::max(laneCount, f.views.size()))
            return "a highlighted index past the traces";
    }
    if (laneColourEntries(view, f).size() != laneCount ||
        laneColourList(view, f).size() != laneCount)
        return "not one lane colour per lane";
    // Without lanes the bound is 1, so the helper must then return 0.
    if (ownLaneIndex(view, f) >= std::max<std::size_t>(laneCount, 1))
        return "an own lane past the lanes";
    // The colour entries must still match the lanes one to one when there is no fallback colour to
    // draw on.
    view.fallbackColours.clear();
    if (laneColourEntries(view, f).size() != laneCount)
        return "not one lane colour per lane without fallback colours";

    for (const ViewLayout layout : {ViewLayout::overlaid, ViewLayout::stacked})
    {
        if (traceLaneRows(traceCount, layout, f.compared()).size() != traceCount)
            return "not one row per trace";
        DrawOrder order = drawOrder(traceCount, layout, f.compared(), traceCount / 2);
        // Sorting turns any permutation into 0, 1, 2 and so on, so a repeated or missing index
        // shows as a mismatch: {0, 0, 2} fails at position 1.
        std::sort(order.order.begin(), order.order.end());
        for (std::size_t i = 0; i < traceCount; ++i)
            if (order.order[i] != i)
                return "a draw order that is not a permutation";
        // Separate runs need at least one point between them, so 5 points allow at most 3 runs, at
        // points 0, 2 and 4.
        if (cancellationRuns(f, layout, {0.0, 1.0}).size() > (std::size_t{f.pointCount} + 1) / 2)
            return "more cancellation runs than points allow";
    }

    const TracePlacement placement = tracePlacement(f, {0.25, 0.75});
    if (lineStyle(f, placement, TraceShape::line, 1.5, 1920.0).dotEvery < 0)
        return "a negative dot interval";
    // These two results are discarded; the calls are there to execute the helpers on arbitrary
    // header values, including a point index one past the last.
    cursorSpan(f.cursor, 1920.0, 1.5);
    pointTime(f, static_cast<double>(f.pointCount));

    if (highlightRadius(f) > f.pointCount)
        return "a highlight radius past the points";
    // Converts a trace's float count back to points, undoing the pairing in perTrace.
    const auto points = [&](FloatSpan s) { return f.raw() ? s.size() : s.size() / 2; };
    for (const ViewTrace& v : f.views)
        if (highlightEnvelope(f, v.values).size() != points(v.values))
            return "not one envelope value per point";
    for (const FloatSpan lane : f.lanes)
        if (highlightEnvelope(f, lane).size() != points(lane))
            return "not one envelope value per point";

    for (std::size_t lane = 0; lane < laneCount; ++lane)
    {
        // A lane without bands gives an empty result; otherwise there are ten values per point, so
        // 40 points give 400.
        const std::size_t size = differenceBands(f, lane).size();
        if (size != 0 && size != 10 * std::size_t{f.pointCount})
            return "difference bands of the wrong size";
    }
    return nullptr;
}

} // namespace kelmar::editor::testing
