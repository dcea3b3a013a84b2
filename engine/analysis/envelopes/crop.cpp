#include "engine/analysis/envelopes/crop.h"

#include <algorithm>
#include <cmath>

namespace kelmar::engine::analysis
{
namespace
{

// Spans beyond 2^52 samples cannot come from a real capture; below it every whole position and
// its successor are exact in double.
constexpr double kMaxSpan = 4503599627370496.0;

} // namespace

Crop cropSpan(double span, double base, double viewStart, double viewEnd, std::uint64_t margin,
              bool useMargin) noexcept
{
    if (!(span >= 1.0) || span > kMaxSpan)
        return Crop{};

    // x and last go negative for a view left of the run (a negative base); fmin/fmax also map a
    // NaN view to the nearest bound, so each value is inside [0, span] before it is converted.
    const double x = span * viewStart + base;
    const double firstD = std::fmin(std::fmax(std::floor(x), 0.0), std::fmax(span - 1.0, 0.0));
    const double last = std::ceil(span * viewEnd + base) + 1.0;
    const double stopD = std::fmin(span, std::fmax(firstD + 1.0, last));
    const auto first = static_cast<std::uint64_t>(firstD);
    const auto stop = static_cast<std::uint64_t>(stopD);

    const std::uint64_t m = useMargin ? margin : 0;
    Crop c;
    c.lead = std::min(first + m, margin);
    // span may be fractional: the whole samples left after stop.
    const auto after = static_cast<std::uint64_t>(span) - stop;
    c.tail = std::min(after + m, margin);
    c.start = first + m - c.lead;
    c.end = stop + m + c.tail;
    c.startFraction = x + static_cast<double>(m) - static_cast<double>(c.start);
    c.visible = (viewEnd - viewStart) * span;
    c.margin = m;
    return c;
}

Crop cropForColumns(double span, double base, double viewStart, double viewEnd,
                    std::uint64_t columns, bool useMargin) noexcept
{
    const Crop probe = cropSpan(span, base, viewStart, viewEnd, 0, false);
    if (probe.end - probe.start > columns)
    {
        Crop c = cropSpan(span, base, viewStart, viewEnd, kColumnMargin, useMargin);
        c.pointsPerSample = 1;
        return c;
    }
    Crop c = cropSpan(span, base, viewStart, viewEnd, kUpsampleMargin, useMargin);
    c.pointsPerSample = pointsPerSample(probe.visible, columns);
    return c;
}

std::uint64_t pointsPerSample(double visibleSamples, std::uint64_t columns) noexcept
{
    if (!(visibleSamples > 0.0))
        return 1;
    const double p = std::ceil(static_cast<double>(columns) / visibleSamples);
    return static_cast<std::uint64_t>(std::fmin(std::fmax(p, 4.0), 16.0));
}

} // namespace kelmar::engine::analysis
