// GpuPort: the graphics operations the trace renderer draws with, in its own terms (offscreen
// targets, two shader-resource buffers, four constant buffers, blend and scissor states, and the
// five programs made of its eight shaders). Direct3D 11 stands behind it on Windows, a CPU
// rasteriser elsewhere and in the tests. Render thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kelmar::editor
{

// 0 names no target; kPictureTarget the picture being drawn (the swap chain's back buffer).
using TargetId = std::uint32_t;
inline constexpr TargetId kNoTarget = 0;
inline constexpr TargetId kPictureTarget = 0xffffffffu;

enum class TargetFormat : std::uint8_t
{
    rgba8 = 0, // R8G8B8A8_UNORM: coverage and band targets
    bgra8 = 1, // B8G8R8A8_UNORM: the layer and its scratch
};

enum class BufferSlot : std::uint8_t
{
    values = 0, // the trace floats as bits, a typed R32_UINT view
    bands = 1,  // 48-byte Band elements, a structured view
};

enum class ConstantSlot : std::uint8_t
{
    trace = 0,     // TraceConstants
    composite = 1, // CompositeConstants
    band = 2,      // BandConstants
    layer = 3,     // LayerConstants
};

enum class BlendMode : std::uint8_t
{
    straightOver = 0,
    premultipliedOver = 1,
    replace = 2,
    maxRed = 3, // channel-max blending into one channel: maxRed + channel
    maxGreen = 4,
    maxBlue = 5,
    maxAlpha = 6,
};

// Which shaders a draw runs, and what they read.
enum class Program : std::uint8_t
{
    trace = 0,     // trace vertex + trace pixel: TraceConstants, values
    composite = 1, // full-screen vertex + composite pixel: CompositeConstants, textures 0..3
    constant = 2,  // full-screen vertex + constant pixel
    band = 3,      // band vertex + band pixel: BandConstants, bands
    layer = 4,     // full-screen vertex + layer pixel: LayerConstants, texture 0
};

struct ScissorRect
{
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t right = 0;
    std::uint32_t bottom = 0;
};

class GpuPort
{
public:
    virtual ~GpuPort() = default;

    // A texture with render-target and shader-resource views, all or nothing; kNoTarget on failure.
    virtual TargetId createTarget(std::uint32_t width, std::uint32_t height,
                                  TargetFormat format) noexcept = 0;
    virtual void releaseTarget(TargetId target) noexcept = 0;

    // Replaces the slot's buffer by one of elements × stride bytes and its view; false (and the
    // slot empty) on failure.
    virtual bool createBuffer(BufferSlot slot, std::size_t elements,
                              std::size_t stride) noexcept = 0;
    virtual void releaseBuffer(BufferSlot slot) noexcept = 0;
    // Maps the slot's buffer discarding its contents and copies bytes to its start; false when the
    // map fails.
    virtual bool writeBuffer(BufferSlot slot, std::span<const std::byte> bytes) noexcept = 0;

    virtual void updateConstants(ConstantSlot slot, std::span<const std::byte> bytes) noexcept = 0;

    // The fixed pipeline state of a picture: triangle lists, no input layout, depth off, no
    // scissor, the viewport over width × height.
    virtual void beginPipeline(std::uint32_t width, std::uint32_t height) noexcept = 0;
    // kNoTarget unbinds the render target and every texture slot.
    virtual void bindTarget(TargetId target) noexcept = 0;
    virtual void clear(TargetId target, const float (&rgba)[4]) noexcept = 0;
    virtual void setBlend(BlendMode mode) noexcept = 0;
    virtual void setScissor(const ScissorRect* rect) noexcept = 0; // null: scissor off
    // Textures for the pixel stage's slots 0..3 (kNoTarget leaves a slot empty).
    virtual void draw(Program program, std::span<const TargetId, 4> textures,
                      std::uint32_t vertices, std::uint32_t instances) noexcept = 0;
    // Copies columns [left, left + width) × rows [0, height) of from to (0, 0) of to.
    virtual void copyColumns(TargetId from, TargetId to, std::uint32_t left, std::uint32_t width,
                             std::uint32_t height) noexcept = 0;
};

} // namespace kelmar::editor
