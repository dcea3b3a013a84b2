/*
 * Computes on the CPU what the trace renderer's shader stages compute, from stored points to
 * blended colours. traceVertex expands one point into the quads of up to five parts and hands
 * their geometry to tracePixel, which turns the distance from the part's shape into coverage.
 * compositePixel reads such coverage from colour channels and stacks the trace colours, while
 * layerPixel and bandPixel colour the layer and the rectangles; these three apply the fade towards
 * the screen colour. No state is shared, but a vertex stage and its pixel stage need the same
 * uniforms, as both derive positions from them.
 */
#include "editor/traces/render/shader_math.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kelmar::editor
{
namespace
{

// A NaN passes through, as both comparisons are false for it; the closing test in tracePixel,
// !(covered > 0), then discards the pixel.
float saturate(float v) noexcept
{
    return std::min(std::max(v, 0.0f), 1.0f);
}

float clampTo(float v, float lo, float hi) noexcept
{
    return std::min(std::max(v, lo), hi);
}

float lerp(float a, float b, float t) noexcept
{
    return a + t * (b - a);
}

Float2 add(Float2 a, Float2 b) noexcept
{
    return {a.x + b.x, a.y + b.y};
}

Float2 sub(Float2 a, Float2 b) noexcept
{
    return {a.x - b.x, a.y - b.y};
}

Float2 mul(Float2 a, float k) noexcept
{
    return {a.x * k, a.y * k};
}

float length(Float2 a) noexcept
{
    return std::sqrt(a.x * a.x + a.y * a.y);
}

float dot(Float2 a, Float2 b) noexcept
{
    return a.x * b.x + a.y * b.y;
}

// The index becomes a fraction of the frame, then of the canvas, then pixels: with positions 100,
// frameLeft 0, frameScale 1 and an 800-pixel canvas, index 25 lands at x = 200.
float pixelX(const TraceUniforms& u, float index) noexcept
{
    return (u.frameLeft + index / u.positions * u.frameScale) * u.canvasX;
}

// A huge value over a small scale stays within 1e15 pixels of its lane: no infinite arithmetic.
float pixelY(const TraceUniforms& u, float value) noexcept
{
    // center and halfHeight are in clip units, so half of them times the canvas height gives
    // pixels. With center 0, halfHeight 1, scale 1 and 400 rows, the value 0.5 lands at 200 + 0.5
    // * 200 = 300.
    const float halfPixels = u.halfHeight * 0.5f * u.canvasY;
    const float limit = u.scale * 1e15f / halfPixels;
    return (u.center + 1.0f) * 0.5f * u.canvasY +
           clampTo(value, -limit, limit) / u.scale * halfPixels;
}

// The lane widened by what a value on its edge draws past it and half a pixel more.
Float2 laneRows(const TraceUniforms& u) noexcept
{
    const float m = u.lineHalf + 1.0f + (u.dotEvery > 0 ? u.dotRadius : 0.0f);
    return {(u.center - u.halfHeight + 1.0f) * 0.5f * u.canvasY - m,
            (u.center + u.halfHeight + 1.0f) * 0.5f * u.canvasY + m};
}

float inLane(const TraceUniforms& u, float y) noexcept
{
    // This cut only limits how much is rasterised. The extra half pixel keeps pixels whose centre
    // lies just outside the lane but which it partly covers; tracePixel then takes their exact
    // share.
    const Float2 rows = laneRows(u);
    return clampTo(y, std::max(rows.x - 0.5f, 0.0f), std::min(rows.y + 0.5f, u.canvasY));
}

// Tested on the bits, as a NaN comparison may be optimised away on the GPU.
bool finiteBits(std::uint32_t bits) noexcept
{
    // An exponent of all ones marks both infinities and NaNs, so either one makes a gap in the
    // trace.
    return (bits & 0x7f800000u) != 0x7f800000u;
}

struct PointBits
{
    std::uint32_t low = 0;
    std::uint32_t high = 0;
};

PointBits pointBits(const TraceUniforms& u, std::span<const std::uint32_t> values,
                    std::int64_t point) noexcept
{
    const auto load = [&](std::int64_t index) -> std::uint32_t
    {
        return index >= 0 && static_cast<std::uint64_t>(index) < values.size()
                   ? values[static_cast<std::size_t>(index)]
                   : 0u;
    };
    // With stride 2 a point is a low and a high value side by side; with stride 1 its single value
    // serves as both. The index is 64-bit, so first plus the point's offset does not wrap.
    const std::int64_t at = static_cast<std::int64_t>(u.first) + point * u.stride;
    const std::uint32_t low = load(at);
    return {low, u.stride == 2 ? load(at + 1) : low};
}

bool present(const TraceUniforms& u, std::span<const std::uint32_t> values,
             std::int64_t point) noexcept
{
    // Points outside 0 to count - 1 count as absent, so the first and last points look like the
    // ends of a run without special handling, and a neighbouring trace's values in the same buffer
    // are not read as this one's.
    if (point < 0 || point >= u.count)
        return false;
    const PointBits bits = pointBits(u, values, point);
    return finiteBits(bits.low) && finiteBits(bits.high);
}

Float2 lowHigh(const TraceUniforms& u, std::span<const std::uint32_t> values,
               std::int64_t point) noexcept
{
    // The pair is one column's rows, not a position: x holds the row of the low value and y that
    // of the high one.
    const PointBits bits = pointBits(u, values, point);
    return {pixelY(u, std::bit_cast<float>(bits.low)), pixelY(u, std::bit_cast<float>(bits.high))};
}

// The end takes y = edge exactly and x from the inner end: a + (b - a) * t would cancel a huge y
// against itself and land far from the edge.
Float2 clipped(Float2 a, Float2 b, float bottom, float top) noexcept
{
    // Here b is the inner end. With top 2000, a = (0, 3000) and b = (10, 0), the share is 2000 /
    // 3000, so x = 10 - 10 * 0.667 = 3.33. The caller has ruled out both ends lying beyond the
    // same edge, so a.y - b.y is not zero when a division is needed.
    const float edge = a.y > top ? top : a.y < bottom ? bottom : a.y;
    if (edge == a.y)
        return a;
    return {b.x + (a.x - b.x) * ((edge - b.y) / (a.y - b.y)), edge};
}

float segmentDistance(Float2 p, Float2 a, Float2 b) noexcept
{
    const Float2 ab = sub(b, a);
    const float size = dot(ab, ab);
    // A segment of no length has no direction to project on; t = 0 makes it the distance to the
    // point a.
    const float t = size > 0.0f ? saturate(dot(sub(p, a), ab) / size) : 0.0f;
    return length(sub(p, add(a, mul(ab, t))));
}

} // namespace

float fadeFactor(const Fade& fade, float svX) noexcept
{
    const float x = std::floor(svX);
    // The fade's edge is antialiased by the share of the column between from and to. With from
    // 10.25, a distant to, keep 0.5 and whole 1, column 10 is 0.75 inside and gets 1 - 0.75 * 0.5
    // = 0.625.
    const float inside = saturate(std::min(x + 1.0f, fade.to) - std::max(x, fade.from));
    return fade.whole * (1.0f - inside * (1.0f - fade.keep));
}

Float4 fadeColour(const Fade& fade, Float4 colour, float svX) noexcept
{
    const float k = fadeFactor(fade, svX);
    const Float4& s = fade.screen;
    return {s.x + k * (colour.x - s.x), s.y + k * (colour.y - s.y), s.z + k * (colour.z - s.z),
            colour.w};
}

Float4 traceVertex(const TraceUniforms& u, std::span<const std::uint32_t> values,
                   std::uint32_t vertexId, std::uint32_t instanceId, TraceVarying& out) noexcept
{
    const std::int64_t i = static_cast<std::int64_t>(instanceId) + u.firstPoint;
    const bool hereIn = present(u, values, i);
    const bool nextIn = present(u, values, i + 1);
    const bool previousIn = present(u, values, i - 1);
    const Float2 h = lowHigh(u, values, i);
    const Float2 n = lowHigh(u, values, i + 1);
    // Six vertices make one quad, so an instance carries several: part 0 is the area between the
    // low and high curves up to the next point, 1 and 2 are the strokes along the high and low
    // curve, 3 is the upright stroke at the end of a run, and 4 is the dot. far and upper pick the
    // corner, and vertices 2 and 3 as well as 1 and 4 coincide to join the two triangles.
    const std::uint32_t p = vertexId / 6;
    const std::uint32_t corner = vertexId % 6;
    const bool far = corner == 2 || corner == 3 || corner == 5;
    const bool upper = corner == 1 || corner == 4 || corner == 5;
    const float pad = u.lineHalf + u.piecePad;
    const float xa = pixelX(u, static_cast<float>(i) + u.offset);
    const float xb = nextIn ? pixelX(u, static_cast<float>(i + 1) + u.offset) : xa;
    out.here = h;
    out.next = n;
    out.part = p;
    out.line = {};
    // A part that does not apply leaves c at zero for all six vertices, so its triangles have no
    // area and draw nothing.
    Float2 c;
    if (p == 0 && hereIn && nextIn)
    {
        // A filled trace reaches to the zero line, so the quad includes it and leaves room for the
        // soft rim. Sideways half a pixel is enough, because tracePixel cuts the area at xa and xb
        // itself.
        const float zero = pixelY(u, 0.0f);
        const float low =
            inLane(u, u.fill != 0 ? std::min(std::min(h.x, n.x), zero) - pad : std::min(h.x, n.x));
        const float high =
            inLane(u, u.fill != 0 ? std::max(std::max(h.y, n.y), zero) + pad : std::max(h.y, n.y));
        c = {far ? xb + 0.5f : xa - 0.5f, upper ? high : low};
        out.line = {xa, xb, 0.0f, 0.0f};
    }
    else if ((p == 1 || p == 2) && hereIn && nextIn)
    {
        // Ends are pulled in to four canvas heights beyond the canvas, which keeps the direction
        // and length of a steep stroke in a range where single precision still works. A stroke
        // wholly beyond one limit is skipped.
        const float bottom = -4.0f * u.canvasY;
        const float top = 5.0f * u.canvasY;
        const Float2 a{xa, p == 1 ? h.y : h.x};
        const Float2 b{xb, p == 1 ? n.y : n.x};
        if (!((a.y > top && b.y > top) || (a.y < bottom && b.y < bottom)))
        {
            const Float2 a2 = clipped(a, b, bottom, top);
            const Float2 b2 = clipped(b, a, bottom, top);
            const Float2 along = sub(b2, a2);
            const float size = length(along);
            // Two ends at the same place give no direction; any unit vector does, as the quad then
            // becomes a padded square around the point.
            const Float2 direction = size > 0.0f ? mul(along, 1.0f / size) : Float2{1.0f, 0.0f};
            const Float2 across{-direction.y, direction.x};
            c = add(far ? add(b2, mul(direction, pad)) : sub(a2, mul(direction, pad)),
                    mul(upper ? across : Float2{-across.x, -across.y}, pad));
            out.line = {a2.x, a2.y, b2.x, b2.y};
        }
    }
    else if (p == 3 && hereIn && !(previousIn && nextIn))
    {
        // Without a neighbour on one side no segment closes the run there, and a point alone
        // between gaps has no segment at all; this stroke from its low to its high row makes it
        // visible. The changed rows go into out.here because tracePixel measures against them.
        Float2 ends = h;
        if (u.fill != 0)
        {
            const float zero = pixelY(u, 0.0f);
            ends = {std::min(h.x, zero), std::max(h.y, zero)};
        }
        out.here = ends;
        const float low = inLane(u, ends.x - pad);
        const float high = inLane(u, ends.y + pad);
        c = {far ? xa + pad : xa - pad, upper ? high : low};
        out.line = {xa, 0.0f, 0.0f, 0.0f};
    }
    else if (p == 4 && hereIn && u.dotEvery > 0 && i % u.dotEvery == 0)
    {
        // dotEvery is tested before the remainder, so it never divides by zero. The index is the
        // point's own and not the instance's, so a partial redraw puts dots on the same points as
        // a full one.
        const float r = u.dotRadius + pad;
        c = {far ? xa + r : xa - r, upper ? h.x + r : h.x - r};
        out.line = {xa, h.x, 0.0f, 0.0f};
    }
    return {c.x / u.canvasX * 2.0f - 1.0f, c.y / u.canvasY * 2.0f - 1.0f, 0.0f, 1.0f};
}

std::optional<float> tracePixel(const TraceUniforms& u, const TraceVarying& in,
                                Float2 svPosition) noexcept
{
    const Float2 p{svPosition.x, u.canvasY - svPosition.y};
    float d = 0.0f;
    float f = 0.0f;
    if (in.part == 0)
    {
        // If both ends share one x, the division gives an infinity or a NaN, and the test below,
        // written to fail for NaN, discards the pixel.
        f = (p.x - in.line.x) / (in.line.y - in.line.x);
        // From the two x themselves, so neighbouring pieces meet with no gap and no overlap.
        if (!(f >= 0.0f && f <= 1.0f))
            return std::nullopt;
        const float bottom = lerp(in.here.x, in.next.x, f);
        const float top = lerp(in.here.y, in.next.y, f);
        if (u.fill != 0)
        {
            const float zero = pixelY(u, 0.0f);
            d = std::max(0.0f, std::max(p.y - std::max(top, zero), std::min(bottom, zero) - p.y));
        }
        else
        {
            if (p.y < bottom || p.y > top)
                return std::nullopt;
            d = 0.0f;
        }
    }
    else if (in.part == 3)
    {
        d = length({p.x - in.line.x, p.y - clampTo(p.y, in.here.x, in.here.y)});
    }
    else if (in.part == 4)
    {
        d = std::max(0.0f, length(sub(p, {in.line.x, in.line.y})) - u.dotRadius);
    }
    else
    {
        d = segmentDistance(p, {in.line.x, in.line.y}, {in.line.z, in.line.w});
    }
    // Coverage falls from 1 to 0 over one pixel around the stroke's edge: with lineHalf 0.5,
    // distance 0 gives 1, 0.75 gives 0.25 and 1 gives 0.
    float covered = saturate(u.lineHalf + 0.5f - d);
    if (u.thin != 0)
    {
        // An area thinner than a pixel covers only its share of it, not a full-strength hairline.
        float g = 0.0f;
        if (in.part == 0)
            g = saturate(f);
        else if ((in.part == 1 || in.part == 2) && in.line.z != in.line.x)
            g = saturate((p.x - in.line.x) / (in.line.z - in.line.x));
        // The height is interpolated at the same fraction g along the piece for the area and its
        // strokes, so they thin out together; a height of 0.3 pixels leaves 0.3 of the coverage.
        // An upright stroke from part 1 or 2 has no width to divide by and keeps g = 0.
        const float tall = in.part == 3 ? in.here.y - in.here.x
                                        : lerp(in.here.y - in.here.x, in.next.y - in.next.x, g);
        covered *= saturate(tall);
    }
    // Only the share of the pixel inside the lane: a loud trace leaves the lanes beside it alone.
    const Float2 rows = laneRows(u);
    covered *= saturate(std::min(p.y + 0.5f, rows.y) - std::max(p.y - 0.5f, rows.x));
    if (!(covered > 0.0f))
        return std::nullopt;
    return covered;
}

Float4 fullScreenVertex(std::uint32_t vertexId) noexcept
{
    // The corners (-1, -1), (3, -1) and (-1, 3) enclose the whole clip square, so one triangle
    // does without the diagonal seam of a quad.
    return {vertexId == 1 ? 3.0f : -1.0f, vertexId == 2 ? 3.0f : -1.0f, 0.0f, 1.0f};
}

std::optional<Float4> compositePixel(const CompositeUniforms& u, std::array<Float4, 4> texels,
                                     float svX) noexcept
{
    // Textures beyond attachments may repeat another target, so their texels are zeroed before
    // use. The first is kept whatever the count.
    for (int a = 1; a < 4; ++a)
    {
        if (u.attachments <= a)
            texels[static_cast<std::size_t>(a)] = {};
    }
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float alpha = 0.0f;
    // Four texels of four channels and the colour array both end at 16 traces.
    const int traces = std::min(u.traces, 16);
    for (int t = 0; t < traces; ++t)
    {
        const Float4& texel = texels[static_cast<std::size_t>(t / 4)];
        const float channel[4] = {texel.x, texel.y, texel.z, texel.w};
        const Float4& colour = u.colours[static_cast<std::size_t>(t)];
        // Trace t sits in texel t / 4, channel t % 4, so trace 6 is the z of texel 1. The sums are
        // premultiplied, and each later trace covers the earlier ones by its own alpha.
        const float a = colour.w * channel[t % 4];
        r = r * (1.0f - a) + colour.x * a;
        g = g * (1.0f - a) + colour.y * a;
        b = b * (1.0f - a) + colour.z * a;
        alpha = alpha * (1.0f - a) + a;
    }
    if (!(alpha > 0.0f))
        return std::nullopt;
    // Straight alpha: the blend multiplies by it. The traces fade as one group.
    return fadeColour(u.fade, {r / alpha, g / alpha, b / alpha, alpha}, svX);
}

Float4 constantPixel() noexcept
{
    // Zero in all channels: drawn with the replacing blend inside a scissor, it clears just that
    // rectangle.
    return {};
}

std::optional<Float4> layerPixel(const Fade& fade, Float4 texel, float svX) noexcept
{
    if (!(texel.w > 0.0f))
        return std::nullopt;
    const float k = fadeFactor(fade, svX);
    const Float4& s = fade.screen;
    // The texel is premultiplied, so the screen's part is weighted by its alpha too; otherwise
    // nearly transparent pixels would take on the full screen colour.
    return Float4{texel.x * k + (1.0f - k) * s.x * texel.w,
                  texel.y * k + (1.0f - k) * s.y * texel.w,
                  texel.z * k + (1.0f - k) * s.z * texel.w, texel.w};
}

Float4 bandVertex(const BandUniforms& u, const Band& band, std::uint32_t vertexId) noexcept
{
    // The quad must reach each pixel the soft edges touch. The samples in bandPixel move the band
    // by less than half of softness, so this margin covers them and the partly covered column.
    const float wideX = band.softX != 0 ? band.softness + 1.0f : 0.0f;
    const float wideY = band.softY != 0 ? 1.0f : 0.0f;
    const std::uint32_t v = vertexId % 6;
    const float x = v == 2 || v == 3 || v == 5 ? band.right + wideX : band.left - wideX;
    const float y = v == 1 || v == 4 || v == 5 ? band.top + wideY : band.bottom - wideY;
    return {x / u.canvas.x * 2.0f - 1.0f, y / u.canvas.y * 2.0f - 1.0f, 0.0f, 1.0f};
}

std::optional<Float4> bandPixel(const BandUniforms& u, const Band& band, Float2 svPosition) noexcept
{
    const float x = std::floor(svPosition.x);
    const float y = std::floor(u.canvas.y - svPosition.y);
    float cx = 1.0f;
    if (band.softX != 0)
    {
        if (band.softness > 0.0f)
        {
            float sum = 0.0f;
            for (int j = 0; j < 16; ++j)
            {
                // Sixteen copies of the band, shifted evenly around its place, are averaged into a
                // ramp. With softness 1.5 the shifts run from -0.703 to 0.703 pixels.
                const float o = ((static_cast<float>(j) + 0.5f) / 16.0f - 0.5f) * band.softness;
                sum += saturate(std::min(band.right + o, x + 1.0f) - std::max(band.left + o, x));
            }
            cx = sum / 16.0f;
        }
        else
        {
            cx = saturate(std::min(band.right, x + 1.0f) - std::max(band.left, x));
        }
    }
    const float cy = saturate(std::min(band.top, y + 1.0f) - std::max(band.bottom, y));
    // An axis without softness takes no coverage here: its edge is decided by which pixel centres
    // the quad contains.
    float c = band.softY != 0 ? cx * cy : cx;
    // The sRGB curve lifts partial coverage before it is used as alpha: 0.5 becomes about 0.735,
    // while 0 and 1 stay as they are.
    if (band.linearCoverage != 0)
        c = c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
    const float alpha = c * band.colour.alpha;
    if (!(alpha > 0.0f))
        return std::nullopt;
    const Float4 colour{band.colour.red, band.colour.green, band.colour.blue, alpha};
    return fadeColour(u.fade, colour, svPosition.x);
}

} // namespace kelmar::editor
