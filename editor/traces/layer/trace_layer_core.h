// TraceLayerCore: the platform-neutral state machine of the native trace layer. At every vertical
// blank it takes the newest finished frame and the page's newest view, asks the pacer whether a
// new content frame starts, draws through the layer's Surface when something changed, and turns
// drawing failures into a retry, a bounded device-failure window or a loss of graphics reported
// once to the UI thread. Threads: the layer's render scheduler (frameStep, deadlineReached,
// setRunning, refreshChanged, and the surface's reports from inside render) and the UI thread
// (visibility inputs, setView, compositionFailed, dispatchGraphicsLost, shutDown).
#pragma once

#include "editor/traces/trace_frame.h"
#include "editor/traces/trace_view.h"
#include "editor/webview/native_trace_setup.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace kelmar::editor
{

class DisplayPacer;

// number: presented frames that carried a barcode before this one; code: the display time in
// quarter milliseconds, modulo 65536.
struct FrameBarcode
{
    std::uint64_t number = 0;
    std::uint16_t code = 0;

    bool operator==(const FrameBarcode&) const = default;
};

// The code of a display time in seconds: rounded half away from zero, its low 16 bits.
std::uint16_t barcodeCode(double displayTime) noexcept;

struct RenderParams
{
    const TraceFrame* frame = nullptr; // null before a frame arrived or when its bytes do not parse
    const TraceView* view = nullptr;
    const FrameBarcode* barcode = nullptr; // null while the barcode is off
    std::uint64_t frameNumber = 0;         // presented frames so far + 1
    double displayTime = 0.0;              // when the frame is expected on screen, seconds
    double vblankTime = 0.0;               // the vertical blank being handled, seconds
    double refreshInterval = 0.0;          // the measured refresh period, 0 until measured
};

enum class RenderStatus : std::uint8_t
{
    presented = 0,
    notReady = 1, // the swap chain cannot take a frame yet
    deviceFailed = 2,
    rendererFailed = 3,
};

struct RenderResult
{
    RenderStatus status = RenderStatus::presented;
    double renderSeconds = 0.0; // for the layer's own timing; the core does not read it
};

struct VisibilityChange
{
    bool show = false;
    bool running = false;
    bool changed = false; // running differs from the previous answer

    bool operator==(const VisibilityChange&) const = default;
};

struct FrameStepResult
{
    enum class Status : std::uint8_t
    {
        goOn = 0,
        stopped = 1, // graphics are lost: the scheduler cancels its deadline and stops
    };
    Status status = Status::goOn;
    // Present when this vertical blank starts a content frame: arm the deadline at vblankTime +
    // delay.
    std::optional<double> delay;
};

class TraceLayerCore
{
public:
    struct Config
    {
        double deviceFailureWindow = 5.0; // seconds of failing devices before graphics are lost
        std::function<std::uint64_t()> clock;
    };

    // The layer's drawing side; owned by the layer.
    class Surface
    {
    public:
        // Render thread, under the core lock; may call reportDeviceStatus and deviceFailed.
        virtual RenderResult render(const RenderParams& params) = 0;
        // Ask the UI thread to call dispatchGraphicsLost; any thread.
        virtual void notifyUi() = 0;

    protected:
        ~Surface() = default;
    };

    // The pacer and the surface outlive the core.
    TraceLayerCore(DisplayPacer& pacer, TraceLayerCallbacks callbacks, Surface& surface,
                   Config config);

    TraceLayerCore(const TraceLayerCore&) = delete;
    TraceLayerCore& operator=(const TraceLayerCore&) = delete;

    // Render scheduler, at every vertical blank while running. nowNs: the tick's time, or the
    // config's clock when absent.
    FrameStepResult frameStep(double displayTime, double vblankTime,
                              std::optional<std::uint64_t> nowNs) noexcept;
    // The deadline timer fired lateSeconds after the deadline: ask for the next frame.
    void deadlineReached(double lateSeconds) noexcept;
    // False once shut down or halted for lost graphics.
    bool setRunning(bool run) noexcept;
    void refreshChanged(double refreshRate) noexcept;

    // From inside Surface::render.
    void reportDeviceStatus() noexcept;
    void deviceFailed() noexcept;

    // UI thread.
    void compositionFailed() noexcept;
    void dispatchGraphicsLost() noexcept;
    VisibilityChange setPageReady(bool ready) noexcept;
    VisibilityChange setHostVisible(bool hasArea, bool hostVisible) noexcept;
    VisibilityChange setView(const TraceView& view) noexcept;
    VisibilityChange visibility() noexcept;
    void requestRedraw() noexcept;
    // The first step of the layer's destruction: every entry point does nothing from then on.
    void shutDown() noexcept;

    bool lost() const noexcept { return lost_.load(std::memory_order_acquire); }

private:
    std::uint64_t now() const noexcept;
    // Sets lost; the first caller asks the UI thread to report it.
    void loseGraphics() noexcept;
    void draw(double displayTime, double vblankTime) noexcept;

    DisplayPacer& pacer_;
    TraceLayerCallbacks callbacks_;
    Surface& surface_;
    Config config_;

    std::mutex coreLock_;
    bool shutdown_ = false;
    std::mutex viewLock_;
    std::optional<TraceView> pendingView_;
    std::atomic<bool> frameWanted_{true};
    std::atomic<bool> lost_{false};
    std::atomic<std::uint64_t> failureStart_{0}; // ns; 0 while no failure run is open
    // Under coreLock_.
    bool haltedForLoss_ = false;
    std::uint64_t frameCount_ = 0;
    std::uint64_t barcodeCount_ = 0;
    std::vector<std::uint8_t> currentFrame_;
    std::vector<std::uint8_t> incomingFrame_;
    bool hasFrame_ = false;
    std::optional<TraceView> currentView_;
    // UI thread only.
    bool pageReady_ = false;
    bool viewReceived_ = false;
    bool hasArea_ = true;
    bool hostVisible_ = false;
    bool lastRunning_ = false;
};

} // namespace kelmar::editor
