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
/**
 * @typedef {{offset: number, positions: number, frameLeft: number, frameScale: number}}
 * TracePlacement
 */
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

/**
 * @param {number} count
 * @param {ViewLayout} layout
 * @param {boolean} compared
 * @returns {LaneRow[]}
 */
export function laneRows(count, layout, compared) {
  const n = layout === "stacked" ? Math.max(count, 1) : compared && count > 1 ? 2 : 1;
  return Array.from({ length: n }, (_, k) => ({ center: 1 - (2 * k + 1) / n, halfHeight: 1 / n }));
}

/**
 * The row index of each trace.
 * @param {number} count
 * @param {ViewLayout} layout
 * @param {boolean} compared
 */
export function traceRowIndexes(count, layout, compared) {
  return Array.from({ length: count }, (_, i) =>
    layout === "stacked" ? i : compared && count >= 2 && i === count - 1 ? 1 : 0,
  );
}

/**
 * @param {number} count
 * @param {ViewLayout} layout
 * @param {boolean} compared
 * @returns {LaneRow[]}
 */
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

/**
 * The shader constants that place a frame's points on the shown range, as f32.
 * @param {Frame} frame
 * @param {ShownRange} shown
 * @returns {TracePlacement}
 */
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
  const pixelsPerSample = samplesApart ? (placement.frameScale * width) / frame.visibleSamples : 0;
  return {
    lineHalf: Math.fround(shape === "filled" ? 0.5 : lineWidth / 2),
    // Kept in the i32 range of the shader constant.
    dotEvery: pixelsPerSample >= 3 * lineWidth ? Math.min(frame.pointsPerSample, int32Max) : 0,
    dotRadius: lineWidth,
  };
}

/**
 * The cursor band in device pixels; partial pixels are left to the band's shader.
 * @param {number} fraction
 * @param {number} width
 * @param {number} scale
 */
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
      while (
        tail > head &&
        (max ? !(values[deque[tail - 1]] > v) : !(values[deque[tail - 1]] < v))
      ) {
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
  return envelopeInto(frame, trace, new Float64Array(frame.pointCount));
}

/**
 * The closing's radius in points: 12.5 ms; a NaN reach gives the whole trace, a negative none.
 * @param {Frame} frame
 */
function highlightRadius(frame) {
  const n = frame.pointCount;
  const perSecond =
    frame.mode === FrameMode.minMax
      ? (n * frame.sampleRate) / frame.visibleSamples
      : frame.pointsPerSample * frame.sampleRate;
  const reach = Math.floor(0.0125 * perSecond);
  return Number.isNaN(reach) ? n : Math.max(0, Math.min(n, reach));
}

const gap = Number.NaN;
// Scratch of the closing, reused from call to call: allocating it costs more than the closing.
const closingScratch = {
  padded: new Float64Array(0),
  forward: new Float64Array(0),
  backward: new Float64Array(0),
  gaps: new Uint8Array(0),
};

/**
 * highlightEnvelope into out (pointCount values), or, when accumulate, the larger of it and out
 * (NaN staying NaN, and a NaN point making out NaN). The closing runs by blocks of the window's
 * length (van Herk, Gil and Werman): a running extreme forward and backward inside each block;
 * each window spans at most two blocks and is the extreme of the two. Padded with the identity
 * beyond both ends, the windows cut at the ends come out exactly as the sliding extremes give
 * them.
 * @param {Frame} frame @param {Float32Array} trace @param {Float64Array} out
 */
export function envelopeInto(frame, trace, out, accumulate = false) {
  const n = frame.pointCount;
  const minMax = frame.mode === FrameMode.minMax;
  const r = highlightRadius(frame);
  const w = 2 * r + 1;
  const length = n + 2 * r;
  if (closingScratch.padded.length < length) {
    closingScratch.padded = new Float64Array(length);
    closingScratch.forward = new Float64Array(length);
    closingScratch.backward = new Float64Array(length);
    closingScratch.gaps = new Uint8Array(length);
  }
  // Locals: the hot loops then read no module bindings.
  const { padded, forward, backward, gaps } = closingScratch;
  if (minMax) {
    for (let i = 0; i < n; ++i) {
      // Math.max gives NaN when either of the pair is NaN.
      const x = Math.max(Math.abs(trace[2 * i]), Math.abs(trace[2 * i + 1]));
      const finite = x < Infinity;
      gaps[i] = finite ? 0 : 1;
      padded[r + i] = finite ? x : 0;
    }
  } else {
    for (let i = 0; i < n; ++i) {
      const x = Math.abs(trace[i]);
      const finite = x < Infinity;
      gaps[i] = finite ? 0 : 1;
      padded[r + i] = finite ? x : 0;
    }
  }
  padded.fill(-Infinity, 0, r);
  padded.fill(-Infinity, r + n, length);
  runningMax(padded, forward, backward, length, w);
  for (let k = 0; k < n; ++k) {
    const a = backward[k];
    const b = forward[k + 2 * r];
    padded[r + k] = a > b ? a : b;
  }
  padded.fill(Infinity, 0, r);
  padded.fill(Infinity, r + n, length);
  runningMin(padded, forward, backward, length, w);
  const ahead = 2 * r;
  if (accumulate) {
    for (let k = 0; k < n; ++k) {
      const a = backward[k];
      const b = forward[k + ahead];
      const e = a < b ? a : b;
      // A point already NaN stays NaN: no comparison with it holds.
      if (gaps[k] !== 0) out[k] = gap;
      else if (e > out[k]) out[k] = e;
    }
  } else {
    for (let k = 0; k < n; ++k) {
      const a = backward[k];
      const b = forward[k + ahead];
      out[k] = a < b ? a : b;
    }
    for (let k = 0; k < n; ++k) if (gaps[k] !== 0) out[k] = gap;
  }
  return out;
}

/**
 * The running maximum forward and backward inside each block of w values.
 * @param {Float64Array} values @param {Float64Array} forward @param {Float64Array} backward
 * @param {number} length @param {number} w
 */
function runningMax(values, forward, backward, length, w) {
  for (let block = 0; block < length; block += w) {
    const end = Math.min(block + w, length);
    let run = -Infinity;
    for (let i = block; i < end; ++i) {
      const v = values[i];
      run = v > run ? v : run;
      forward[i] = run;
    }
    run = -Infinity;
    for (let i = end - 1; i >= block; --i) {
      const v = values[i];
      run = v > run ? v : run;
      backward[i] = run;
    }
  }
}

/**
 * runningMax for the minimum.
 * @param {Float64Array} values
 * @param {Float64Array} forward
 * @param {Float64Array} backward
 * @param {number} length
 * @param {number} w
 */
function runningMin(values, forward, backward, length, w) {
  for (let block = 0; block < length; block += w) {
    const end = Math.min(block + w, length);
    let run = Infinity;
    for (let i = block; i < end; ++i) {
      const v = values[i];
      run = v < run ? v : run;
      forward[i] = run;
    }
    run = Infinity;
    for (let i = end - 1; i >= block; --i) {
      const v = values[i];
      run = v < run ? v : run;
      backward[i] = run;
    }
  }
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

// The others' sums, reused from call to call.
const bandScratch = { others: new Float64Array(0) };

/**
 * The five bands of a difference compare for the chosen lane, as sub-arrays of one Float32Array
 * of 10 × pointCount values; absent when the frame has no difference compare to show. A caller
 * that draws every frame hands in its own array to be reused: a new one costs more than the bands.
 * @param {Frame} frame @param {number} chosen
 * @param {Float32Array} [into]  used when it holds at least 10 × pointCount values
 * @returns {DifferenceBands | undefined}
 */
export function differenceBands(frame, chosen, into) {
  const n = frame.pointCount;
  const laneCount = frame.lanes.length;
  const chosenLane = Number.isInteger(chosen) && chosen >= 0 && chosen + 1 < laneCount;
  // Without a lane besides the chosen one and the difference there is nothing to compare.
  if (frame.comparison?.lane !== "difference" || !chosenLane || laneCount < 3 || n === 0) {
    return undefined;
  }
  const all =
    into !== undefined && into.length >= 10 * n
      ? into.subarray(0, 10 * n).fill(NaN)
      : new Float32Array(10 * n).fill(NaN);
  /** @type {DifferenceBands} */
  const bands = /** @type {any} */ ({});
  bandNames.forEach((name, b) => (bands[name] = all.subarray(2 * n * b, 2 * n * (b + 1))));
  const lane = frame.lanes[chosen];
  const difference = frame.lanes[laneCount - 1];
  const minMax = frame.mode === FrameMode.minMax;
  // The others' (min, max) sums, lane by lane, in double precision.
  if (bandScratch.others.length < 2 * n) bandScratch.others = new Float64Array(2 * n);
  const others = bandScratch.others;
  others.fill(0, 0, 2 * n);
  if (minMax) {
    for (let k = 0; k < laneCount - 1; ++k) {
      if (k === chosen) continue;
      const other = frame.lanes[k];
      for (let i = 0; i < 2 * n; ++i) others[i] += other[i];
    }
  } else {
    for (let j = 0; j < n; ++j) others[2 * j] = others[2 * j + 1] = lane[j] - difference[j];
  }
  const { shared, gainedAbove, lostAbove, gainedBelow, lostBelow } = bands;
  for (let j = 0; j < n; ++j) {
    const laneLo = minMax ? lane[2 * j] : lane[j];
    const laneHi = minMax ? lane[2 * j + 1] : lane[j];
    const oLo = others[2 * j];
    const oHi = others[2 * j + 1];
    // x − x is 0 for a finite x and NaN otherwise: the point needs all four finite.
    if (laneLo - laneLo + (laneHi - laneHi) + (oLo - oLo) + (oHi - oHi) !== 0) continue;
    const t = laneLo < 0 ? laneLo : 0;
    const a = laneHi > 0 ? laneHi : 0;
    const o = oLo < 0 ? oLo : 0;
    const s = oHi > 0 ? oHi : 0;
    shared[2 * j] = t > o ? t : o;
    shared[2 * j + 1] = a < s ? a : s;
    if (s !== a) {
      const above = s > a ? gainedAbove : lostAbove;
      above[2 * j] = a < s ? a : s;
      above[2 * j + 1] = a > s ? a : s;
    }
    if (o !== t) {
      const below = o < t ? gainedBelow : lostBelow;
      below[2 * j] = t < o ? t : o;
      below[2 * j + 1] = t > o ? t : o;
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
