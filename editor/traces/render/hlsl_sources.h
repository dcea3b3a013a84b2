// The HLSL (shader model 5.0) text of the trace renderer's eight shaders, the same math as
// shader_math.cpp line for line. The Direct3D 11 port compiles them when it creates its
// resources on the render thread; nothing here compiles HLSL at build time.
#pragma once

namespace kelmar::editor::hlsl
{

// Joined in front of the composite, band and layer sources. fadeFactor measures how much of the
// pixel's column lies within [from, to] and lowers the factor towards keep by that share. With
// from 10.25, to 20, keep 0.2 and whole 1, column 10 overlaps by 0.75 and gets 1 - 0.75 * 0.8 =
// 0.4; a column outside overlaps by nothing and gets whole. fadeColour then moves a straight, not
// premultiplied, colour towards the screen colour and leaves alpha alone.
inline constexpr const char* kFade = R"(
struct Fade
{
    float4 screen;
    float from;
    float to;
    float keep;
    float whole;
};

float fadeFactor(Fade fade, float svX)
{
    float x = floor(svX);
    float inside = saturate(min(x + 1.0, fade.to) - max(x, fade.from));
    return fade.whole * (1.0 - inside * (1.0 - fade.keep));
}

float4 fadeColour(Fade fade, float4 colour, float svX)
{
    float k = fadeFactor(fade, svX);
    return float4(fade.screen.rgb + k * (colour.rgb - fade.screen.rgb), colour.a);
}
)";

// Each instance is one point, and every six vertices form one part: 0 the body to the next point,
// 1 and 2 its high and low edge lines, 3 a cap where a neighbour is absent, 4 a dot. A part that
// does not apply keeps all its corners at (0, 0) and covers no pixel. Infinities and NaNs are
// detected by their exponent bits and count as gaps. Rows run upwards, so TracePS flips
// SV_Position.y. Coverage falls over one pixel: with lineHalf 1, distance 1.2 gives 0.3. Steep
// edges are clipped to keep coordinates bounded.
inline constexpr const char* kTrace = R"(
struct TraceUniforms
{
    int count;
    int stride;
    float offset;
    float positions;
    float frameLeft;
    float frameScale;
    float center;
    float halfHeight;
    float scale;
    float lineHalf;
    float canvasX;
    float canvasY;
    uint first;
    int dotEvery;
    float dotRadius;
    int thin;
    int fill;
    float piecePad;
    int firstPoint;
};

cbuffer TraceConstants : register(b0)
{
    TraceUniforms u;
};

Buffer<uint> values : register(t0);

struct TraceVarying
{
    float4 position : SV_Position;
    nointerpolation float2 here : HERE;
    nointerpolation float2 next : NEXT;
    nointerpolation uint part : PART;
    nointerpolation float4 ends : SPAN;
};

float pixelX(float index)
{
    return (u.frameLeft + index / u.positions * u.frameScale) * u.canvasX;
}

float pixelY(float value)
{
    float halfPixels = u.halfHeight * 0.5 * u.canvasY;
    float limit = u.scale * 1e15 / halfPixels;
    return (u.center + 1.0) * 0.5 * u.canvasY + clamp(value, -limit, limit) / u.scale * halfPixels;
}

float2 laneRows()
{
    float m = u.lineHalf + 1.0 + (u.dotEvery > 0 ? u.dotRadius : 0.0);
    return float2((u.center - u.halfHeight + 1.0) * 0.5 * u.canvasY - m,
                  (u.center + u.halfHeight + 1.0) * 0.5 * u.canvasY + m);
}

float inLane(float y)
{
    float2 rows = laneRows();
    return clamp(y, max(rows.x - 0.5, 0.0), min(rows.y + 0.5, u.canvasY));
}

bool finiteBits(uint bits)
{
    return (bits & 0x7f800000u) != 0x7f800000u;
}

uint2 pointBits(int p)
{
    int at = int(u.first) + p * u.stride;
    uint low = values.Load(at);
    return uint2(low, u.stride == 2 ? values.Load(at + 1) : low);
}

bool present(int p)
{
    if (p < 0 || p >= u.count)
        return false;
    uint2 bits = pointBits(p);
    return finiteBits(bits.x) && finiteBits(bits.y);
}

float2 lowHigh(int p)
{
    uint2 bits = pointBits(p);
    return float2(pixelY(asfloat(bits.x)), pixelY(asfloat(bits.y)));
}

float2 clipped(float2 a, float2 b, float bottom, float top)
{
    float edge = a.y > top ? top : a.y < bottom ? bottom : a.y;
    if (edge == a.y)
        return a;
    return float2(b.x + (a.x - b.x) * ((edge - b.y) / (a.y - b.y)), edge);
}

TraceVarying TraceVS(uint vertexId : SV_VertexID, uint instanceId : SV_InstanceID)
{
    int i = int(instanceId) + u.firstPoint;
    bool hereIn = present(i);
    bool nextIn = present(i + 1);
    bool previousIn = present(i - 1);
    float2 h = lowHigh(i);
    float2 n = lowHigh(i + 1);
    uint p = vertexId / 6;
    uint corner = vertexId % 6;
    bool farEnd = corner == 2 || corner == 3 || corner == 5;
    bool upper = corner == 1 || corner == 4 || corner == 5;
    float pad = u.lineHalf + u.piecePad;
    float xa = pixelX(float(i) + u.offset);
    float xb = nextIn ? pixelX(float(i + 1) + u.offset) : xa;
    TraceVarying o;
    o.here = h;
    o.next = n;
    o.part = p;
    o.ends = float4(0.0, 0.0, 0.0, 0.0);
    float2 c = float2(0.0, 0.0);
    if (p == 0 && hereIn && nextIn)
    {
        float zero = pixelY(0.0);
        float low = inLane(u.fill != 0 ? min(min(h.x, n.x), zero) - pad : min(h.x, n.x));
        float high = inLane(u.fill != 0 ? max(max(h.y, n.y), zero) + pad : max(h.y, n.y));
        c = float2(farEnd ? xb + 0.5 : xa - 0.5, upper ? high : low);
        o.ends = float4(xa, xb, 0.0, 0.0);
    }
    else if ((p == 1 || p == 2) && hereIn && nextIn)
    {
        float bottom = -4.0 * u.canvasY;
        float top = 5.0 * u.canvasY;
        float2 a = float2(xa, p == 1 ? h.y : h.x);
        float2 b = float2(xb, p == 1 ? n.y : n.x);
        if (!((a.y > top && b.y > top) || (a.y < bottom && b.y < bottom)))
        {
            float2 a2 = clipped(a, b, bottom, top);
            float2 b2 = clipped(b, a, bottom, top);
            float2 along = b2 - a2;
            float size = length(along);
            float2 direction = size > 0.0 ? along / size : float2(1.0, 0.0);
            float2 across = float2(-direction.y, direction.x);
            c = (farEnd ? b2 + direction * pad : a2 - direction * pad) +
                (upper ? across : -across) * pad;
            o.ends = float4(a2, b2);
        }
    }
    else if (p == 3 && hereIn && !(previousIn && nextIn))
    {
        float2 ends = h;
        if (u.fill != 0)
        {
            float zero = pixelY(0.0);
            ends = float2(min(h.x, zero), max(h.y, zero));
        }
        o.here = ends;
        float low = inLane(ends.x - pad);
        float high = inLane(ends.y + pad);
        c = float2(farEnd ? xa + pad : xa - pad, upper ? high : low);
        o.ends = float4(xa, 0.0, 0.0, 0.0);
    }
    else if (p == 4 && hereIn && u.dotEvery > 0 && i % u.dotEvery == 0)
    {
        float r = u.dotRadius + pad;
        c = float2(farEnd ? xa + r : xa - r, upper ? h.x + r : h.x - r);
        o.ends = float4(xa, h.x, 0.0, 0.0);
    }
    o.position = float4(c.x / u.canvasX * 2.0 - 1.0, c.y / u.canvasY * 2.0 - 1.0, 0.0, 1.0);
    return o;
}

float segmentDistance(float2 q, float2 a, float2 b)
{
    float2 ab = b - a;
    float size = dot(ab, ab);
    float t = size > 0.0 ? saturate(dot(q - a, ab) / size) : 0.0;
    return length(q - (a + ab * t));
}

float4 TracePS(TraceVarying i) : SV_Target
{
    float2 q = float2(i.position.x, u.canvasY - i.position.y);
    float d = 0.0;
    float f = 0.0;
    if (i.part == 0)
    {
        f = (q.x - i.ends.x) / (i.ends.y - i.ends.x);
        if (!(f >= 0.0 && f <= 1.0))
            discard;
        float bottom = lerp(i.here.x, i.next.x, f);
        float top = lerp(i.here.y, i.next.y, f);
        if (u.fill != 0)
        {
            float zero = pixelY(0.0);
            d = max(0.0, max(q.y - max(top, zero), min(bottom, zero) - q.y));
        }
        else
        {
            if (q.y < bottom || q.y > top)
                discard;
            d = 0.0;
        }
    }
    else if (i.part == 3)
    {
        d = length(float2(q.x - i.ends.x, q.y - clamp(q.y, i.here.x, i.here.y)));
    }
    else if (i.part == 4)
    {
        d = max(0.0, length(q - i.ends.xy) - u.dotRadius);
    }
    else
    {
        d = segmentDistance(q, i.ends.xy, i.ends.zw);
    }
    float covered = saturate(u.lineHalf + 0.5 - d);
    if (u.thin != 0)
    {
        float g = 0.0;
        if (i.part == 0)
            g = saturate(f);
        else if ((i.part == 1 || i.part == 2) && i.ends.z != i.ends.x)
            g = saturate((q.x - i.ends.x) / (i.ends.z - i.ends.x));
        float tall = i.part == 3 ? i.here.y - i.here.x
                                 : lerp(i.here.y - i.here.x, i.next.y - i.next.x, g);
        covered *= saturate(tall);
    }
    float2 rows = laneRows();
    covered *= saturate(min(q.y + 0.5, rows.y) - max(q.y - 0.5, rows.x));
    if (!(covered > 0.0))
        discard;
    return float4(covered, covered, covered, covered);
}
)";

// Needs a draw of three vertices, which land at (-1, -1), (3, -1) and (-1, 3). The long side
// passes through (1, 1), so this one triangle covers the whole viewport, and there is no diagonal
// seam as there would be between two triangles. The parts outside the viewport are clipped away.
inline constexpr const char* kFullScreen = R"(
float4 FullScreenVS(uint vertexId : SV_VertexID) : SV_Position
{
    return float4(vertexId == 1 ? 3.0 : -1.0, vertexId == 2 ? 3.0 : -1.0, 0.0, 1.0);
}
)";

// Needs kFade in front. Each target holds four traces, one per channel, so trace 6 is read from
// the blue channel of target1. Traces are laid over each other in index order, later ones on top:
// two with a = 0.5 give alpha 0.75 and colour weights 0.25 and 0.5. The sum is premultiplied, so
// it is divided by alpha before fading, here to 1/3 and 2/3, and the result needs a blend that
// multiplies by source alpha. Discarding at zero alpha also avoids dividing by zero.
inline constexpr const char* kComposite = R"(
struct CompositeUniforms
{
    float4 colours[16];
    int traces;
    int attachments;
    Fade fade;
};

cbuffer CompositeConstants : register(b0)
{
    CompositeUniforms u;
};

Texture2D<float4> target0 : register(t0);
Texture2D<float4> target1 : register(t1);
Texture2D<float4> target2 : register(t2);
Texture2D<float4> target3 : register(t3);

float4 CompositePS(float4 position : SV_Position) : SV_Target
{
    int3 at = int3(int2(position.xy), 0);
    float4 coverage[4];
    coverage[0] = target0.Load(at);
    coverage[1] = u.attachments > 1 ? target1.Load(at) : float4(0.0, 0.0, 0.0, 0.0);
    coverage[2] = u.attachments > 2 ? target2.Load(at) : float4(0.0, 0.0, 0.0, 0.0);
    coverage[3] = u.attachments > 3 ? target3.Load(at) : float4(0.0, 0.0, 0.0, 0.0);
    float3 rgb = float3(0.0, 0.0, 0.0);
    float alpha = 0.0;
    [loop] for (int t = 0; t < 16; ++t)
    {
        if (t >= u.traces)
            break;
        float a = u.colours[t].a * coverage[t / 4][t % 4];
        rgb = rgb * (1.0 - a) + u.colours[t].rgb * a;
        alpha = alpha * (1.0 - a) + a;
    }
    if (!(alpha > 0.0))
        discard;
    return fadeColour(u.fade, float4(rgb / alpha, alpha), position.x);
}
)";

// Writes transparent black. With replace blending this erases exactly the pixels the scissor lets
// through, which a render-target clear cannot do because it ignores the scissor. With
// premultipliedOver it would change nothing, since zero is added and the whole destination is
// kept.
inline constexpr const char* kConstant = R"(
float4 ConstantPS(float4 position : SV_Position) : SV_Target
{
    return float4(0.0, 0.0, 0.0, 0.0);
}
)";

inline constexpr const char* kLayer = R"(
cbuffer LayerConstants : register(b0)
{
    Fade fade;
};

Texture2D<float4> layer : register(t0);

float4 LayerPS(float4 position : SV_Position) : SV_Target
{
    float4 c = layer.Load(int3(int2(position.xy), 0));
    if (!(c.a > 0.0))
        discard;
    float k = fadeFactor(fade, position.x);
    return float4(c.rgb * k + (1.0 - k) * fade.screen.rgb * c.a, c.a);
}
)";

// Needs kFade in front. BandVS widens the quad on its soft sides so that partly covered edge
// pixels are rasterised at all; on a hard side the pixel centres alone decide. BandPS then
// measures the overlap of band and pixel: left 10.25 covers column 10 by 0.75. A softness above
// zero averages that overlap over 16 shifts spread evenly across the softness width.
// linearCoverage puts the coverage through the sRGB encoding curve, turning 0.5 into about 0.735.
// The output is a straight colour, and the Band layout must match the 48-byte elements written to
// the buffer.
inline constexpr const char* kBand = R"(
struct BandUniforms
{
    float2 canvas;
    uint first;
    uint unused;
    Fade fade;
};

cbuffer BandConstants : register(b0)
{
    BandUniforms u;
};

struct Band
{
    float left;
    float right;
    float bottom;
    float top;
    float4 colour;
    int softX;
    int softY;
    int linearCoverage;
    float softness;
};

StructuredBuffer<Band> bands : register(t4);

struct BandVarying
{
    float4 position : SV_Position;
    nointerpolation uint band : BAND;
};

BandVarying BandVS(uint vertexId : SV_VertexID, uint instanceId : SV_InstanceID)
{
    uint e = u.first + instanceId;
    Band b = bands[e];
    float wideX = b.softX != 0 ? b.softness + 1.0 : 0.0;
    float wideY = b.softY != 0 ? 1.0 : 0.0;
    uint v = vertexId % 6;
    float x = v == 2 || v == 3 || v == 5 ? b.right + wideX : b.left - wideX;
    float y = v == 1 || v == 4 || v == 5 ? b.top + wideY : b.bottom - wideY;
    BandVarying o;
    o.position = float4(x / u.canvas.x * 2.0 - 1.0, y / u.canvas.y * 2.0 - 1.0, 0.0, 1.0);
    o.band = e;
    return o;
}

float4 BandPS(BandVarying i) : SV_Target
{
    Band b = bands[i.band];
    float x = floor(i.position.x);
    float y = floor(u.canvas.y - i.position.y);
    float cx = 1.0;
    if (b.softX != 0)
    {
        if (b.softness > 0.0)
        {
            float sum = 0.0;
            [unroll] for (int j = 0; j < 16; ++j)
            {
                float o = ((float(j) + 0.5) / 16.0 - 0.5) * b.softness;
                sum += saturate(min(b.right + o, x + 1.0) - max(b.left + o, x));
            }
            cx = sum / 16.0;
        }
        else
        {
            cx = saturate(min(b.right, x + 1.0) - max(b.left, x));
        }
    }
    float cy = saturate(min(b.top, y + 1.0) - max(b.bottom, y));
    float c = b.softY != 0 ? cx * cy : cx;
    if (b.linearCoverage != 0)
        c = c <= 0.0031308 ? 12.92 * c : 1.055 * pow(c, 1.0 / 2.4) - 0.055;
    float alpha = c * b.colour.a;
    if (!(alpha > 0.0))
        discard;
    return fadeColour(u.fade, float4(b.colour.rgb, alpha), i.position.x);
}
)";

} // namespace kelmar::editor::hlsl
