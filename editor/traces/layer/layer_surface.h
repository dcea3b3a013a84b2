// LayerSurface: the native trace layer's drawing side as the core sees it. It creates the device
// and swap chain lazily, waits for the swap chain, rebuilds the target when the surface size
// changed, draws and presents, and turns each failure into the render status the core acts on.
// The graphics calls go through SurfacePort. The render thread, inside TraceLayerCore::frameStep;
// notifyUi from any thread.
#pragma once

#include "editor/traces/layer/layer_shared.h"
#include "editor/traces/layer/trace_layer_core.h"

namespace kelmar::editor
{

// Device, swap chain, target and renderer. The render thread; no operation throws.
class SurfacePort
{
public:
    enum class Wait : std::uint8_t
    {
        ready,    // the swap chain takes a frame
        stopped,  // the layer is being destroyed
        timedOut, // not ready within the bound
        failed,
    };

    // Device, immediate context, a width x height composition swap chain with a frame-latency
    // object, the renderer, and the swap chain set as the composition's content. False leaves
    // the earlier objects in place.
    virtual bool createDeviceAndSwapChain(int width, int height) = 0;
    virtual void releaseDevice() = 0;
    // The swap chain's frame-latency object, bounded by a short timeout.
    virtual Wait waitForSwapChain() = 0;
    // Drops the render target and clears the context's state.
    virtual void releaseTarget() = 0;
    virtual bool resizeBuffers(int width, int height) = 0;
    virtual bool createTarget() = 0;
    // True when drawing failed.
    virtual bool draw(int width, int height, const RenderParams& params,
                      double devicePixelsPerPagePixel) = 0;
    // The device was not removed.
    virtual bool deviceIntact() = 0;
    virtual bool present() = 0;
    // Any thread: ask the UI thread to report lost graphics.
    virtual void notifyUi() = 0;

protected:
    ~SurfacePort() = default;
};

class LayerSurface final : public TraceLayerCore::Surface
{
public:
    LayerSurface(LayerShared& shared, SurfacePort& port) noexcept;

    // Before the first render: the core that this surface reports device status to.
    void attach(TraceLayerCore& core) noexcept { core_ = &core; }

    RenderResult render(const RenderParams& params) override;
    void notifyUi() override;
    // The render thread, when it ends and after every device failure.
    void releaseDevice() noexcept;

    bool hasDevice() const noexcept { return hasDevice_; }

private:
    RenderResult failDevice() noexcept;

    LayerShared& shared_;
    SurfacePort& port_;
    TraceLayerCore* core_ = nullptr;
    bool hasDevice_ = false;
    bool hasTarget_ = false;
    bool waited_ = false; // the frame-latency object was waited for since the last present
    int chainWidth_ = 0;
    int chainHeight_ = 0;
};

} // namespace kelmar::editor
