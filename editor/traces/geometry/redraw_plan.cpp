#include "editor/traces/geometry/redraw_plan.h"

#include "editor/traces/geometry/trace_placement.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace kelmar::editor
{
namespace
{

// Points compared at once before the search narrows to single points; the plan does not depend
// on it.
constexpr std::size_t kBlockPoints = 64;

std::size_t traceCount(const TraceFrame& frame) noexcept
{
    return frame.views.size() + frame.lanes.size();
}

FloatSpan traceAt(const TraceFrame& frame, std::size_t i) noexcept
{
    return i < frame.views.size() ? frame.views[i].values : frame.lanes[i - frame.views.size()];
}

std::size_t floatsPerPoint(const TraceFrame& frame) noexcept
{
    return frame.raw() ? 1 : 2;
}

// Everything the layer's picture depends on except the cursor and the scroll position.
bool sameHeader(const TraceFrame& a, const TraceFrame& b) noexcept
{
    return a.mode == b.mode && a.flags == b.flags && a.pointCount == b.pointCount &&
           a.laneSet == b.laneSet && a.startFraction == b.startFraction &&
           a.cycleStart == b.cycleStart && a.spanQuarterNotes == b.spanQuarterNotes &&
           a.barQuarterNotes == b.barQuarterNotes && a.viewStart == b.viewStart &&
           a.viewEnd == b.viewEnd && a.visibleSamples == b.visibleSamples &&
           a.sampleRate == b.sampleRate && a.pointsPerSample == b.pointsPerSample &&
           a.difference == b.difference;
}

bool sameTraces(const DrawnRecord& record, const TraceFrame& frame) noexcept
{
    if (frame.views.size() != record.views.size() || traceCount(frame) != record.traceFloats.size())
        return false;
    for (std::size_t i = 0; i < frame.views.size(); ++i)
        if (frame.views[i].view != record.views[i])
            return false;
    const std::size_t floats = floatsPerPoint(frame) * frame.pointCount;
    for (std::size_t i = 0; i < record.traceFloats.size(); ++i)
        if (traceAt(frame, i).size() != floats || record.traceFloats[i] != floats)
            return false;
    return true;
}

// The points [first, end) of now that differ bytewise from before, each pointBytes long; empty
// when all count points are equal.
struct ChangedPoints
{
    std::size_t first = 0;
    std::size_t end = 0;
};

std::optional<ChangedPoints> changedPoints(const std::uint8_t* now, const std::uint8_t* before,
                                           std::size_t count, std::size_t pointBytes) noexcept
{
    const auto same = [&](std::size_t point, std::size_t points)
    {
        const std::size_t at = point * pointBytes;
        return std::memcmp(now + at, before + at, points * pointBytes) == 0;
    };
    std::size_t first = 0;
    while (first < count)
    {
        const std::size_t n = std::min(kBlockPoints, count - first);
        if (!same(first, n))
            break;
        first += n;
    }
    if (first == count)
        return std::nullopt;
    while (same(first, 1))
        ++first;
    // Point first differs, so neither search below passes it.
    std::size_t end = count;
    for (;;)
    {
        const std::size_t n = std::min(kBlockPoints, end - first);
        if (!same(end - n, n))
            break;
        end -= n;
    }
    while (same(end - 1, 1))
        --end;
    return ChangedPoints{first, end};
}

// A pixel or point position clamped into [0, max]; NaN reads as 0.
std::uint64_t clampTo(double value, std::uint64_t max) noexcept
{
    if (!(value > 0.0))
        return 0;
    if (value >= static_cast<double>(max))
        return max;
    return static_cast<std::uint64_t>(value);
}

class Columns
{
public:
    Columns(const TracePlacement& placement, std::uint32_t width, std::uint32_t pointCount,
            std::int64_t reach, double margin) noexcept
        : p_(placement), width_(width), pointCount_(pointCount), reach_(reach), margin_(margin)
    {
    }

    // The columns that points [a, b) touch, widened by reach points and the margin on each side
    // and clipped to the width; none when they lie wholly outside.
    std::optional<RedrawRange> pixels(std::int64_t a, std::int64_t b) const noexcept
    {
        const auto w = static_cast<double>(width_);
        const double left = x(std::max<std::int64_t>(a - reach_, 0)) - margin_;
        if (!(left < w))
            return std::nullopt;
        const double right = x(std::min<std::int64_t>(pointCount_ - 1, b + reach_ - 1)) + margin_;
        if (!(right > 0.0))
            return std::nullopt;
        RedrawRange range;
        range.left = clampTo(std::floor(left), width_);
        range.right = clampTo(std::ceil(right), width_);
        if (range.left >= range.right)
            return std::nullopt;
        return range;
    }

    // The points that the columns of range draw into, one more on each side; false when the
    // placement runs backwards.
    bool addPoints(RedrawRange& range) const noexcept
    {
        const auto w = static_cast<double>(width_);
        const std::uint64_t last = pointCount_ - 1;
        range.firstPoint =
            clampTo(std::floor(point((static_cast<double>(range.left) - margin_) / w)) - 1.0, last);
        const std::uint64_t end =
            clampTo(std::ceil(point((static_cast<double>(range.right) + margin_) / w)) + 1.0, last);
        if (end < range.firstPoint)
            return false;
        range.pointCount = end - range.firstPoint + 1;
        return true;
    }

private:
    double x(std::int64_t p) const noexcept
    {
        return (static_cast<double>(p_.frameLeft) +
                (static_cast<double>(p) + static_cast<double>(p_.offset)) /
                    static_cast<double>(p_.positions) * static_cast<double>(p_.frameScale)) *
               static_cast<double>(width_);
    }
    // The inverse of x, from a fraction of the width.
    double point(double fraction) const noexcept
    {
        return (fraction - static_cast<double>(p_.frameLeft)) / static_cast<double>(p_.frameScale) *
                   static_cast<double>(p_.positions) -
               static_cast<double>(p_.offset);
    }

    TracePlacement p_;
    std::uint32_t width_;
    std::int64_t pointCount_;
    std::int64_t reach_;
    double margin_;
};

} // namespace

RedrawPlan planRedraw(const DrawnRecord& record, const TraceFrame& frame, const TraceView& view,
                      std::uint32_t width, std::uint32_t height, double scale) noexcept
{
    const RedrawPlan full;
    const std::uint32_t count = frame.pointCount;
    if (!record.valid || width != record.width || height != record.height ||
        scale != record.scale || width == 0 || count == 0)
        return full;
    if (!sameHeader(frame, record.header) || !sameTraceView(view, record.view) ||
        !sameTraces(record, frame))
        return full;

    // A free-running display that scrolled by whole columns keeps its picture, moved left.
    const double column = frame.gridColumn;
    const double drawnColumn = record.header.gridColumn;
    if (std::isfinite(column) != std::isfinite(drawnColumn))
        return full;
    const TracePlacement placement = tracePlacement(frame, {view.viewStart, view.viewEnd});
    std::uint64_t scrolled = 0;
    RedrawPlan plan;
    plan.full = false;
    if (std::isfinite(column) && column != drawnColumn)
    {
        const double d = column - drawnColumn;
        if (!(d > 0.0 && d < static_cast<double>(count) && d == std::floor(d)))
            return full;
        const bool fillsWidth =
            placement.frameLeft == 0.0f && placement.frameScale == 1.0f &&
            static_cast<double>(placement.positions) == static_cast<double>(count);
        scrolled = static_cast<std::uint64_t>(d);
        if (!fillsWidth || scrolled * width % count != 0)
            return full;
        plan.shift = scrolled * width / count;
    }

    const bool differenceLanes = frame.compared() && frame.difference;
    const std::int64_t reach = differenceLanes ? 2 : 1;
    const LineStyle style = lineStyle(frame, placement, view.traceShape, view.lineWidth, width);
    const double margin =
        std::max(differenceLanes ? 1.25 : 0.0, static_cast<double>(style.lineHalf) + 0.75 +
                                                   (style.dotEvery > 0 ? style.dotRadius : 0.0));

    // The points that scrolled in are new; every other point is compared with the one it moved
    // from.
    std::size_t lo = scrolled > 0 ? count - scrolled : count;
    std::size_t hi = scrolled > 0 ? count : 0;
    const std::size_t pointBytes = 4 * floatsPerPoint(frame);
    const auto* drawn = reinterpret_cast<const std::uint8_t*>(record.floats.data());
    for (std::size_t i = 0; i < record.traceFloats.size(); ++i)
    {
        const FloatSpan trace = traceAt(frame, i);
        const std::optional<ChangedPoints> changed = changedPoints(
            trace.bytes(), drawn + scrolled * pointBytes, count - scrolled, pointBytes);
        if (changed)
        {
            lo = std::min(lo, changed->first);
            hi = std::max(hi, changed->end);
        }
        drawn += 4 * record.traceFloats[i];
    }

    const Columns columns(placement, width, count, reach, margin);
    // The left edge: its joins to the points that scrolled out are drawn again.
    std::optional<RedrawRange> edge = scrolled > 0 ? columns.pixels(0, 0) : std::nullopt;
    std::optional<RedrawRange> changed =
        lo < hi ? columns.pixels(static_cast<std::int64_t>(lo), static_cast<std::int64_t>(hi))
                : std::nullopt;
    if (edge && changed && edge->right >= changed->left)
    {
        changed->left = std::min(edge->left, changed->left);
        edge.reset();
    }
    for (const std::optional<RedrawRange>& range : {edge, changed})
    {
        if (!range)
            continue;
        RedrawRange r = *range;
        if ((r.left == 0 && r.right == width) || !columns.addPoints(r))
            return full;
        plan.ranges[plan.rangeCount++] = r;
    }
    return plan;
}

void rememberDrawn(DrawnRecord& record, const TraceFrame& frame, const TraceView& view,
                   std::uint32_t width, std::uint32_t height, double scale)
{
    record.header = frame;
    record.header.views = {};
    record.header.lanes = {};
    record.view = view;
    record.width = width;
    record.height = height;
    record.scale = scale;
    record.views.clear();
    for (const ViewTrace& trace : frame.views)
        record.views.push_back(trace.view);
    record.traceFloats.clear();
    std::size_t total = 0;
    for (std::size_t i = 0; i < traceCount(frame); ++i)
    {
        record.traceFloats.push_back(traceAt(frame, i).size());
        total += record.traceFloats.back();
    }
    record.floats.resize(total);
    auto* out = reinterpret_cast<std::uint8_t*>(record.floats.data());
    for (std::size_t i = 0; i < traceCount(frame); ++i)
    {
        const FloatSpan trace = traceAt(frame, i);
        if (!trace.empty())
            std::memcpy(out, trace.bytes(), 4 * trace.size());
        out += 4 * trace.size();
    }
    record.valid = true;
}

bool sameTraceView(const TraceView& a, const TraceView& b) noexcept
{
    // Member by member: floating-point members never compare equal to NaN, the optional highlight
    // is equal when absent on both sides or holding the same alternative and value, and the lists
    // compare their lengths first.
    return a == b;
}

} // namespace kelmar::editor
