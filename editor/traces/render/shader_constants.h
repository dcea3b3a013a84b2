// The constant buffers and the vertex-to-pixel values that the trace renderer shares with its
// shaders. The byte layouts follow HLSL constant-buffer packing, so they are checked here; the
// member names are the shaders'. Plain values, built on the layer's render thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kelmar::editor
{

struct Float2
{
    float x = 0.0f;
    float y = 0.0f;
};

struct Float4
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;

    bool operator==(const Float4&) const = default;
};

struct TraceUniforms
{
    std::int32_t count = 0;
    std::int32_t stride = 2;
    float offset = 0.0f;
    float positions = 0.0f;
    float frameLeft = 0.0f;
    float frameScale = 1.0f;
    float center = 0.0f;
    float halfHeight = 1.0f;
    float scale = 1.0f;
    float lineHalf = 0.5f;
    float canvasX = 0.0f;
    float canvasY = 0.0f;
    std::uint32_t first = 0;
    std::int32_t dotEvery = 0;
    float dotRadius = 0.0f;
    std::int32_t thin = 0;
    std::int32_t fill = 0;
    float piecePad = 0.75f;
    std::int32_t firstPoint = 0;
    std::uint32_t padding = 0;
};

struct TraceConstants
{
    TraceUniforms u;
};

// The dimming of a pass: right of from (up to to) a colour keeps keep of its contrast to the
// screen, everywhere whole of it.
struct Fade
{
    Float4 screen;
    float from = 0.0f;
    float to = 0.0f;
    float keep = 1.0f;
    float whole = 1.0f;
};

struct CompositeUniforms
{
    std::array<Float4, 16> colours{};
    std::int32_t traces = 0;
    std::int32_t attachments = 0;
    std::array<std::uint32_t, 2> padding{};
    Fade fade;
};

struct CompositeConstants
{
    CompositeUniforms u;
};

struct BandUniforms
{
    Float2 canvas;
    std::uint32_t first = 0;
    std::uint32_t unused = 0;
    Fade fade;
};

struct BandConstants
{
    BandUniforms u;
};

struct LayerConstants
{
    Fade fade;
};

static_assert(sizeof(TraceConstants) == 80);
static_assert(offsetof(TraceUniforms, canvasX) == 40);
static_assert(offsetof(TraceUniforms, first) == 48);
static_assert(offsetof(TraceUniforms, dotRadius) == 56);
static_assert(offsetof(TraceUniforms, fill) == 64);
static_assert(offsetof(TraceUniforms, firstPoint) == 72);
static_assert(sizeof(Fade) == 32);
static_assert(offsetof(Fade, from) == 16);
static_assert(offsetof(Fade, whole) == 28);
static_assert(sizeof(CompositeConstants) == 304);
static_assert(offsetof(CompositeUniforms, traces) == 256);
static_assert(offsetof(CompositeUniforms, attachments) == 260);
static_assert(offsetof(CompositeUniforms, fade) == 272);
static_assert(sizeof(BandConstants) == 48);
static_assert(offsetof(BandUniforms, first) == 8);
static_assert(offsetof(BandUniforms, fade) == 16);
static_assert(sizeof(LayerConstants) == 32);

// What the trace vertex stage hands the pixel stage (HERE, NEXT, PART, SPAN), in device pixels
// with rows from the bottom.
struct TraceVarying
{
    Float2 here;
    Float2 next;
    std::uint32_t part = 0;
    Float4 line;
};

} // namespace kelmar::editor
