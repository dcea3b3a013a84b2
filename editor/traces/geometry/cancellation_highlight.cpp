#include "editor/traces/geometry/cancellation_highlight.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelmar::editor
{

namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The deque never wraps: each index enters once, so n slots hold every index ever pushed.
template <typename Keeps>
void slidingExtreme(std::span<const double> values, std::size_t radius, std::vector<double>& out,
                    std::vector<std::size_t>& indexes, Keeps keeps) noexcept
{
    const std::size_t n = values.size();
    out.resize(n);
    indexes.resize(n);
    radius = std::min(radius, n);
    std::size_t front = 0;
    std::size_t back = 0; // one past the newest
    for (std::size_t j = 0; j < n + radius; ++j)
    {
        if (j < n)
        {
            // An older value that does not beat the incoming one can never be the extreme again.
            while (back > front && !keeps(values[indexes[back - 1]], values[j]))
                --back;
            indexes[back++] = j;
        }
        if (j < radius)
            continue;
        const std::size_t k = j - radius;
        while (indexes[front] + radius < k)
            ++front;
        out[k] = values[indexes[front]];
    }
}

// The extreme over each centred window of 2r + 1 values (cut at both ends) in three passes with no
// branch on the values: running extremes forward and backward within blocks of 2r + 1, so that
// every window is the union of a block's tail and the next block's head. For the finite values of
// an envelope it gives exactly what the deque gives, at a fraction of the cost on noisy traces,
// where the deque's pops defeat branch prediction.
template <typename Pick>
void blockExtreme(std::span<const double> values, std::size_t radius, std::vector<double>& out,
                  EnvelopeScratch& s, Pick pick) noexcept
{
    const std::size_t n = values.size();
    radius = std::min(radius, n);
    const std::size_t width = 2 * radius + 1;
    s.prefix.resize(n);
    s.suffix.resize(n);
    out.resize(n);
    if (n == 0)
        return;
    const double* v = values.data();
    double* head = s.prefix.data();
    double* tail = s.suffix.data();
    for (std::size_t start = 0; start < n; start += width)
    {
        const std::size_t end = std::min(n, start + width);
        head[start] = v[start];
        for (std::size_t i = start + 1; i < end; ++i)
            head[i] = pick(head[i - 1], v[i]);
        tail[end - 1] = v[end - 1];
        for (std::size_t i = end - 1; i-- > start;)
            tail[i] = pick(tail[i + 1], v[i]);
    }
    // A window cut at the left lies in block 0 from its start; one cut at the right ends at the
    // end of the last block, which it may share with its start.
    double* o = out.data();
    const std::size_t lastBlock = (n - 1) / width;
    for (std::size_t k = 0; k < n; ++k)
    {
        if (k < radius)
            o[k] = head[std::min(k + radius, n - 1)];
        else if (k + radius < n)
            o[k] = pick(tail[k - radius], head[k + radius]);
        else if ((k - radius) / width == lastBlock)
            o[k] = tail[k - radius];
        else
            o[k] = pick(tail[k - radius], head[n - 1]);
    }
}

// slidingMin(slidingMax(work, r), r), in place.
void close(std::vector<double>& work, std::size_t radius, EnvelopeScratch& s) noexcept
{
    blockExtreme(work, radius, s.wide, s, [](double a, double b) { return a > b ? a : b; });
    blockExtreme(s.wide, radius, work, s, [](double a, double b) { return a < b ? a : b; });
}

double magnitude(const TraceFrame& frame, FloatSpan trace, std::size_t i) noexcept
{
    if (frame.raw())
        return std::fabs(static_cast<double>(trace[i]));
    const double lo = std::fabs(static_cast<double>(trace[2 * i]));
    const double hi = std::fabs(static_cast<double>(trace[2 * i + 1]));
    return hi > lo ? hi : lo;
}

bool bit(const std::vector<std::uint64_t>& bits, std::size_t i) noexcept
{
    return ((bits[i / 64] >> (i % 64)) & 1u) != 0;
}

void setBit(std::vector<std::uint64_t>& bits, std::size_t i) noexcept
{
    bits[i / 64] |= std::uint64_t{1} << (i % 64);
}

} // namespace

void slidingMax(std::span<const double> values, std::size_t radius, std::vector<double>& out,
                std::vector<std::size_t>& indexes) noexcept
{
    slidingExtreme(values, radius, out, indexes, [](double older, double v) { return older > v; });
}

void slidingMin(std::span<const double> values, std::size_t radius, std::vector<double>& out,
                std::vector<std::size_t>& indexes) noexcept
{
    slidingExtreme(values, radius, out, indexes, [](double older, double v) { return older < v; });
}

std::vector<double> slidingMax(std::span<const double> values, std::size_t radius) noexcept
{
    std::vector<double> out;
    std::vector<std::size_t> indexes;
    slidingMax(values, radius, out, indexes);
    return out;
}

std::vector<double> slidingMin(std::span<const double> values, std::size_t radius) noexcept
{
    std::vector<double> out;
    std::vector<std::size_t> indexes;
    slidingMin(values, radius, out, indexes);
    return out;
}

std::size_t highlightRadius(const TraceFrame& frame) noexcept
{
    const double pointsPerSecond =
        frame.raw()
            ? static_cast<double>(frame.pointsPerSample) * static_cast<double>(frame.sampleRate)
            : static_cast<double>(frame.pointCount) * static_cast<double>(frame.sampleRate) /
                  static_cast<double>(frame.visibleSamples);
    // Limited in double: floor(+inf) or floor(1e30) has no integer value.
    const double reach = std::floor(0.0125 * pointsPerSecond);
    const double points = static_cast<double>(frame.pointCount);
    if (std::isnan(reach))
        return frame.pointCount;
    if (reach < 0.0)
        return 0;
    return static_cast<std::size_t>(std::min(points, reach));
}

void highlightEnvelope(const TraceFrame& frame, FloatSpan trace, std::vector<double>& out,
                       EnvelopeScratch& scratch) noexcept
{
    const std::size_t n = frame.raw() ? trace.size() : trace.size() / 2;
    std::vector<double>& work = scratch.work;
    work.resize(n);
    out.resize(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        const double v = magnitude(frame, trace, i);
        out[i] = v;
        work[i] = std::isfinite(v) ? v : 0.0;
    }
    close(work, highlightRadius(frame), scratch);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = std::isfinite(out[i]) ? work[i] : kNaN;
}

std::vector<double> highlightEnvelope(const TraceFrame& frame, FloatSpan trace) noexcept
{
    std::vector<double> out;
    EnvelopeScratch scratch;
    highlightEnvelope(frame, trace, out, scratch);
    return out;
}

void cancellationRuns(const TraceFrame& frame, ViewLayout layout, ShownRange shown,
                      std::vector<ClipRect>& out, CancellationScratch& s) noexcept
{
    out.clear();
    const std::size_t laneCount = frame.lanes.size();
    if (!frame.compared() || frame.difference || laneCount < 3 || frame.pointCount == 0)
        return;
    const std::size_t n = frame.pointCount;

    highlightEnvelope(frame, frame.lanes.back(), s.sum, s.envelope);
    s.others.assign(n, 0.0);
    for (std::size_t l = 0; l + 1 < laneCount; ++l)
    {
        highlightEnvelope(frame, frame.lanes[l], s.lane, s.envelope);
        for (std::size_t i = 0; i < n; ++i)
        {
            if (std::isnan(s.lane[i]))
                s.others[i] = kNaN;
            else if (s.lane[i] > s.others[i])
                s.others[i] = s.lane[i];
        }
    }

    double peak = 0.0;
    for (double o : s.others)
        if (std::isfinite(o) && o > peak)
            peak = o;

    // The sum at least about 3 dB below the loudest part, where that part is not near silence.
    const double below = std::pow(10.0, -0.15);
    s.shaded.assign((n + 63) / 64, 0);
    for (std::size_t i = 0; i < n; ++i)
    {
        const double o = s.others[i];
        const double sum = s.sum[i];
        if (std::isfinite(o) && std::isfinite(sum) && o > 0.05 * peak && sum < below * o)
            setBit(s.shaded, i);
    }

    const std::uint64_t longestGap = 3 * std::uint64_t{frame.pointsPerSample};
    for (std::size_t i = 1; i < n;)
    {
        if (bit(s.shaded, i) || !bit(s.shaded, i - 1))
        {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < n && !bit(s.shaded, j))
            ++j;
        if (j == n)
            break;
        if (j - i <= longestGap)
            for (std::size_t k = i; k < j; ++k)
                setBit(s.shaded, k);
        i = j;
    }

    const LaneRow row = traceLaneRow(laneCount - 1, laneCount, layout, true);
    const auto x = [&](std::size_t i)
    { return clipX(pointTime(frame, static_cast<double>(i)), shown); };
    for (std::size_t i = 0; i < n;)
    {
        if (!bit(s.shaded, i))
        {
            ++i;
            continue;
        }
        std::size_t e = i + 1;
        while (e < n && bit(s.shaded, e))
            ++e;
        out.push_back({x(i), x(e), row.center - row.halfHeight, row.center + row.halfHeight});
        i = e;
    }
}

std::vector<ClipRect> cancellationRuns(const TraceFrame& frame, ViewLayout layout,
                                       ShownRange shown) noexcept
{
    std::vector<ClipRect> out;
    CancellationScratch scratch;
    cancellationRuns(frame, layout, shown, out, scratch);
    return out;
}

} // namespace kelmar::editor
