// D3D11TraceRenderer: the trace renderer on Direct3D 11, drawing into the layer's swap-chain back
// buffer (B8G8R8A8_UNORM, premultiplied alpha). The layer creates it with its device, calls draw
// once per presented picture and deletes it before the device goes, all on its render thread.
// Windows only.
#pragma once

#include "editor/traces/layer/trace_layer_core.h"
#include "editor/traces/trace_frame.h"
#include "editor/traces/trace_view.h"

#include <cstdint>
#include <d3d11.h>
#include <memory>

namespace kelmar::editor
{

class D3D11TraceRenderer
{
public:
    virtual ~D3D11TraceRenderer() = default;
    // True when the picture could not be drawn (a target, buffer or mapping failed); nothing has
    // been drawn to the target then. frame and barcode may be null.
    virtual bool draw(ID3D11DeviceContext* context, ID3D11RenderTargetView* target,
                      std::uint32_t width, std::uint32_t height, const TraceFrame* frame,
                      const TraceView& view, double scale, const FrameBarcode* barcode) = 0;
};

// Empty when the device is null or a shader, state or constant buffer cannot be created.
std::unique_ptr<D3D11TraceRenderer> createTraceRenderer(ID3D11Device* device);

} // namespace kelmar::editor
