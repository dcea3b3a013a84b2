/*
 * Splits each point's range into the part two signals have in common and the parts where one
 * reaches further from zero than the other. differenceBands starts with every band NaN in one
 * vector, writes the finite points through the views differenceBand gives, and then runs
 * fillNanGaps over the four outer bands. That pass comes last because it takes its edge values
 * from the finished shared band.
 */
#include "editor/traces/geometry/difference_bands.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelmar::editor
{

namespace
{

void put(std::span<float> band, std::size_t j, double lo, double hi) noexcept
{
    band[2 * j] = static_cast<float>(lo);
    band[2 * j + 1] = static_cast<float>(hi);
}

bool hasExtent(std::span<const float> band, std::size_t r) noexcept
{
    const float lo = band[2 * r];
    return std::isfinite(lo) && lo != band[2 * r + 1];
}

} // namespace

std::span<float> differenceBand(std::span<float> bands, std::size_t pointCount,
                                DifferenceBand band) noexcept
{
    return bands.subspan(static_cast<std::size_t>(band) * 2 * pointCount, 2 * pointCount);
}

void differenceBands(const TraceFrame& frame, std::size_t chosenLane,
                     std::vector<float>& out) noexcept
{
    out.clear();
    const std::size_t laneCount = frame.lanes.size();
    // The chosen lane, at least one other lane and the difference lane, last.
    if (!frame.compared() || !frame.difference || laneCount < 3 || chosenLane + 1 >= laneCount ||
        frame.pointCount == 0)
        return;
    const std::size_t n = frame.pointCount;
    out.assign(2 * kDifferenceBandCount * n, std::numeric_limits<float>::quiet_NaN());
    const std::span<float> bands(out);
    const auto band = [&](DifferenceBand b) { return differenceBand(bands, n, b); };

    const FloatSpan lane = frame.lanes[chosenLane];
    const FloatSpan differenceLane = frame.lanes.back();
    for (std::size_t j = 0; j < n; ++j)
    {
        double laneLo, laneHi, othersLo, othersHi;
        if (frame.raw())
        {
            laneLo = laneHi = lane[j];
            // Takes the difference lane as lane minus others: lane 0.5 and difference 0.2 give
            // others 0.3.
            othersLo = othersHi = static_cast<double>(lane[j]) - differenceLane[j];
        }
        else
        {
            laneLo = lane[2 * j];
            laneHi = lane[2 * j + 1];
            othersLo = othersHi = 0.0;
            for (std::size_t l = 0; l + 1 < laneCount; ++l)
            {
                if (l == chosenLane)
                    continue;
                // Lows and highs are added separately, which bounds the sum rather than giving its
                // exact extremes, as the lanes may peak at different moments within a column.
                othersLo += frame.lanes[l][2 * j];
                othersHi += frame.lanes[l][2 * j + 1];
            }
        }
        // A skipped point stays NaN in all five bands, and its NaN shared value also keeps
        // fillNanGaps from filling it.
        if (!std::isfinite(laneLo) || !std::isfinite(laneHi) || !std::isfinite(othersLo) ||
            !std::isfinite(othersHi))
            continue;

        // Each range is stretched to include zero, so the shared band cannot be inverted. A lane
        // of -0.2..0.5 and others of -0.3..0.8 give shared -0.2..0.5, gainedAbove 0.5..0.8 and
        // gainedBelow -0.3..-0.2.
        const double t = std::min(0.0, laneLo);
        const double a = std::max(0.0, laneHi);
        const double o = std::min(0.0, othersLo);
        const double s = std::max(0.0, othersHi);
        put(band(DifferenceBand::shared), j, std::max(t, o), std::min(a, s));
        if (s != a)
            put(band(s > a ? DifferenceBand::gainedAbove : DifferenceBand::lostAbove), j,
                std::min(a, s), std::max(a, s));
        if (o != t)
            put(band(o < t ? DifferenceBand::gainedBelow : DifferenceBand::lostBelow), j,
                std::min(t, o), std::max(t, o));
    }

    const std::span<const float> shared = band(DifferenceBand::shared);
    // Above zero the outer bands touch the shared band's upper value (column 1), below zero its
    // lower value (column 0).
    fillNanGaps(band(DifferenceBand::lostAbove), shared, 1);
    fillNanGaps(band(DifferenceBand::gainedAbove), shared, 1);
    fillNanGaps(band(DifferenceBand::lostBelow), shared, 0);
    fillNanGaps(band(DifferenceBand::gainedBelow), shared, 0);
}

std::vector<float> differenceBands(const TraceFrame& frame, std::size_t chosenLane) noexcept
{
    std::vector<float> out;
    differenceBands(frame, chosenLane, out);
    return out;
}

void fillNanGaps(std::span<float> band, std::span<const float> shared, std::size_t column) noexcept
{
    const std::size_t n = std::min(band.size(), shared.size()) / 2;
    if (column > 1)
        return;
    for (std::size_t r = 0; r < n; ++r)
    {
        const float v = shared[2 * r + column];
        if (!std::isnan(band[2 * r]) || !std::isfinite(v))
            continue;
        // Point r - 1 may itself have just been filled, but its lo equals its hi, so a fill does
        // not spread along the band.
        if ((r > 0 && hasExtent(band, r - 1)) || (r + 1 < n && hasExtent(band, r + 1)))
            band[2 * r] = band[2 * r + 1] = v;
    }
}

} // namespace kelmar::editor
