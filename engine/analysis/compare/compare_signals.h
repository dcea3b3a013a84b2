// Helpers of the compared signals that the compare lane, its statistics and the aligned lanes are
// mixed from: how far a changed sample reaches through the parts' shifts and taps, the fractional
// delay filter, and the compare lane's cuts in a sweep. Plain functions for the frame worker.
#pragma once

#include "engine/analysis/envelopes/crop.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kelmar::engine::analysis
{

// How far a change of one image sample reaches into a compared sum: the outputs from `before`
// samples ahead of it to `after` samples behind it read it.
struct Reach
{
    std::uint64_t before = 0;
    std::uint64_t after = 0;

    bool operator==(const Reach&) const = default;
};

// out[i] += gain * sum over k of taps[k] * input[i + k], accumulated in float in blocks of 512
// outputs. input holds at least out.size() + taps.size() - 1 samples (out.size() without taps).
void addFiltered(std::span<const float> taps, std::span<const float> input, float gain,
                 std::span<float> out) noexcept;

// Appends the compare lane's cut positions in the crop of a sweep frame: the sweep's start, at
// crop position margin + offset - start and every period from there, inside (0, end - start).
// Nothing for a period of 0.
void sweepCuts(std::int64_t offset, const Crop& crop, std::uint64_t period,
               std::vector<std::uint64_t>& cuts);

} // namespace kelmar::engine::analysis
