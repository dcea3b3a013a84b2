/*
 * Builds Kaiser-windowed sinc weights and uses them to place points between samples. A kernel's
 * table has one row of 2w weights per phase, w being its half width; a row must be built before it
 * is applied. upsampleTrace first marks the intervals whose taps are all finite and uncut, writes
 * samples and straight lines, then fills the marked intervals with weighted sums. canInterpolate
 * answers the same question as those marks for a single interval.
 */
#include "engine/analysis/envelopes/sinc_kernel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace kelmar::engine::analysis
{
namespace
{

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr std::uint64_t kUpsampleBlock = 256;

// The limit at 0 is given directly, since the quotient would be 0/0.
double sinc(double x) noexcept
{
    if (x == 0.0)
        return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

// Weight j of the kernel delayed by fraction: the tap at x[s - w + 1 + j] for a point at
// s + fraction.
void fillWeights(double fraction, std::uint64_t w, double beta, float* out) noexcept
{
    // With w = 2 the four taps sit at offsets -1, 0, 1 and 2 from sample s.
    const auto weight = [&](std::uint64_t j)
    {
        const double offset = static_cast<double>(j) - static_cast<double>(w) + 1.0;
        return kaiserSinc(fraction - offset, w, beta);
    };
    // The cut-off kernel does not sum to exactly 1; dividing by the sum keeps a constant signal at
    // its level in every phase.
    double sum = 0.0;
    for (std::uint64_t j = 0; j < 2 * w; ++j)
        sum += weight(j);
    for (std::uint64_t j = 0; j < 2 * w; ++j)
        out[j] = static_cast<float>(weight(j) / sum);
}

bool bothFinite(float a, float b) noexcept
{
    return std::isfinite(a) && std::isfinite(b);
}

} // namespace

// Power series with terms (x²/4)^k / (k!)², each made from the one before. It stops once a term no
// longer matters in double precision, or after 49 terms.
double besselI0(double x) noexcept
{
    const double q = x * x / 4.0;
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k <= 49; ++k)
    {
        term *= q / (static_cast<double>(k) * static_cast<double>(k));
        sum += term;
        if (term < 1e-17 * sum)
            break;
    }
    return sum;
}

double kaiserSinc(double x, std::uint64_t halfWidth, double beta) noexcept
{
    const auto w = static_cast<double>(halfWidth);
    // Written negated so that NaN gives 0 too. It also keeps the square root's argument positive
    // and rules out a division by a zero half width.
    if (!(std::fabs(x) < w))
        return 0.0;
    const double r = x / w;
    return sinc(x) * besselI0(beta * std::sqrt(1.0 - r * r)) / besselI0(beta);
}

void SincKernel::buildPhases(std::uint64_t phases)
{
    // phaseCount alone decides whether the table is current: changing halfWidth or beta after a
    // build would leave the old weights in use.
    if (phases == phaseCount)
        return;
    const std::uint64_t taps = 2 * halfWidth;
    table.resize(phases * taps);
    for (std::uint64_t i = 0; i < phases; ++i)
    {
        const double fraction = static_cast<double>(i) / static_cast<double>(phases);
        fillWeights(fraction, halfWidth, beta, table.data() + i * taps);
    }
    phaseCount = phases;
}

void SincKernel::buildSingle(double fraction, std::vector<float>& out) const
{
    out.resize(2 * halfWidth);
    fillWeights(fraction, halfWidth, beta, out.data());
}

bool SincKernel::canInterpolate(std::span<const float> x, std::uint64_t index,
                                std::span<const std::uint64_t> cuts) const noexcept
{
    const std::uint64_t n = x.size();
    const std::uint64_t w = halfWidth;
    // The taps run from index + 1 - w to index + w. With w = 6 and index 5 these are 0 to 11, so x
    // needs 12 samples; the second test keeps the lower bound from wrapping below zero.
    if (index >= n || index + 1 < w || index + w >= n)
        return false;
    // A cut c blocks the interval when index + 1 - w < c <= index + w.
    for (const std::uint64_t c : cuts)
        if (c < n && c + w > index + 1 && c <= index + w)
            return false;
    for (std::uint64_t k = index + 1 - w; k <= index + w; ++k)
        if (!std::isfinite(x[k]))
            return false;
    return true;
}

std::uint64_t upsampledLength(std::uint64_t n, std::uint64_t lead, std::uint64_t tail,
                              std::uint64_t pointsPerSample) noexcept
{
    const std::uint64_t a = std::min(n, lead);
    const std::uint64_t b = std::min(n - a, tail);
    if (pointsPerSample <= 1 || a + b >= n)
        return n - a - b;
    // Each interval between kept samples gives pointsPerSample points and the last sample one
    // more: n = 100, margins of 16 and a factor of 4 give 4 * 67 + 1 = 269. This must match the
    // size upsampleTrace gives out.
    return pointsPerSample * (n - b - 1 - a) + 1;
}

void upsampleTrace(SincKernel& kernel, std::span<const float> x, std::uint64_t lead,
                   std::uint64_t tail, std::uint64_t pointsPerSample, std::vector<float>& out,
                   std::span<const std::uint64_t> cuts)
{
    const std::uint64_t n = x.size();
    const std::uint64_t P = pointsPerSample;
    const std::uint64_t a = std::min(n, lead);
    if (P <= 1 || tail >= n - a)
    {
        // When the margins take up all of x, hi equals a and out becomes empty.
        const std::uint64_t hi = n - std::min(n - a, tail);
        out.assign(x.begin() + static_cast<std::ptrdiff_t>(a),
                   x.begin() + static_cast<std::ptrdiff_t>(hi));
        return;
    }

    kernel.buildPhases(P);
    const std::uint64_t w = kernel.halfWidth;
    const std::uint64_t taps = 2 * w;
    const std::uint64_t last = n - tail - 1;
    out.resize(P * (last - a) + 1);

    // Usable intervals: all 2w taps inside x and finite, no cut among them.
    std::vector<std::uint8_t>& usable = kernel.usable;
    usable.assign(last - a, 0);
    // Interval i, from x[i] to x[i + 1], has all its taps inside x for w - 1 <= i < n - w. With n
    // = 100, w = 16 and margins of 16, lo is 16 and hi 83, so every visible interval qualifies.
    const std::uint64_t lo = std::max(a, w - 1);
    const std::uint64_t hi = n >= w ? std::min(n - w, last) : 0;
    if (lo < hi)
    {
        // A running count of finite taps: each step adds the sample entering on the right and
        // removes the one leaving on the left. The break comes before the step, which could
        // otherwise read past x.
        std::uint64_t finite = 0;
        for (std::uint64_t k = lo + 1 - w; k <= lo + w; ++k)
            finite += std::isfinite(x[k]) ? 1 : 0;
        for (std::uint64_t i = lo;; ++i)
        {
            usable[i - a] = finite == taps ? 1 : 0;
            if (i + 1 >= hi)
                break;
            finite += std::isfinite(x[i + w + 1]) ? 1 : 0;
            finite -= std::isfinite(x[i + 1 - w]) ? 1 : 0;
        }
        // A cut c blocks the intervals c - w <= i < c + w - 1.
        for (const std::uint64_t c : cuts)
        {
            if (c >= n)
                continue;
            // With c = 50 and w = 16 this clears intervals 34 to 64.
            const std::uint64_t from = std::max(lo, c >= w ? c - w : 0);
            const std::uint64_t to = std::min(hi, c + w - 1);
            for (std::uint64_t i = from; i < to; ++i)
                usable[i - a] = 0;
        }
    }

    // Original samples are copied unchanged. Usable intervals are left unwritten here, so the
    // block pass below must fill each of them.
    for (std::uint64_t i = a; i <= last; ++i)
    {
        float* point = out.data() + (i - a) * P;
        point[0] = x[i];
        if (i == last || usable[i - a] != 0)
            continue;
        const float x0 = x[i];
        const float x1 = x[i + 1];
        const bool finite = bothFinite(x0, x1);
        for (std::uint64_t k = 1; k < P; ++k)
            point[k] =
                finite ? x0 + static_cast<float>(k) / static_cast<float>(P) * (x1 - x0) : kNaN;
    }

    std::array<float, kUpsampleBlock> acc;
    for (std::uint64_t s = lo; s < hi; s += kUpsampleBlock)
    {
        const std::uint64_t count = std::min(kUpsampleBlock, hi - s);
        if (std::none_of(usable.begin() + static_cast<std::ptrdiff_t>(s - a),
                         usable.begin() + static_cast<std::ptrdiff_t>(s - a + count),
                         [](std::uint8_t u) { return u != 0; }))
            continue;
        // Tap j of interval s + t is base[j + t], so the innermost loop runs over consecutive
        // samples.
        const float* base = x.data() + (s + 1 - w);
        for (std::uint64_t k = 1; k < P; ++k)
        {
            const float* row = kernel.table.data() + k * taps;
            acc.fill(0.0f);
            for (std::uint64_t j = 0; j < taps; ++j)
            {
                const float weight = row[j];
                const float* src = base + j;
                for (std::uint64_t t = 0; t < count; ++t)
                    acc[t] += weight * src[t];
            }
            // acc also holds sums for unusable intervals, possibly NaN or drawn across a cut;
            // storing them would overwrite the straight lines.
            for (std::uint64_t t = 0; t < count; ++t)
                if (usable[s + t - a] != 0)
                    out[(s + t - a) * P + k] = acc[t];
        }
    }
}

} // namespace kelmar::engine::analysis
