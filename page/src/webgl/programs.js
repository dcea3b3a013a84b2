// The GLSL ES 3.00 sources of the trace renderer's three programs: the trace program draws one
// trace's coverage into one channel of a coverage target, the composite program colours up to 16
// coverages in one pass, and the plain program fills triangles (shading, sweep, barcode).

// The placement of points shared by both stages of the trace program.
const traceShared = `#version 300 es
precision highp float;
precision highp int;
uniform int count;
uniform int stride;
uniform float offset;
uniform float positions;
uniform float frameLeft;
uniform float frameScale;
uniform float center;
uniform float halfHeight;
uniform float scale;
uniform vec2 canvas;
uniform float lineHalf;
uniform int dotEvery;
uniform float dotRadius;
uniform bool thin;
uniform bool fill;

float pixelX(float index) {
  return (frameLeft + index / positions * frameScale) * canvas.x;
}

// A huge value over a small scale stays within 1e15 pixels of its lane: no infinite arithmetic.
float pixelY(float value) {
  float halfPixels = halfHeight * 0.5 * canvas.y;
  float limit = scale * 1e15 / halfPixels;
  return (center + 1.0) * 0.5 * canvas.y + clamp(value, -limit, limit) / scale * halfPixels;
}

// The lane widened by what a value on its edge draws past it and half a pixel more.
vec2 laneRows() {
  float m = lineHalf + 1.0 + (dotEvery > 0 ? dotRadius : 0.0);
  return vec2((center - halfHeight + 1.0) * 0.5 * canvas.y - m,
              (center + halfHeight + 1.0) * 0.5 * canvas.y + m);
}
`;

export const traceVertexSource = `${traceShared}
in uvec2 hereValues;
in uvec2 nextValues;
in uvec2 previousValues;
flat out vec2 here;
flat out vec2 next;
flat out int part;
flat out vec4 line;

float inLane(float y) {
  vec2 rows = laneRows();
  return clamp(y, max(rows.x - 0.5, 0.0), min(rows.y + 0.5, canvas.y));
}

// Tested on the bits, as a NaN comparison may be optimised away.
bool finiteBits(uint bits) {
  return (bits & 0x7f800000u) != 0x7f800000u;
}

bool present(uvec2 bits) {
  return finiteBits(bits.x) && finiteBits(stride == 2 ? bits.y : bits.x);
}

vec2 lowHigh(uvec2 bits) {
  float lo = uintBitsToFloat(bits.x);
  float hi = stride == 2 ? uintBitsToFloat(bits.y) : lo;
  return vec2(pixelY(lo), pixelY(hi));
}

// The end takes y = edge exactly and x from the inner end: a + (b - a) * t would cancel a huge
// y against itself and land far from the edge.
vec2 clipped(vec2 a, vec2 b, float bottom, float top) {
  float edge = a.y > top ? top : a.y < bottom ? bottom : a.y;
  if (edge == a.y) return a;
  return vec2(b.x + (a.x - b.x) * ((edge - b.y) / (a.y - b.y)), edge);
}

void main() {
  int i = gl_InstanceID;
  bool hereIn = present(hereValues);
  bool nextIn = i + 1 < count && present(nextValues);
  bool previousIn = i > 0 && present(previousValues);
  vec2 h = lowHigh(hereValues);
  vec2 n = lowHigh(nextValues);
  int p = gl_VertexID / 6;
  int corner = gl_VertexID % 6;
  bool far = corner == 2 || corner == 3 || corner == 5;
  bool upper = corner == 1 || corner == 4 || corner == 5;
  float pad = lineHalf + 0.75;
  float xa = pixelX(float(i) + offset);
  float xb = nextIn ? pixelX(float(i + 1) + offset) : xa;
  here = h;
  next = n;
  part = p;
  line = vec4(0.0);
  vec2 c = vec2(0.0);
  if (p == 0 && hereIn && nextIn) {
    float zero = pixelY(0.0);
    float low = inLane(fill ? min(min(h.x, n.x), zero) - pad : min(h.x, n.x));
    float high = inLane(fill ? max(max(h.y, n.y), zero) + pad : max(h.y, n.y));
    c = vec2(far ? xb + 0.5 : xa - 0.5, upper ? high : low);
    line = vec4(xa, xb, 0.0, 0.0);
  } else if ((p == 1 || p == 2) && hereIn && nextIn) {
    float bottom = -4.0 * canvas.y;
    float top = 5.0 * canvas.y;
    vec2 a = vec2(xa, p == 1 ? h.y : h.x);
    vec2 b = vec2(xb, p == 1 ? n.y : n.x);
    if (!((a.y > top && b.y > top) || (a.y < bottom && b.y < bottom))) {
      vec2 a2 = clipped(a, b, bottom, top);
      vec2 b2 = clipped(b, a, bottom, top);
      vec2 along = b2 - a2;
      float size = length(along);
      vec2 direction = size > 0.0 ? along / size : vec2(1.0, 0.0);
      vec2 across = vec2(-direction.y, direction.x);
      c = (far ? b2 + direction * pad : a2 - direction * pad) + (upper ? across : -across) * pad;
      line = vec4(a2, b2);
    }
  } else if (p == 3 && hereIn && !(previousIn && nextIn)) {
    vec2 ends = h;
    if (fill) {
      float zero = pixelY(0.0);
      ends = vec2(min(h.x, zero), max(h.y, zero));
    }
    here = ends;
    float low = inLane(ends.x - pad);
    float high = inLane(ends.y + pad);
    c = vec2(far ? xa + pad : xa - pad, upper ? high : low);
    line = vec4(xa, 0.0, 0.0, 0.0);
  } else if (p == 4 && hereIn && dotEvery > 0 && i % dotEvery == 0) {
    float r = dotRadius + pad;
    c = vec2(far ? xa + r : xa - r, upper ? h.x + r : h.x - r);
    line = vec4(xa, h.x, 0.0, 0.0);
  }
  gl_Position = vec4(c.x / canvas.x * 2.0 - 1.0, c.y / canvas.y * 2.0 - 1.0, 0.0, 1.0);
}
`;

export const traceFragmentSource = `${traceShared}
flat in vec2 here;
flat in vec2 next;
flat in int part;
flat in vec4 line;
out vec4 coverage;

float segmentDistance(vec2 p, vec2 a, vec2 b) {
  vec2 ab = b - a;
  float size = dot(ab, ab);
  float t = size > 0.0 ? clamp(dot(p - a, ab) / size, 0.0, 1.0) : 0.0;
  return length(p - (a + ab * t));
}

void main() {
  vec2 p = gl_FragCoord.xy;
  float d;
  float f = 0.0;
  if (part == 0) {
    f = (p.x - line.x) / (line.y - line.x);
    // From the two x themselves, so neighbouring bands meet with no gap and no overlap.
    if (!(f >= 0.0 && f <= 1.0)) discard;
    float bottom = mix(here.x, next.x, f);
    float top = mix(here.y, next.y, f);
    if (fill) {
      float zero = pixelY(0.0);
      d = max(0.0, max(p.y - max(top, zero), min(bottom, zero) - p.y));
    } else {
      if (p.y < bottom || p.y > top) discard;
      d = 0.0;
    }
  } else if (part == 3) {
    d = length(vec2(p.x - line.x, p.y - clamp(p.y, here.x, here.y)));
  } else if (part == 4) {
    d = max(0.0, length(p - line.xy) - dotRadius);
  } else {
    d = segmentDistance(p, line.xy, line.zw);
  }
  float covered = clamp(lineHalf + 0.5 - d, 0.0, 1.0);
  if (thin) {
    // An area thinner than a pixel covers only its share of it, not a full-strength hairline.
    float g = 0.0;
    if (part == 0) {
      g = clamp(f, 0.0, 1.0);
    } else if ((part == 1 || part == 2) && line.z != line.x) {
      g = clamp((p.x - line.x) / (line.z - line.x), 0.0, 1.0);
    }
    float tall = part == 3 ? here.y - here.x : mix(here.y - here.x, next.y - next.x, g);
    covered *= clamp(tall, 0.0, 1.0);
  }
  // Only the share of the pixel inside the lane: a loud trace leaves the lanes beside it alone.
  vec2 rows = laneRows();
  covered *= clamp(min(p.y + 0.5, rows.y) - max(p.y - 0.5, rows.x), 0.0, 1.0);
  if (covered <= 0.0) discard;
  coverage = vec4(covered);
}
`;

// The dimming shared by the composite and plain programs: right of dimFrom the picture keeps
// dimKeep of its contrast to the screen, all of it dimAll.
const dimming = `
uniform highp float dimFrom;
uniform float dimKeep;
uniform float dimAll;
uniform vec3 screen;

vec3 dimmed(vec3 colour) {
  float keep = dimAll * (gl_FragCoord.x >= dimFrom ? dimKeep : 1.0);
  return screen + keep * (colour - screen);
}
`;

export const compositeVertexSource = `#version 300 es
void main() {
  vec2 corner = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
  gl_Position = vec4(corner, 0.0, 1.0);
}
`;

export const compositeFragmentSource = `#version 300 es
precision highp float;
precision highp int;
uniform sampler2D coverage0;
uniform sampler2D coverage1;
uniform sampler2D coverage2;
uniform sampler2D coverage3;
uniform vec4 colors[16];
uniform int traces;
uniform int attachments;
${dimming}
out vec4 colour;

void main() {
  ivec2 at = ivec2(gl_FragCoord.xy);
  vec4 coverage[4];
  coverage[0] = attachments > 0 ? texelFetch(coverage0, at, 0) : vec4(0.0);
  coverage[1] = attachments > 1 ? texelFetch(coverage1, at, 0) : vec4(0.0);
  coverage[2] = attachments > 2 ? texelFetch(coverage2, at, 0) : vec4(0.0);
  coverage[3] = attachments > 3 ? texelFetch(coverage3, at, 0) : vec4(0.0);
  vec3 rgb = vec3(0.0);
  float alpha = 0.0;
  for (int t = 0; t < 16; ++t) {
    if (t >= traces) break;
    float a = colors[t].a * coverage[t / 4][t % 4];
    rgb = rgb * (1.0 - a) + colors[t].rgb * a;
    alpha = alpha * (1.0 - a) + a;
  }
  if (alpha <= 0.0) discard;
  // Straight alpha: the blend multiplies by it. The traces dim as one group.
  colour = vec4(dimmed(rgb / alpha), alpha);
}
`;

export const plainVertexSource = `#version 300 es
in vec2 position;
void main() {
  gl_Position = vec4(position, 0.0, 1.0);
}
`;

export const plainFragmentSource = `#version 300 es
precision mediump float;
uniform vec4 color;
${dimming}
out vec4 colour;

void main() {
  colour = vec4(dimmed(color.rgb), color.a);
}
`;
