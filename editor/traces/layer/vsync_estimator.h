// VsyncEstimator: turns the noisy time stamps of vertical blanks into a steady phase and period,
// from which the layer's render scheduler predicts the next vertical blank. The scheduler's thread
// only; no allocation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kelmar::editor
{

struct VblankPrediction
{
    double thisVblank = 0.0; // seconds
    double nextVblank = 0.0;
};

class VsyncEstimator
{
public:
    // A refreshRate that is not finite and positive counts as 60 Hz.
    explicit VsyncEstimator(double refreshRate) noexcept;

    // When rendering starts and when the refresh rate changes; the phase is kept, and so is the
    // period when refreshRate is not finite and positive.
    void reset(double refreshRate) noexcept;
    // t: a measured vertical-blank time in seconds. None while the estimate settles (the first 16
    // ticks after a reset or a pause of over a second) and for a tick that does not reach the next
    // vertical blank.
    std::optional<VblankPrediction> predict(double t) noexcept;

    double period() const noexcept { return period_; }
    double phase() const noexcept { return phase_; }

private:
    static constexpr std::size_t kTicks = 31;
    static constexpr std::uint64_t kSettlingTicks = 16;

    // The median distance of the kept ticks from the nearest multiple of the period from ref.
    double medianResidual(double ref) const noexcept;

    double period_;
    std::array<double, kTicks> ticks_{};
    std::size_t count_ = 0;
    std::size_t next_ = 0;
    std::uint64_t seen_ = 0;
    double lastTick_ = 0.0;
    bool hasLastTick_ = false;
    double phase_ = 0.0;
};

} // namespace kelmar::editor
