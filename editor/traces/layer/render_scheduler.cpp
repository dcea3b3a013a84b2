/*
 * Turns wake-ups into core calls on one thread. A vertical blank or control wake-up first applies
 * a pending run request; a blank then goes on, while running, to a predicted blank time, one frame
 * step and perhaps a newly armed deadline. The deadline wake-up later closes the loop by telling
 * the core how late it came. When the loop ends, run cancels the timer before it releases the
 * device.
 */
#include "editor/traces/layer/render_scheduler.h"

#include <algorithm>
#include <cmath>

namespace kelmar::editor
{
namespace
{

// Rounds half away from zero into the range of the result; NaN gives 0.
std::int64_t roundedTo64(double value) noexcept
{
    // Just below 2^63 (about 9.22e18), because llround has no defined result for a value outside
    // its range; infinities are clamped too.
    constexpr double kLimit = 9.2e18;
    if (!(value == value))
        return 0;
    return std::llround(std::clamp(value, -kLimit, kLimit));
}

} // namespace

RenderScheduler::RenderScheduler(LayerShared& shared, TraceLayerCore& core, LayerSurface& surface,
                                 SchedulerPort& port) noexcept
    : shared_(shared), core_(core), surface_(surface), port_(port),
      estimator_(shared.refreshRate.load(std::memory_order_acquire)),
      generation_(shared.timingGeneration.load(std::memory_order_acquire))
{
}

void RenderScheduler::run() noexcept
{
    while (handle(port_.wait()))
    {
    }
    port_.cancelDeadline();
    surface_.releaseDevice();
}

bool RenderScheduler::handle(SchedulerPort::Wake wake) noexcept
{
    using Wake = SchedulerPort::Wake;
    switch (wake)
    {
    case Wake::deadline:
        // Lateness is measured from the intended time, not from when the timer was armed: 2 ms
        // past deadline_ gives 0.002.
        core_.deadlineReached(port_.now() - deadline_);
        return true;
    case Wake::vblank:
    case Wake::control:
        break;
    case Wake::stop:
    case Wake::failed:
    default:
        return false;
    }

    // The exchange takes a request once and leaves a newer one for the next wake-up. If the core
    // refuses it, running_ stays as it was.
    const int request = shared_.runRequest.exchange(-1, std::memory_order_acq_rel);
    if (request >= 0 && core_.setRunning(request == 1))
    {
        running_ = request == 1;
        shared_.isRunning.store(running_, std::memory_order_release);
        if (running_)
        {
            // No blank reached the estimator while the loop was stopped, so it starts over from
            // the current rate.
            estimator_.reset(shared_.refreshRate.load(std::memory_order_acquire));
            port_.activate();
        }
        else
        {
            port_.cancelDeadline();
        }
    }
    // A control request is applied at once but draws only with the next vertical blank.
    if (wake != Wake::vblank || !running_)
        return true;

    const std::uint64_t generation = shared_.timingGeneration.load(std::memory_order_acquire);
    const double refreshRate = shared_.refreshRate.load(std::memory_order_acquire);
    if (generation != generation_)
    {
        generation_ = generation;
        estimator_.reset(refreshRate);
        core_.refreshChanged(refreshRate);
    }

    const double t = shared_.lastVblankTime.load(std::memory_order_acquire);
    double vblankTime = t;
    double displayTime = t + 1.0 / refreshRate;
    if (shared_.realVblank.load(std::memory_order_acquire))
    {
        const std::optional<VblankPrediction> prediction = estimator_.predict(t);
        // Without a prediction the core is not called, so its wish for a frame stays set for a
        // later blank.
        if (!prediction)
            return true;
        vblankTime = prediction->thisVblank;
        displayTime = prediction->nextVblank;
    }

    // The core's clock starts at 0: a time before it counts as 0.
    const auto nowNs =
        static_cast<std::uint64_t>(std::max<std::int64_t>(0, roundedTo64(vblankTime * 1e9)));
    const FrameStepResult step = core_.frameStep(displayTime, vblankTime, nowNs);
    if (step.status == FrameStepResult::Status::stopped)
    {
        stopRunning();
    }
    else if (step.delay)
    {
        // With a blank at 10.000 s, a delay of 0.005 and a clock at 10.001, 40000 units of 100 ns
        // remain. A deadline already past gives 1 unit, so it fires almost at once.
        deadline_ = vblankTime + *step.delay;
        const std::int64_t due = roundedTo64((deadline_ - port_.now()) * 1e7);
        port_.armDeadline(std::max<std::int64_t>(1, due));
    }
    return true;
}

void RenderScheduler::stopRunning() noexcept
{
    running_ = false;
    shared_.isRunning.store(false, std::memory_order_release);
    port_.cancelDeadline();
}

} // namespace kelmar::editor
