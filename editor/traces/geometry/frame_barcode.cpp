/*
 * Turns a 16-bit number into one row of cells and places the barcode in the picture; the two
 * functions share no state.
 */
#include "editor/traces/geometry/frame_barcode.h"

#include <algorithm>
#include <cmath>

namespace kelmar::editor
{

BarcodeCells barcodeCells(std::uint16_t number) noexcept
{
    BarcodeCells cells{};
    cells[0] = true;
    bool parity = false;
    for (int bit = 15; bit >= 0; --bit)
    {
        const bool set = ((number >> bit) & 1u) != 0;
        cells[static_cast<std::size_t>(2 + 15 - bit)] = set;
        // Flips on every set bit: 5 has two and leaves parity clear, 7 has three and leaves it
        // set.
        parity = parity != set;
    }
    cells[18] = parity;
    return cells;
}

BarcodePlacement placeBarcode(double width, double height, double scale) noexcept
{
    constexpr double kCell = 4.0;
    constexpr double kWidth = 20 * kCell;
    constexpr double kHeight = 2 * kCell;
    const double margin = std::round(12.0 * scale);
    return {std::max(0.0, width - margin - kWidth),
            std::min(margin, std::max(0.0, height - kHeight)), kCell};
}

} // namespace kelmar::editor
