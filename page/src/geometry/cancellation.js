// The cancellation analysis of a sum compare: where the sum lane falls at least about 3 dB below
// the loudest of the summed lanes. The renderer's shading, the compare readouts and the hover all
// read one result per frame object.
import { clipX, envelopeInto, pointTime, traceLaneRows } from "./trace_geometry.js";

/** @typedef {import("../protocol/frame.js").Frame} Frame */
/** @typedef {import("./trace_geometry.js").ViewLayout} ViewLayout */
/** @typedef {import("./trace_geometry.js").ShownRange} ShownRange */
/** @typedef {{ratio: Float64Array, shaded: Uint8Array, deepest: number}} CancellationAnalysis */

const shadeBelow = Math.pow(10, -0.15);
/** @type {WeakMap<Frame, CancellationAnalysis | null>} */
const analyses = new WeakMap();
// The sum lane's envelope and the others', reused from frame to frame.
const scratch = { sum: new Float64Array(0), others: new Float64Array(0) };

/**
 * Absent unless the frame has a sum compare with a last lane and at least two others.
 * @param {Frame} frame
 * @returns {CancellationAnalysis | undefined}
 */
export function cancellationAnalysis(frame) {
  let analysis = analyses.get(frame);
  if (analysis === undefined) {
    analysis = analyse(frame);
    analyses.set(frame, analysis);
  }
  return analysis ?? undefined;
}

/** @param {Frame} frame @returns {CancellationAnalysis | null} */
function analyse(frame) {
  const laneCount = frame.lanes.length;
  if (frame.comparison === undefined || frame.comparison.lane === "difference" || laneCount < 3) {
    return null;
  }
  const n = frame.pointCount;
  if (scratch.sum.length < n) {
    scratch.sum = new Float64Array(n);
    scratch.others = new Float64Array(n);
  }
  const { sum, others } = scratch;
  envelopeInto(frame, frame.lanes[laneCount - 1], sum);
  others.fill(0, 0, n);
  for (let k = 0; k < laneCount - 1; ++k) envelopeInto(frame, frame.lanes[k], others, true);
  let peak = 0;
  for (let i = 0; i < n; ++i) if (Number.isFinite(others[i]) && others[i] > peak) peak = others[i];
  const floor = 0.05 * peak;
  const ratio = new Float64Array(n);
  const shaded = new Uint8Array(n);
  let deepest = NaN;
  for (let i = 0; i < n; ++i) {
    const o = others[i];
    const s = sum[i];
    if (Number.isFinite(o) && Number.isFinite(s) && o > floor) {
      ratio[i] = s / o;
      if (s < shadeBelow * o) {
        shaded[i] = 1;
        if (!(ratio[i] >= deepest)) deepest = ratio[i];
      }
    } else {
      ratio[i] = NaN;
    }
  }
  closeGaps(shaded, 3 * frame.pointsPerSample);
  return { ratio, shaded, deepest };
}

/**
 * Shades the short unshaded gaps between shaded points, in increasing order.
 * @param {Uint8Array} shaded
 * @param {number} longest
 */
function closeGaps(shaded, longest) {
  const n = shaded.length;
  for (let i = 1; i < n; ++i) {
    if (shaded[i] || !shaded[i - 1]) continue;
    let j = i + 1;
    while (j < n && !shaded[j]) ++j;
    if (j < n && j - i <= longest) shaded.fill(1, i, j);
  }
}

/**
 * The shaded runs of the sum compare as two triangles each, x over the shown range, y over the
 * compare lane's row: (x0, y0), (x1, y0), (x0, y1), (x0, y1), (x1, y0), (x1, y1).
 * @param {Frame} frame
 * @param {{layout: ViewLayout, view: ShownRange}} options
 * @returns {Float32Array}
 */
export function cancellationShading(frame, { layout, view }) {
  const analysis = cancellationAnalysis(frame);
  if (analysis === undefined) return new Float32Array(0);
  const { shaded } = analysis;
  const n = shaded.length;
  const rows = traceLaneRows(frame.lanes.length, layout, true);
  const row = rows[rows.length - 1];
  const y0 = row.center - row.halfHeight;
  const y1 = row.center + row.halfHeight;
  /** @type {number[]} */
  const vertices = [];
  for (let s = 0; s < n;) {
    if (!shaded[s]) {
      ++s;
      continue;
    }
    let e = s + 1;
    while (e < n && shaded[e]) ++e;
    const x0 = clipX(pointTime(frame, s), view);
    const x1 = clipX(pointTime(frame, e), view);
    vertices.push(x0, y0, x1, y0, x0, y1, x0, y1, x1, y0, x1, y1);
    s = e;
  }
  return Float32Array.from(vertices);
}
