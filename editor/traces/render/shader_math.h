// The math of the trace renderer's shaders, stage by stage, as the CPU rasteriser runs it: the
// trace program (one trace's coverage), the full-screen triangle, the composite, constant and
// layer pixel stages, the band program and the fade they share. Positions are in single
// precision as on the GPU; pixel stages get SV_Position (pixel centres, rows from the top) and
// return nothing for a discarded pixel. Pure functions; the render thread calls them.
#pragma once

#include "editor/traces/geometry/band.h"
#include "editor/traces/render/shader_constants.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace kelmar::editor
{

// The colour with the fade at the pixel column of svX applied to its rgb.
float fadeFactor(const Fade& fade, float svX) noexcept;
Float4 fadeColour(const Fade& fade, Float4 colour, float svX) noexcept;

// Clip position of vertex vertexId of point instanceId + firstPoint; values holds the trace
// floats as bits (reads past its end give 0, as a GPU's out-of-range buffer loads do).
Float4 traceVertex(const TraceUniforms& u, std::span<const std::uint32_t> values,
                   std::uint32_t vertexId, std::uint32_t instanceId, TraceVarying& out) noexcept;
std::optional<float> tracePixel(const TraceUniforms& u, const TraceVarying& in,
                                Float2 svPosition) noexcept;

// Vertex 0, 1, 2 of the triangle that covers the screen.
Float4 fullScreenVertex(std::uint32_t vertexId) noexcept;

// texels: the four coverage targets loaded at the pixel.
std::optional<Float4> compositePixel(const CompositeUniforms& u, std::array<Float4, 4> texels,
                                     float svX) noexcept;
Float4 constantPixel() noexcept;
// texel: the layer loaded at the pixel, premultiplied.
std::optional<Float4> layerPixel(const Fade& fade, Float4 texel, float svX) noexcept;

Float4 bandVertex(const BandUniforms& u, const Band& band, std::uint32_t vertexId) noexcept;
std::optional<Float4> bandPixel(const BandUniforms& u, const Band& band,
                                Float2 svPosition) noexcept;

} // namespace kelmar::editor
