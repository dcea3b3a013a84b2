// RenderScheduler: the native trace layer's render scheduler loop. It waits for stop, the frame
// deadline, a vertical blank or a control request; applies run and stop requests to the core,
// predicts the vertical blank being handled, runs TraceLayerCore::frameStep and arms the deadline
// timer that asks for the next frame. Events and timers go through SchedulerPort. Its own
// thread only.
#pragma once

#include "editor/traces/layer/layer_shared.h"
#include "editor/traces/layer/layer_surface.h"
#include "editor/traces/layer/trace_layer_core.h"
#include "editor/traces/layer/vsync_estimator.h"

#include <cstdint>

namespace kelmar::editor
{

// The scheduler's events and timers. Its thread; no operation throws.
class SchedulerPort
{
public:
    enum class Wake : std::uint8_t
    {
        stop,
        deadline,
        vblank,
        control,
        failed, // the wait itself failed
    };

    // Blocks until one of stop, the deadline timer, a vertical blank or a control request.
    virtual Wake wait() = 0;
    // The performance counter, in seconds.
    virtual double now() = 0;
    // Relative, in 100 ns units (at least 1).
    virtual void armDeadline(std::int64_t due) = 0;
    virtual void cancelDeadline() = 0;
    // Wakes the vblank thread.
    virtual void activate() = 0;

protected:
    ~SchedulerPort() = default;
};

class RenderScheduler
{
public:
    RenderScheduler(LayerShared& shared, TraceLayerCore& core, LayerSurface& surface,
                    SchedulerPort& port) noexcept;

    // Until stop or a failed wait; then the deadline is cancelled and the device released on
    // this thread, which used it.
    void run() noexcept;
    // One wake-up; false leaves the loop.
    bool handle(SchedulerPort::Wake wake) noexcept;

    bool running() const noexcept { return running_; }

private:
    void stopRunning() noexcept;

    LayerShared& shared_;
    TraceLayerCore& core_;
    LayerSurface& surface_;
    SchedulerPort& port_;
    VsyncEstimator estimator_;
    std::uint64_t generation_;
    double deadline_ = 0.0;
    bool running_ = false;
};

} // namespace kelmar::editor
