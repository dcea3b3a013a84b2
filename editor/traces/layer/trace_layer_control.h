// TraceLayerControl: the UI thread's half of the native trace layer. It turns the web view's
// calls (view, bounds, page ready, host visible) and the layer window's messages into the
// window's placement and composition, the surface size for the render thread, and run or stop
// requests for the render scheduler. The window calls go through LayerWindowPort. UI thread only.
#pragma once

#include "editor/traces/layer/layer_shared.h"
#include "editor/traces/layer/trace_layer_core.h"
#include "editor/traces/layer/trace_layer_layout.h"

namespace kelmar::editor
{

struct ClientSize
{
    int width = 0; // physical pixels; 0 when it cannot be read
    int height = 0;
};

// The layer window and its composition tree. UI thread; no operation throws.
class LayerWindowPort
{
public:
    // The parent's client area, read per-monitor aware.
    virtual ClientSize parentClientSize() = 0;
    // Moves and sizes the layer window, at the bottom of the parent's children, not activated.
    virtual void placeWindow(const TraceLayerLayout& layout) = 0;
    // The root's scale, the surface's offset and its rounded clip, committed.
    virtual void compose(const TraceLayerLayout& layout) = 0;
    // Shown without activation and sent to the bottom, or hidden.
    virtual void showWindow(bool show) = 0;
    // Wakes the render scheduler to read runRequest.
    virtual void signalControl() = 0;

protected:
    ~LayerWindowPort() = default;
};

class TraceLayerControl
{
public:
    // usable: the layer window and its composition tree were built; without them the layer stays
    // inert and the core is lost from the start.
    TraceLayerControl(TraceLayerCore& core, LayerShared& shared, LayerWindowPort& port,
                      bool usable) noexcept;

    void setView(const TraceView& view) noexcept;
    // width, height: the web view's size in parent-window units; scale: its scale. Ignored unless
    // all are positive.
    void setBounds(int width, int height, double scale) noexcept;
    void setPageReady(bool ready) noexcept;
    void setHostVisible(bool visible) noexcept;

    // The layer window moved to another monitor: the last bounds again, for its pixel ratio.
    void windowMoved() noexcept;
    // The render side reported lost graphics.
    void graphicsLostNotified() noexcept;

    bool compositionFailed() const noexcept { return compositionFailed_; }
    const TraceLayerLayout& layout() const noexcept { return layout_; }

private:
    void apply(const VisibilityChange& change) noexcept;

    TraceLayerCore& core_;
    LayerShared& shared_;
    LayerWindowPort& port_;
    int lastWidth_ = 0;
    int lastHeight_ = 0;
    double lastScale_ = 1.0;
    TraceLayerLayout layout_;
    bool hostVisible_ = false;
    bool compositionFailed_ = false;
    bool lostReported_ = false;
};

} // namespace kelmar::editor
