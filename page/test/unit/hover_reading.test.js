// What the hover and the time cursors read from a trace: zero crossings, extremes and snapping,
// the cycle finder, the hover's rows in each time base and with a sum compare, and where its box
// goes at the screen's edges.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { cancellationAnalysis } from "../../src/geometry/cancellation.js";
import { decodeFrame, encodeFrame } from "../../src/protocol/frame.js";
import { extremes, snapTo, zeroCrossings } from "../../src/readouts/crossings.js";
import { cycleCrossings, findCycle } from "../../src/readouts/cycle_finder.js";
import { boxPlace, hoverReading } from "../../src/readouts/hover_readout.js";

const M = "\u2212";
const D = "\u2014";
const minMax = 0;
const raw = 1;

/** Min/max columns from [min, max] pairs. @param {number[][]} columns */
const columns = (columns) => Float32Array.from(columns.flat());

describe("zero crossings and extremes", () => {
  // trace, mode → crossings in point units
  /** @type {[string, Float32Array, number, number[]][]} */
  const crossings = [
    ["a column that spans zero crosses at its centre", columns([[-0.5, 0.5]]), minMax, [0.5]],
    [
      "adjacent columns of opposite sign at their border",
      columns([
        [-1, -0.5],
        [0.2, 0.8],
      ]),
      minMax,
      [1],
    ],
    [
      "columns at zero are the gap",
      columns([
        [-1, -0.5],
        [0, 0],
        [0, 0],
        [0.1, 0.5],
      ]),
      minMax,
      [2],
    ],
    [
      "a gap of NaN starts anew",
      columns([
        [-1, -0.5],
        [NaN, NaN],
        [0.1, 0.5],
      ]),
      minMax,
      [],
    ],
    [
      "a half NaN column too",
      columns([
        [-1, -0.5],
        [0.2, NaN],
        [0.1, 0.5],
      ]),
      minMax,
      [],
    ],
    // The spanning column is the crossing; the sides around it are not counted again.
    [
      "no second crossing across a spanning column",
      columns([
        [-1, -0.5],
        [-0.5, 0.5],
        [0.2, 0.3],
      ]),
      minMax,
      [1.5],
    ],
    ["adjacent points at their linear zero", Float32Array.of(-1, 3), raw, [0.25]],
    ["zeros between: the middle", Float32Array.of(1, 0, 0, -1), raw, [1.5]],
    ["NaN resets", Float32Array.of(-1, NaN, 1), raw, []],
    ["infinity resets", Float32Array.of(-1, Infinity, 1), raw, []],
    ["each sign change", Float32Array.of(1, -1, 1), raw, [0.5, 1.5]],
    ["zeros alone", Float32Array.of(0, 0, 0), raw, []],
  ];
  it("finds the crossings in point units", () => {
    for (const [name, trace, mode, expected] of crossings) {
      assert.deepEqual(zeroCrossings(trace, mode), expected, name);
    }
  });

  it("finds the highest and the lowest finite point, column centres in min/max mode", () => {
    assert.deepEqual(extremes(Float32Array.of(0.1, -0.7, 0.9, NaN, 0.9, Infinity), raw), [2, 1]);
    assert.deepEqual(
      extremes(
        columns([
          [-0.2, 0.3],
          [-0.9, 0.1],
          [-0.1, 0.8],
        ]),
        minMax,
      ),
      [2.5, 1.5],
    );
    assert.deepEqual(extremes(Float32Array.of(NaN, -Infinity), raw), []);
  });

  it("snaps to the nearest candidate in reach, the later on a tie, else stays", () => {
    // position, candidates, reach → result
    /** @type {[number, number[], number, number][]} */
    const cases = [
      [10, [5, 14], 5, 14],
      [10, [7, 13], 5, 13],
      [10, [13, 7], 5, 13],
      [10, [15], 5, 15],
      [10, [2, 20], 5, 10],
      [10, [NaN], 5, 10],
      [10, [], 5, 10],
    ];
    for (const [position, candidates, reach, expected] of cases) {
      assert.equal(
        snapTo(position, candidates, reach),
        expected,
        `${position} among ${candidates}`,
      );
    }
  });
});

describe("cycle finder", () => {
  it("finds rising crossings of the mean after a dip below it", () => {
    // Mean −0.475, armed at or below −0.675: column 1 starts above the mean (its start),
    // column 3 arms with its min and crosses with its max (its centre).
    const trace = columns([
      [-1, -1],
      [0.2, 1],
      [-1, -1],
      [-1, 1],
    ]);
    assert.deepEqual(cycleCrossings(trace, minMax), [1, 3.5]);
    // A NaN min neither arms nor keeps the crossing at the column's start.
    assert.deepEqual(
      cycleCrossings(
        columns([
          [-1, -1],
          [NaN, 1],
          [-1, -1],
          [0.5, NaN],
        ]),
        minMax,
      ),
      [1.5],
    );
    // Raw points cross between the two around the mean, interpolated; NaN neither arms nor crosses.
    assert.deepEqual(cycleCrossings(Float32Array.of(-1, -1, 1, 1), raw), [1.5]);
    assert.deepEqual(cycleCrossings(Float32Array.of(-1, NaN, 1, -1, 1), raw), [3.5]);
    // Mean 1/6: the rise from 0.1 did not first fall to −1/30 and is no crossing.
    const rounded = cycleCrossings(Float32Array.of(-1, 1, 0.1, 0.9, -1, 1), raw).map(
      (x) => Math.round(x * 1e6) / 1e6,
    );
    assert.deepEqual(rounded, [0.583333, 4.583333]);
  });

  it("has none for silence, a flat trace or no finite value", () => {
    const quiet = Float32Array.from({ length: 480 }, (_, i) => 1e-5 * Math.sin(i / 7));
    assert.deepEqual(cycleCrossings(quiet, raw), []);
    assert.deepEqual(cycleCrossings(new Float32Array(100).fill(0.5), raw), []);
    assert.deepEqual(cycleCrossings(new Float32Array(100).fill(NaN), raw), []);
  });

  it("keeps a cycle beside a period within 15 % of it, and min/max cycles of 24 columns", () => {
    // crossings, p, min/max → cycle
    /** @type {[number[], number, boolean, [number, number] | undefined][]} */
    const cases = [
      [[0, 100, 200, 300], 150, false, [100, 200]],
      [[0, 115, 215], 150, false, [115, 215]],
      [[0, 116, 216], 150, false, undefined],
      [[0, 50, 150, 400], 100, false, undefined],
      [[0, 50, 150, 250], 100, false, [50, 150]],
      [[0, 100], 50, false, [0, 100]],
      [[0, 100], 100, false, undefined],
      [[0, 100], -1, false, undefined],
      [[0, 23, 46], 30, true, undefined],
      [[0, 24, 48], 30, true, [24, 48]],
      [[], 30, false, undefined],
    ];
    for (const [crossings, p, columnar, expected] of cases) {
      const cycle = findCycle(crossings, p, columnar);
      assert.deepEqual(cycle && [cycle.start, cycle.end], expected, `${p} in ${crossings}`);
    }
  });
});

/**
 * A decoded frame with the given traces and header fields.
 * @param {Parameters<typeof encodeFrame>[0]} fields
 */
const frameOf = (fields) => decodeFrame(encodeFrame(fields));

/** n samples of a sine of the period in samples. @param {number} n @param {number} period */
const sine = (n, period, amplitude = 1) =>
  Float32Array.from({ length: n }, (_, i) => amplitude * Math.sin((2 * Math.PI * i) / period));

/** Min/max columns of samples. @param {Float32Array} samples @param {number} per */
function columnsOf(samples, per) {
  const out = new Float32Array((2 * samples.length) / per);
  for (let c = 0; c < samples.length / per; ++c) {
    const part = samples.subarray(c * per, (c + 1) * per);
    out[2 * c] = Math.min(...part);
    out[2 * c + 1] = Math.max(...part);
  }
  return out;
}

/**
 * The page's view of a frame as the hover reads it.
 * @param {import("../../src/protocol/frame.js").Frame} frame @param {object} [more]
 */
function shownOf(frame, more = {}) {
  return {
    frame,
    layout: /** @type {"overlaid" | "stacked"} */ ("overlaid"),
    lanes: [],
    labels: [],
    ownLane: 0,
    spanSeconds: frame.synced ? 0 : frame.spanSeconds,
    samplesSpan: frame.visibleSamples / (frame.viewEnd - frame.viewStart),
    sampleRate: frame.sampleRate,
    triggerPoint: frame.triggerPosition ?? NaN,
    ...more,
  };
}

/** @param {ReturnType<typeof hoverReading>} reading */
const rowsOf = (reading) => Object.fromEntries(reading.rows.map((r) => [r.label, r.value]));

describe("hover readout rows", () => {
  // 0.1 s at 48 kHz of a 1 kHz sine, read raw; the pointer rests on a crest (point 2412).
  const header = {
    mode: raw,
    pointCount: 4800,
    visibleSamples: 4800,
    sampleRate: 48000,
    spanSeconds: 0.1,
    triggerPosition: 0.1,
    readoutView: 2,
    views: new Map([[2, sine(4800, 48)]]),
  };
  const pointer = { x: 2412 / 4800, y: 0.5 };
  const whole = { start: 0, end: 1 };

  it("reads a trigger frame from the trigger point, a free one from the right edge", () => {
    const trigger = frameOf(header);
    const reading = hoverReading(shownOf(trigger), whole, pointer, 440, undefined);
    assert.equal(reading.name, "Mid");
    assert.deepEqual(rowsOf(reading), {
      Time: "+40.3 ms",
      Level: "0.0 dBFS",
      Cycle: "1 ms",
      f: "\u2248 1000 Hz",
      Note: "B5 +21 ct",
    });
    assert.equal(reading.point, 2412 / 4800);
    assert.ok(reading.cycle && Math.abs(reading.cycle.end - reading.cycle.start - 0.01) < 1e-6);
    const free = frameOf({ ...header, freeRunning: true });
    assert.equal(
      rowsOf(hoverReading(shownOf(free), whole, pointer, 440, undefined)).Time,
      `${M}49.8 ms`,
    );
    // Zoomed into the second half, the same screen fraction lies later in the frame.
    const zoomed = hoverReading(
      shownOf(trigger),
      { start: 0.5, end: 1 },
      { x: 0.0048, y: 0.5 },
      440,
      undefined,
    );
    assert.equal(rowsOf(zoomed).Time, "+40.2 ms");
  });

  it("reads a synced frame's musical position and project time, with the frame's seconds", () => {
    const synced = frameOf({
      ...header,
      synced: true,
      spanSeconds: 0,
      cycleStart: 8,
      cycleSeconds: 4,
      spanQuarterNotes: 4,
      barQuarterNotes: 4,
    });
    const rows = rowsOf(hoverReading(shownOf(synced), whole, pointer, 440, undefined));
    assert.equal(rows.Position, "3.3.1");
    assert.equal(rows.Time, "0:04.050");
    assert.equal(rows.Cycle, "1 ms", "the cycle's seconds come from the samples, not spanSeconds");
  });

  it("marks min/max estimates once, and gives three dashes without a cycle", () => {
    // 100 Hz in columns of 12 samples: 40 columns a cycle.
    const frame = frameOf({
      ...header,
      mode: minMax,
      pointCount: 400,
      views: new Map([[2, columnsOf(sine(4800, 480), 12)]]),
    });
    const rows = rowsOf(hoverReading(shownOf(frame), whole, { x: 0.5, y: 0.5 }, 440, undefined));
    assert.equal(rows.Cycle, "\u2248 10 ms");
    assert.equal(rows.f, "\u2248 100.0 Hz");
    assert.equal(rows.Note, "\u2248 G2 +35 ct");
    const quiet = frameOf({ ...header, views: new Map([[2, sine(4800, 48, 1e-5)]]) });
    const silent = rowsOf(hoverReading(shownOf(quiet), whole, pointer, 440, undefined));
    assert.deepEqual([silent.Cycle, silent.f, silent.Note], [D, D, D]);
  });

  it("reads the trace under the pointer's height, preferring the readout view", () => {
    const views = new Map([
      [0, sine(4800, 48, 0.5)],
      [1, sine(4800, 48, 0.25)],
    ]);
    const frame = frameOf({ ...header, readoutView: 1, views });
    const overlaid = hoverReading(shownOf(frame), whole, pointer, 440, undefined);
    assert.deepEqual([overlaid.name, rowsOf(overlaid).Level], ["Right", `${M}12.0 dBFS`]);
    const stacked = shownOf(frame, { layout: "stacked" });
    const top = hoverReading(stacked, whole, { ...pointer, y: 0.2 }, 440, undefined);
    assert.deepEqual(
      [top.name, rowsOf(top).Level, top.lane],
      ["Left", `${M}6.0 dBFS`, { center: 0.5, halfHeight: 0.5 }],
    );
  });

  it("flags the sum where it cancels, and only on the compare lane", () => {
    // Two tracks of a 1 kHz sine; the sum is 20 dB down in the first half and full in the second.
    const n = 4800;
    const loud = sine(n, 48, 0.5);
    const sum = Float32Array.from(loud, (v, i) => (i < n / 2 ? 0.1 * v : v));
    const frame = frameOf({
      ...header,
      views: undefined,
      lanes: [loud, loud, sum],
      comparison: {
        lane: "sum",
        matches: [
          { correlation: 1, offset: 0, related: true },
          { correlation: 1, offset: 0, related: true },
        ],
      },
    });
    const cancellation = cancellationAnalysis(frame);
    const lanes = ["Kick", "Snare", "Sum"].map((name, i) => ({
      id: i,
      name,
      colour: 0,
      own: i === 0,
      instance: 0,
    }));
    const shown = shownOf(frame, { lanes });
    const read = (/** @type {number} */ x, /** @type {number} */ y) =>
      hoverReading(shown, whole, { x, y }, 440, cancellation);
    const shaded = read(600 / n, 0.75);
    assert.equal(shaded.name, "Sum");
    assert.deepEqual(
      shaded.rows.find((r) => r.label === "vs louder"),
      { label: "vs louder", value: `${M}20.0 dB`, warn: true },
    );
    const full = read(4000 / n, 0.75);
    assert.deepEqual(
      full.rows.find((r) => r.label === "vs louder"),
      { label: "vs louder", value: "0.0 dB", warn: false },
    );
    const own = read(600 / n, 0.25);
    assert.equal(own.name, "Kick");
    assert.equal(
      own.rows.find((r) => r.label === "vs louder"),
      undefined,
    );
  });

  it("writes no NaN for a frame of NaN, zero and infinite numbers", () => {
    const broken = frameOf({
      mode: raw,
      pointCount: 3,
      visibleSamples: 0,
      sampleRate: 0,
      spanSeconds: NaN,
      synced: true,
      spanQuarterNotes: Infinity,
      barQuarterNotes: NaN,
      cycleStart: NaN,
      cycleSeconds: Infinity,
      viewStart: 0,
      viewEnd: 0,
      views: new Map([[2, Float32Array.of(NaN, Infinity, 0)]]),
    });
    for (const x of [0, 0.5, 1, NaN]) {
      const reading = hoverReading(shownOf(broken), whole, { x, y: 0.5 }, NaN, undefined);
      for (const r of reading.rows)
        assert.doesNotMatch(r.value, /NaN|Infinity|undefined|null/, r.label);
    }
  });
});

describe("hover box placement", () => {
  const screen = { width: 1000, height: 500 };
  const box = { width: 200, height: 100 };
  it("goes right of and below the pointer, to the other side at the edges, never negative", () => {
    // pointer, box, screen → place
    /** @type {[[number, number], typeof box, typeof screen, [number, number]][]} */
    const cases = [
      [[100, 100], box, screen, [114, 114]],
      [[900, 100], box, screen, [686, 114]],
      [[100, 450], box, screen, [114, 336]],
      [[990, 490], box, screen, [776, 376]],
      [[150, 50], { width: 300, height: 120 }, { width: 400, height: 150 }, [0, 0]],
    ];
    for (const [[x, y], b, s, [left, top]] of cases) {
      assert.deepEqual(boxPlace({ x, y }, b, s), { left, top }, `${x}, ${y}`);
    }
  });
});
