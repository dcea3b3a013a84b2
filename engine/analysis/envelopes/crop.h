// Crop: which samples of a run a frame reads for one trace, the interpolation margins read on
// either side, and where the view's left edge lies among them. Pure computation, used on the
// frame worker thread.
#pragma once

#include <cstdint>

namespace kelmar::engine::analysis
{

struct Crop
{
    std::uint64_t start = 0;           // first sample to read (run coordinates shifted by margin)
    std::uint64_t end = 0;             // one past the last sample to read
    double startFraction = 0.0;        // the view's left edge, in samples from start
    double visible = 0.0;              // samples the view spans (may be fractional)
    std::uint64_t lead = 0;            // samples read before the first visible sample
    std::uint64_t tail = 0;            // samples read after the last visible sample
    std::uint64_t margin = 0;          // readable samples the source holds before sample 0
    std::uint64_t pointsPerSample = 1; // 1 for min/max columns, else the upsampling factor
};

// Samples read on each side for the refinement of column extremes and for the upsampling.
inline constexpr std::uint64_t kColumnMargin = 7;
inline constexpr std::uint64_t kUpsampleMargin = 16;

// The crop of the view [viewStart, viewEnd] of a window of span samples that begins base samples
// after sample 0 of its run. With useMargin the source holds margin readable samples before
// sample 0 and after the last one; without, the margins stay inside the run. A span below one
// sample (or not finite) gives a crop of zeros.
Crop cropSpan(double span, double base, double viewStart, double viewEnd, std::uint64_t margin,
              bool useMargin) noexcept;

// Chooses min/max columns (margin 7, pointsPerSample 1) when the view reads more samples than
// there are columns, else raw samples upsampled by pointsPerSample (margin 16).
Crop cropForColumns(double span, double base, double viewStart, double viewEnd,
                    std::uint64_t columns, bool useMargin) noexcept;

// Points per sample of upsampled raw traces: ceil(columns / visibleSamples) clamped to [4, 16];
// 1 when visibleSamples is not positive.
std::uint64_t pointsPerSample(double visibleSamples, std::uint64_t columns) noexcept;

} // namespace kelmar::engine::analysis
