/*
 * Splits the clip range -1 to +1 into equal horizontal bands, assigns traces to them and derives
 * the draw order from that assignment. rowCount and rowIndex make the layout decision, and for
 * overlaid traces both ask compareRow, so the number of rows and a trace's row always agree. row
 * then turns the pair into a band. The overloads that return a value delegate to those that fill
 * an output.
 */
#include "editor/traces/geometry/lane_rows.h"

namespace kelmar::editor
{

namespace
{

// A lone trace gets no second row even when compared: as the last index it would move there and
// leave row 0 empty.
bool compareRow(std::size_t traceCount, ViewLayout layout, bool compared) noexcept
{
    return layout == ViewLayout::overlaid && compared && traceCount > 1;
}

std::size_t rowCount(std::size_t count, ViewLayout layout, bool compared) noexcept
{
    // Zero traces still give one row, which keeps the division by rows in row away from zero.
    if (layout == ViewLayout::stacked)
        return count > 1 ? count : 1;
    return compareRow(count, layout, compared) ? 2 : 1;
}

std::size_t rowIndex(std::size_t index, std::size_t traceCount, ViewLayout layout,
                     bool compared) noexcept
{
    if (layout == ViewLayout::stacked)
        return index;
    // The compare lane is the last index: of 3 compared traces, 0 and 1 take row 0 and 2 takes row
    // 1.
    return compareRow(traceCount, layout, compared) && index + 1 == traceCount ? 1 : 0;
}

LaneRow row(std::size_t k, std::size_t rows) noexcept
{
    const auto n = static_cast<double>(rows);
    // Two rows give centers 0.5 and -0.5 with half height 0.5; one row gives center 0 and half
    // height 1.
    return {1.0 - (2.0 * static_cast<double>(k) + 1.0) / n, 1.0 / n};
}

} // namespace

void laneRows(std::size_t count, ViewLayout layout, bool compared,
              std::vector<LaneRow>& out) noexcept
{
    const std::size_t rows = rowCount(count, layout, compared);
    out.resize(rows);
    for (std::size_t k = 0; k < rows; ++k)
        out[k] = row(k, rows);
}

std::vector<LaneRow> laneRows(std::size_t count, ViewLayout layout, bool compared) noexcept
{
    std::vector<LaneRow> out;
    laneRows(count, layout, compared, out);
    return out;
}

LaneRow traceLaneRow(std::size_t index, std::size_t traceCount, ViewLayout layout,
                     bool compared) noexcept
{
    return row(rowIndex(index, traceCount, layout, compared),
               rowCount(traceCount, layout, compared));
}

void traceLaneRows(std::size_t traceCount, ViewLayout layout, bool compared,
                   std::vector<LaneRow>& out) noexcept
{
    out.resize(traceCount);
    for (std::size_t i = 0; i < traceCount; ++i)
        out[i] = traceLaneRow(i, traceCount, layout, compared);
}

std::vector<LaneRow> traceLaneRows(std::size_t traceCount, ViewLayout layout,
                                   bool compared) noexcept
{
    std::vector<LaneRow> out;
    traceLaneRows(traceCount, layout, compared, out);
    return out;
}

void drawOrder(std::size_t count, ViewLayout layout, bool compared,
               std::optional<std::size_t> highlighted, DrawOrder& out) noexcept
{
    out.order.resize(count);
    out.dimmed.assign(count, false);
    out.translucent.assign(count, false);

    // Only the overlaid layout shares rows: row 0 holds every trace but a compare lane's.
    const std::size_t rows = rowCount(count, layout, compared);
    // Cannot wrap when overlaid: rows is 2 only for count above 1, and count 0 gives 0 - 0.
    const std::size_t inFirstRow = layout == ViewLayout::stacked ? 1 : count - (rows - 1);
    for (std::size_t i = 0; i < count; ++i)
    {
        out.order[i] = i;
        const bool firstRow = rowIndex(i, count, layout, compared) == 0;
        out.translucent[i] = layout == ViewLayout::overlaid && firstRow && inFirstRow > 1;
    }

    // The range test must precede the lookup in translucent. A compare lane alone in its row is
    // not translucent, so highlighting it changes nothing.
    if (layout != ViewLayout::overlaid || !highlighted || *highlighted >= count ||
        !out.translucent[*highlighted])
        return;
    const std::size_t h = *highlighted;
    // Later traces move up one place to free the last: count 4 with h 1 gives 0, 2, 3, 1.
    for (std::size_t i = h; i + 1 < count; ++i)
        out.order[i] = i + 1;
    out.order[count - 1] = h;
    const std::size_t hRow = rowIndex(h, count, layout, compared);
    for (std::size_t i = 0; i < count; ++i)
        out.dimmed[i] = i != h && rowIndex(i, count, layout, compared) == hRow;
    out.translucent[h] = false;
}

DrawOrder drawOrder(std::size_t count, ViewLayout layout, bool compared,
                    std::optional<std::size_t> highlighted) noexcept
{
    DrawOrder out;
    drawOrder(count, layout, compared, highlighted, out);
    return out;
}

} // namespace kelmar::editor
