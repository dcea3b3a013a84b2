#include "editor/traces/layer/vblank_loop.h"

#include <algorithm>
#include <cmath>

namespace kelmar::editor
{

VblankLoop::VblankLoop(LayerShared& shared, VblankPort& port) noexcept
    : shared_(shared), port_(port)
{
}

void VblankLoop::run() noexcept
{
    while (!shared_.stopping.load(std::memory_order_acquire))
        pass();
    port_.releaseOutput();
    hasOutput_ = false;
}

void VblankLoop::pass() noexcept
{
    if (!shared_.isRunning.load(std::memory_order_acquire))
    {
        port_.waitForActivation();
        check_ = kMonitorCheckInterval;
        return;
    }

    // The first pass after a start, then every 30th.
    if (++check_ >= kMonitorCheckInterval)
    {
        check_ = 0;
        const MonitorId monitor = port_.windowMonitor();
        if (monitor != 0 && (monitor != monitor_ || !hasOutput_))
        {
            const double previous = shared_.refreshRate.load(std::memory_order_acquire);
            double rate = previous;
            hasOutput_ = port_.findOutput(monitor, rate);
            shared_.refreshRate.store(rate, std::memory_order_release);
            // Only a new monitor or rate restarts the timing: an output that cannot be found
            // again and again must not reset the pacer at every lookup.
            if (monitor != monitor_ || rate != previous)
                shared_.timingGeneration.fetch_add(1, std::memory_order_acq_rel);
            if (monitor != monitor_ && monitor_ != 0)
                port_.postWindowMoved();
            monitor_ = monitor;
        }
    }

    bool real = false;
    const double start = port_.now();
    if (hasOutput_ && port_.waitForVBlank())
    {
        real = port_.now() - start >= kShortestWait;
    }
    else
    {
        port_.releaseOutput();
        hasOutput_ = false;
        check_ = kMonitorCheckInterval;
    }
    if (!real)
    {
        const double rate = shared_.refreshRate.load(std::memory_order_acquire);
        const double milliseconds = std::round(1000.0 / rate);
        // Never under 1 ms nor over a second, whatever the rate.
        port_.waitForStop(milliseconds >= 1.0 ? static_cast<int>(std::min(milliseconds, 1000.0))
                                              : 1);
    }

    if (!shared_.realVblank.exchange(real, std::memory_order_acq_rel) && real)
        shared_.timingGeneration.fetch_add(1, std::memory_order_acq_rel);
    shared_.lastVblankTime.store(port_.now(), std::memory_order_release);
    port_.signalVblank();
}

} // namespace kelmar::editor
