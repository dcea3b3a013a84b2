// VblankLoop: the native trace layer's vblank thread. While the scheduler runs it waits for the
// display's vertical blanks on the layer window's output, falls back to a timer at the refresh
// rate where there is no output or its wait fails or returns at once, looks the output and rate
// up again when the window changes monitor, and wakes the scheduler at each tick. The platform
// calls go through VblankPort. Its own thread only.
#pragma once

#include "editor/traces/layer/layer_shared.h"

#include <cstdint>

namespace kelmar::editor
{

// A monitor; 0 is none.
using MonitorId = std::uintptr_t;

// The vblank thread's platform. Its thread; no operation throws.
class VblankPort
{
public:
    // Blocks until stop or activation.
    virtual void waitForActivation() = 0;
    // The monitor nearest the layer window; 0 once the window is gone.
    virtual MonitorId windowMonitor() = 0;
    // Replaces the held output by the one showing monitor (none when there is none); true when
    // found. rate: the display's frequency when it can be read, else left as it is.
    virtual bool findOutput(MonitorId monitor, double& rate) = 0;
    virtual void releaseOutput() = 0;
    // The held output's vertical-blank wait; false when it failed.
    virtual bool waitForVBlank() = 0;
    // Blocks for milliseconds or until stop.
    virtual void waitForStop(int milliseconds) = 0;
    // The performance counter, in seconds.
    virtual double now() = 0;
    // Asks the UI thread to lay the window out again (another monitor).
    virtual void postWindowMoved() = 0;
    // Wakes the scheduler.
    virtual void signalVblank() = 0;

protected:
    ~VblankPort() = default;
};

class VblankLoop
{
public:
    VblankLoop(LayerShared& shared, VblankPort& port) noexcept;

    // Until stopping; then the output is released.
    void run() noexcept;
    // One pass of the loop.
    void pass() noexcept;

private:
    static constexpr int kMonitorCheckInterval = 30; // vertical blanks between monitor lookups
    static constexpr double kShortestWait = 1e-3;    // a quicker wait is no vertical blank

    LayerShared& shared_;
    VblankPort& port_;
    bool hasOutput_ = false;
    int check_ = kMonitorCheckInterval;
    MonitorId monitor_ = 0;
};

} // namespace kelmar::editor
