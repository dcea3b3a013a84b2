/*
 * Runs one drawing attempt as a chain of steps steered by three flags: device made, target made,
 * swap chain waited for. A step that succeeds sets its flag, so an attempt that ends with notReady
 * resumes there at the next call. Device failures go through failDevice, which clears the three
 * flags, so the next attempt builds everything anew. How long to keep retrying is left to the
 * core.
 */
#include "editor/traces/layer/layer_surface.h"

#include <algorithm>

namespace kelmar::editor
{
namespace
{

SurfaceSize clampedSize(const LayerShared& shared) noexcept
{
    SurfaceSize size;
    try
    {
        size = shared.surfaceSize();
    }
    catch (...)
    {
        // A mutex that cannot lock: the smallest surface.
    }
    // The floor of 1 covers a size that was never set or could not be read: 0 x 600 becomes 1 x
    // 600.
    size.width = std::max(1, size.width);
    size.height = std::max(1, size.height);
    return size;
}

} // namespace

LayerSurface::LayerSurface(LayerShared& shared, SurfacePort& port) noexcept
    : shared_(shared), port_(port)
{
}

RenderResult LayerSurface::render(const RenderParams& params)
{
    if (!hasDevice_)
    {
        const SurfaceSize size = clampedSize(shared_);
        if (!port_.createDeviceAndSwapChain(size.width, size.height))
            return failDevice();
        hasDevice_ = true;
        hasTarget_ = false;
        waited_ = false;
        chainWidth_ = size.width;
        chainHeight_ = size.height;
    }
    if (!waited_)
    {
        waited_ = port_.waitForSwapChain() == SurfacePort::Wait::ready;
        if (!waited_)
            return {RenderStatus::notReady, 0.0};
    }

    const SurfaceSize size = clampedSize(shared_);
    const bool resized = size.width != chainWidth_ || size.height != chainHeight_;
    if (resized || !hasTarget_)
    {
        // The target goes first because a swap chain's buffers cannot be resized while a target
        // still refers to them.
        hasTarget_ = false;
        port_.releaseTarget();
        if (resized && !port_.resizeBuffers(size.width, size.height))
            return failDevice();
        if (!port_.createTarget())
            return failDevice();
        hasTarget_ = true;
        chainWidth_ = size.width;
        chainHeight_ = size.height;
    }

    if (port_.draw(size.width, size.height, params, size.devicePixelsPerPagePixel))
    {
        // A removed device is worth another try; a renderer that fails on an intact one is not.
        if (port_.deviceIntact())
            return {RenderStatus::rendererFailed, 0.0};
        return failDevice();
    }
    if (!port_.present())
        return failDevice();
    waited_ = false;
    // A completed present ends the core's current run of device failures.
    if (core_)
        core_->reportDeviceStatus();
    return {RenderStatus::presented, 0.0};
}

void LayerSurface::notifyUi()
{
    port_.notifyUi();
}

void LayerSurface::releaseDevice() noexcept
{
    port_.releaseDevice();
    hasDevice_ = false;
    hasTarget_ = false;
    waited_ = false;
}

RenderResult LayerSurface::failDevice() noexcept
{
    releaseDevice();
    return {RenderStatus::deviceFailed, 0.0};
}

} // namespace kelmar::editor
