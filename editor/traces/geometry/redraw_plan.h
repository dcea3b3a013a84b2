// Incremental redraws: the renderer keeps its last picture's traces in an offscreen layer, and
// before a draw planRedraw decides whether that layer can stay as it is, or move left by whole
// pixels when a free-running display scrolled by whole columns, with at most two column ranges
// drawn again. DrawnRecord is what the layer shows. Render thread only.
#pragma once

#include "editor/traces/trace_frame.h"
#include "editor/traces/trace_view.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelmar::editor
{

struct DrawnRecord
{
    bool valid = false; // false: the layer holds nothing usable
    // The header block of the last frame drawn; its trace views are left empty, since the bytes
    // they pointed into are gone.
    TraceFrame header;
    TraceView view;
    std::uint32_t width = 0; // device pixels
    std::uint32_t height = 0;
    double scale = 0.0;
    std::vector<protocol::ChannelView> views;
    std::vector<std::size_t> traceFloats; // view traces, then lanes
    std::vector<float> floats;            // every trace back to back, reused from draw to draw
};

struct RedrawRange
{
    std::uint64_t left = 0; // device pixel columns, right exclusive
    std::uint64_t right = 0;
    std::uint64_t firstPoint = 0;
    std::uint64_t pointCount = 0;

    bool operator==(const RedrawRange&) const = default;
};

// full false, shift 0 and no ranges: the layer is shown as it is.
struct RedrawPlan
{
    bool full = true;        // clear the layer and draw everything
    std::uint64_t shift = 0; // pixels the kept layer moves to the left before drawing
    std::array<RedrawRange, 2> ranges{};
    std::size_t rangeCount = 0;
};

// For a frame with traces, once the layer target exists at this size.
RedrawPlan planRedraw(const DrawnRecord& record, const TraceFrame& frame, const TraceView& view,
                      std::uint32_t width, std::uint32_t height, double scale) noexcept;

// After every draw with traces, once the layer was updated. Allocates only when the traces grew.
void rememberDrawn(DrawnRecord& record, const TraceFrame& frame, const TraceView& view,
                   std::uint32_t width, std::uint32_t height, double scale);

// Every field equal; NaN equals nothing; the highlight equal when both are absent or both name
// the same view or lane.
bool sameTraceView(const TraceView& a, const TraceView& b) noexcept;

} // namespace kelmar::editor
