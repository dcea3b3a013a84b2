#include "engine/analysis/envelopes/extreme_refiner.h"

#include <cmath>
#include <iterator>
#include <limits>

namespace kelmar::engine::analysis
{
namespace
{

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr std::int64_t kReach = static_cast<std::int64_t>(ExtremeRefiner::kReach);

float sampleAt(std::span<const float> x, std::int64_t i) noexcept
{
    return i >= 0 && i < static_cast<std::int64_t>(x.size()) ? x[static_cast<std::size_t>(i)]
                                                             : kNaN;
}

// Fills the refiner's window, marks and refined positions around x[i].
void neighbourhood(ExtremeRefiner& r, std::span<const float> x, std::int64_t i,
                   std::span<const std::uint64_t> cuts) noexcept
{
    r.centre = x[static_cast<std::size_t>(i)];
    bool allFinite = true;
    for (std::size_t k = 0; k < ExtremeRefiner::kWindow; ++k)
    {
        const float v = sampleAt(x, i + static_cast<std::int64_t>(k) - kReach) - r.centre;
        r.window[k] = v;
        const bool finite = std::isfinite(v);
        r.zeroed[k] = finite ? v : 0.0f;
        allFinite = allFinite && finite;
    }

    r.cutCount = 0;
    for (const std::uint64_t c : cuts)
    {
        if (c >= x.size())
            continue;
        const std::int64_t at = static_cast<std::int64_t>(c) - i + kReach;
        if (at >= 0 && at < static_cast<std::int64_t>(ExtremeRefiner::kWindow))
        {
            bool seen = false;
            for (std::size_t k = 0; k < r.cutCount; ++k)
                seen = seen || r.cuts[k] == static_cast<std::uint64_t>(at);
            if (!seen)
                r.cuts[r.cutCount++] = static_cast<std::uint64_t>(at);
        }
    }

    const std::span<const std::uint64_t> windowCuts(r.cuts.data(), r.cutCount);
    for (std::size_t m = 0; m < 4; ++m)
    {
        r.valid[m] = allFinite && r.cutCount == 0
                         ? 1
                         : (r.kernel.canInterpolate(r.window, 5 + m, windowCuts) ? 1 : 0);
    }

    r.refined.fill(kNaN);
    for (std::int64_t s = -2; s <= 2; ++s)
        r.refined[static_cast<std::size_t>(8 + 4 * s)] = sampleAt(x, i + s);

    // (position, interval m, phase): interval m runs from sample i - 2 + m to i - 1 + m.
    struct Point
    {
        std::size_t position;
        std::size_t interval;
        std::size_t phase;
    };
    static constexpr Point kPoints[] = {{3, 0, 3}, {5, 1, 1},  {6, 1, 2},  {7, 1, 3},
                                        {9, 2, 1}, {10, 2, 2}, {11, 2, 3}, {13, 3, 1}};
    // The eight sums run side by side, each in its own order of taps, so that they do not wait
    // on one another; a sum is used only where its interval may be interpolated.
    const std::size_t taps = 2 * r.kernel.halfWidth;
    constexpr std::size_t kSums = std::size(kPoints);
    float sums[kSums] = {};
    const float* rows[kSums];
    const float* inputs[kSums];
    for (std::size_t k = 0; k < kSums; ++k)
    {
        // Interval m is window interval 5 + m; its taps start at window 5 + m - w + 1 = m.
        rows[k] = r.kernel.table.data() + kPoints[k].phase * taps;
        inputs[k] = r.zeroed.data() + kPoints[k].interval;
    }
    for (std::size_t j = 0; j < taps; ++j)
        for (std::size_t k = 0; k < kSums; ++k)
            sums[k] += rows[k][j] * inputs[k][j];
    for (std::size_t k = 0; k < kSums; ++k)
    {
        const Point& p = kPoints[k];
        const float left = r.refined[4 * p.interval];
        const float right = r.refined[4 * p.interval + 4];
        if (r.valid[p.interval] != 0)
            r.refined[p.position] = r.centre + sums[k];
        else if (std::isfinite(left) && std::isfinite(right))
            r.refined[p.position] = left + static_cast<float>(p.phase) / 4.0f * (right - left);
        else
            r.refined[p.position] = kNaN;
    }
}

// Raises peak to the highest local maximum of sign * refined, and to the parabola's vertex
// through it and its neighbours where the marks allow interpolation.
float raise(const ExtremeRefiner& r, float sign, float peak) noexcept
{
    // Written without branches: whether a position is a local maximum depends on the signal and
    // is not predictable. The candidates are taken in the same order as a plain loop takes them.
    for (std::size_t k = 4; k <= 12; ++k)
    {
        const float f = sign * r.refined[k];
        const float l = sign * r.refined[k - 1];
        const float rr = sign * r.refined[k + 1];
        // Conditions as 0 or 1, combined with & so that no operand is skipped by a branch.
        const int local = int{std::isfinite(f)} & (int{f >= l} | int{std::isnan(l)}) &
                          (int{f >= rr} | int{std::isnan(rr)});
        peak = (local & int{f > peak}) != 0 ? f : peak;
        const float curvature = 2.0f * f - l - rr;
        const int allowed = k % 4 != 0 ? int{r.valid[k / 4] != 0}
                                       : int{r.valid[k / 4 - 1] != 0} & int{r.valid[k / 4] != 0};
        const float vertex = f + (rr - l) * (rr - l) / (8.0f * curvature);
        peak = (local & int{curvature > 0.0f} & allowed & int{vertex > peak}) != 0 ? vertex : peak;
    }
    return peak;
}

} // namespace

ExtremeRefiner::ExtremeRefiner() : kernel(kRefinementKernel)
{
    kernel.buildPhases(4);
}

void refineExtremes(ExtremeRefiner& refiner, std::span<const float> x, std::int64_t minIndex,
                    std::int64_t maxIndex, std::span<const std::uint64_t> cuts, float& min,
                    float& max) noexcept
{
    const auto inside = [&](std::int64_t i)
    { return i >= 0 && i < static_cast<std::int64_t>(x.size()); };
    if (inside(maxIndex))
    {
        neighbourhood(refiner, x, maxIndex, cuts);
        max = raise(refiner, 1.0f, max);
    }
    if (inside(minIndex))
    {
        if (minIndex != maxIndex || !inside(maxIndex))
            neighbourhood(refiner, x, minIndex, cuts);
        min = -raise(refiner, -1.0f, -min);
    }
}

} // namespace kelmar::engine::analysis
