// The picture geometry that the page shares with the native trace layer: where a frame's points
// fall, the rows of the screen and the drawing order, the uniforms of a trace pass, the highlight
// envelope, the bands of a difference compare and the frame barcode. The native helpers follow the
// same rules number for number, and one table of cases checks both.
import { FrameMode } from "../protocol/enums.js";

/** @typedef {import("../protocol/frame.js").Frame} Frame */
/** @typedef {"stacked" | "overlaid"} ViewLayout */
/** @typedef {"line" | "filled"} TraceShape */
/** @typedef {{start: number, end: number}} ShownRange */
/** @typedef {{center: number, halfHeight: number}} LaneRow */
/** @typedef {{order: number[], dimmed: boolean[], translucent: boolean[]}} DrawOrder */
/** @typedef {{offset: number, positions: number, frameLeft: number, frameScale: number}} TracePlacement */
/** @typedef {{lineHalf: number, dotEvery: number, dotRadius: number}} LineStyle */
/** @typedef {{left: number, top: number, cell: number}} BarcodePlacement */

const int32Max = 0x7fffffff;

/**
 * The time of point i on the frame's window axis. The frame's fields may also be handed in alone,
 * as the renderer does for a frame it keeps only the header of.
 * @param {Pick<Frame, "mode" | "pointCount" | "viewStart" | "viewEnd" | "visibleSamples"
 *   | "pointsPerSample" | "startFraction">} frame
 * @param {number} i
 */
export function pointTime(frame, i) {
  const width = frame.viewEnd - frame.viewStart;
  // NaN visible samples take the raw form: only a known empty count spreads the points evenly.
  if (frame.mode === FrameMode.minMax || frame.visibleSamples <= 0) {
    return frame.viewStart + (i / frame.pointCount) * width;
  }
  return (
    frame.viewStart +
    ((i / frame.pointsPerSample - frame.startFraction) / frame.visibleSamples) * width
  );
}

/** A view time as clip x on the shown range. @param {number} t @param {ShownRange} shown */
export function clipX(t, shown) {
  return ((t - shown.start) * 2) / (shown.end - shown.start) - 1;
}

/** @param {number} count @param {ViewLayout} layout @param {boolean} compared @returns {LaneRow[]} */
export function laneRows(count, layout, compared) {
  const n = layout === "stacked" ? Math.max(count, 1) : compared && count > 1 ? 2 : 1;
  return Array.from({ length: n }, (_, k) => ({ center: 1 - (2 * k + 1) / n, halfHeight: 1 / n }));
}

/** The row index of each trace. @param {number} count @param {ViewLayout} layout @param {boolean} compared */
export function traceRowIndexes(count, layout, compared) {
  return Array.from({ length: count }, (_, i) =>
    layout === "stacked" ? i : compared && count >= 2 && i === count - 1 ? 1 : 0,
  );
}

/** @param {number} count @param {ViewLayout} layout @param {boolean} compared @returns {LaneRow[]} */
export function traceLaneRows(count, layout, compared) {
  const rows = laneRows(count, layout, compared);
  return traceRowIndexes(count, layout, compared).map((r) => rows[r]);
}

/**
 * @param {number} count @param {ViewLayout} layout @param {boolean} compared
 * @param {number | null | undefined} highlighted
 * @returns {DrawOrder}
 */
export function drawOrder(count, layout, compared, highlighted) {
  const order = Array.from({ length: count }, (_, i) => i);
  const dimmed = order.map(() => false);
  const rows = traceRowIndexes(count, layout, compared);
  const shares = new Map();
  for (const r of rows) shares.set(r, (shares.get(r) ?? 0) + 1);
  const translucent = rows.map((r) => shares.get(r) > 1);
  const h = highlighted;
  if (layout === "overlaid" && h !== null && h !== undefined && h < count && translucent[h]) {
    order.splice(h, 1);
    order.push(h);
    for (let i = 0; i < count; ++i) dimmed[i] = i !== h && rows[i] === rows[h];
    translucent[h] = false;
  }
  return { order, dimmed, translucent };
}

/** The shader constants that place a frame's points on the shown range, as f32. @param {Frame} frame @param {ShownRange} shown @returns {TracePlacement} */
export function tracePlacement(frame, shown) {
  const shownWidth = shown.end - shown.start;
  let offset = 0.5;
  let positions = frame.pointCount;
  if (frame.mode !== FrameMode.minMax) {
    offset = -frame.startFraction * frame.pointsPerSample;
    if (frame.visibleSamples > 0) positions = frame.visibleSamples * frame.pointsPerSample;
  }
  return {
    offset: Math.fround(offset),
    positions: Math.fround(positions),
    frameLeft: Math.fround((frame.viewStart - shown.start) / shownWidth),
    frameScale: Math.fround((frame.viewEnd - frame.viewStart) / shownWidth),
  };
}

/**
 * @param {Frame} frame @param {TracePlacement} placement @param {TraceShape} shape
 * @param {number} lineWidth  device pixels @param {number} width  device pixels
 * @returns {LineStyle}
 */
export function lineStyle(frame, placement, shape, lineWidth, width) {
  const samplesApart =
    frame.mode !== FrameMode.minMax && frame.pointsPerSample >= 2 && frame.visibleSamples > 0;
  const pixelsPerSample = samplesApart
    ? (placement.frameScale * width) / frame.visibleSamples
    : 0;
  return {
    lineHalf: Math.fround(shape === "filled" ? 0.5 : lineWidth / 2),
    // Kept in the i32 range of the shader constant.
    dotEvery: pixelsPerSample >= 3 * lineWidth ? Math.min(frame.pointsPerSample, int32Max) : 0,
    dotRadius: lineWidth,
  };
}

/** The cursor band in device pixels; partial pixels are left to the band's shader. @param {number} fraction @param {number} width @param {number} scale */
export function cursorSpan(fraction, width, scale) {
  const w = Math.max(1, Math.floor(scale));
  const left = fraction * width - w / 2;
  return { left, right: left + w };
}

/**
 * The sliding maximum (or minimum) over a window of 2r + 1 values centred on each index, cut at
 * the ends: one pass with a deque of indexes whose values fall (rise); ties keep the newest.
 * @param {ArrayLike<number>} values @param {number} radius @param {boolean} max
 * @returns {Float64Array}
 */
function slidingExtreme(values, radius, max) {
  const n = values.length;
  const result = new Float64Array(n);
  const deque = new Int32Array(n);
  let head = 0;
  let tail = 0;
  const r = Math.min(radius, n);
  let next = 0;
  for (let k = 0; k < n; ++k) {
    const last = Math.min(n - 1, k + r);
    for (; next <= last; ++next) {
      const v = values[next];
      while (tail > head && (max ? !(values[deque[tail - 1]] > v) : !(values[deque[tail - 1]] < v))) {
        --tail;
      }
      deque[tail++] = next;
    }
    while (deque[head] < k - r) ++head;
    result[k] = values[deque[head]];
  }
  return result;
}

/** @param {ArrayLike<number>} values @param {number} radius */
export const slidingMax = (values, radius) => slidingExtreme(values, radius, true);
/** @param {ArrayLike<number>} values @param {number} radius */
export const slidingMin = (values, radius) => slidingExtreme(values, radius, false);

/**
 * The loudness envelope of one trace for the cancellation highlight: |value| per point (on the
 * page, max(|min|, |max|) of a min/max pair, NaN when either is NaN), closed over 12.5 ms on each
 * side; NaN where the point is not finite.
 * @param {Frame} frame @param {Float32Array} trace
 * @returns {Float64Array}
 */
export function highlightEnvelope(frame, trace) {
  const n = frame.pointCount;
  const minMax = frame.mode === FrameMode.minMax;
  const v = new Float64Array(n);
  const work = new Float64Array(n);
  for (let i = 0; i < n; ++i) {
    const x = minMax
      ? Number.isNaN(trace[2 * i]) || Number.isNaN(trace[2 * i + 1])
        ? NaN
        : Math.max(Math.abs(trace[2 * i]), Math.abs(trace[2 * i + 1]))
      : Math.abs(trace[i]);
    v[i] = x;
    work[i] = Number.isFinite(x) ? x : 0;
  }
  const perSecond = minMax
    ? (n * frame.sampleRate) / frame.visibleSamples
    : frame.pointsPerSample * frame.sampleRate;
  const reach = Math.floor(0.0125 * perSecond);
  // A NaN reach gives the whole trace; a negative one none.
  const radius = Number.isNaN(reach) ? n : Math.max(0, Math.min(n, reach));
  const result = slidingMin(slidingMax(work, radius), radius);
  for (let i = 0; i < n; ++i) if (!Number.isFinite(v[i])) result[i] = NaN;
  return result;
}

export const bandNames = /** @type {const} */ ([
  "shared",
  "lostAbove",
  "lostBelow",
  "gainedAbove",
  "gainedBelow",
]);
/** @typedef {typeof bandNames[number]} BandName */
/** @typedef {Record<BandName, Float32Array>} DifferenceBands */

/**
 * Fills the single points next to a lost or gained region with the shared band's edge, in place.
 * @param {Float32Array} band  (lo, hi) pairs @param {Float32Array} shared @param {0 | 1} column
 */
export function fillNanGaps(band, shared, column) {
  const n = band.length / 2;
  const extent = (/** @type {number} */ r) =>
    r >= 0 && r < n && Number.isFinite(band[2 * r]) && band[2 * r] !== band[2 * r + 1];
  for (let r = 0; r < n; ++r) {
    const v = shared[2 * r + column];
    if (Number.isNaN(band[2 * r]) && Number.isFinite(v) && (extent(r - 1) || extent(r + 1))) {
      band[2 * r] = v;
      band[2 * r + 1] = v;
    }
  }
}

/**
 * The five bands of a difference compare for the chosen lane, as sub-arrays of one Float32Array
 * of 10 × pointCount values; absent when the frame has no difference compare to show.
 * @param {Frame} frame @param {number} chosen
 * @returns {DifferenceBands | undefined}
 */
export function differenceBands(frame, chosen) {
  const n = frame.pointCount;
  const laneCount = frame.lanes.length;
  const chosenLane = Number.isInteger(chosen) && chosen >= 0 && chosen + 1 < laneCount;
  // Without a lane besides the chosen one and the difference there is nothing to compare.
  if (frame.comparison?.lane !== "difference" || !chosenLane || laneCount < 3 || n === 0) {
    return undefined;
  }
  const all = new Float32Array(10 * n).fill(NaN);
  /** @type {DifferenceBands} */
  const bands = /** @type {any} */ ({});
  bandNames.forEach((name, b) => (bands[name] = all.subarray(2 * n * b, 2 * n * (b + 1))));
  const lane = frame.lanes[chosen];
  const difference = frame.lanes[laneCount - 1];
  const minMax = frame.mode === FrameMode.minMax;
  for (let j = 0; j < n; ++j) {
    let laneLo, laneHi, othersLo, othersHi;
    if (minMax) {
      laneLo = lane[2 * j];
      laneHi = lane[2 * j + 1];
      othersLo = 0;
      othersHi = 0;
      for (let k = 0; k < laneCount - 1; ++k) {
        if (k === chosen) continue;
        othersLo += frame.lanes[k][2 * j];
        othersHi += frame.lanes[k][2 * j + 1];
      }
    } else {
      laneLo = laneHi = lane[j];
      othersLo = othersHi = lane[j] - difference[j];
    }
    if (![laneLo, laneHi, othersLo, othersHi].every(Number.isFinite)) continue;
    const t = Math.min(0, laneLo);
    const a = Math.max(0, laneHi);
    const o = Math.min(0, othersLo);
    const s = Math.max(0, othersHi);
    bands.shared[2 * j] = Math.max(t, o);
    bands.shared[2 * j + 1] = Math.min(a, s);
    if (s !== a) {
      const above = s > a ? bands.gainedAbove : bands.lostAbove;
      above[2 * j] = Math.min(a, s);
      above[2 * j + 1] = Math.max(a, s);
    }
    if (o !== t) {
      const below = o < t ? bands.gainedBelow : bands.lostBelow;
      below[2 * j] = Math.min(t, o);
      below[2 * j + 1] = Math.max(t, o);
    }
  }
  fillNanGaps(bands.lostAbove, bands.shared, 1);
  fillNanGaps(bands.gainedAbove, bands.shared, 1);
  fillNanGaps(bands.lostBelow, bands.shared, 0);
  fillNanGaps(bands.gainedBelow, bands.shared, 0);
  return bands;
}

/**
 * Where the frame barcode sits, in device pixels counted from the top left.
 * @param {number} width @param {number} height @param {number} scale
 * @returns {BarcodePlacement}
 */
export function placeBarcode(width, height, scale) {
  const scaled = 12 * scale;
  // Half away from zero, as the native rounding.
  const margin = Math.sign(scaled) * Math.round(Math.abs(scaled));
  return {
    left: Math.max(0, width - margin - 80),
    top: Math.min(margin, Math.max(0, height - 8)),
    cell: 4,
  };
}

/**
 * The 20 cells of one barcode row. Any number is taken: its integer part modulo 65536, made
 * non-negative; a number that is not finite reads as 0.
 * @param {number} number
 * @returns {boolean[]}
 */
export function barcodeCells(number) {
  const whole = Number.isFinite(number) ? Math.trunc(number) : 0;
  const value = ((whole % 65536) + 65536) % 65536;
  const cells = new Array(20).fill(false);
  cells[0] = true;
  let parity = false;
  for (let bit = 15; bit >= 0; --bit) {
    const set = ((value >> bit) & 1) === 1;
    cells[2 + 15 - bit] = set;
    parity = parity !== set;
  }
  cells[18] = parity;
  return cells;
}
