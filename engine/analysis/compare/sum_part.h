// SumPart: how one lane enters a compared signal (the compare lane, the sum statistics, a lane
// drawn aligned), with the keys by which drawings recognise an aligned part.
// Plain data for the frame worker thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kelmar::engine::analysis
{

using Taps = std::shared_ptr<const std::vector<float>>;

struct SumPart
{
    std::uint64_t lane = 0; // index in the shown-track order of the lanes
    std::int64_t shift = 0; // the part contributes the lane's sample at position + shift
    float gain = 1.0f;
    float fraction = 0.0f; // of the shift, 0 when none
    Taps taps;             // fractional delay: value i = sum of taps[k] * x[i + k]; none when whole
    bool aligned = false;  // the part carries an alignment of a kept shift kernel

    // Half the tap count: the samples the delay reads on each side; 0 without taps.
    std::int64_t halfTaps() const noexcept
    {
        return taps ? static_cast<std::int64_t>(taps->size() / 2) : 0;
    }
    // The taps, empty when the shift is whole.
    std::span<const float> tapValues() const noexcept
    {
        return taps ? std::span<const float>(*taps) : std::span<const float>();
    }
};

// The shift an aligned part applies to its lane.
struct PartShift
{
    std::int64_t shift = 0;
    float gain = 1.0f;
    float fraction = 0.0f;

    bool operator==(const PartShift&) const = default;
};

// The offsets, relative to an output position, of the lane samples a part list reads: lowest at
// most 0, highest at least 0.
struct PartsReach
{
    std::int64_t lowest = 0;
    std::int64_t highest = 0;

    bool operator==(const PartsReach&) const = default;
};

// {shift, gain, fraction} of an aligned part, none for a plain one.
std::optional<PartShift> partShift(const SumPart& part) noexcept;

// With h half the taps: a part reads [shift - h + 1, shift + h] (just shift without taps).
PartsReach partsReach(std::span<const SumPart> parts) noexcept;

} // namespace kelmar::engine::analysis
