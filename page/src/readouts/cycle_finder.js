// The cycle finder behind the hover readout: the rising crossings of a trace's mean, with a
// hysteresis below it, and the cycle between the crossings around a point, kept only when it looks
// like the period of a steady wave. Positions are in point units, as pointTime reads them.
// Page thread only.
import { FrameMode } from "../protocol/enums.js";

/** @typedef {import("../protocol/frame.js").Trace} Trace */
/** @typedef {{start: number, end: number}} Cycle */

// Below this RMS a trace is silence and has no cycle (about −90 dBFS).
export const quietRms = Math.pow(10, -4.5);
// How far below the mean a trace must fall before a rise counts, as a share of its range.
const armDepth = 0.1;
// A cycle is kept when a neighbouring period is this close to its length.
export const neighbourTolerance = 0.15;
// Shorter cycles of min/max columns are guesses among the columns.
export const shortestColumnCycle = 24;

/** @type {WeakMap<Trace, readonly number[]>} */
const cache = new WeakMap();

/**
 * The rising crossings of the trace's mean over its finite values; none for silence or a flat
 * trace. Computed once per trace array (a frame's traces are never written after decoding).
 * @param {Trace} trace @param {number} mode  FrameMode
 * @returns {readonly number[]}
 */
export function cycleCrossings(trace, mode) {
  let found = cache.get(trace);
  if (found === undefined) {
    found = Object.freeze(findCrossings(trace, mode === FrameMode.minMax));
    cache.set(trace, found);
  }
  return found;
}

/** @param {Trace} trace @param {boolean} minMax @returns {number[]} */
function findCrossings(trace, minMax) {
  let count = 0;
  let sum = 0;
  let squares = 0;
  let min = Infinity;
  let max = -Infinity;
  for (let i = 0; i < trace.length; ++i) {
    const v = trace[i];
    if (!Number.isFinite(v)) continue;
    ++count;
    sum += v;
    squares += v * v;
    if (v < min) min = v;
    if (v > max) max = v;
  }
  if (count === 0 || !(Math.sqrt(squares / count) > quietRms) || !(max - min > 0)) return [];
  const mean = sum / count;
  const low = mean - armDepth * (max - min);
  /** @type {number[]} */
  const found = [];
  let armed = false;
  if (minMax) {
    // The min of a column comes first: one column may arm and cross.
    for (let i = 0; 2 * i + 1 < trace.length; ++i) {
      const lo = trace[2 * i];
      const hi = trace[2 * i + 1];
      if (lo <= low) armed = true;
      if (armed && hi >= mean && hi < Infinity) {
        found.push(lo >= mean ? i : i + 0.5);
        armed = false;
      }
    }
  } else {
    for (let i = 0; i < trace.length; ++i) {
      const v = trace[i];
      if (v <= low) armed = true;
      const next = trace[i + 1];
      if (armed && v < mean && mean <= next && next < Infinity) {
        found.push(i + (mean - v) / (next - v));
        armed = false;
      }
    }
  }
  return found;
}

/**
 * The cycle around p: from the last crossing at or before it to the first after it. None when p
 * has no crossing on either side, when the periods beside it exist and none is within 15 % of its
 * length, or, for min/max columns, when it spans fewer than 24 of them.
 * @param {readonly number[]} crossings  ascending @param {number} p @param {boolean} minMax
 * @returns {Cycle | undefined}
 */
export function findCycle(crossings, p, minMax) {
  let lo = 0;
  let hi = crossings.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (crossings[mid] <= p) lo = mid + 1;
    else hi = mid;
  }
  const k = lo;
  if (k === 0 || k === crossings.length) return undefined;
  const start = crossings[k - 1];
  const end = crossings[k];
  const length = end - start;
  if (minMax && length < shortestColumnCycle) return undefined;
  const neighbours = [];
  if (k >= 2) neighbours.push(start - crossings[k - 2]);
  if (k + 1 < crossings.length) neighbours.push(crossings[k + 1] - end);
  const close = neighbours.some((n) => Math.abs(n - length) <= neighbourTolerance * length);
  if (neighbours.length > 0 && !close) return undefined;
  return { start, end };
}
