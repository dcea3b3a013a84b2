/*
 * Runs draw calls on the CPU into 8-bit RGBA images, keeping targets, buffers, constants and
 * pipeline state in memory and counting the work done. A draw resolves the bound target, runs the
 * program's vertex function, maps clip positions to viewport pixels and passes each triangle to
 * rasterise, which asks a pixel function for a colour and hands it to blend. Viewport, scissor,
 * blend mode, bound target, buffers and constants persist between calls, so they must be set
 * before the draw that relies on them. beginPipeline also turns the scissor off, so a scissor has
 * to be set after it. The failTargets, failBuffers and failWrites switches make the matching calls
 * report failure.
 */
#include "editor/traces/render/cpu_gpu.h"

#include "editor/traces/render/shader_math.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace kelmar::editor
{
namespace
{

// Rounds to the nearest of 256 steps, halves going up: 0.5 becomes 127.5 and is stored as 128.
std::uint8_t unorm(float v) noexcept
{
    const float c = std::min(std::max(v, 0.0f), 1.0f); // NaN stores as 0, as a UNORM target does
    return static_cast<std::uint8_t>(std::lround((c == c ? c : 0.0f) * 255.0f));
}

// Clamps a shader's output before the blend equation sees it. An alpha above 1 would otherwise
// make the destination weight 1 - alpha negative.
Float4 saturated(Float4 v) noexcept
{
    const auto s = [](float c) { return c == c ? std::min(std::max(c, 0.0f), 1.0f) : 0.0f; };
    return {s(v.x), s(v.y), s(v.z), s(v.w)};
}

// Copies only as many bytes as both sides have. A slot that was never updated is empty and yields
// a default T, and a slot larger than T gives up its leading bytes.
template <typename T>
T readConstants(const std::vector<std::byte>& bytes) noexcept
{
    T value{};
    std::memcpy(static_cast<void*>(&value), bytes.data(), std::min(bytes.size(), sizeof value));
    return value;
}

} // namespace

void RgbaImage::resize(std::uint32_t w, std::uint32_t h)
{
    width = w;
    height = h;
    // The cast comes before the multiplication so that the size is computed in size_t: 40000 by
    // 40000 pixels need 6.4 billion bytes, more than 32 bits hold. Old contents are dropped, not
    // rescaled.
    bytes.assign(4 * static_cast<std::size_t>(w) * h, 0);
}

Float4 RgbaImage::load(std::uint32_t x, std::uint32_t y) const noexcept
{
    // Reads outside the image give a default colour, so a texture smaller than the target can be
    // loaded at any target pixel.
    if (x >= width || y >= height)
        return {};
    const std::uint8_t* p = at(x, y);
    return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
}

// Has no bounds check: x and y must lie inside the image. rasterise meets this by clipping its
// pixel loop to the image size.
void RgbaImage::store(std::uint32_t x, std::uint32_t y, Float4 value) noexcept
{
    std::uint8_t* p = at(x, y);
    p[0] = unorm(value.x);
    p[1] = unorm(value.y);
    p[2] = unorm(value.z);
    p[3] = unorm(value.w);
}

const RgbaImage* CpuGpu::target(TargetId id) const noexcept
{
    const auto found = targets_.find(id);
    return found == targets_.end() ? nullptr : &found->second;
}

std::size_t CpuGpu::bufferBytes(BufferSlot slot) const noexcept
{
    return 4 * buffers_[static_cast<std::size_t>(slot)].size();
}

// Resolves both the picture, a member of its own, and the targets held in targets_. Null means an
// unknown or released id, and callers skip their work on it.
RgbaImage* CpuGpu::image(TargetId id) noexcept
{
    if (id == kPictureTarget)
        return &picture;
    const auto found = targets_.find(id);
    return found == targets_.end() ? nullptr : &found->second;
}

TargetId CpuGpu::createTarget(std::uint32_t width, std::uint32_t height, TargetFormat) noexcept
{
    if (failTargets || width == 0 || height == 0)
        return kNoTarget;
    try
    {
        // Built as a local first, so an allocation that fails leaves targets_ as it was and the
        // caller gets kNoTarget.
        RgbaImage made;
        made.resize(width, height);
        const TargetId id = nextTarget_++;
        targets_.emplace(id, std::move(made));
        ++counts.targetsCreated;
        return id;
    }
    catch (const std::bad_alloc&)
    {
        return kNoTarget;
    }
}

void CpuGpu::releaseTarget(TargetId target) noexcept
{
    targets_.erase(target);
    // Unbinds the released target too, so a draw that follows without a new bindTarget writes
    // nothing.
    if (bound_ == target)
        bound_ = kNoTarget;
}

bool CpuGpu::createBuffer(BufferSlot slot, std::size_t elements, std::size_t stride) noexcept
{
    std::vector<std::uint32_t>& buffer = buffers_[static_cast<std::size_t>(slot)];
    // The old contents go even when creation then fails. The buffer is left with no words, and
    // writeBuffer refuses any non-empty write to it.
    buffer.clear();
    if (failBuffers)
        return false;
    try
    {
        // Rounds up to whole 32-bit words: 3 elements of 6 bytes are 18 bytes, hence 5 words, and
        // bufferBytes then reports 20.
        buffer.assign((elements * stride + 3) / 4, 0u);
        ++counts.buffersCreated;
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

void CpuGpu::releaseBuffer(BufferSlot slot) noexcept
{
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    std::vector<std::uint32_t>().swap(buffers_[static_cast<std::size_t>(slot)]);
}

bool CpuGpu::writeBuffer(BufferSlot slot, std::span<const std::byte> bytes) noexcept
{
    std::vector<std::uint32_t>& buffer = buffers_[static_cast<std::size_t>(slot)];
    // A write that does not fit is refused whole, not truncated. A shorter one replaces the start
    // of the buffer and leaves the rest unchanged.
    if (failWrites || bytes.size() > 4 * buffer.size())
        return false;
    if (!bytes.empty())
        std::memcpy(buffer.data(), bytes.data(), bytes.size());
    return true;
}

void CpuGpu::updateConstants(ConstantSlot slot, std::span<const std::byte> bytes) noexcept
{
    std::vector<std::byte>& constants = constants_[static_cast<std::size_t>(slot)];
    // Sized once to the largest layout, so updates never allocate after the first.
    constants.resize(sizeof(CompositeConstants));
    // Bytes beyond the end of the input keep their values from earlier updates, and input beyond
    // the slot's size is dropped.
    std::copy(bytes.begin(),
              bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), constants.size())),
              constants.begin());
}

void CpuGpu::beginPipeline(std::uint32_t width, std::uint32_t height) noexcept
{
    viewportWidth_ = width;
    viewportHeight_ = height;
    scissorOn_ = false;
}

void CpuGpu::bindTarget(TargetId target) noexcept
{
    bound_ = target;
}

void CpuGpu::clear(TargetId target, const float (&rgba)[4]) noexcept
{
    RgbaImage* into = image(target);
    if (into == nullptr)
        return;
    if (target == kPictureTarget)
        ++counts.pictureClears;
    const std::uint8_t value[4] = {unorm(rgba[0]), unorm(rgba[1]), unorm(rgba[2]), unorm(rgba[3])};
    // Fills the whole image; viewport, scissor and blend mode play no part here.
    for (std::size_t i = 0; i < into->bytes.size(); i += 4)
        std::memcpy(into->bytes.data() + i, value, 4);
}

void CpuGpu::setBlend(BlendMode mode) noexcept
{
    blend_ = mode;
}

void CpuGpu::setScissor(const ScissorRect* rect) noexcept
{
    scissorOn_ = rect != nullptr;
    // The rectangle is copied, so the caller's need not outlive the call. With null the old one
    // stays stored but is not consulted.
    if (rect != nullptr)
        scissor_ = *rect;
}

// Reads the destination back from its 8-bit form, so each blended layer adds rounding, as on a
// UNORM target.
void CpuGpu::blend(RgbaImage& into, std::uint32_t x, std::uint32_t y, Float4 source) noexcept
{
    const Float4 s = saturated(source);
    const Float4 d = into.load(x, y);
    // Starts from the destination because the max modes change a single channel and must leave the
    // other three alone.
    Float4 out = d;
    switch (blend_)
    {
    case BlendMode::straightOver:
        // Colour is weighted by source alpha but alpha itself is not. Red 1 at alpha 0.5 over
        // opaque black gives red 0.5 and alpha 0.5 + 1 * 0.5 = 1. The premultiplied case reaches
        // the same result from a source red of 0.5.
        out = {s.x * s.w + d.x * (1.0f - s.w), s.y * s.w + d.y * (1.0f - s.w),
               s.z * s.w + d.z * (1.0f - s.w), s.w + d.w * (1.0f - s.w)};
        break;
    case BlendMode::premultipliedOver:
        out = {s.x + d.x * (1.0f - s.w), s.y + d.y * (1.0f - s.w), s.z + d.z * (1.0f - s.w),
               s.w + d.w * (1.0f - s.w)};
        break;
    case BlendMode::replace:
        out = s;
        break;
    case BlendMode::maxRed:
        out.x = std::max(s.x, d.x);
        break;
    case BlendMode::maxGreen:
        out.y = std::max(s.y, d.y);
        break;
    case BlendMode::maxBlue:
        out.z = std::max(s.z, d.z);
        break;
    case BlendMode::maxAlpha:
        out.w = std::max(s.w, d.w);
        break;
    }
    into.store(x, y, out);
}

// Calls shade once for each covered pixel centre inside the viewport, image and scissor, and
// blends what it returns. Both windings are drawn, and the caller's triangle is left unchanged.
template <typename Shade>
void CpuGpu::rasterise(const std::array<Vertex, 3>& triangle, RgbaImage& into,
                       Shade&& shade) noexcept
{
    // Vertices snap to 1/256 pixel, as a GPU's rasteriser does, so that the edge tests are exact
    // and two triangles that share an edge agree on every pixel centre along it.
    struct Snapped
    {
        std::int64_t x = 0;
        std::int64_t y = 0;
    };
    constexpr float kReach = 1.0e6f; // pixels; farther vertices are pulled in
    std::array<Snapped, 3> v;
    for (std::size_t k = 0; k < 3; ++k)
    {
        const Vertex& p = triangle[k];
        // Written as a negated comparison so that NaN is rejected along with infinities, which
        // toPixels can produce when w is 0. Such a triangle is dropped before llround sees the
        // value.
        if (!(std::abs(p.x) <= 1.0e30f) || !(std::abs(p.y) <= 1.0e30f))
            return;
        // The clamp keeps coordinates within 256 million units, so the products in edge stay near
        // 3e17 and fit in 64 bits. A vertex at 10.3 pixels snaps to 2637.
        v[k] = {std::llround(std::min(std::max(p.x, -kReach), kReach) * 256.0f),
                std::llround(std::min(std::max(p.y, -kReach), kReach) * 256.0f)};
    }
    const auto edge = [](const Snapped& a, const Snapped& b, std::int64_t px, std::int64_t py)
    { return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x); };
    const std::int64_t area = edge(v[0], v[1], v[2].x, v[2].y);
    if (area == 0)
        return;
    // Makes the winding clockwise on screen, so that inside can treat positive edge values as the
    // inner side and recognise top and left edges by direction.
    if (area < 0)
        std::swap(v[1], v[2]);
    std::int64_t left = 0;
    std::int64_t top = 0;
    std::int64_t right = std::min(viewportWidth_, into.width);
    std::int64_t bottom = std::min(viewportHeight_, into.height);
    if (scissorOn_)
    {
        left = std::max<std::int64_t>(left, scissor_.left);
        top = std::max<std::int64_t>(top, scissor_.top);
        right = std::min<std::int64_t>(right, scissor_.right);
        bottom = std::min<std::int64_t>(bottom, scissor_.bottom);
    }
    // Division truncates towards zero, so -100 / 256 is 0 although the vertex lies in column -1.
    // The margins of 1 and 2 absorb that; the box may be too large, since inside decides each
    // pixel.
    const std::int64_t x0 = std::max(left, std::min({v[0].x, v[1].x, v[2].x}) / 256 - 1);
    const std::int64_t x1 = std::min(right, std::max({v[0].x, v[1].x, v[2].x}) / 256 + 2);
    const std::int64_t y0 = std::max(top, std::min({v[0].y, v[1].y, v[2].y}) / 256 - 1);
    const std::int64_t y1 = std::min(bottom, std::max({v[0].y, v[1].y, v[2].y}) / 256 + 2);
    // Top-left rule (rows grow downwards): a centre on a top or left edge is inside, on any other
    // edge outside, so triangles that share an edge cover each pixel once.
    const auto inside =
        [&](const Snapped& from, const Snapped& to, std::int64_t px, std::int64_t py)
    {
        const std::int64_t e = edge(from, to, px, py);
        const std::int64_t dx = to.x - from.x;
        const std::int64_t dy = to.y - from.y;
        // With clockwise winding a top edge runs rightwards and a left edge runs upwards, towards
        // smaller y.
        const bool topLeft = (dy == 0 && dx > 0) || dy < 0;
        return e > 0 || (e == 0 && topLeft);
    };
    for (std::int64_t y = y0; y < y1; ++y)
    {
        // The centre in 1/256 pixel units: row 3 gives 896, which is 3.5 * 256.
        const std::int64_t py = 256 * y + 128;
        for (std::int64_t x = x0; x < x1; ++x)
        {
            const std::int64_t px = 256 * x + 128;
            if (!inside(v[0], v[1], px, py) || !inside(v[1], v[2], px, py) ||
                !inside(v[2], v[0], px, py))
                continue;
            const auto column = static_cast<std::uint32_t>(x);
            const auto row = static_cast<std::uint32_t>(y);
            const Float2 centre{static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f};
            // An empty result discards the pixel and leaves the destination untouched.
            if (const std::optional<Float4> out = shade(centre, column, row))
                blend(into, column, row, *out);
        }
    }
}

void CpuGpu::draw(Program program, std::span<const TargetId, 4> textures, std::uint32_t vertices,
                  std::uint32_t instances) noexcept
{
    // Counted before the target is resolved, so a draw with no usable target still shows up in the
    // counts.
    ++counts.draws[static_cast<std::size_t>(program)];
    RgbaImage* into = image(bound_);
    if (into == nullptr)
        return;
    const auto toPixels = [&](Float4 clip)
    {
        // Clip y points up and rows grow downwards, hence the flip. In an 800 by 600 viewport,
        // clip (-0.5, 0.5) with w = 1 lands at pixel (200, 150).
        return Vertex{(clip.x / clip.w + 1.0f) * 0.5f * static_cast<float>(viewportWidth_),
                      (1.0f - clip.y / clip.w) * 0.5f * static_cast<float>(viewportHeight_)};
    };
    std::array<const RgbaImage*, 4> texture{};
    // Unbound and unknown textures both become null, and load then supplies a default colour.
    for (std::size_t i = 0; i < 4; ++i)
        texture[i] = textures[i] == kNoTarget ? nullptr : image(textures[i]);
    const auto load = [&](std::size_t slot, std::uint32_t x, std::uint32_t y)
    { return texture[slot] != nullptr ? texture[slot]->load(x, y) : Float4{}; };
    const auto& constants = [&](ConstantSlot slot) -> const std::vector<std::byte>&
    { return constants_[static_cast<std::size_t>(slot)]; };

    if (program == Program::trace)
    {
        counts.instances += instances;
        const TraceUniforms u = readConstants<TraceConstants>(constants(ConstantSlot::trace)).u;
        const std::span<const std::uint32_t> values(buffers_[0]);
        for (std::uint32_t instance = 0; instance < instances; ++instance)
        {
            // Vertices form a plain triangle list; one or two left over at the end are ignored.
            for (std::uint32_t first = 0; first + 3 <= vertices; first += 3)
            {
                std::array<Vertex, 3> triangle;
                TraceVarying flat;
                TraceVarying other;
                // The pixel function gets the first vertex's varying for the whole triangle,
                // without interpolation. The other two are written to other and discarded.
                for (std::uint32_t k = 0; k < 3; ++k)
                    triangle[k] = toPixels(
                        traceVertex(u, values, first + k, instance, k == 0 ? flat : other));
                rasterise(triangle, *into,
                          [&](Float2 at, std::uint32_t, std::uint32_t)
                          {
                              const std::optional<float> covered = tracePixel(u, flat, at);
                              // Coverage goes into all four channels, so the max blend modes can
                              // each pick the one channel they keep.
                              return covered ? std::optional<Float4>(
                                                   Float4{*covered, *covered, *covered, *covered})
                                             : std::nullopt;
                          });
            }
        }
        return;
    }
    if (program == Program::band)
    {
        const BandUniforms u = readConstants<BandConstants>(constants(ConstantSlot::band)).u;
        const std::vector<std::uint32_t>& words = buffers_[1];
        const std::size_t elements = 4 * words.size() / sizeof(Band);
        for (std::uint32_t instance = 0; instance < instances; ++instance)
        {
            // Widened before adding, so a large u.first cannot wrap around to a low index.
            const std::size_t e = static_cast<std::size_t>(u.first) + instance;
            Band band{};
            // An index past the last whole element leaves the band at its defaults, and the
            // instance is still drawn with those. The word offset below needs sizeof(Band) to be a
            // multiple of 4.
            if (e < elements)
                std::memcpy(static_cast<void*>(&band), words.data() + e * (sizeof(Band) / 4),
                            sizeof band);
            for (std::uint32_t first = 0; first + 3 <= vertices; first += 3)
            {
                const std::array<Vertex, 3> triangle = {toPixels(bandVertex(u, band, first)),
                                                        toPixels(bandVertex(u, band, first + 1)),
                                                        toPixels(bandVertex(u, band, first + 2))};
                rasterise(triangle, *into,
                          [&](Float2 at, std::uint32_t, std::uint32_t)
                          { return bandPixel(u, band, at); });
            }
        }
        return;
    }
    // The remaining programs draw one triangle from fullScreenVertex, whatever the instance count,
    // provided at least 3 vertices are asked for.
    const std::array<Vertex, 3> screen = {toPixels(fullScreenVertex(0)),
                                          toPixels(fullScreenVertex(1)),
                                          toPixels(fullScreenVertex(2))};
    if (vertices < 3)
        return;
    if (program == Program::composite)
    {
        const CompositeUniforms u =
            readConstants<CompositeConstants>(constants(ConstantSlot::composite)).u;
        rasterise(screen, *into,
                  [&](Float2 at, std::uint32_t x, std::uint32_t y) {
                      // Textures are read at the target's own pixel coordinates, with no scaling
                      // or filtering, so texel (x, y) feeds pixel (x, y).
                      return compositePixel(
                          u, {load(0, x, y), load(1, x, y), load(2, x, y), load(3, x, y)}, at.x);
                  });
    }
    else if (program == Program::constant)
    {
        rasterise(screen, *into,
                  [](Float2, std::uint32_t, std::uint32_t)
                  { return std::optional<Float4>(constantPixel()); });
    }
    else
    {
        // Reached by any program not handled above; it reads the layer constants and texture 0.
        const Fade fade = readConstants<LayerConstants>(constants(ConstantSlot::layer)).fade;
        rasterise(screen, *into,
                  [&](Float2 at, std::uint32_t x, std::uint32_t y)
                  { return layerPixel(fade, load(0, x, y), at.x); });
    }
}

// Moves a strip that starts at column left of the source to column 0 of the destination. The two
// pixel ranges must not overlap, because rows are copied with memcpy.
void CpuGpu::copyColumns(TargetId from, TargetId to, std::uint32_t left, std::uint32_t width,
                         std::uint32_t height) noexcept
{
    const RgbaImage* source = image(from);
    RgbaImage* destination = image(to);
    if (source == nullptr || destination == nullptr)
        return;
    ++counts.copies;
    // Limits the strip to what both images hold. With a source 100 wide, left 90 and width 32, 10
    // columns are copied; the inner min keeps the unsigned subtraction from wrapping when left is
    // past the edge.
    const std::uint32_t columns =
        std::min({width, source->width - std::min(left, source->width), destination->width});
    const std::uint32_t rows = std::min({height, source->height, destination->height});
    for (std::uint32_t y = 0; y < rows; ++y)
        std::memcpy(destination->at(0, y), source->at(left, y),
                    4 * static_cast<std::size_t>(columns));
}

} // namespace kelmar::editor
