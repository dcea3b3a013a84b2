/*
 * Runs a small phase-locked loop over a ring of recent tick times. Each settled tick moves the
 * phase on by whole periods, then the median residual pulls phase and period slightly, so one late
 * stamp hardly shows.
 */
#include "editor/traces/layer/vsync_estimator.h"

#include <algorithm>
#include <cmath>

namespace kelmar::editor
{
namespace
{

// Some displays report no refresh rate (0 Hz); a period from it would never predict a blank.
bool isRate(double rate) noexcept
{
    return std::isfinite(rate) && rate > 0.0;
}

} // namespace

VsyncEstimator::VsyncEstimator(double refreshRate) noexcept
    : period_(1.0 / (isRate(refreshRate) ? refreshRate : 60.0))
{
}

void VsyncEstimator::reset(double refreshRate) noexcept
{
    count_ = next_ = 0;
    seen_ = 0;
    hasLastTick_ = false;
    if (isRate(refreshRate))
        period_ = 1.0 / refreshRate;
}

std::optional<VblankPrediction> VsyncEstimator::predict(double t) noexcept
{
    if (!std::isfinite(t))
        return std::nullopt;
    // A pause in the vertical blanks starts the estimate over.
    if (hasLastTick_ && t - lastTick_ > 1.0)
    {
        count_ = next_ = 0;
        seen_ = 0;
    }
    lastTick_ = t;
    hasLastTick_ = true;
    ticks_[next_] = t;
    next_ = (next_ + 1) % kTicks;
    count_ = std::min(count_ + 1, kTicks);

    if (seen_ < kSettlingTicks)
    {
        if (++seen_ == kSettlingTicks)
            phase_ = t + medianResidual(t);
        return std::nullopt;
    }
    // The added 0.25 accepts a tick from three quarters of a period on. With a 10 ms period, a
    // tick 7 ms after the phase gives 0 and no prediction, 8 ms gives 1, and 28 ms gives 3,
    // stepping over missed blanks.
    const double n = std::floor((t - phase_) / period_ + 0.25);
    if (!(n >= 1.0))
        return std::nullopt;
    phase_ += n * period_;
    const double err = medianResidual(phase_);
    // The period gets a far smaller share of the error than the phase: 1.6 ms shifts the phase by
    // 0.1 ms, the period by about 0.0016 ms.
    period_ += err / 1024.0;
    phase_ += err / 16.0;
    return VblankPrediction{phase_, phase_ + period_};
}

double VsyncEstimator::medianResidual(double ref) const noexcept
{
    std::array<double, kTicks> residuals{};
    for (std::size_t i = 0; i < count_; ++i)
    {
        const double d = ticks_[i] - ref;
        residuals[i] = d - std::round(d / period_) * period_;
    }
    const auto middle = residuals.begin() + static_cast<std::ptrdiff_t>(count_ / 2);
    std::nth_element(residuals.begin(), middle,
                     residuals.begin() + static_cast<std::ptrdiff_t>(count_));
    return *middle;
}

} // namespace kelmar::editor
