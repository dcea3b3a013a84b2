// What the time cursors snap to: the zero crossings of a trace and its extremes, as positions in
// point units (the unit of pointTime: raw point i at i, min/max column i from i to i + 1), and the
// nearest of them within reach. Pure functions, used on the page's thread.
import { FrameMode } from "../protocol/enums.js";

/** @typedef {import("../protocol/frame.js").Trace} Trace */

/** @param {Trace} trace @param {number} mode  FrameMode */
export const pointsOf = (trace, mode) =>
  mode === FrameMode.minMax ? trace.length >> 1 : trace.length;

/**
 * The zero crossings in order. A min/max column that spans zero crosses at its centre; otherwise
 * the crossing lies in the middle of the gap between two columns of opposite sign (columns that
 * touch neither side are the gap). Raw points of opposite sign cross at their linear zero when
 * adjacent, else in the middle of the zeros between them. A value that is not finite starts anew.
 * @param {Trace} trace @param {number} mode  FrameMode
 * @returns {number[]}
 */
export function zeroCrossings(trace, mode) {
  return mode === FrameMode.minMax ? columnCrossings(trace) : rawCrossings(trace);
}

/** @param {Trace} trace */
function columnCrossings(trace) {
  /** @type {number[]} */
  const found = [];
  const n = trace.length >> 1;
  let lastSign = 0;
  let last = -1;
  for (let i = 0; i < n; ++i) {
    const lo = trace[2 * i];
    const hi = trace[2 * i + 1];
    if (!(Number.isFinite(lo) && Number.isFinite(hi))) {
      lastSign = 0;
      continue;
    }
    if (lo < 0 && hi > 0) {
      found.push(i + 0.5);
      // Both signs: whatever follows crosses again only after a column that spans zero itself.
      lastSign = 0;
      continue;
    }
    const sign = lo < 0 ? -1 : hi > 0 ? 1 : 0;
    if (sign === 0) continue;
    if (lastSign !== 0 && sign !== lastSign) found.push((last + 1 + i) / 2);
    lastSign = sign;
    last = i;
  }
  return found;
}

/** @param {Trace} trace */
function rawCrossings(trace) {
  /** @type {number[]} */
  const found = [];
  let last = -1;
  for (let i = 0; i < trace.length; ++i) {
    const v = trace[i];
    if (!Number.isFinite(v)) {
      last = -1;
      continue;
    }
    if (v === 0) continue;
    if (last >= 0 && v > 0 !== trace[last] > 0) {
      const u = trace[last];
      found.push(i === last + 1 ? last + u / (u - v) : (last + i) / 2);
    }
    last = i;
  }
  return found;
}

/**
 * The positions of the highest and of the lowest finite value (column centres in min/max mode),
 * the first of equals; none when no value is finite.
 * @param {Trace} trace @param {number} mode  FrameMode
 * @returns {number[]}
 */
export function extremes(trace, mode) {
  const minMax = mode === FrameMode.minMax;
  let high = -Infinity;
  let low = Infinity;
  let highAt = -1;
  let lowAt = -1;
  for (let k = 0; k < trace.length; ++k) {
    const v = trace[k];
    if (!Number.isFinite(v)) continue;
    const at = minMax ? (k >> 1) + 0.5 : k;
    if (v > high) [high, highAt] = [v, at];
    if (v < low) [low, lowAt] = [v, at];
  }
  return highAt < 0 ? [] : [highAt, lowAt];
}

/**
 * Everything a time cursor snaps to on a trace, in point units: its zero crossings and extremes.
 * @param {Trace} trace @param {number} mode  FrameMode
 */
export const snapCandidates = (trace, mode) => [
  ...zeroCrossings(trace, mode),
  ...extremes(trace, mode),
];

/**
 * The candidate nearest to the position within reach, the later one of two as near (in any order
 * of the candidates); the position itself when none is in reach.
 * @param {number} position @param {Iterable<number>} candidates @param {number} reach
 */
export function snapTo(position, candidates, reach) {
  let best = position;
  let nearest = Infinity;
  for (const c of candidates) {
    const d = Math.abs(c - position);
    if (!(d <= reach)) continue;
    if (d < nearest || (d === nearest && c > best)) [best, nearest] = [c, d];
  }
  return best;
}
