// ExtremeRefiner and refineExtremes: move a column's plain extremes outward to the true height of
// a peak that falls between two samples, by windowed-sinc interpolation at quarter samples around
// the extreme and a parabola through the highest three points. Never interpolates across a cut or
// a non-finite sample. Frame worker thread; a refiner is one thread's scratch.
#pragma once

#include "engine/analysis/envelopes/sinc_kernel.h"

#include <array>
#include <cstdint>
#include <span>

namespace kelmar::engine::analysis
{

struct ExtremeRefiner
{
    static constexpr std::size_t kReach = 7; // window samples on each side of the centre
    static constexpr std::size_t kWindow = 2 * kReach + 1;
    static constexpr std::size_t kPositions = 17; // centre - 2 ... centre + 2 in quarter samples

    ExtremeRefiner();

    SincKernel kernel; // the refinement kernel, built once with 4 phases

    float centre = 0.0f;
    std::array<float, kWindow> window{}; // x[centre + k - 7] - centre value; NaN outside x
    std::array<float, kWindow> zeroed{}; // window with non-finite values replaced by 0
    std::array<float, kPositions> refined{};
    // Whether the intervals centre-2..-1, -1..0, 0..+1 and +1..+2 may be interpolated.
    std::array<std::uint8_t, 4> valid{};
    std::array<std::uint64_t, kWindow> cuts{}; // cuts inside the window, window positions
    std::size_t cutCount = 0;
};

static_assert(ExtremeRefiner::kReach == 7, "the crop's column margin is the refiner's reach");

// min and max come in as the plain extremes of a column of x (at minIndex and maxIndex) and only
// ever move outward. cuts are positions in x; values not below x.size() are ignored.
void refineExtremes(ExtremeRefiner& refiner, std::span<const float> x, std::int64_t minIndex,
                    std::int64_t maxIndex, std::span<const std::uint64_t> cuts, float& min,
                    float& max) noexcept;

} // namespace kelmar::engine::analysis
