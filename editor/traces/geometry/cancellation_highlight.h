// The cancellation highlight of a sum compare: the columns where the sum lane lies at least about
// 3 dB below the loudest of the summed lanes, judged on envelopes closed over 12.5 ms, as
// rectangles over the compare lane's row. Pure functions, called on the render thread; the forms
// that take an output and a scratch reuse their storage, so steady pictures allocate nothing.
#pragma once

#include "editor/traces/geometry/lane_rows.h"
#include "editor/traces/geometry/trace_placement.h"
#include "editor/traces/trace_frame.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kelmar::editor
{

// Clip units.
struct ClipRect
{
    double x0 = 0.0;
    double x1 = 0.0;
    double y0 = 0.0;
    double y1 = 0.0;
};

// Working storage of the envelopes, kept by the caller from picture to picture.
struct EnvelopeScratch
{
    std::vector<double> work;
    std::vector<double> wide;
    std::vector<double> prefix;
    std::vector<double> suffix;
};

struct CancellationScratch
{
    EnvelopeScratch envelope;
    std::vector<double> sum;
    std::vector<double> others;
    std::vector<double> lane;
    std::vector<std::uint64_t> shaded; // one bit per point
};

// out[k] = the largest (smallest) of values[k - radius ... k + radius] that exist. One pass over a
// deque of indexes; ties keep the newest index. out must not overlap values; indexes is storage.
void slidingMax(std::span<const double> values, std::size_t radius, std::vector<double>& out,
                std::vector<std::size_t>& indexes) noexcept;
void slidingMin(std::span<const double> values, std::size_t radius, std::vector<double>& out,
                std::vector<std::size_t>& indexes) noexcept;
std::vector<double> slidingMax(std::span<const double> values, std::size_t radius) noexcept;
std::vector<double> slidingMin(std::span<const double> values, std::size_t radius) noexcept;

// The per-point magnitude of one trace of the frame (the larger of |min| and |max| for min/max
// columns), closed over 12.5 ms on each side (at most pointCount points); NaN where the trace is
// not finite. A NaN radius counts as pointCount, a negative one as 0.
void highlightEnvelope(const TraceFrame& frame, FloatSpan trace, std::vector<double>& out,
                       EnvelopeScratch& scratch) noexcept;
std::vector<double> highlightEnvelope(const TraceFrame& frame, FloatSpan trace) noexcept;

// The closing radius in points that highlightEnvelope uses.
std::size_t highlightRadius(const TraceFrame& frame) noexcept;

// Rectangles only for a compared sum frame with at least 3 lanes and points. Gaps of at most
// 3 * pointsPerSample unshaded points between shaded ones are closed.
void cancellationRuns(const TraceFrame& frame, ViewLayout layout, ShownRange shown,
                      std::vector<ClipRect>& out, CancellationScratch& scratch) noexcept;
std::vector<ClipRect> cancellationRuns(const TraceFrame& frame, ViewLayout layout,
                                       ShownRange shown) noexcept;

} // namespace kelmar::editor
