// Preview frames at fixed clock times, decoded with the page's decoder: the header against values
// worked out by hand from the simulation's rules, the points against a plain evaluation of the
// signals (every trace scanned and refined on its own), and the bytes against the frame format.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { decodeFrame, encodeFrame, frameHeaderSize } from "../../src/protocol/frame.js";
import { hello, previewRig, set } from "./preview_rig.js";

// The signals, written out again from their definitions.
const tau = 2 * Math.PI;
const mod = (/** @type {number} */ t, /** @type {number} */ p) => t - Math.floor(t / p) * p;
const kick = (/** @type {number} */ t) =>
  0.9 * Math.exp(-9 * mod(t, 0.5)) * Math.sin(tau * 52 * mod(t, 0.5));
const bass = (/** @type {number} */ t) =>
  0.45 * (1 - 0.8 * Math.exp(-6 * mod(t, 0.5))) * Math.sin(tau * 55 * t);
const hats = (/** @type {number} */ t) =>
  0.35 * Math.exp(-40 * mod(t, 0.25)) * Math.sin(tau * 6100 * t) * Math.sin(tau * 9300 * t);
const kick2 = (/** @type {number} */ t) => -0.8 * kick(t - 0.0013);
const left = (/** @type {number} */ t) => 0.6 * Math.sin(tau * 220 * t);
const right = (/** @type {number} */ t) =>
  0.3 * Math.sin(tau * 220 * t) + 0.25 * Math.sin(2 * tau * 220 * t + 0.7);
const mid = (/** @type {number} */ t) => (left(t) + right(t)) / 2;

/**
 * The expected trace of signal f: min/max columns or raw points, over window positions mapped to
 * times by origin + x × seconds (less seconds from the cut on).
 * @param {(t: number) => number} f
 * @param {{origin: number, seconds: number, cut?: number, n: number, columns: number, b?: number,
 *   view?: [number, number]}} w
 */
function expectedTrace(f, { origin, seconds, cut = Infinity, n, columns, b, view = [0, 1] }) {
  const [v0, v1] = view;
  const at = (/** @type {number} */ k) => {
    const x = v0 + (k / n) * (v1 - v0);
    return f(origin + x * seconds - (x >= cut ? seconds : 0));
  };
  if (b !== undefined) return Array.from({ length: (n - 1) * b + 1 }, (_, p) => at(p / b));
  const out = [];
  for (let i = 0; i < columns; ++i) {
    const first = Math.floor((i * n) / columns);
    const end = Math.floor(((i + 1) * n) / columns);
    const step = Math.max(1, Math.floor((end - first) / 64));
    let [lo, hi, loAt, hiAt] = [Infinity, -Infinity, first, first];
    for (let k = first; k < end; k += step) {
      const v = at(k);
      if (v < lo) [lo, loAt] = [v, k];
      if (v > hi) [hi, hiAt] = [v, k];
    }
    for (let o = -16; o <= 16; ++o) {
      lo = Math.min(lo, at(loAt + o / 16));
      hi = Math.max(hi, at(hiAt + o / 16));
    }
    out.push(lo, hi);
  }
  return out;
}

/** @param {ArrayLike<number>} actual @param {number[]} expected @param {string} what */
function assertClose(actual, expected, what) {
  assert.equal(actual.length, expected.length, `${what}: length`);
  for (let i = 0; i < expected.length; ++i) {
    if (!(Math.abs(actual[i] - expected[i]) <= 1e-6)) {
      assert.fail(`${what}[${i}] is ${actual[i]}, expected ${expected[i]}`);
    }
  }
}

/** The bytes hold exactly what the header announces, every NaN is the one quiet NaN, and
 * encoding the decoded frame gives the same bytes. @param {Uint8Array} bytes */
function assertWellFormed(bytes) {
  const frame = decodeFrame(bytes);
  const perTrace = frame.pointCount * (frame.mode === 0 ? 2 : 1);
  const traces = frame.views.size + frame.lanes.length;
  const triples = frame.comparison ? 3 * Math.max(frame.lanes.length - 1, 0) : 0;
  assert.equal(bytes.length, frameHeaderSize + 4 * (traces * perTrace + triples));
  const words = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let at = 56; at < bytes.length; at += 4) {
    const word = words.getUint32(at, true);
    if ((word & 0x7fffffff) > 0x7f800000) assert.equal(word, 0x7fc00000, `NaN at byte ${at}`);
  }
  for (const at of [8, 16, 24, 32, 40, 48]) {
    if (Number.isNaN(words.getFloat64(at, true))) {
      assert.equal(words.getBigUint64(at, true), 0x7ff8000000000000n, `NaN at byte ${at}`);
    }
  }
  assert.deepEqual(encodeFrame(frame), bytes);
  return frame;
}

const f32 = Math.fround;
// Quarter notes elapsed at 1.2345 s, less the cycle's start (2), over the span (4 / 6).
const sixthCursor = (1.2345 / 0.5 - 2) / ((1 / 6) * 4);
const trigger10ms = [set("timeBase", "trigger"), set("triggerSpan", 0.01)];
const multiFree = [set("timeBase", "free"), set("displayMode", "multi")];
const shownTracks = [kick, bass, hats];

// Each case: the messages after a hello of 1,000 columns, the clock time of the frame, the header
// values expected, and the traces expected (views by ChannelView, or lanes) with their window.
const cases = [
  {
    name: "beats, default settings",
    send: [],
    at: 1.25,
    header: {
      mode: 0,
      pointCount: 1000,
      synced: true,
      triggered: false,
      freeRunning: false,
      frozen: false,
      cursor: 0.625,
      cycleStart: 0,
      cycleSeconds: 0,
      spanQuarterNotes: 4,
      barQuarterNotes: 4,
      spanSeconds: 0,
      visibleSamples: 96000,
      pointsPerSample: 1,
      readoutView: 0,
      triggerView: 0,
      laneSet: 0,
      sampleRate: 48000,
      panReach: 0,
      startFraction: 0,
    },
    bytes: 16152,
    views: { 0: left, 1: right },
    window: { origin: 0, seconds: 2, cut: 0.625, n: 96000 },
  },
  {
    name: "beats, the second cycle of two bars, mid and side",
    send: [set("beatSpan", "twoBars"), set("channelViews", ["mid", "side"])],
    at: 5,
    header: { cursor: 0.25, cycleStart: 8, cycleSeconds: 4, spanQuarterNotes: 8, readoutView: 2 },
    views: { 2: mid, 3: (/** @type {number} */ t) => (left(t) - right(t)) / 2 },
    window: { origin: 4, seconds: 4, cut: 0.25, n: 192000 },
  },
  {
    // The tone does not repeat in a sixth of a bar: the sweep's cut, inside column 703, is a jump.
    name: "beats, a sixth of a bar",
    send: [set("beatSpan", "sixthBar")],
    at: 1.2345,
    header: { cursor: sixthCursor, cycleStart: 2, cycleSeconds: 1, spanQuarterNotes: f32(4 / 6) },
    views: { 0: left, 1: right },
    window: { origin: 1, seconds: 1 / 3, cut: sixthCursor, n: 16000 },
  },
  {
    name: "trigger 10 ms",
    send: trigger10ms,
    at: 2,
    header: {
      mode: 1,
      triggered: true,
      synced: false,
      pointsPerSample: 4,
      pointCount: 1917,
      triggerPosition: f32(0.1),
      spanSeconds: f32(0.01),
      visibleSamples: 480,
      cycleStart: 0,
      spanQuarterNotes: 0,
      barQuarterNotes: 0,
      triggerView: 0,
    },
    views: { 0: left, 1: right },
    // The trigger time is floor((2 − 0.01) × 220) / 220 = 437 / 220.
    window: { origin: 437 / 220 - 0.001, seconds: 0.01, n: 480, b: 4 },
  },
  {
    name: "trigger 10 ms, zoomed to its second half at 2,000 columns",
    send: [
      ...trigger10ms,
      { type: "view", start: 0.5, end: 1 },
      { type: "viewport", viewWidth: 1000, pixelRatio: 2 },
    ],
    at: 2,
    header: { mode: 1, pointsPerSample: 9, pointCount: 2152, visibleSamples: 240, viewStart: 0.5 },
    views: { 0: left, 1: right },
    window: { origin: 437 / 220 - 0.001, seconds: 0.01, n: 240, b: 9, view: [0.5, 1] },
  },
  {
    name: "free 4 s, live",
    send: [set("timeBase", "free")],
    at: 5,
    header: { freeRunning: true, gridColumn: 250, spanSeconds: 4, visibleSamples: 192000 },
    views: { 0: left, 1: right },
    window: { origin: 1, seconds: 4, n: 192000 },
  },
  {
    name: "free 4 s, before the clock has run a span",
    send: [set("timeBase", "free")],
    at: 1,
    header: { freeRunning: true, gridColumn: 0 },
    views: { 0: left, 1: right },
    window: { origin: -3, seconds: 4, n: 192000 },
  },
  {
    name: "frozen at 6 s with a 1 s span, panned back 0.5 s",
    send: [set("timeBase", "trigger"), set("triggerSpan", 1)],
    freezeAt: 6,
    pan: 0.5,
    at: 9,
    // The last live trigger time is 5 s, placed 0.1 s before it; the history starts at 2 s.
    header: { frozen: true, triggered: true, panReach: f32(2.9), triggerPosition: f32(0.1) },
    views: { 0: left, 1: right },
    window: { origin: 4.4, seconds: 1, n: 48000 },
  },
  {
    name: "free and frozen: no grid column, no trigger",
    send: [set("timeBase", "free"), set("freeSpan", 1)],
    freezeAt: 6,
    at: 7,
    header: {
      frozen: true,
      freeRunning: true,
      panReach: 3,
      gridColumn: undefined,
      triggerPosition: undefined,
    },
    views: { 0: left, 1: right },
    window: { origin: 5, seconds: 1, n: 48000 },
  },
  {
    name: "multi, free 4 s, difference compare",
    send: [...multiFree, set("compare", "on"), set("compareLane", "difference")],
    at: 1,
    header: { laneSet: 1, readoutView: 2, triggerView: 2, freeRunning: true },
    comparison: {
      lane: "difference",
      sumGain: 0,
      fixedGain: 0,
      matches: [
        { correlation: NaN, related: false, offset: NaN, inverted: false },
        { correlation: f32(0.01), related: false, offset: NaN, inverted: false },
        { correlation: f32(0.01), related: false, offset: NaN, inverted: false },
        { correlation: f32(-0.93), related: true, offset: 62, inverted: true },
      ],
    },
    // Kick 2 aligned: its delay removed and its polarity undone.
    lanes: [
      ...shownTracks,
      (/** @type {number} */ t) => -kick2(t + 0.0013),
      (/** @type {number} */ t) => kick(t) - bass(t) - hats(t) + kick2(t + 0.0013),
    ],
    window: { origin: -3, seconds: 4, n: 192000 },
  },
  {
    name: "multi, difference without align",
    send: [
      ...multiFree,
      set("compare", "on"),
      set("compareLane", "difference"),
      set("align", "off"),
    ],
    at: 5,
    header: {},
    lanes: [
      ...shownTracks,
      kick2,
      (/** @type {number} */ t) => kick(t) - bass(t) - hats(t) - kick2(t),
    ],
    window: { origin: 1, seconds: 4, n: 192000 },
  },
  {
    name: "multi, sum with previewFix, two lanes",
    send: [
      set("displayMode", "multi"),
      set("compare", "on"),
      { type: "showTracks", ids: [4] },
      { type: "previewFix", on: true },
    ],
    at: 1.25,
    header: { synced: true, laneSet: 2 },
    lanes: [kick, kick2, (/** @type {number} */ t) => kick(t) + 0.8 * kick(t)],
    window: { origin: 0, seconds: 2, cut: 0.625, n: 96000 },
  },
  {
    name: "multi without compare",
    send: [set("displayMode", "multi"), set("laneChannel", "side")],
    at: 1.25,
    header: { readoutView: 3, triggerView: 3 },
    lanes: [kick, bass, hats, kick2],
    window: { origin: 0, seconds: 2, cut: 0.625, n: 96000 },
  },
];

describe("preview frames", () => {
  for (const c of cases) {
    it(c.name, () => {
      const r = previewRig();
      r.exchange([hello(1000), ...c.send]);
      if (c.freezeAt !== undefined) {
        r.at(c.freezeAt);
        r.exchange([
          { type: "freeze", frozen: true },
          ...(c.pan ? [{ type: "pan", seconds: c.pan }] : []),
        ]);
      }
      const bytes = r.frameAt(c.at);
      if (c.bytes) assert.equal(bytes.length, c.bytes);
      const frame = /** @type {any} */ (assertWellFormed(bytes));
      for (const [name, value] of Object.entries(c.header)) {
        assert.deepEqual(frame[name], value, name);
      }
      const columns = frame.pointCount === 1000 ? 1000 : 0;
      const window = { columns, ...c.window };
      if (c.views) {
        assert.deepEqual([...frame.views.keys()], Object.keys(c.views).map(Number));
        for (const [view, f] of Object.entries(c.views)) {
          assertClose(frame.views.get(Number(view)), expectedTrace(f, window), `view ${view}`);
        }
      }
      if (c.lanes) {
        assert.equal(frame.views.size, 0);
        assert.equal(frame.lanes.length, c.lanes.length);
        c.lanes.forEach((f, i) =>
          assertClose(frame.lanes[i], expectedTrace(f, window), `lane ${i}`),
        );
      }
      if (c.comparison) {
        const { nullDepth, ...rest } = frame.comparison;
        assert.deepEqual(rest, c.comparison);
        assert.ok(Number.isFinite(nullDepth), `nullDepth ${nullDepth}`);
      }
    });
  }

  it("trigger 10 ms: left crosses zero rising at the trigger point", () => {
    const r = previewRig();
    r.exchange([hello(1000), ...trigger10ms]);
    const frame = decodeFrame(r.frameAt(2));
    const l = /** @type {Float32Array} */ (frame.views.get(0));
    assert.ok(Math.abs(l[192]) < 1e-6, `${l[192]}`);
    assert.ok(l[191] < l[192] && l[192] < l[193]);
  });

  it("sum gains: the plain sum of the late, inverted kick cancels; the fixed one adds", () => {
    const r = previewRig();
    r.exchange([hello(1000), set("displayMode", "multi"), set("compare", "on")]);
    const plain = /** @type {any} */ (decodeFrame(r.frameAt(1.25))).comparison;
    assert.equal(plain.lane, "sum");
    assert.ok(Number.isNaN(plain.nullDepth));
    assert.ok(plain.fixedGain > plain.sumGain + 1, `${plain.sumGain} ${plain.fixedGain}`);
    r.exchange([{ type: "previewFix", on: true }]);
    const fixed = /** @type {any} */ (decodeFrame(r.frameAt(1.25))).comparison;
    assert.deepEqual([fixed.sumGain, fixed.fixedGain], [plain.sumGain, plain.fixedGain]);
  });

  it("no compare lane with the own track alone", () => {
    const r = previewRig();
    r.exchange([
      hello(1000),
      set("displayMode", "multi"),
      set("compare", "on"),
      { type: "showTracks", ids: [] },
    ]);
    const frame = decodeFrame(r.frameAt(1.25));
    assert.equal(frame.lanes.length, 1);
    assert.equal(frame.comparison, undefined);
  });

  // Readouts of the tone: left is 0.6 sin, right 0.3 sin + 0.25 sin(2x + 0.7).
  const readouts = [
    { name: "meter off", send: [], at: 1.25, meter: false },
    {
      name: "meter on, 2 s shown",
      send: [set("meter", "on")],
      at: 1.25,
      meter: true,
      dc: true,
      loud: true,
    },
    {
      name: "meter on, 10 ms shown",
      send: [set("meter", "on"), ...trigger10ms],
      at: 2,
      meter: true,
    },
    {
      name: "meter on, 300 ms shown",
      send: [set("meter", "on"), set("timeBase", "free"), set("freeSpan", 0.3)],
      at: 2,
      meter: true,
      dc: true,
    },
  ];
  for (const { name, send, at, meter, dc, loud } of readouts) {
    it(`readouts, ${name}`, () => {
      const r = previewRig();
      r.exchange([hello(1000), ...send]);
      const frame = decodeFrame(r.frameAt(at));
      assert.ok(Math.abs(frame.peak - 0.6) < 0.01, `peak ${frame.peak}`);
      assert.ok(Math.abs(frame.rms - 0.6 / Math.SQRT2) < 0.01, `rms ${frame.rms}`);
      assert.equal(Number.isNaN(frame.truePeak), !meter);
      assert.equal(Number.isNaN(frame.correlation), !meter);
      assert.equal(Number.isNaN(frame.dcOffset), !dc);
      assert.equal(Number.isNaN(frame.loudness), !loud);
      if (meter) assert.ok(frame.truePeak >= frame.peak && frame.truePeak <= 0.6 + 1e-6);
      if (dc) {
        // The channels share only their sin x parts (0.6 and 0.3); the 2x part is orthogonal to it.
        const expected = 0.09 / Math.sqrt(0.18 * (0.045 + 0.03125));
        assert.ok(
          Math.abs(frame.correlation - expected) < 0.02,
          `correlation ${frame.correlation}`,
        );
        assert.ok(Math.abs(frame.dcOffset) < 0.01, `dc ${frame.dcOffset}`);
      }
      if (loud) {
        const power = 0.18 + 0.045 + 0.03125;
        assert.ok(Math.abs(frame.loudness - (-0.691 + 10 * Math.log10(power))) < 0.05);
      }
    });
  }
});
