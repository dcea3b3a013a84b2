/*
 * Places a frame's points across the screen in two forms: pointTime and clipX go through a time on
 * the window in double, while tracePlacement packs the same kind of mapping into float constants.
 * lineStyle takes frameScale from such a placement, so tracePlacement has to run first, for the
 * same frame. Nothing is stored between calls.
 */
#include "editor/traces/geometry/trace_placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelmar::editor
{

// With 4 points per sample and startFraction 0.25, raw point 1 lands exactly on viewStart. In the
// even spread, index 0 is a column's left edge and 0.5 its middle.
double pointTime(const TraceFrame& frame, double index) noexcept
{
    const double span = frame.viewEnd - frame.viewStart;
    // A NaN visible span is not "at most 0": it places raw points at NaN.
    if (frame.raw() && !(frame.visibleSamples <= 0.0f))
        return frame.viewStart + (index / static_cast<double>(frame.pointsPerSample) -
                                  static_cast<double>(frame.startFraction)) /
                                     static_cast<double>(frame.visibleSamples) * span;
    return frame.viewStart + index / static_cast<double>(frame.pointCount) * span;
}

double clipX(double time, ShownRange shown) noexcept
{
    return (time - shown.start) * 2.0 / (shown.end - shown.start) - 1.0;
}

TracePlacement tracePlacement(const TraceFrame& frame, ShownRange shown) noexcept
{
    const double shownSpan = shown.end - shown.start;
    TracePlacement p;
    if (frame.raw())
    {
        const auto perSample = static_cast<double>(frame.pointsPerSample);
        p.offset = static_cast<float>(-static_cast<double>(frame.startFraction) * perSample);
        p.positions =
            frame.visibleSamples > 0.0f
                ? static_cast<float>(static_cast<double>(frame.visibleSamples) * perSample)
                : static_cast<float>(frame.pointCount);
    }
    else
    {
        p.offset = 0.5f;
        p.positions = static_cast<float>(frame.pointCount);
    }
    // A window of 0 to 1 shown from 0.25 to 0.75 gives frameLeft -0.5 and frameScale 2, so its
    // ends fall outside the screen.
    p.frameLeft = static_cast<float>((frame.viewStart - shown.start) / shownSpan);
    p.frameScale = static_cast<float>((frame.viewEnd - frame.viewStart) / shownSpan);
    return p;
}

LineStyle lineStyle(const TraceFrame& frame, const TracePlacement& placement, TraceShape shape,
                    double lineWidth, double width) noexcept
{
    LineStyle style;
    style.lineHalf = shape == TraceShape::filled ? 0.5f : static_cast<float>(lineWidth / 2.0);
    const bool samplesApart =
        frame.raw() && frame.pointsPerSample >= 2 && frame.visibleSamples > 0.0f;
    // At frameScale 1, 1200 pixels over 100 visible samples give 12 pixels per sample, enough for
    // dots at line width 2, which needs 6. The 0 otherwise keeps dots off for a positive line
    // width.
    const double pixelsPerSample = samplesApart
                                       ? static_cast<double>(placement.frameScale) * width /
                                             static_cast<double>(frame.visibleSamples)
                                       : 0.0;
    // Kept positive: a dot interval past the i32 range would wrap negative.
    const std::uint32_t every =
        std::min<std::uint32_t>(frame.pointsPerSample, std::numeric_limits<std::int32_t>::max());
    style.dotEvery = pixelsPerSample >= 3.0 * lineWidth ? static_cast<std::int32_t>(every) : 0;
    style.dotRadius = lineWidth;
    return style;
}

PixelSpan cursorSpan(double fraction, double width, double scale) noexcept
{
    // Scale 2.5 gives a band 2 pixels wide; a scale below 1 still gives 1.
    const double w = std::max(1.0, std::floor(scale));
    const double left = fraction * width - w / 2.0;
    return {left, left + w};
}

} // namespace kelmar::editor
