// CpuGpu: the trace renderer's GpuPort done on the CPU, for machines without Direct3D 11 and for
// the tests. It rasterises the renderer's triangles at pixel centres with the top-left rule, runs
// the shader math of shader_math.h and blends into 8-bit RGBA images as a GPU's UNORM targets
// would. It also counts what was drawn and can be told to fail, so that tests can see which passes
// ran and how a failure is handled. Render thread only.
#pragma once

#include "editor/traces/render/gpu_port.h"
#include "editor/traces/render/shader_constants.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace kelmar::editor
{

// Rows from the top; channels in red, green, blue, alpha order whatever the target's format.
struct RgbaImage
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bytes;

    void resize(std::uint32_t w, std::uint32_t h);
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const noexcept
    {
        return bytes.data() + 4 * (static_cast<std::size_t>(y) * width + x);
    }
    std::uint8_t* at(std::uint32_t x, std::uint32_t y) noexcept
    {
        return bytes.data() + 4 * (static_cast<std::size_t>(y) * width + x);
    }
    Float4 load(std::uint32_t x, std::uint32_t y) const noexcept;
    void store(std::uint32_t x, std::uint32_t y, Float4 value) noexcept;
};

class CpuGpu final : public GpuPort
{
public:
    struct Counts
    {
        std::array<std::uint32_t, 5> draws{}; // by Program
        std::uint32_t instances = 0;          // of trace draws
        std::uint32_t copies = 0;
        std::uint32_t targetsCreated = 0;
        std::uint32_t buffersCreated = 0;
        std::uint32_t pictureClears = 0;
    };

    // The picture the renderer draws into; sized by the caller before a draw.
    RgbaImage picture;
    Counts counts;
    // Failure injection: the next createTarget / createBuffer / writeBuffer fails while set.
    bool failTargets = false;
    bool failBuffers = false;
    bool failWrites = false;

    // A target's image, null when it does not exist.
    const RgbaImage* target(TargetId id) const noexcept;
    std::size_t liveTargets() const noexcept { return targets_.size(); }
    std::size_t bufferBytes(BufferSlot slot) const noexcept;

    TargetId createTarget(std::uint32_t width, std::uint32_t height,
                          TargetFormat format) noexcept override;
    void releaseTarget(TargetId target) noexcept override;
    bool createBuffer(BufferSlot slot, std::size_t elements, std::size_t stride) noexcept override;
    void releaseBuffer(BufferSlot slot) noexcept override;
    bool writeBuffer(BufferSlot slot, std::span<const std::byte> bytes) noexcept override;
    void updateConstants(ConstantSlot slot, std::span<const std::byte> bytes) noexcept override;
    void beginPipeline(std::uint32_t width, std::uint32_t height) noexcept override;
    void bindTarget(TargetId target) noexcept override;
    void clear(TargetId target, const float (&rgba)[4]) noexcept override;
    void setBlend(BlendMode mode) noexcept override;
    void setScissor(const ScissorRect* rect) noexcept override;
    void draw(Program program, std::span<const TargetId, 4> textures, std::uint32_t vertices,
              std::uint32_t instances) noexcept override;
    void copyColumns(TargetId from, TargetId to, std::uint32_t left, std::uint32_t width,
                     std::uint32_t height) noexcept override;

private:
    struct Vertex
    {
        float x = 0.0f; // pixels, rows from the top
        float y = 0.0f;
    };

    RgbaImage* image(TargetId id) noexcept;
    template <typename Shade>
    void rasterise(const std::array<Vertex, 3>& triangle, RgbaImage& into, Shade&& shade) noexcept;
    void blend(RgbaImage& into, std::uint32_t x, std::uint32_t y, Float4 source) noexcept;

    std::map<TargetId, RgbaImage> targets_;
    TargetId nextTarget_ = 1;
    std::array<std::vector<std::uint32_t>, 2> buffers_; // words, so values read as bits
    std::array<std::vector<std::byte>, 4> constants_;
    std::uint32_t viewportWidth_ = 0;
    std::uint32_t viewportHeight_ = 0;
    TargetId bound_ = kNoTarget;
    BlendMode blend_ = BlendMode::replace;
    bool scissorOn_ = false;
    ScissorRect scissor_;
};

} // namespace kelmar::editor
