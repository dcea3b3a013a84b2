// Renders one preview frame from the simulated signals: the time mapping, the traces (min/max
// columns refined between samples, or raw points between the samples), the compare lane and its
// record, the readouts and the header values, as a frame object for encodeFrame. Each scanned
// position is evaluated once for all traces (the tone's two channels give every view, the lanes
// give their sum or difference); only the refinements around a column's extremes evaluate one
// trace alone. Along a stretch that no cut crosses, the signals are stepped from time to time by
// recurrences (turning phases, decay factors) instead of sines and exponentials at every time.
import {
  ChannelView,
  CompareLane,
  DisplayMode,
  FrameMode,
  TimeBase,
  Toggle,
} from "../protocol/enums.js";
import {
  alignedAlong,
  alignedSignal,
  barQuarterNotes,
  quarterNoteSeconds,
  sampleRate,
  toneChannels,
  toneChannelsAlong,
  toneTurns,
  toneViewAround,
  toneViews,
  viewOf,
} from "./signals.js";
import { timeMapping } from "./window.js";

/** @typedef {import("./signals.js").DemoTrack} DemoTrack */
/** @typedef {import("./window.js").FreezeState} FreezeState */
/** @typedef {Record<string, number>} SettingValues  every setting's stored number, by key */

/**
 * What a frame is rendered from besides the settings.
 * @typedef {FreezeState & {
 *   columns: number,
 *   view: {start: number, end: number},
 *   lanes: readonly DemoTrack[],
 *   laneSet: number,
 *   previewFix: boolean,
 * }} RenderState
 */

/**
 * The traces of a frame: how many, all of them at one time into out, and each one alone.
 * @typedef {object} TraceSet
 * @property {number} count
 * @property {(t: number, out: Float64Array) => void} evaluate
 * @property {readonly ((t: number) => number)[]} single
 * @property {(j: number, t: number, out: Float64Array) => void} [around]  trace j at t plus each
 *   refinement offset (−16 … +16 sixteenths of a sample), for a stretch without a cut
 * @property {(t: number, dt: number, count: number, out: Float64Array) => void} [along]  every
 *   trace at count times from t, dt apart (trace j of time i at i × traces + j), for a stretch
 *   without a cut
 */

const scanLimit = 64;
const refineSteps = 16;
const statisticsPoints = 4096;

/**
 * Half-up rounding of a positive count, at least 1.
 * @param {number} x
 */
const count = (x) => Math.max(1, Math.round(x));

/**
 * @param {number} a @param {number} b
 * @returns {number} 10 log10(a / b); NaN when b is 0
 */
const decibels = (a, b) => (b > 0 ? 10 * Math.log10(a / b) : NaN);

/**
 * The traces of the single display: the drawn views of the tone.
 * @param {readonly number[]} views @param {number} sampleSeconds
 * @returns {TraceSet}
 */
function toneTraces(views, sampleSeconds) {
  const lr = new Float64Array(2);
  const offsets = new Float64Array(2 * refineSteps + 1).map(
    (_, o) => ((o - refineSteps) / refineSteps) * sampleSeconds,
  );
  const turns = toneTurns(offsets);
  /** @type {Float64Array} */
  let lefts = new Float64Array(0);
  /** @type {Float64Array} */
  let rights = new Float64Array(0);
  return {
    count: views.length,
    evaluate(t, out) {
      toneChannels(t, lr);
      const l = lr[0];
      const r = lr[1];
      for (let j = 0; j < views.length; ++j) {
        out[j] = viewOf(views[j], l, r);
      }
    },
    single: views.map((v) => toneViews[v]),
    around: (j, t, out) => toneViewAround(views[j], t, turns, out),
    along(t, dt, count, out) {
      if (lefts.length < count) {
        lefts = new Float64Array(count);
        rights = new Float64Array(count);
      }
      toneChannelsAlong(t, dt, count, lefts, rights);
      const m = views.length;
      for (let i = 0; i < count; ++i) {
        const l = lefts[i];
        const r = rights[i];
        for (let j = 0; j < m; ++j) {
          out[i * m + j] = viewOf(views[j], l, r);
        }
      }
    },
  };
}

/** @typedef {(t: number) => number} Signal */
/** @typedef {import("./signals.js").SignalAlong} SignalAlong */
/** @typedef {{signal: Signal, along: SignalAlong}} LaneSignal */

/**
 * The traces of the multi display: one per lane, and the compare lane after them. fixed holds,
 * per lane, a form to sum in place of the lane's own signal (previewFix), or undefined.
 * @param {readonly LaneSignal[]} laneSignals
 * @param {undefined | {difference: boolean, fixed: readonly (LaneSignal | undefined)[]}} compare
 * @param {number} sampleSeconds
 * @returns {TraceSet}
 */
function laneTraces(laneSignals, compare, sampleSeconds) {
  const m = laneSignals.length;
  const signals = laneSignals.map((lane) => lane.signal);
  const fixed = compare?.fixed ?? [];
  const difference = compare?.difference === true;
  /** The compare lane from the lanes' values at one time, and the fixed forms' values there. */
  const combine = (/** @type {ArrayLike<number>} */ v, /** @type {ArrayLike<number>} */ f) => {
    let x = v[0];
    if (difference) {
      for (let i = 1; i < m; ++i) x -= v[i];
    } else {
      x = fixed[0] ? f[0] : x;
      for (let i = 1; i < m; ++i) x += fixed[i] ? f[i] : v[i];
    }
    return x;
  };
  const values = new Float64Array(m);
  const fixedValues = new Float64Array(m);
  /** @type {Signal[]} */
  const single = [...signals];
  if (compare) {
    single.push((t) => {
      for (let i = 0; i < m; ++i) {
        values[i] = signals[i](t);
        fixedValues[i] = fixed[i]?.signal(t) ?? 0;
      }
      return combine(values, fixedValues);
    });
  }
  /** @type {Float64Array[]} */
  let stretches = [];
  /** @type {Float64Array[]} */
  let fixedStretches = [];
  /** Every lane and the compare lane along a stretch, the compare lane into its own array. */
  const allAlong = (
    /** @type {number} */ t,
    /** @type {number} */ dt,
    /** @type {number} */ count,
    /** @type {(p: number, i: number, v: number) => void} */ put,
  ) => {
    if ((stretches[0]?.length ?? 0) < count) {
      stretches = laneSignals.map(() => new Float64Array(count));
      fixedStretches = laneSignals.map(() => new Float64Array(count));
    }
    for (let i = 0; i < m; ++i) {
      laneSignals[i].along(t, dt, count, stretches[i]);
      fixed[i]?.along(t, dt, count, fixedStretches[i]);
    }
    for (let p = 0; p < count; ++p) {
      for (let i = 0; i < m; ++i) {
        values[i] = stretches[i][p];
        fixedValues[i] = fixedStretches[i][p];
        put(p, i, values[i]);
      }
      if (compare) put(p, m, combine(values, fixedValues));
    }
  };
  const nearStep = sampleSeconds / refineSteps;
  const nearCount = 2 * refineSteps + 1;
  return {
    count: single.length,
    evaluate(t, out) {
      for (let i = 0; i < m; ++i) {
        out[i] = signals[i](t);
        fixedValues[i] = fixed[i]?.signal(t) ?? 0;
      }
      if (compare) out[m] = combine(out, fixedValues);
    },
    single,
    along(t, dt, count, out) {
      const traces = single.length;
      allAlong(t, dt, count, (p, i, v) => (out[p * traces + i] = v));
    },
    around(j, t, out) {
      const from = t - sampleSeconds;
      if (j < m) laneSignals[j].along(from, nearStep, nearCount, out);
      else allAlong(from, nearStep, nearCount, (p, i, v) => i === m && (out[p] = v));
    },
  };
}

/**
 * Min/max columns: each column scans its samples (every sample, or a step that keeps at most
 * about 64 of them), then looks around the lowest and the highest in sixteenths of a sample.
 * @param {TraceSet} traces @param {(k: number) => number} timeAt  time of fractional sample k
 * @param {(k: number) => boolean} side  whether sample k lies at or after the cut
 * @param {number} sampleSeconds  the time from one sample to the next
 * @param {number} n @param {number} columns
 */
function minMaxTraces(traces, timeAt, side, sampleSeconds, n, columns) {
  const m = traces.count;
  const { around, along } = traces;
  let block = new Float64Array(0);
  const straight = (/** @type {number} */ k) => side(k - 1) === side(k + 1);
  const near = new Float64Array(2 * refineSteps + 1);
  const out = new Float64Array(m);
  const low = new Float64Array(m);
  const high = new Float64Array(m);
  const lowAt = new Float64Array(m);
  const highAt = new Float64Array(m);
  const result = Array.from({ length: m }, () => new Float32Array(2 * columns));
  for (let i = 0; i < columns; ++i) {
    const first = Math.floor((i * n) / columns);
    const end = Math.floor(((i + 1) * n) / columns);
    const step = Math.max(1, Math.floor((end - first) / scanLimit));
    low.fill(Infinity);
    high.fill(-Infinity);
    const positions = Math.ceil((end - first) / step);
    if (along && (first === end || side(first) === side(end - 1))) {
      if (block.length < positions * m) block = new Float64Array(positions * m);
      along(timeAt(first), step * sampleSeconds, positions, block);
      for (let p = 0; p < positions; ++p) {
        for (let j = 0; j < m; ++j) {
          const v = block[p * m + j];
          if (v < low[j]) {
            low[j] = v;
            lowAt[j] = first + p * step;
          }
          if (v > high[j]) {
            high[j] = v;
            highAt[j] = first + p * step;
          }
        }
      }
    } else {
      for (let k = first; k < end; k += step) {
        traces.evaluate(timeAt(k), out);
        for (let j = 0; j < m; ++j) {
          const v = out[j];
          if (v < low[j]) {
            low[j] = v;
            lowAt[j] = k;
          }
          if (v > high[j]) {
            high[j] = v;
            highAt[j] = k;
          }
        }
      }
    }
    for (let j = 0; j < m; ++j) {
      let lo = low[j];
      let hi = high[j];
      if (around && straight(lowAt[j]) && straight(highAt[j])) {
        around(j, timeAt(lowAt[j]), near);
        for (let o = 0; o < near.length; ++o) if (near[o] < lo) lo = near[o];
        around(j, timeAt(highAt[j]), near);
        for (let o = 0; o < near.length; ++o) if (near[o] > hi) hi = near[o];
      } else {
        const f = traces.single[j];
        for (let o = -refineSteps; o <= refineSteps; ++o) {
          if (o === 0) continue;
          const a = f(timeAt(lowAt[j] + o / refineSteps));
          if (a < lo) lo = a;
          const b = f(timeAt(highAt[j] + o / refineSteps));
          if (b > hi) hi = b;
        }
      }
      result[j][2 * i] = lo;
      result[j][2 * i + 1] = hi;
    }
  }
  return result;
}

/**
 * Raw points: b per sample from the first sample to the last.
 * @param {TraceSet} traces @param {(k: number) => number} timeAt
 * @param {number} n @param {number} b
 */
function rawTraces(traces, timeAt, n, b) {
  const m = traces.count;
  const points = (n - 1) * b + 1;
  const out = new Float64Array(m);
  const result = Array.from({ length: m }, () => new Float32Array(points));
  for (let p = 0; p < points; ++p) {
    traces.evaluate(timeAt(p / b), out);
    for (let j = 0; j < m; ++j) result[j][p] = out[j];
  }
  return result;
}

/**
 * Readouts over every stride-th sample of the readout signal x, with the pair (a, b) for the
 * loudness and the correlation.
 * @param {(t: number, ab: Float64Array) => number} at  x at t; writes a and b into ab
 * @param {(k: number) => number} timeAt @param {number} n
 * @param {boolean} meter @param {number} shownSeconds
 */
function readouts(at, timeAt, n, meter, shownSeconds) {
  const stride = Math.max(1, Math.floor(n / statisticsPoints));
  const ab = new Float64Array(2);
  let peak = 0;
  let truePeak = 0;
  let squares = 0;
  let sum = 0;
  let aa = 0;
  let bb = 0;
  let abSum = 0;
  let taken = 0;
  for (let k = 0; k < n; k += stride) {
    const x = at(timeAt(k), ab);
    const magnitude = Math.abs(x);
    if (magnitude > peak) peak = magnitude;
    squares += x * x;
    sum += x;
    aa += ab[0] * ab[0];
    bb += ab[1] * ab[1];
    abSum += ab[0] * ab[1];
    ++taken;
    if (meter) {
      for (let q = 1; q < 8; ++q) {
        const between = Math.abs(at(timeAt(k + q / 8), ab));
        if (between > truePeak) truePeak = between;
      }
    }
  }
  const values = {
    peak,
    rms: Math.sqrt(squares / taken),
    truePeak: NaN,
    dcOffset: NaN,
    loudness: NaN,
    correlation: NaN,
  };
  if (!meter) return values;
  const meanPower = (aa + bb) / taken;
  values.truePeak = Math.max(peak, truePeak);
  if (shownSeconds >= 0.2) values.dcOffset = sum / taken;
  if (shownSeconds >= 0.4 && meanPower > 0) values.loudness = -0.691 + 10 * Math.log10(meanPower);
  if (aa > 0 && bb > 0) values.correlation = abSum / Math.sqrt(aa * bb);
  return values;
}

/**
 * The compare record: the gains of the sum (plain and with the fixed forms) or the null depth of
 * the difference, and one match per lane.
 * @param {readonly DemoTrack[]} lanes @param {(t: number) => number} differenceAt
 * @param {boolean} difference @param {(k: number) => number} timeAt @param {number} n
 */
function comparison(lanes, differenceAt, difference, timeAt, n) {
  const stride = Math.max(1, Math.floor(n / statisticsPoints));
  let plainSum = 0;
  let plainParts = 0;
  let fixedSum = 0;
  let fixedParts = 0;
  let differenceEnergy = 0;
  let kickEnergy = 0;
  for (let k = 0; k < n; k += stride) {
    const t = timeAt(k);
    if (difference) {
      const d = differenceAt(t);
      const own = lanes[0].signal(t);
      differenceEnergy += d * d;
      kickEnergy += own * own;
      continue;
    }
    let plain = 0;
    let fixed = 0;
    for (const track of lanes) {
      const x = track.signal(t);
      const y = track.fixed(t);
      plain += x;
      fixed += y;
      plainParts += x * x;
      fixedParts += y * y;
    }
    plainSum += plain * plain;
    fixedSum += fixed * fixed;
  }
  const matches = lanes.map((track) => {
    if (track.own) return { correlation: NaN, related: false, offset: NaN, inverted: false };
    const match = track.match;
    if (!match) return { correlation: 0.01, related: false, offset: NaN, inverted: false };
    return {
      correlation: match.correlation,
      related: match.related,
      offset: match.related ? Math.round(match.delay * sampleRate) : NaN,
      inverted: match.inverted,
    };
  });
  return difference
    ? {
        lane: /** @type {const} */ ("difference"),
        nullDepth: lanes.length < 2 ? NaN : decibels(differenceEnergy, kickEnergy),
        matches,
      }
    : {
        lane: /** @type {const} */ ("sum"),
        sumGain: decibels(plainSum, plainParts),
        fixedGain: decibels(fixedSum, fixedParts),
        matches,
      };
}

/**
 * The views that the channelViews flags draw, in ChannelView order.
 * @param {number} flags
 */
function drawnViews(flags) {
  return [ChannelView.left, ChannelView.right, ChannelView.mid, ChannelView.side].filter(
    (v) => Math.floor(flags / 2 ** v) % 2 === 1,
  );
}

/**
 * One frame, as encodeFrame takes it. The state's panSeconds must already lie within the reach.
 * @param {SettingValues} s @param {RenderState} state @param {number} now  seconds
 */
export function renderFrame(s, state, now) {
  const multi = s.displayMode !== DisplayMode.single;
  const map = timeMapping(
    {
      timeBase: s.timeBase,
      triggerSpan: s.triggerSpan,
      freeSpan: s.freeSpan,
      triggerPosition: s.triggerPosition,
      beatSpan: s.beatSpan,
    },
    state,
    now,
  );
  const { start: viewStart, end: viewEnd } = state.view;
  const visible = viewEnd - viewStart;
  const seconds = map.seconds;
  const n = count(seconds * visible * sampleRate);
  const { origin, cut } = map;
  const timeAt = (/** @type {number} */ k) => {
    const x = viewStart + (k / n) * visible;
    return origin + x * seconds - (x >= cut ? seconds : 0);
  };
  const side = (/** @type {number} */ k) => viewStart + (k / n) * visible >= cut;
  const sampleSeconds = (seconds * visible) / n;

  const lanes = state.lanes;
  const difference = s.compareLane === CompareLane.difference;
  const compared = multi && s.compare === Toggle.on && lanes.length >= 2;
  const aligned = compared && difference && s.align === Toggle.on;
  /** @type {LaneSignal[]} */
  const laneSignals = lanes.map((track) =>
    aligned
      ? { signal: alignedSignal(track), along: alignedAlong(track) }
      : { signal: track.signal, along: track.signalAlong },
  );

  /** @type {TraceSet} */
  let traces;
  /** @type {readonly number[]} */
  let views = [];
  let readoutView = s.laneChannel;
  let triggerView = s.laneChannel;
  /** @type {(t: number, ab: Float64Array) => number} */
  let readoutAt;
  if (multi) {
    const fixed = lanes.map((track) =>
      state.previewFix && track.fixed !== track.signal
        ? { signal: track.fixed, along: track.fixedAlong }
        : undefined,
    );
    traces = laneTraces(laneSignals, compared ? { difference, fixed } : undefined, sampleSeconds);
    const own = laneSignals[0].signal;
    readoutAt = (t, ab) => {
      const x = own(t);
      ab[0] = x;
      ab[1] = x;
      return x;
    };
  } else {
    views = drawnViews(s.channelViews);
    traces = toneTraces(views, sampleSeconds);
    readoutView = views.includes(s.readoutSource) ? s.readoutSource : views[0];
    triggerView = views.includes(s.triggerSource) ? s.triggerSource : views[0];
    readoutAt = (t, ab) => {
      toneChannels(t, ab);
      return viewOf(readoutView, ab[0], ab[1]);
    };
  }

  const columns = state.columns;
  const minMax = n > columns;
  const pointsPerSample = minMax ? 1 : Math.min(16, Math.max(4, Math.ceil(columns / n)));
  const traceValues = minMax
    ? minMaxTraces(traces, timeAt, side, sampleSeconds, n, columns)
    : rawTraces(traces, timeAt, n, pointsPerSample);
  const pointCount = minMax ? columns : (n - 1) * pointsPerSample + 1;

  const frozen = state.frozenAt !== undefined;
  const beats = s.timeBase === TimeBase.beats;
  const free = s.timeBase === TimeBase.free;
  /** @type {Parameters<typeof import("../protocol/frame.js").encodeFrame>[0]} */
  const frame = {
    mode: minMax ? FrameMode.minMax : FrameMode.raw,
    triggered: s.timeBase === TimeBase.trigger,
    frozen,
    freeRunning: free,
    synced: beats,
    pointCount,
    startFraction: 0,
    ...readouts(readoutAt, timeAt, n, s.meter === Toggle.on, seconds * visible),
    cycleStart: map.cycleStart,
    cycleSeconds: map.cycleStart * quarterNoteSeconds,
    panReach: map.panReach,
    invalidSamples: 0,
    invalidLanes: 0,
    sampleRate,
    spanSeconds: beats ? 0 : seconds,
    readoutView,
    triggerView,
    spanQuarterNotes: map.spanQuarterNotes,
    barQuarterNotes: beats ? barQuarterNotes : 0,
    viewStart,
    viewEnd,
    visibleSamples: n,
    pointsPerSample,
    laneSet: multi ? state.laneSet : 0,
  };
  if (map.cursor >= 0) frame.cursor = map.cursor;
  if (!Number.isNaN(map.triggerPosition)) frame.triggerPosition = map.triggerPosition;
  if (free && minMax && !frozen) {
    frame.gridColumn = Math.max(0, Math.floor((map.start * columns) / (seconds * visible)));
  }
  if (multi) {
    frame.lanes = traceValues;
    if (compared) {
      frame.comparison = comparison(lanes, traces.single[lanes.length], difference, timeAt, n);
    }
  } else {
    frame.views = new Map(views.map((v, j) => [v, traceValues[j]]));
  }
  return frame;
}
