// Band: one rectangle of the renderer's band pass (grid lines, cancellation runs, the cursor, the
// barcode cells), laid out as the band shaders read it from their structured buffer.
#pragma once

#include "editor/traces/trace_view.h"

#include <cstdint>

namespace kelmar::editor
{

struct Band
{
    // Device pixels: columns from the left, rows from the bottom.
    float left = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;
    float top = 0.0f;
    Colour colour;                   // straight alpha
    std::int32_t softX = 0;          // horizontal edges anti-aliased
    std::int32_t softY = 0;          // vertical edges anti-aliased
    std::int32_t linearCoverage = 0; // coverage encoded with the sRGB curve
    float softness = 0.0f;           // pixels over which a soft horizontal edge fades

    bool operator==(const Band&) const = default;
};

static_assert(sizeof(Band) == 48, "the band shaders read 48-byte elements");

} // namespace kelmar::editor
