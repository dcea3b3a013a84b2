// The frame-timing barcode: two rows of 20 cells in a corner of the picture that carry the picture
// number and the time code, so that a camera or a screen grab can tell which frame was shown when.
// Pure functions, called by the renderers on their own threads.
#pragma once

#include <array>
#include <cstdint>

namespace kelmar::editor
{

// Cell 0 set, cell 1 clear, cells 2..17 the number from bit 15 down to bit 0, cell 18 their
// parity (set for an odd count of ones), cell 19 clear. A set cell is drawn opaque white, a clear
// one opaque black.
using BarcodeCells = std::array<bool, 20>;

BarcodeCells barcodeCells(std::uint16_t number) noexcept;

// Device pixels, rows counted from the top: cell k of row r covers x from left + cell * k to
// left + cell * (k + 1) and y from top + cell * r to top + cell * (r + 1).
struct BarcodePlacement
{
    double left = 0.0;
    double top = 0.0;
    double cell = 4.0;

    bool operator==(const BarcodePlacement&) const = default;
};

// The 80 x 8 pixel barcode at the top right, a margin of 12 page pixels (rounded half away from
// zero in device pixels) in from both edges, pushed back inside a picture too small for it.
BarcodePlacement placeBarcode(double width, double height, double scale) noexcept;

} // namespace kelmar::editor
