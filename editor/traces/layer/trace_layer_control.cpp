/*
 * Keeps the last accepted bounds and the host's visibility, and passes every change through the
 * core, which answers whether to show the window and whether to run. apply carries that answer
 * out: the window directly, the run state as a request to the scheduler. If composition failed at
 * creation, bounds are ignored and apply does nothing, but the loss is still reported once.
 */
#include "editor/traces/layer/trace_layer_control.h"

namespace kelmar::editor
{

TraceLayerControl::TraceLayerControl(TraceLayerCore& core, LayerShared& shared,
                                     LayerWindowPort& port, bool usable) noexcept
    : core_(core), shared_(shared), port_(port), compositionFailed_(!usable)
{
    if (compositionFailed_)
        core_.compositionFailed();
}

void TraceLayerControl::setView(const TraceView& view) noexcept
{
    apply(core_.setView(view));
}

void TraceLayerControl::setBounds(int width, int height, double scale) noexcept
{
    // !(scale > 0) also turns a NaN scale away.
    if (compositionFailed_ || width <= 0 || height <= 0 || !(scale > 0.0))
        return;
    lastWidth_ = width;
    lastHeight_ = height;
    lastScale_ = scale;
    const ClientSize client = port_.parentClientSize();
    // A client size that could not be read is 0, and the web view's own size stands in for it.
    layout_ = computeTraceLayout(width, client.width >= 1 ? client.width : width,
                                 client.height >= 1 ? client.height : height, scale);
    port_.placeWindow(layout_);
    port_.compose(layout_);
    try
    {
        // Stored before the redraw is requested, so that the frame drawn for it finds the new
        // size.
        shared_.setSurfaceSize(
            {layout_.surfaceWidth, layout_.surfaceHeight, layout_.devicePixelsPerPagePixel});
    }
    catch (...)
    {
        // A mutex that cannot lock: the render thread keeps the previous size.
    }
    core_.requestRedraw();
    apply(core_.setHostVisible(layout_.visible, hostVisible_));
}

void TraceLayerControl::setPageReady(bool ready) noexcept
{
    // A layer that failed at creation reports its loss once a page is there to be told.
    if (ready && compositionFailed_ && !lostReported_)
    {
        lostReported_ = true;
        core_.dispatchGraphicsLost();
    }
    apply(core_.setPageReady(ready));
}

void TraceLayerControl::setHostVisible(bool visible) noexcept
{
    hostVisible_ = visible;
    apply(core_.setHostVisible(layout_.visible, visible));
}

void TraceLayerControl::windowMoved() noexcept
{
    // lastWidth_ stays 0 until setBounds has accepted a size.
    if (lastWidth_ > 0)
        setBounds(lastWidth_, lastHeight_, lastScale_);
}

void TraceLayerControl::graphicsLostNotified() noexcept
{
    core_.dispatchGraphicsLost();
}

void TraceLayerControl::apply(const VisibilityChange& change) noexcept
{
    if (compositionFailed_)
        return;
    port_.showWindow(change.show);
    if (change.changed)
    {
        // Stored before the signal, so that the woken scheduler finds it. Only the newest request
        // counts: a 1 overwritten by 0 before it is read is just a stop.
        shared_.runRequest.store(change.running ? 1 : 0, std::memory_order_release);
        port_.signalControl();
    }
}

} // namespace kelmar::editor
