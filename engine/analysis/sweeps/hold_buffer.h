// HoldBuffer: the single display's copy of the recent capture, taken when the display freezes and
// read instead of the live ring while it stays frozen (positions absolute, as in the ring). Sized
// once to the ring's capacity and reused. Frame worker thread only.
#pragma once

#include "engine/capture/sample_source.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kelmar::engine::analysis
{

class HoldBuffer final : public SampleSource
{
public:
    // Two rows of n frames and nothing held, when n differs from the present capacity. False, with
    // capacity 0 and nothing held, when the rows cannot be allocated.
    bool setCapacity(std::uint64_t n);

    // The frames a freeze keeps at rate: 4.25 s, at most the capacity (0 for a rate that is not
    // finite and positive).
    std::uint64_t holdLength(double rate) const noexcept;

    // Copies channels 0 and 1 of the last min(n, capacity) frames that the source holds before
    // end, or before its newest frame when end is none or not within (oldest, newest]. A failed
    // read leaves nothing held and answers false.
    bool capture(const SampleSource& source, std::uint64_t n, std::optional<std::uint64_t> end);

    // Holds nothing; keeps the rows.
    void clear() noexcept;

    std::uint64_t newest() const noexcept override { return heldEnd_; }
    std::uint64_t oldest() const noexcept override { return heldStart_; }
    // Channel 0 or 1 within [heldStart, heldEnd).
    bool read(std::int32_t channel, std::uint64_t start, std::span<float> out) const override;

    std::uint64_t capacity() const noexcept { return capacity_; }
    std::uint64_t heldStart() const noexcept { return heldStart_; }
    std::uint64_t heldEnd() const noexcept { return heldEnd_; }

private:
    std::uint64_t capacity_ = 0;
    std::vector<float> samples_; // planar: channel c at c * capacity
    std::uint64_t heldStart_ = 0;
    std::uint64_t heldEnd_ = 0;
};

} // namespace kelmar::engine::analysis
