// A CPU reference of the trace renderer's coverage and composite passes, in double precision from
// the programs' formulas: what each point's band, lines, end edges and dots cover of each pixel,
// the coverage rounded as an RGBA8 target holds it, and the colours composited over a transparent
// canvas. The native renderer's CPU stand-in is compared with the same reference.
import {
  drawOrder,
  lineStyle,
  traceLaneRows,
  tracePlacement,
} from "../../src/geometry/trace_geometry.js";
import { dbToGain } from "../../src/geometry/view_range.js";
import { FrameMode } from "../../src/protocol/enums.js";

/** @typedef {import("../../src/protocol/frame.js").Frame} Frame */

const clamp = (/** @type {number} */ v, /** @type {number} */ lo, /** @type {number} */ hi) =>
  Math.min(Math.max(v, lo), hi);

/** @param {number} px @param {number} py @param {number[]} a @param {number[]} b */
function segmentDistance(px, py, a, b) {
  const ax = b[0] - a[0];
  const ay = b[1] - a[1];
  const size = ax * ax + ay * ay;
  const t = size > 0 ? clamp(((px - a[0]) * ax + (py - a[1]) * ay) / size, 0, 1) : 0;
  return Math.hypot(px - (a[0] + ax * t), py - (a[1] + ay * t));
}

/**
 * The coverage of one trace, per pixel (rows from the bottom), before rounding.
 * @param {Float32Array} values
 * @param {{count: number, stride: number, placement: any, dotEvery: number, dotRadius: number,
 *   lineHalf: number, fill: boolean, scale: number, row: {center: number, halfHeight: number},
 *   width: number, height: number}} p
 */
function traceCoverage(values, p) {
  const { count, stride, placement, width: w, height: h, lineHalf, fill, dotEvery } = p;
  const center = Math.fround(p.row.center);
  const halfHeight = Math.fround(p.row.halfHeight);
  const scale = Math.fround(p.scale);
  const out = new Float64Array(w * h);
  const halfPixels = halfHeight * 0.5 * h;
  const limit = (scale * 1e15) / halfPixels;
  const pixelY = (/** @type {number} */ v) =>
    (center + 1) * 0.5 * h + (clamp(v, -limit, limit) / scale) * halfPixels;
  const pixelX = (/** @type {number} */ index) =>
    (placement.frameLeft + (index / placement.positions) * placement.frameScale) * w;
  const m = lineHalf + 1 + (dotEvery > 0 ? p.dotRadius : 0);
  const rowsBottom = (center - halfHeight + 1) * 0.5 * h - m;
  const rowsTop = (center + halfHeight + 1) * 0.5 * h + m;
  const lo = (/** @type {number} */ i) => values[stride * i];
  const hi = (/** @type {number} */ i) => values[stride * i + stride - 1];
  const present = (/** @type {number} */ i) =>
    i >= 0 && i < count && Number.isFinite(lo(i)) && Number.isFinite(hi(i));
  const zero = pixelY(0);
  const pad = lineHalf + 0.75;
  /** @param {number} x0 @param {number} x1 @param {(px: number, py: number) => number} d */
  const cover = (x0, x1, d) => {
    const from = Math.max(0, Math.floor(Math.min(x0, x1) - pad - p.dotRadius - 1));
    const to = Math.min(w - 1, Math.ceil(Math.max(x0, x1) + pad + p.dotRadius + 1));
    for (let x = from; x <= to; ++x) {
      for (let y = 0; y < h; ++y) {
        const px = x + 0.5;
        const py = y + 0.5;
        const distance = d(px, py);
        if (Number.isNaN(distance)) continue;
        let covered = clamp(lineHalf + 0.5 - distance, 0, 1);
        covered *= clamp(Math.min(py + 0.5, rowsTop) - Math.max(py - 0.5, rowsBottom), 0, 1);
        const k = y * w + x;
        if (covered > out[k]) out[k] = covered;
      }
    }
  };
  for (let i = 0; i < count; ++i) {
    if (!present(i)) continue;
    const nextIn = present(i + 1);
    const previousIn = present(i - 1);
    const xa = pixelX(i + placement.offset);
    const xb = nextIn ? pixelX(i + 1 + placement.offset) : xa;
    const here = [pixelY(lo(i)), pixelY(hi(i))];
    if (nextIn) {
      const next = [pixelY(lo(i + 1)), pixelY(hi(i + 1))];
      cover(xa, xb, (px, py) => {
        const f = (px - xa) / (xb - xa);
        if (!(f >= 0 && f <= 1)) return NaN;
        const bottom = here[0] + (next[0] - here[0]) * f;
        const top = here[1] + (next[1] - here[1]) * f;
        if (fill) return Math.max(0, Math.max(py - Math.max(top, zero), Math.min(bottom, zero) - py));
        return py >= bottom && py <= top ? 0 : NaN;
      });
      for (const end of [1, 0]) {
        const band = [-4 * h, 5 * h];
        const a = [xa, here[end]];
        const b = [xb, next[end]];
        if ((a[1] > band[1] && b[1] > band[1]) || (a[1] < band[0] && b[1] < band[0])) continue;
        const clipped = (/** @type {number[]} */ u, /** @type {number[]} */ v) => {
          const to = u[1] > band[1] ? band[1] : u[1] < band[0] ? band[0] : u[1];
          if (to === u[1]) return u;
          const t = (to - u[1]) / (v[1] - u[1]);
          return [u[0] + (v[0] - u[0]) * t, to];
        };
        const a2 = clipped(a, b);
        const b2 = clipped(b, a);
        cover(a2[0], b2[0], (px, py) => segmentDistance(px, py, a2, b2));
      }
    }
    if (!(previousIn && nextIn)) {
      const ends = fill ? [Math.min(here[0], zero), Math.max(here[1], zero)] : here;
      cover(xa, xa, (px, py) => Math.hypot(px - xa, py - clamp(py, ends[0], ends[1])));
    }
    if (dotEvery > 0 && i % dotEvery === 0) {
      cover(xa, xa, (px, py) => Math.max(0, Math.hypot(px - xa, py - here[0]) - p.dotRadius));
    }
  }
  return out;
}

/**
 * The premultiplied RGBA8 picture of a frame's lanes (no compare, no cursor, no dimming), rows
 * from the bottom as readPixels gives them.
 * @param {Frame} frame
 * @param {{width: number, height: number, lineWidth: number, laneColors: number[][],
 *   screen: number[], layout: "stacked" | "overlaid", shape: "line" | "filled",
 *   verticalScaleDb: number, highlight?: number}} options
 */
export function referencePicture(frame, options) {
  const { width, height, lineWidth, screen, layout } = options;
  const shown = { start: 0, end: 1 };
  const count = Math.min(frame.lanes.length, 16);
  const rows = traceLaneRows(frame.lanes.length, layout, false);
  const { order, dimmed, translucent } = drawOrder(count, layout, false, options.highlight);
  const placement = tracePlacement(frame, shown);
  const stride = frame.mode === FrameMode.minMax ? 2 : 1;
  const { dotEvery } =
    stride === 1 ? lineStyle(frame, placement, "line", lineWidth, width) : { dotEvery: 0 };
  const filled = options.shape === "filled";
  const coverages = order.map((t) =>
    traceCoverage(frame.lanes[t], {
      count: frame.pointCount,
      stride,
      placement,
      dotEvery,
      dotRadius: lineWidth,
      lineHalf: filled ? 0.5 : lineWidth / 2,
      fill: filled,
      scale: dbToGain(options.verticalScaleDb),
      row: rows[t],
      width,
      height,
    }).map((c) => Math.round(c * 255) / 255),
  );
  const colours = order.map((t) => {
    const c = options.laneColors[t] ?? [1, 1, 1, 1];
    const rgb = dimmed[t] ? [0, 1, 2].map((k) => screen[k] + 0.35 * (c[k] - screen[k])) : c;
    return [rgb[0], rgb[1], rgb[2], translucent[t] ? c[3] * 0.65 : c[3]].map(Math.fround);
  });
  const data = new Array(width * height * 4).fill(0);
  for (let k = 0; k < width * height; ++k) {
    let rgb = [0, 0, 0];
    let alpha = 0;
    coverages.forEach((coverage, s) => {
      const a = colours[s][3] * coverage[k];
      rgb = rgb.map((v, c) => v * (1 - a) + colours[s][c] * a);
      alpha = alpha * (1 - a) + a;
    });
    if (alpha <= 0) continue;
    // The composite's straight colour, blended over the cleared canvas.
    for (let c = 0; c < 3; ++c) data[4 * k + c] = Math.round((rgb[c] / alpha) * alpha * 255);
    data[4 * k + 3] = Math.round(alpha * 255);
  }
  return { width, height, data };
}
