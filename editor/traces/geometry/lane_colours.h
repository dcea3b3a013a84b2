// The queries that match the page's TraceView against a frame: the colour of each lane trace, the
// highlighted trace and the own lane. Pure functions, called on the render thread; they accept any
// record, also one without fallback colours (whose lanes are then opaque white, the renderers'
// colour for a missing one).
#pragma once

#include "editor/traces/trace_frame.h"
#include "editor/traces/trace_view.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kelmar::editor
{

struct LaneColour
{
    Colour colour;
    bool own = false;     // the editor's own track
    std::int64_t id = 0;  // the page's lane id
    bool present = false; // taken from a lane set (not the compare lane, not a fallback)

    bool operator==(const LaneColour&) const = default;
};

// The lanes of the set whose laneSet matches the frame's (else of the largest laneSet, the first
// of equals), then the sum colour for a compared frame's compare lane; when that does not give
// one entry per lane trace, fallback colours in turn for all of them.
void laneColourEntries(const TraceView& view, const TraceFrame& frame,
                       std::vector<LaneColour>& out) noexcept;
std::vector<LaneColour> laneColourEntries(const TraceView& view, const TraceFrame& frame) noexcept;

// The colours of laneColourEntries, in order.
void laneColourList(const TraceView& view, const TraceFrame& frame,
                    std::vector<Colour>& out) noexcept;
std::vector<Colour> laneColourList(const TraceView& view, const TraceFrame& frame) noexcept;

// A lane highlight: the first present entry with the highlighted id; a view highlight: the index
// of that view among the frame's view traces. Empty when nothing matches.
std::optional<std::size_t> highlightedLaneIndex(const TraceView& view,
                                                const TraceFrame& frame) noexcept;

// The first entry marked own, else 0.
std::size_t ownLaneIndex(const TraceView& view, const TraceFrame& frame) noexcept;

} // namespace kelmar::editor
