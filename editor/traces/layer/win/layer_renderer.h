// LayerRenderer: what the Windows trace layer needs of its Direct3D 11 renderer: one draw of the
// traces into a render target. Made for a device by a LayerRendererFactory and used only by the
// layer's render thread.
#pragma once

#include "editor/traces/layer/trace_layer_core.h"

#include <functional>
#include <memory>

struct ID3D11Device;
struct ID3D11DeviceContext;
struct ID3D11RenderTargetView;

namespace kelmar::editor
{

class LayerRenderer
{
public:
    virtual ~LayerRenderer() = default;
    // True when drawing failed. frame and barcode may be null.
    virtual bool draw(ID3D11DeviceContext* context, ID3D11RenderTargetView* target, int width,
                      int height, const TraceFrame* frame, const TraceView& view,
                      double devicePixelsPerPagePixel, const FrameBarcode* barcode) noexcept = 0;
};

// Null when no renderer can be made for the device.
using LayerRendererFactory = std::function<std::unique_ptr<LayerRenderer>(ID3D11Device* device)>;

} // namespace kelmar::editor
