/*
 * Carries out the trace renderer's drawing operations on a Direct3D 11 device and wraps them in
 * the object the layer draws through. createTraceRenderer makes the shaders, states and constant
 * buffers once and returns nothing if a step fails. During a picture, Renderer::draw lends the
 * context and target view to D3D11Gpu, lets TraceRenderer issue its calls through GpuPort, then
 * takes them back, so the context is null between pictures. D3D11Gpu::draw binds only shaders and
 * their inputs; the viewport, target, blend and scissor are whatever the earlier calls left on the
 * context.
 */
#include "editor/traces/render/d3d11_trace_renderer.h"
#include "editor/traces/render/gpu_port.h"
#include "editor/traces/render/hlsl_sources.h"
#include "editor/traces/render/shader_constants.h"
#include "editor/traces/render/trace_renderer.h"

#include <array>
#include <cstring>
#include <d3dcompiler.h>
#include <map>
#include <new>
#include <string>
#include <utility>

namespace kelmar::editor
{
namespace
{

// A counted reference to a COM object, released when it goes.
template <typename T>
class Com
{
public:
    Com() noexcept = default;
    // A copy would need its own AddRef; without one, two holders would release the same reference.
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    Com(Com&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Com& operator=(Com&& other) noexcept
    {
        // Without this test a self-move would release the object and then keep null.
        if (this != &other)
        {
            reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    ~Com() { reset(); }

    void reset() noexcept
    {
        if (p_ != nullptr)
            p_->Release();
        p_ = nullptr;
    }
    // The pointer is borrowed: no reference is added, so it is good only while this holder keeps
    // the object.
    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    // For the creating call's out parameter; drops what was held.
    T** put() noexcept
    {
        reset();
        return &p_;
    }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// One offscreen target: drawn to through renderTarget, read by pixel shaders through resource, and
// copied through texture. An entry in targets_ has all three, because createTarget stores it only
// after the last view is made.
struct TargetViews
{
    Com<ID3D11Texture2D> texture;
    Com<ID3D11RenderTargetView> renderTarget;
    Com<ID3D11ShaderResourceView> resource;
};

// The buffer is what writeBuffer maps and the view is what draw binds. Both are null while the
// slot is empty, and then writeBuffer returns false.
struct BufferViews
{
    Com<ID3D11Buffer> buffer;
    Com<ID3D11ShaderResourceView> resource;
};

// Returns the bytecode, or an empty holder when compilation fails; the error text is received but
// dropped. No macros or include handler are passed, so the source must be complete in itself,
// which is why createResources joins kFade to the shaders that use it.
Com<ID3DBlob> compile(const std::string& source, const char* entry, const char* profile)
{
    Com<ID3DBlob> code;
    Com<ID3DBlob> errors;
    if (FAILED(D3DCompile(source.data(), source.size(), "trace_shaders", nullptr, nullptr, entry,
                          profile, D3DCOMPILE_OPTIMIZATION_LEVEL3, 0, code.put(), errors.put())))
        code.reset();
    return code;
}

class D3D11Gpu final : public GpuPort
{
public:
    bool createResources(ID3D11Device* device);

    // Both pointers are borrowed without AddRef, so the caller must keep them alive until
    // begin(nullptr, nullptr). Calls that write, bind, clear, copy or draw need a context;
    // creating and releasing targets and buffers needs only device_, so those also work between
    // pictures.
    void begin(ID3D11DeviceContext* context, ID3D11RenderTargetView* picture) noexcept
    {
        context_ = context;
        picture_ = picture;
    }

    TargetId createTarget(std::uint32_t width, std::uint32_t height,
                          TargetFormat format) noexcept override;
    // An unknown id is ignored. Erasing the entry releases its texture and both views.
    void releaseTarget(TargetId target) noexcept override { targets_.erase(target); }
    bool createBuffer(BufferSlot slot, std::size_t elements, std::size_t stride) noexcept override;
    void releaseBuffer(BufferSlot slot) noexcept override
    {
        buffers_[static_cast<std::size_t>(slot)] = {};
    }
    bool writeBuffer(BufferSlot slot, std::span<const std::byte> bytes) noexcept override;
    void updateConstants(ConstantSlot slot, std::span<const std::byte> bytes) noexcept override
    {
        // A null box replaces the whole constant buffer, and the length of bytes is not passed on,
        // so the span must cover the slot's full constants struct.
        context_->UpdateSubresource(constants_[static_cast<std::size_t>(slot)].get(), 0, nullptr,
                                    bytes.data(), 0, 0);
    }
    void beginPipeline(std::uint32_t width, std::uint32_t height) noexcept override;
    void bindTarget(TargetId target) noexcept override;
    void clear(TargetId target, const float (&rgba)[4]) noexcept override
    {
        // An id without a view is skipped. The clear covers the whole view: ClearRenderTargetView
        // takes no notice of the scissor or blend state.
        if (ID3D11RenderTargetView* view = renderTarget(target))
            context_->ClearRenderTargetView(view, rgba);
    }
    void setBlend(BlendMode mode) noexcept override
    {
        context_->OMSetBlendState(blends_[static_cast<std::size_t>(mode)].get(), nullptr,
                                  0xffffffffu);
    }
    void setScissor(const ScissorRect* rect) noexcept override;
    void draw(Program program, std::span<const TargetId, 4> textures, std::uint32_t vertices,
              std::uint32_t instances) noexcept override;
    void copyColumns(TargetId from, TargetId to, std::uint32_t left, std::uint32_t width,
                     std::uint32_t height) noexcept override;

private:
    ID3D11RenderTargetView* renderTarget(TargetId target) const noexcept
    {
        // The picture's view belongs to the caller and has no entry in targets_, so it is answered
        // before the lookup.
        if (target == kPictureTarget)
            return picture_;
        const auto found = targets_.find(target);
        return found == targets_.end() ? nullptr : found->second.renderTarget.get();
    }
    ID3D11ShaderResourceView* resource(TargetId target) const noexcept
    {
        // kNoTarget and kPictureTarget are not stored in the map, so both give null and leave the
        // texture slot empty.
        const auto found = targets_.find(target);
        return found == targets_.end() ? nullptr : found->second.resource.get();
    }

    Com<ID3D11Device> device_;
    ID3D11DeviceContext* context_ = nullptr;
    ID3D11RenderTargetView* picture_ = nullptr;
    Com<ID3D11VertexShader> traceVertex_;
    Com<ID3D11PixelShader> tracePixel_;
    Com<ID3D11VertexShader> fullScreenVertex_;
    Com<ID3D11PixelShader> compositePixel_;
    Com<ID3D11VertexShader> bandVertex_;
    Com<ID3D11PixelShader> bandPixel_;
    Com<ID3D11PixelShader> constantPixel_;
    Com<ID3D11PixelShader> layerPixel_;
    std::array<Com<ID3D11BlendState>, 7> blends_;           // by BlendMode
    std::array<Com<ID3D11RasterizerState>, 2> rasterizers_; // scissor off, on
    Com<ID3D11DepthStencilState> depthStencil_;
    std::array<Com<ID3D11Buffer>, 4> constants_; // by ConstantSlot
    std::array<BufferViews, 2> buffers_;         // by BufferSlot
    std::map<TargetId, TargetViews> targets_;
    // Starts at 1 because 0 is kNoTarget. Released ids are not handed out again, so a stale id
    // finds nothing instead of a newer target.
    TargetId nextTarget_ = 1;
};

// Makes everything that does not depend on the picture's size. It stops at the first failure and
// leaves the object partly filled, so after false the object can only be destroyed.
bool D3D11Gpu::createResources(ID3D11Device* device)
{
    // put() hands out the bare pointer and the holder later releases one reference, so that
    // reference has to be added here by hand.
    device->AddRef();
    *device_.put() = device;

    const std::string fade = hlsl::kFade;
    const std::string trace = hlsl::kTrace;
    // kFade must come first: HLSL needs the Fade struct and its functions declared before the
    // shader text that uses them.
    const std::string composite = fade + hlsl::kComposite;
    const std::string band = fade + hlsl::kBand;
    const std::string layer = fade + hlsl::kLayer;
    const auto vertexShader =
        [&](const std::string& source, const char* entry, Com<ID3D11VertexShader>& out)
    {
        const Com<ID3DBlob> code = compile(source, entry, "vs_5_0");
        // The test of code comes first so that a failed compile does not dereference an empty
        // blob.
        return code && SUCCEEDED(device->CreateVertexShader(
                           code->GetBufferPointer(), code->GetBufferSize(), nullptr, out.put()));
    };
    const auto pixelShader =
        [&](const std::string& source, const char* entry, Com<ID3D11PixelShader>& out)
    {
        const Com<ID3DBlob> code = compile(source, entry, "ps_5_0");
        return code && SUCCEEDED(device->CreatePixelShader(
                           code->GetBufferPointer(), code->GetBufferSize(), nullptr, out.put()));
    };
    if (!vertexShader(trace, "TraceVS", traceVertex_) ||
        !pixelShader(trace, "TracePS", tracePixel_) ||
        !vertexShader(hlsl::kFullScreen, "FullScreenVS", fullScreenVertex_) ||
        !pixelShader(composite, "CompositePS", compositePixel_) ||
        !vertexShader(band, "BandVS", bandVertex_) || !pixelShader(band, "BandPS", bandPixel_) ||
        !pixelShader(hlsl::kConstant, "ConstantPS", constantPixel_) ||
        !pixelShader(layer, "LayerPS", layerPixel_))
        return false;

    // Fills in one blend state. Colour and alpha share the operation and the destination factor;
    // only their source factors can differ. The callers pass ONE for alpha, so the stored alpha
    // becomes a + d * (1 - a): 0.5 drawn over 0.5 gives 0.75.
    const auto blend = [&](D3D11_BLEND source, D3D11_BLEND sourceAlpha, D3D11_BLEND_OP op,
                           bool enabled, UINT8 mask, Com<ID3D11BlendState>& out)
    {
        D3D11_BLEND_DESC desc{};
        D3D11_RENDER_TARGET_BLEND_DESC& target = desc.RenderTarget[0];
        target.BlendEnable = enabled ? TRUE : FALSE;
        target.SrcBlend = source;
        // Max blending compares the two values and ignores the factors, so ONE is only a valid
        // filler there. The other modes keep 1 - a of what is in the target.
        target.DestBlend = op == D3D11_BLEND_OP_MAX ? D3D11_BLEND_ONE : D3D11_BLEND_INV_SRC_ALPHA;
        target.BlendOp = op;
        target.SrcBlendAlpha = sourceAlpha;
        target.DestBlendAlpha = target.DestBlend;
        target.BlendOpAlpha = op;
        target.RenderTargetWriteMask = mask;
        return SUCCEEDED(device->CreateBlendState(&desc, out.put()));
    };
    constexpr UINT8 all = D3D11_COLOR_WRITE_ENABLE_ALL;
    const std::array<UINT8, 4> channels = {
        D3D11_COLOR_WRITE_ENABLE_RED, D3D11_COLOR_WRITE_ENABLE_GREEN, D3D11_COLOR_WRITE_ENABLE_BLUE,
        D3D11_COLOR_WRITE_ENABLE_ALPHA};
    // straightOver multiplies the colour by its alpha while blending, premultipliedOver expects
    // that already done, and replace turns blending off, so its factors are not used.
    if (!blend(D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, true, all,
               blends_[static_cast<std::size_t>(BlendMode::straightOver)]) ||
        !blend(D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, true, all,
               blends_[static_cast<std::size_t>(BlendMode::premultipliedOver)]) ||
        !blend(D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, false, all,
               blends_[static_cast<std::size_t>(BlendMode::replace)]))
        return false;
    for (std::size_t c = 0; c < channels.size(); ++c)
    {
        // Relies on the four max modes being consecutive and in the order of channels: c = 2 gives
        // 3 + 2 = 5, maxBlue, with the blue write mask. The mask leaves the other three channels
        // alone, so one RGBA target can hold the coverage of four traces.
        if (!blend(D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_MAX, true, channels[c],
                   blends_[static_cast<std::size_t>(BlendMode::maxRed) + c]))
            return false;
    }

    for (std::size_t s = 0; s < rasterizers_.size(); ++s)
    {
        D3D11_RASTERIZER_DESC desc{};
        desc.FillMode = D3D11_FILL_SOLID;
        // The full-screen triangle winds the opposite way to the quads of the band shader, so
        // culling either side would lose one of them.
        desc.CullMode = D3D11_CULL_NONE;
        desc.DepthClipEnable = TRUE;
        // setScissor relies on this order: index 0 ignores the scissor rectangle and index 1
        // applies it.
        desc.ScissorEnable = s == 1 ? TRUE : FALSE;
        if (FAILED(device->CreateRasterizerState(&desc, rasterizers_[s].put())))
            return false;
    }
    D3D11_DEPTH_STENCIL_DESC depth{};
    depth.DepthEnable = FALSE;
    depth.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
    depth.DepthFunc = D3D11_COMPARISON_ALWAYS;
    depth.StencilEnable = FALSE;
    if (FAILED(device->CreateDepthStencilState(&depth, depthStencil_.put())))
        return false;

    // Listed in ConstantSlot order, since the slot's number indexes constants_. Direct3D 11
    // accepts only constant buffer sizes that are multiples of 16 bytes, so each struct must be
    // padded to one.
    const std::array<UINT, 4> sizes = {sizeof(TraceConstants), sizeof(CompositeConstants),
                                       sizeof(BandConstants), sizeof(LayerConstants)};
    for (std::size_t c = 0; c < sizes.size(); ++c)
    {
        D3D11_BUFFER_DESC desc{};
        desc.ByteWidth = sizes[c];
        // Default usage suits updateConstants, which goes through UpdateSubresource; a buffer of
        // this usage cannot be mapped for writing.
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
        if (FAILED(device->CreateBuffer(&desc, nullptr, constants_[c].put())))
            return false;
    }
    return true;
}

TargetId D3D11Gpu::createTarget(std::uint32_t width, std::uint32_t height,
                                TargetFormat format) noexcept
{
    // The map insertion can throw, and an exception leaving a noexcept function would end the
    // process, so running out of memory is reported as kNoTarget.
    try
    {
        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = width;
        desc.Height = height;
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        desc.Format =
            format == TargetFormat::rgba8 ? DXGI_FORMAT_R8G8B8A8_UNORM : DXGI_FORMAT_B8G8R8A8_UNORM;
        desc.SampleDesc.Count = 1;
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
        // Held locally until all three objects exist, so an early return releases whatever was
        // already made.
        TargetViews views;
        if (FAILED(device_->CreateTexture2D(&desc, nullptr, views.texture.put())) ||
            FAILED(device_->CreateRenderTargetView(views.texture.get(), nullptr,
                                                   views.renderTarget.put())) ||
            FAILED(device_->CreateShaderResourceView(views.texture.get(), nullptr,
                                                     views.resource.put())))
            return kNoTarget;
        const TargetId id = nextTarget_++;
        targets_.emplace(id, std::move(views));
        return id;
    }
    catch (const std::bad_alloc&)
    {
        return kNoTarget;
    }
}

bool D3D11Gpu::createBuffer(BufferSlot slot, std::size_t elements, std::size_t stride) noexcept
{
    BufferViews& views = buffers_[static_cast<std::size_t>(slot)];
    // The old buffer goes before the new one is made, so the two are not held together by the
    // slot, and a failure leaves it empty.
    views = {};
    // Bands are read as whole structs and values as single 32-bit words. A structured buffer needs
    // the misc flag, its stride and a view of unknown format; the typed one needs R32_UINT and no
    // stride. NumElements counts elements in both: 10 bands of 48 bytes make 480 bytes but a view
    // of 10.
    const bool structured = slot == BufferSlot::bands;
    D3D11_BUFFER_DESC desc{};
    desc.ByteWidth = static_cast<UINT>(elements * stride);
    desc.Usage = D3D11_USAGE_DYNAMIC;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    desc.MiscFlags = structured ? D3D11_RESOURCE_MISC_BUFFER_STRUCTURED : 0;
    desc.StructureByteStride = structured ? static_cast<UINT>(stride) : 0;
    D3D11_SHADER_RESOURCE_VIEW_DESC view{};
    view.Format = structured ? DXGI_FORMAT_UNKNOWN : DXGI_FORMAT_R32_UINT;
    view.ViewDimension = D3D11_SRV_DIMENSION_BUFFER;
    view.Buffer.FirstElement = 0;
    view.Buffer.NumElements = static_cast<UINT>(elements);
    if (FAILED(device_->CreateBuffer(&desc, nullptr, views.buffer.put())) ||
        FAILED(device_->CreateShaderResourceView(views.buffer.get(), &view, views.resource.put())))
    {
        views = {};
        return false;
    }
    return true;
}

bool D3D11Gpu::writeBuffer(BufferSlot slot, std::span<const std::byte> bytes) noexcept
{
    ID3D11Buffer* buffer = buffers_[static_cast<std::size_t>(slot)].buffer.get();
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // Discarding gives fresh memory, so draws already queued keep the old contents and the CPU
    // does not wait for them. What lies beyond the copied bytes is then undefined, so each write
    // must supply everything the next draws read. The span must fit the size given to
    // createBuffer.
    if (buffer == nullptr || FAILED(context_->Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped)))
        return false;
    std::memcpy(mapped.pData, bytes.data(), bytes.size());
    context_->Unmap(buffer, 0);
    return true;
}

void D3D11Gpu::beginPipeline(std::uint32_t width, std::uint32_t height) noexcept
{
    // No vertex buffers are used: the vertex shaders build their corners from SV_VertexID and
    // SV_InstanceID.
    context_->IASetInputLayout(nullptr);
    context_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    // Hull, domain and geometry shaders left bound by other users of this context would otherwise
    // run in these draws.
    context_->HSSetShader(nullptr, nullptr, 0);
    context_->DSSetShader(nullptr, nullptr, 0);
    context_->GSSetShader(nullptr, nullptr, 0);
    context_->RSSetState(rasterizers_[0].get());
    D3D11_VIEWPORT viewport{};
    viewport.Width = static_cast<float>(width);
    viewport.Height = static_cast<float>(height);
    viewport.MinDepth = 0.0f;
    viewport.MaxDepth = 1.0f;
    context_->RSSetViewports(1, &viewport);
    context_->OMSetDepthStencilState(depthStencil_.get(), 0);
}

void D3D11Gpu::bindTarget(TargetId target) noexcept
{
    // A texture read by the last pass may be the next target: unbind the inputs first.
    ID3D11ShaderResourceView* none[4] = {};
    // Only slots 0..3 are emptied. Slot 4 holds the bands buffer, which is never a render target.
    context_->PSSetShaderResources(0, 4, none);
    // An id that is not found gives null as well, and then zero views are bound, just as for
    // kNoTarget.
    ID3D11RenderTargetView* view = target == kNoTarget ? nullptr : renderTarget(target);
    context_->OMSetRenderTargets(view != nullptr ? 1 : 0, view != nullptr ? &view : nullptr,
                                 nullptr);
}

void D3D11Gpu::setScissor(const ScissorRect* rect) noexcept
{
    if (rect == nullptr)
    {
        context_->RSSetState(rasterizers_[0].get());
        return;
    }
    const D3D11_RECT scissor{static_cast<LONG>(rect->left), static_cast<LONG>(rect->top),
                             static_cast<LONG>(rect->right), static_cast<LONG>(rect->bottom)};
    // Right and bottom are exclusive, with rows counted from the top. The rectangle stays on the
    // context after the scissor is turned off, but rasterizers_[0] ignores it.
    context_->RSSetScissorRects(1, &scissor);
    context_->RSSetState(rasterizers_[1].get());
}

void D3D11Gpu::draw(Program program, std::span<const TargetId, 4> textures, std::uint32_t vertices,
                    std::uint32_t instances) noexcept
{
    const auto constants = [&](ConstantSlot slot)
    { return constants_[static_cast<std::size_t>(slot)].get(); };
    switch (program)
    {
    case Program::trace:
    {
        ID3D11Buffer* cb = constants(ConstantSlot::trace);
        // Only the vertex shader reads the values; the pixel shader gets what it needs from the
        // vertex outputs. Slot 0 of the vertex stage is separate from the pixel stage's slot 0, so
        // no texture is displaced.
        ID3D11ShaderResourceView* values = buffers_[0].resource.get();
        context_->VSSetShader(traceVertex_.get(), nullptr, 0);
        context_->PSSetShader(tracePixel_.get(), nullptr, 0);
        context_->VSSetConstantBuffers(0, 1, &cb);
        context_->PSSetConstantBuffers(0, 1, &cb);
        context_->VSSetShaderResources(0, 1, &values);
        break;
    }
    case Program::composite:
    {
        ID3D11Buffer* cb = constants(ConstantSlot::composite);
        ID3D11ShaderResourceView* views[4];
        for (std::size_t i = 0; i < 4; ++i)
            views[i] = resource(textures[i]);
        context_->VSSetShader(fullScreenVertex_.get(), nullptr, 0);
        context_->PSSetShader(compositePixel_.get(), nullptr, 0);
        context_->PSSetConstantBuffers(0, 1, &cb);
        context_->PSSetShaderResources(0, 4, views);
        break;
    }
    case Program::constant:
        // This pixel shader reads neither constants nor textures, so the bindings of the previous
        // draw can stay.
        context_->VSSetShader(fullScreenVertex_.get(), nullptr, 0);
        context_->PSSetShader(constantPixel_.get(), nullptr, 0);
        break;
    case Program::band:
    {
        ID3D11Buffer* cb = constants(ConstantSlot::band);
        ID3D11ShaderResourceView* bands = buffers_[1].resource.get();
        context_->VSSetShader(bandVertex_.get(), nullptr, 0);
        context_->PSSetShader(bandPixel_.get(), nullptr, 0);
        context_->VSSetConstantBuffers(0, 1, &cb);
        context_->PSSetConstantBuffers(0, 1, &cb);
        // Slot 4 matches register(t4) in the shader. Both stages need the buffer, as the pixel
        // shader looks its band up again by index.
        context_->VSSetShaderResources(4, 1, &bands);
        context_->PSSetShaderResources(4, 1, &bands);
        break;
    }
    case Program::layer:
    {
        ID3D11Buffer* cb = constants(ConstantSlot::layer);
        ID3D11ShaderResourceView* layer = resource(textures[0]);
        context_->VSSetShader(fullScreenVertex_.get(), nullptr, 0);
        context_->PSSetShader(layerPixel_.get(), nullptr, 0);
        context_->PSSetConstantBuffers(0, 1, &cb);
        context_->PSSetShaderResources(0, 1, &layer);
        break;
    }
    }
    // SV_InstanceID counts from 0 whatever start instance is given, so a draw that begins part-way
    // through the data passes its start in the constants (firstPoint or first) instead.
    context_->DrawInstanced(vertices, instances, 0, 0);
}

void D3D11Gpu::copyColumns(TargetId from, TargetId to, std::uint32_t left, std::uint32_t width,
                           std::uint32_t height) noexcept
{
    const auto source = targets_.find(from);
    const auto destination = targets_.find(to);
    if (source == targets_.end() || destination == targets_.end())
        return;
    // The box's far edges are exclusive: left 100 and width 50 copy columns 100 to 149. The two
    // ids must differ, since Direct3D cannot copy a subresource onto itself. The picture has no
    // entry in targets_, so naming it copies nothing.
    const D3D11_BOX box{left, 0, 0, left + width, height, 1};
    context_->CopySubresourceRegion(destination->second.texture.get(), 0, 0, 0, 0,
                                    source->second.texture.get(), 0, &box);
}

class Renderer final : public D3D11TraceRenderer
{
public:
    bool createResources(ID3D11Device* device) { return gpu_.createResources(device); }

    bool draw(ID3D11DeviceContext* context, ID3D11RenderTargetView* target, std::uint32_t width,
              std::uint32_t height, const TraceFrame* frame, const TraceView& view, double scale,
              const FrameBarcode* barcode) override
    {
        gpu_.begin(context, target);
        const bool failed = renderer_.draw(width, height, frame, view, scale, barcode);
        // Drops the borrowed pointers, on failure too, so that neither is kept after the caller
        // may have released it.
        gpu_.begin(nullptr, nullptr);
        return failed;
    }

private:
    D3D11Gpu gpu_; // outlives the renderer, which releases its targets through it
    TraceRenderer renderer_{gpu_};
};

} // namespace

std::unique_ptr<D3D11TraceRenderer> createTraceRenderer(ID3D11Device* device)
{
    if (device == nullptr)
        return nullptr;
    auto renderer = std::make_unique<Renderer>();
    // On failure the unique_ptr destroys the partly built renderer, which releases the resources
    // already made.
    if (!renderer->createResources(device))
        return nullptr;
    return renderer;
}

} // namespace kelmar::editor
