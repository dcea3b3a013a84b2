// The five bands of a difference compare: what one lane shares with the sum of the others, what it
// loses against them and what it gains over them, above and below zero. Pure functions, called on
// the render thread; the form that takes an output reuses its storage.
#pragma once

#include "editor/traces/trace_frame.h"

#include <cstddef>
#include <span>
#include <vector>

namespace kelmar::editor
{

enum class DifferenceBand : std::size_t
{
    shared = 0,
    lostAbove = 1,
    lostBelow = 2,
    gainedAbove = 3,
    gainedBelow = 4,
};

inline constexpr std::size_t kDifferenceBandCount = 5;

// The pointCount (lo, hi) pairs of one band inside the result of differenceBands.
std::span<float> differenceBand(std::span<float> bands, std::size_t pointCount,
                                DifferenceBand band) noexcept;

// 10 * pointCount values, the bands in DifferenceBand order; NaN where a band is absent. Empty
// unless the frame is a compared difference frame with points whose chosen lane is neither the
// difference lane nor the only other lane. Sums are taken in double and stored as f32.
void differenceBands(const TraceFrame& frame, std::size_t chosenLane,
                     std::vector<float>& out) noexcept;
std::vector<float> differenceBands(const TraceFrame& frame, std::size_t chosenLane) noexcept;

// Fills each absent point of band (lo NaN) next to a point with an extent (finite lo other than
// hi) with the finite value shared[2r + column], so that a region starts and ends on the shared
// band's edge. In increasing order and in place: a filled point has no extent.
void fillNanGaps(std::span<float> band, std::span<const float> shared, std::size_t column) noexcept;

} // namespace kelmar::editor
