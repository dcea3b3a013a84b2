/*
 * Joins three flows: frames taken from a callback, views handed over by the UI thread, and the
 * vertical blanks that drive frameStep. A step draws when a new frame, a new view or a stored
 * request wants it, and the render status decides between counting the frame, retrying and giving
 * up. coreLock_ guards the pacer and the frame state, while viewLock_ covers just the view
 * handover. Loss is a one-way flag: it stops the steps and halts the pacer, and
 * dispatchGraphicsLost tells the owner.
 */
#include "editor/traces/layer/trace_layer_core.h"

#include "editor/traces/layer/display_pacer.h"

#include <cmath>
#include <limits>
#include <utility>

namespace kelmar::editor
{

std::uint16_t barcodeCode(double displayTime) noexcept
{
    const double quarterMs = std::round(displayTime * 1000.0 * 4.0);
    if (!std::isfinite(quarterMs))
        return 0;
    // The low 16 bits of the integer, negative ones in two's complement.
    const double low = quarterMs - std::floor(quarterMs / 65536.0) * 65536.0;
    return static_cast<std::uint16_t>(low);
}

TraceLayerCore::TraceLayerCore(DisplayPacer& pacer, TraceLayerCallbacks callbacks, Surface& surface,
                               Config config)
    : pacer_(pacer), callbacks_(std::move(callbacks)), surface_(surface), config_(std::move(config))
{
}

std::uint64_t TraceLayerCore::now() const noexcept
{
    try
    {
        return config_.clock ? config_.clock() : 0;
    }
    catch (...)
    {
        return 0;
    }
}

void TraceLayerCore::loseGraphics() noexcept
{
    // The exchange lets one caller through, so the UI thread is notified once however many
    // failures follow.
    if (!lost_.exchange(true, std::memory_order_acq_rel))
        surface_.notifyUi();
}

FrameStepResult TraceLayerCore::frameStep(double displayTime, double vblankTime,
                                          std::optional<std::uint64_t> nowNs) noexcept
{
    const std::lock_guard lock(coreLock_);
    if (shutdown_)
        return {};
    if (lost_.load(std::memory_order_acquire))
    {
        if (!haltedForLoss_)
        {
            haltedForLoss_ = true;
            pacer_.halt();
        }
        return {FrameStepResult::Status::stopped, std::nullopt};
    }

    // Taken before the work, so that a request made during this step survives to the next one.
    bool wanted = frameWanted_.exchange(false, std::memory_order_acq_rel);
    try
    {
        // The vector handed over becomes the frame pipeline's next buffer: frames are never
        // copied.
        if (callbacks_.takeFrame && callbacks_.takeFrame(incomingFrame_))
        {
            std::swap(currentFrame_, incomingFrame_);
            hasFrame_ = true;
            wanted = true;
        }
    }
    catch (...)
    {
        // The previous frame stays current.
    }
    {
        const std::lock_guard viewLock(viewLock_);
        if (pendingView_)
        {
            currentView_ = std::move(pendingView_);
            // A moved-from optional still holds a value; without the reset the next step would
            // take the leftover for a new view.
            pendingView_.reset();
            wanted = true;
        }
    }

    // The pacer ticks even when nothing is drawn, so its measurements have no gaps, and before
    // draw, which passes on its measured period.
    const PacerTick tick = pacer_.tick(displayTime, vblankTime, nowNs ? *nowNs : now());
    // Nothing is drawn before the page's first view.
    if (wanted && currentView_)
        draw(displayTime, vblankTime);
    FrameStepResult result;
    if (tick.renderNow)
        result.delay = tick.delay;
    return result;
}

void TraceLayerCore::draw(double displayTime, double vblankTime) noexcept
{
    // A frame that does not parse counts as none, and the view is still drawn. params points into
    // these locals and currentView_, so its pointers hold only for the render call.
    const std::optional<TraceFrame> frame =
        hasFrame_ ? parseTraceFrame(currentFrame_) : std::nullopt;
    std::optional<FrameBarcode> barcode;
    if (callbacks_.frameBarcode)
        barcode = FrameBarcode{barcodeCount_, barcodeCode(displayTime)};
    RenderParams params;
    params.frame = frame ? &*frame : nullptr;
    params.view = &*currentView_;
    params.barcode = barcode ? &*barcode : nullptr;
    params.frameNumber = frameCount_ + 1;
    params.displayTime = displayTime;
    params.vblankTime = vblankTime;
    params.refreshInterval = pacer_.measuredPeriod();

    RenderResult result;
    try
    {
        result = surface_.render(params);
    }
    catch (...)
    {
        result.status = RenderStatus::rendererFailed;
    }
    switch (result.status)
    {
    case RenderStatus::presented:
        // Counting only presented frames lets a retry keep its frame number and barcode count.
        ++frameCount_;
        if (barcode)
            ++barcodeCount_;
        break;
    case RenderStatus::notReady:
        // The step has already taken the request, so it is set again to draw the same content at
        // the next blank.
        frameWanted_.store(true, std::memory_order_release);
        break;
    case RenderStatus::deviceFailed:
        deviceFailed();
        frameWanted_.store(true, std::memory_order_release);
        break;
    case RenderStatus::rendererFailed:
    default:
        loseGraphics();
        break;
    }
}

void TraceLayerCore::deadlineReached(double lateSeconds) noexcept
{
    const std::lock_guard lock(coreLock_);
    if (shutdown_ || lost_.load(std::memory_order_acquire) || !callbacks_.requestFrame)
        return;
    // max keeps NaN out: a NaN lateness counts as on time.
    const double ns = std::round(std::max(0.0, lateSeconds) * 1e9);
    // As a double this is 2^64. Converting a value that large to the integer is undefined, so it
    // saturates instead; 0.0025 s gives 2500000.
    constexpr auto kMost = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
    const std::uint64_t late =
        ns >= kMost ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(ns);
    try
    {
        // Runs with coreLock_ held, so a slow callback delays the next frame step.
        callbacks_.requestFrame(late);
    }
    catch (...)
    {
    }
}

bool TraceLayerCore::setRunning(bool run) noexcept
{
    const std::lock_guard lock(coreLock_);
    // After a halt for loss the answer is false, and the scheduler then ignores the request.
    if (shutdown_ || haltedForLoss_)
        return false;
    if (run)
        frameWanted_.store(true, std::memory_order_release);
    else
        pacer_.pause();
    return true;
}

void TraceLayerCore::refreshChanged(double refreshRate) noexcept
{
    const std::lock_guard lock(coreLock_);
    if (!shutdown_)
        pacer_.reset(refreshRate);
}

void TraceLayerCore::reportDeviceStatus() noexcept
{
    failureStart_.store(0, std::memory_order_release);
}

void TraceLayerCore::deviceFailed() noexcept
{
    // 0 marks "no failure run", so a clock standing at 0 opens the run at 1 ns.
    const std::uint64_t at = std::max<std::uint64_t>(now(), 1);
    std::uint64_t start = 0;
    // Success means this failure opens the run; otherwise start receives the time of the run's
    // first failure. First at 5 s and again at 7.5 s gives 2.5 s elapsed, and the graphics are
    // lost once that reaches deviceFailureWindow. A present in between clears the start.
    if (failureStart_.compare_exchange_strong(start, at, std::memory_order_acq_rel))
        start = at;
    const double elapsed = at > start ? static_cast<double>(at - start) / 1e9 : 0.0;
    if (elapsed >= config_.deviceFailureWindow)
        loseGraphics();
    else
        frameWanted_.store(true, std::memory_order_release);
}

void TraceLayerCore::compositionFailed() noexcept
{
    {
        const std::lock_guard lock(coreLock_);
        // Set here instead of in a later frame step, so that setRunning refuses from the
        // beginning.
        haltedForLoss_ = true;
        pacer_.halt();
    }
    loseGraphics();
}

void TraceLayerCore::dispatchGraphicsLost() noexcept
{
    {
        // The lock covers only the check and is released before the callback, which may therefore
        // call back into the core.
        const std::lock_guard lock(coreLock_);
        if (shutdown_)
            return;
    }
    try
    {
        if (callbacks_.graphicsLost)
            callbacks_.graphicsLost();
    }
    catch (...)
    {
    }
}

VisibilityChange TraceLayerCore::setPageReady(bool ready) noexcept
{
    pageReady_ = ready;
    // A reloaded page sends its view again before the layer shows.
    if (!ready)
        viewReceived_ = false;
    return visibility();
}

VisibilityChange TraceLayerCore::setHostVisible(bool hasArea, bool hostVisible) noexcept
{
    hasArea_ = hasArea;
    hostVisible_ = hostVisible;
    return visibility();
}

VisibilityChange TraceLayerCore::setView(const TraceView& view) noexcept
{
    try
    {
        // Copied before locking, so that an allocation or its failure happens outside the lock the
        // frame step needs. Only viewLock_ is taken, so the UI thread does not wait for a render.
        // A view set twice between steps keeps the newer one.
        TraceView copy = view;
        const std::lock_guard lock(viewLock_);
        pendingView_ = std::move(copy);
        viewReceived_ = true;
    }
    catch (...)
    {
        // Out of memory: the previous view stays.
    }
    return visibility();
}

VisibilityChange TraceLayerCore::visibility() noexcept
{
    VisibilityChange change;
    change.show = pageReady_ && viewReceived_ && hasArea_;
    change.running = change.show && hostVisible_;
    // Reports only transitions: hiding the host while running gives changed once, and a second
    // hide gives none.
    change.changed = change.running != lastRunning_;
    lastRunning_ = change.running;
    return change;
}

void TraceLayerCore::requestRedraw() noexcept
{
    frameWanted_.store(true, std::memory_order_release);
}

void TraceLayerCore::shutDown() noexcept
{
    // The lock waits for a frame step in progress; steps that follow return before they touch the
    // callbacks or the surface.
    const std::lock_guard lock(coreLock_);
    shutdown_ = true;
}

} // namespace kelmar::editor
