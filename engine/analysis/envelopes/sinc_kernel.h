// SincKernel: a Kaiser-windowed sinc interpolator with a polyphase table, and upsampleTrace, which
// draws raw samples with P points per sample without interpolating across cuts or non-finite
// samples. Used on the frame worker thread; a kernel is one thread's scratch.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kelmar::engine::analysis
{

// I0, the modified Bessel function of the first kind of order 0, by its power series.
double besselI0(double x) noexcept;

// The Kaiser-windowed sinc: sinc(x) * I0(beta * sqrt(1 - (x / halfWidth)^2)) / I0(beta) inside
// (-halfWidth, halfWidth), else 0.
double kaiserSinc(double x, std::uint64_t halfWidth, double beta) noexcept;

struct SincShape
{
    std::uint64_t halfWidth; // taps on each side
    double beta;             // Kaiser window shape
};

// The trace path's kernels: band-limited upsampling of raw samples, and the refinement of column
// extremes between samples.
inline constexpr SincShape kUpsamplingKernel{16, 8.6};
inline constexpr SincShape kRefinementKernel{6, 6.0};

struct SincKernel
{
    explicit SincKernel(SincShape shape) : halfWidth(shape.halfWidth), beta(shape.beta) {}

    std::uint64_t halfWidth;
    double beta;
    // Row i of 2 * halfWidth weights interpolates at fraction i / phaseCount between samples s
    // and s + 1 from x[s - halfWidth + 1 ... s + halfWidth]; each row sums to 1.
    std::vector<float> table;
    std::uint64_t phaseCount = 0;     // 0: not built
    std::vector<std::uint8_t> usable; // upsampleTrace's marks, one per sample interval

    // Builds the table for the given number of phases unless it is built for it already.
    void buildPhases(std::uint64_t phases);
    // The 2 * halfWidth weights of one fractional delay, normalised to sum 1.
    void buildSingle(double fraction, std::vector<float>& out) const;
    // Whether the interval between x[index] and x[index + 1] may be interpolated: all taps inside
    // x and finite, and no cut (the first sample after a discontinuity) among them.
    bool canInterpolate(std::span<const float> x, std::uint64_t index,
                        std::span<const std::uint64_t> cuts) const noexcept;
};

// Points of x without lead and tail, pointsPerSample to a sample: P * (last - lead) + 1 points,
// point (i - lead) * P + k standing for sample i plus k / P. Intervals near a cut or a non-finite
// sample are straight lines (NaN when an end is not finite). With P <= 1, or no visible samples,
// out is the visible samples themselves.
void upsampleTrace(SincKernel& kernel, std::span<const float> x, std::uint64_t lead,
                   std::uint64_t tail, std::uint64_t pointsPerSample, std::vector<float>& out,
                   std::span<const std::uint64_t> cuts);

// The number of points upsampleTrace gives for n samples.
std::uint64_t upsampledLength(std::uint64_t n, std::uint64_t lead, std::uint64_t tail,
                              std::uint64_t pointsPerSample) noexcept;

} // namespace kelmar::engine::analysis
