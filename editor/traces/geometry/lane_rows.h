// The rows of the screen and the order in which traces are drawn into them: in the stacked layout
// one row per trace, in the overlaid layout all traces in one row except a compare lane, which
// gets a second row of its own. Pure functions, called on the render thread; the forms that take
// an output reuse its storage, so steady pictures allocate nothing.
#pragma once

#include "editor/traces/trace_view.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace kelmar::editor
{

// A band of the screen from center - halfHeight to center + halfHeight, in clip units (+1 is the
// top of the screen).
struct LaneRow
{
    double center = 0.0;
    double halfHeight = 1.0;

    bool operator==(const LaneRow&) const = default;
};

// The rows, top row first: max(count, 1) stacked; overlaid 2 when compared with count > 1, else 1.
void laneRows(std::size_t count, ViewLayout layout, bool compared,
              std::vector<LaneRow>& out) noexcept;
std::vector<LaneRow> laneRows(std::size_t count, ViewLayout layout, bool compared) noexcept;

// The row of each of traceCount traces.
void traceLaneRows(std::size_t traceCount, ViewLayout layout, bool compared,
                   std::vector<LaneRow>& out) noexcept;
std::vector<LaneRow> traceLaneRows(std::size_t traceCount, ViewLayout layout,
                                   bool compared) noexcept;

// The row that trace index of traceCount traces takes (the last entry of traceLaneRows for the
// compare lane), without building the list.
LaneRow traceLaneRow(std::size_t index, std::size_t traceCount, ViewLayout layout,
                     bool compared) noexcept;

struct DrawOrder
{
    std::vector<std::size_t> order; // trace indexes, first drawn first
    std::vector<bool> dimmed;       // per trace: shares its row with the highlighted trace
    std::vector<bool> translucent;  // per trace: shares its row with another trace

    bool operator==(const DrawOrder&) const = default;
};

// Traces in index order; in the overlaid layout a highlighted trace that shares its row is drawn
// last and opaque, and the others of its row dimmed. A highlight out of range is ignored.
void drawOrder(std::size_t count, ViewLayout layout, bool compared,
               std::optional<std::size_t> highlighted, DrawOrder& out) noexcept;
DrawOrder drawOrder(std::size_t count, ViewLayout layout, bool compared,
                    std::optional<std::size_t> highlighted) noexcept;

} // namespace kelmar::editor
