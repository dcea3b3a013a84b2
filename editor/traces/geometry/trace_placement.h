// Where a frame's points fall on the screen and how a trace pass is stroked: the time of a point
// on the frame's window, the clip x of a time on the shown range, the placement constants of the
// trace shader, the line style and the cursor band. Pure functions, called on the render thread;
// malformed headers (zero or non-finite spans and rates) give NaN or infinite positions, never
// undefined conversions.
#pragma once

#include "editor/traces/trace_frame.h"
#include "editor/traces/trace_view.h"

#include <cstdint>

namespace kelmar::editor
{

// The part of the frame's window that is shown, fractions of the window (the TraceView's
// viewStart and viewEnd).
struct ShownRange
{
    double start = 0.0;
    double end = 1.0;
};

// Point i lies at the screen fraction frameLeft + (i + offset) / positions * frameScale.
struct TracePlacement
{
    float offset = 0.0f;
    float positions = 0.0f;
    float frameLeft = 0.0f;
    float frameScale = 1.0f;

    bool operator==(const TracePlacement&) const = default;
};

struct LineStyle
{
    float lineHalf = 0.5f;     // half the line width, device pixels
    std::int32_t dotEvery = 0; // mark every n-th point with a dot; 0 for none
    double dotRadius = 1.0;    // device pixels
};

// Device pixels.
struct PixelSpan
{
    double left = 0.0;
    double right = 0.0;
};

// The time of point index on the frame's window axis: min/max columns and raw frames without a
// visible span spread evenly over viewStart..viewEnd; raw points are placed by their sample.
double pointTime(const TraceFrame& frame, double index) noexcept;

// The clip x (-1 left edge, +1 right edge) of a window time on the shown range.
double clipX(double time, ShownRange shown) noexcept;

// Raw frames: offset -startFraction * pointsPerSample, positions visibleSamples * pointsPerSample
// (pointCount without a visible span); min/max frames: offset 0.5 (the middle of a column),
// positions pointCount.
TracePlacement tracePlacement(const TraceFrame& frame, ShownRange shown) noexcept;

// Filled traces are stroked half a pixel wide. Upsampled raw frames mark their samples with dots
// once a sample spans at least three line widths; lineWidth and width are device pixels.
LineStyle lineStyle(const TraceFrame& frame, const TracePlacement& placement, TraceShape shape,
                    double lineWidth, double width) noexcept;

// The cursor band at a window fraction: max(1, floor(scale)) pixels wide, centred and not rounded
// (the band shader covers partial pixels).
PixelSpan cursorSpan(double fraction, double width, double scale) noexcept;

} // namespace kelmar::editor
