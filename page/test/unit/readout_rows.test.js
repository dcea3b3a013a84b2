// The readout texts: the meter's rows with zeros and values that are not numbers, the time and
// level cursors, note names, and the texts of the lane labels' compare readouts.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { readoutLabel } from "../../src/helpers.js";
import {
  compareNote,
  compareNotes,
  compareReadout,
  deepestText,
  matchText,
} from "../../src/readouts/lane_labels.js";
import { noteName } from "../../src/readouts/notes.js";
import {
  estimated,
  levelCursorSection,
  meterSection,
  readoutSections,
  timeCursorSection,
} from "../../src/readouts/readout_rows.js";

const M = "\u2212";
const D = "\u2014";
const inf = `${M}\u221e`;

/** @param {{rows: {label: string, value: string}[]} | undefined} section */
const texts = (section) => Object.fromEntries((section?.rows ?? []).map((r) => [r.label, r.value]));

describe("meter rows", () => {
  const values = (/** @type {number} */ x) => ({
    peak: x,
    truePeak: x,
    rms: x,
    dcOffset: x,
    loudness: x,
    correlation: x,
  });
  // values → Peak, True peak, RMS, Crest, DC, Loudness, Correlation
  /** @type {[string, ReturnType<typeof values>, string[]][]} */
  const cases = [
    [
      "chosen values",
      {
        peak: 0.5,
        truePeak: 0.6,
        rms: 0.25,
        dcOffset: 0.0012,
        loudness: -14.3,
        correlation: 0.873,
      },
      [
        `${M}6.0 dBFS`,
        `${M}4.4 dBTP`,
        `${M}12.0 dBFS`,
        "7.6 dB",
        "+0.12 %",
        `${M}14.3 LUFS`,
        "+0.87",
      ],
    ],
    // Silence reads −∞ in the linear levels; a mix at 0 LUFS and an uncorrelated pair do not.
    [
      "zeros",
      values(0),
      [`${inf} dBFS`, `${inf} dBTP`, `${inf} dBFS`, D, "0.00 %", "0.0 LUFS", "0.00"],
    ],
    ["NaN", values(NaN), [D, D, D, D, D, D, D]],
    ["+∞", values(Infinity), [D, D, D, D, D, D, D]],
    ["−∞", values(-Infinity), [D, D, D, D, D, D, D]],
    [
      "a true peak below −120 dB after rounding has no crest",
      { ...values(0.5), truePeak: Math.pow(10, -119.96 / 20) },
      [`${M}6.0 dBFS`, `${inf} dBTP`, `${M}6.0 dBFS`, D, "+50.00 %", "0.5 LUFS", "+0.50"],
    ],
    [
      "an RMS just above −120 dB has one",
      { ...values(0.5), rms: Math.pow(10, -119.94 / 20) },
      [
        `${M}6.0 dBFS`,
        `${M}6.0 dBTP`,
        `${M}119.9 dBFS`,
        "113.9 dB",
        "+50.00 %",
        "0.5 LUFS",
        "+0.50",
      ],
    ],
  ];
  const labels = ["Peak", "True peak", "RMS", "Crest", "DC", "Loudness (L+R)", "Correlation (L/R)"];
  it("formats each row, with its unit only beside a number", () => {
    for (const [name, v, expected] of cases) {
      const section = meterSection({ values: v, source: "Mid" });
      assert.equal(section.title, "Meter");
      assert.deepEqual(
        section.rows.map((r) => r.label),
        ["Source", ...labels],
      );
      assert.deepEqual(
        section.rows.slice(1).map((r) => r.value),
        expected,
        name,
      );
    }
  });
  it("names the source as the single and the multi display measure it", () => {
    const source = (/** @type {any} */ frame) =>
      texts(meterSection({ values: values(NaN), source: readoutLabel(frame) })).Source;
    assert.equal(source(undefined), D);
    assert.equal(source({ readoutView: 1, laneSet: 0 }), "Right");
    assert.equal(source({ readoutView: 2, laneSet: 7 }), "This track (Mid)");
  });
});

describe("time cursors", () => {
  const trigger = {
    synced: false,
    freeRunning: false,
    cycleSeconds: 0,
    cycleStart: 0,
    spanQuarterNotes: 0,
    barQuarterNotes: 0,
  };
  // 0.1 s of 48 kHz: 0.01 of the span is 1 ms.
  const shown = { spanSeconds: 0.1, samplesSpan: 4800, sampleRate: 48000, triggerPoint: 0.1 };

  it("reads 1 ms apart at 48 kHz as a period, a note and samples; Δb only when synced", () => {
    const rows = texts(timeCursorSection({ a: 0.3, b: 0.31 }, trigger, shown, 440));
    assert.deepEqual(rows, {
      A: "+20 ms",
      B: "+21 ms",
      "\u0394t": "1 ms",
      f: "\u2248 1000 Hz",
      Note: "B5 +21 ct",
      "\u0394s": "48.0 samples",
    });
  });

  it("counts from the right edge when free, and in project time and beats when synced", () => {
    const free = texts(
      timeCursorSection({ a: 0.5, b: 1 }, { ...trigger, freeRunning: true }, shown, 440),
    );
    assert.equal(free.A, `${M}50 ms`);
    assert.equal(free.B, "0 ms");
    // 2 s of 4 quarter notes in 4/4 from 10 s on.
    const synced = {
      ...trigger,
      synced: true,
      cycleSeconds: 10,
      spanQuarterNotes: 4,
      barQuarterNotes: 4,
    };
    const beats = { ...shown, spanSeconds: 0, samplesSpan: 96000 };
    assert.deepEqual(texts(timeCursorSection({ a: 0.5, b: 0.25 }, synced, beats, 440)), {
      A: "0:11.000",
      B: "0:10.500",
      "\u0394t": "500 ms",
      f: D,
      Note: D,
      "\u0394b": "1.00 beats",
      "\u0394s": "24000 samples",
    });
  });

  it("shows nothing without a span in samples, and dashes for a rate or trigger of NaN", () => {
    assert.equal(
      timeCursorSection({ a: 0, b: 1 }, trigger, { ...shown, samplesSpan: 0 }, 440),
      undefined,
    );
    const broken = { spanSeconds: NaN, samplesSpan: 4800, sampleRate: 0, triggerPoint: NaN };
    const rows = timeCursorSection({ a: 0.2, b: 0.4 }, trigger, broken, 440)?.rows ?? [];
    assert.ok(rows.length > 0);
    for (const r of rows) assert.equal(r.value, D, r.label);
  });
});

describe("level cursors", () => {
  it("shows both levels and their difference, none with silence", () => {
    /** @type {[number, number, string[]][]} */
    const cases = [
      [0.5, 0.25, [`${M}6.0 dBFS`, `${M}12.0 dBFS`, "6.0 dB"]],
      [0.25, 1, [`${M}12.0 dBFS`, "0.0 dBFS", "12.0 dB"]],
      [-0.5, 0.5, [`${M}6.0 dBFS`, `${M}6.0 dBFS`, "0.0 dB"]],
      [0, 0.5, [`${inf} dBFS`, `${M}6.0 dBFS`, D]],
      [NaN, 0.5, [D, `${M}6.0 dBFS`, D]],
    ];
    for (const [first, second, expected] of cases) {
      const section = levelCursorSection({ first, second });
      assert.deepEqual(
        section.rows.map((r) => [r.label, r.value]),
        [
          ["1", expected[0]],
          ["2", expected[1]],
          ["\u0394", expected[2]],
        ],
        `${first}, ${second}`,
      );
    }
  });

  it("orders the corner's sections and leaves out those that are off", () => {
    const frame = {
      synced: false,
      freeRunning: false,
      cycleSeconds: 0,
      cycleStart: 0,
      spanQuarterNotes: 0,
      barQuarterNotes: 0,
    };
    const shown = { spanSeconds: 1, samplesSpan: 48000, sampleRate: 48000, triggerPoint: 0 };
    const meter = {
      values: { peak: 1, truePeak: 1, rms: 1, dcOffset: 0, loudness: 0, correlation: 1 },
      source: "Mid",
    };
    const all = {
      meter,
      time: { a: 0, b: 0.5 },
      levels: { first: 1, second: 0.5 },
      frame,
      shown,
      a4: 440,
    };
    const titles = (/** @type {Parameters<typeof readoutSections>[0]} */ parts) =>
      readoutSections(parts).map((s) => s.title);
    assert.deepEqual(titles(all), ["Meter", "Time cursors", "Level cursors"]);
    assert.deepEqual(titles({ ...all, meter: undefined, frame: undefined }), ["Level cursors"]);
    assert.deepEqual(titles({ shown, a4: 440 }), []);
  });
});

describe("note names", () => {
  it("names the nearest note and its cents at the concert pitch, halves upward", () => {
    // hz, A4 → name
    /** @type {[number, number, string][]} */
    const cases = [
      [1000, 440, "B5 +21 ct"],
      [440, 440, "A4"],
      [100, 432, `G#2 ${M}33 ct`],
      [27.5, 440, "A0"],
      [20, 440, "D#0 +49 ct"],
      [20000, 440, "D#10 +8 ct"],
      // Halfway between A4 and A#4, and between G#4 and A4: the upper note.
      [440 * Math.pow(2, 0.5 / 12), 440, `A#4 ${M}50 ct`],
      [440 * Math.pow(2, -0.5 / 12), 440, `A4 ${M}50 ct`],
      // 12.5 and −12.5 cents.
      [440 * Math.pow(2, 0.125 / 12), 440, "A4 +13 ct"],
      [440 * Math.pow(2, -0.125 / 12), 440, `A4 ${M}12 ct`],
      [19.99, 440, D],
      [20000.5, 440, D],
      [NaN, 440, D],
      [Infinity, 440, D],
      [1000, NaN, D],
      [1000, 0, D],
    ];
    for (const [hz, a4, name] of cases) assert.equal(noteName(hz, a4), name, `${hz} at ${a4}`);
  });

  it("prefixes an estimate once, and never a dash", () => {
    assert.equal(estimated("1 ms"), "\u2248 1 ms");
    assert.equal(estimated("\u2248 1000 Hz"), "\u2248 1000 Hz");
    assert.equal(estimated(D), D);
  });
});

describe("compare readouts of the lane labels", () => {
  it("writes a match in the difference and in the sum", () => {
    const match = (/** @type {Partial<import("../../src/protocol/frame.js").Match>} */ m) => ({
      correlation: 0.87,
      related: true,
      offset: 48,
      inverted: false,
      ...m,
    });
    // match, lane, sample rate → text
    /** @type {[ReturnType<typeof match>, "sum" | "difference", number, string][]} */
    const cases = [
      [match({}), "difference", 48000, "+1.0 ms"],
      [match({ inverted: true }), "difference", 48000, "+1.0 ms \u00b7 \u00d8"],
      [match({ offset: 0 }), "difference", 48000, "0.0 ms"],
      [match({ related: false }), "difference", 48000, "unrelated"],
      [match({ related: false, correlation: NaN }), "difference", 48000, D],
      [match({ offset: -24 }), "sum", 48000, `${M}0.5 ms \u00b7 +0.87`],
      [
        match({ offset: -24, inverted: true, correlation: -0.87 }),
        "sum",
        48000,
        `${M}0.5 ms \u00d8 \u00b7 ${M}0.87`,
      ],
      [match({ related: false, correlation: 0.02 }), "sum", 48000, "unrelated \u00b7 +0.02"],
      [match({ related: false, correlation: NaN }), "sum", 48000, D],
      // A related match with a NaN correlation still shows its delay.
      [match({ correlation: NaN }), "sum", 48000, `+1.0 ms \u00b7 ${D}`],
      [match({}), "sum", 0, `${D} \u00b7 +0.87`],
    ];
    for (const [m, lane, rate, text] of cases) {
      assert.equal(matchText(m, lane, rate), text, JSON.stringify({ ...m, lane, rate }));
    }
  });

  it("writes the null depth, the sum's gain and classes, and the deepest cancellation in dB", () => {
    const comparison = {
      lane: /** @type {"sum" | "difference"} */ ("sum"),
      sumGain: -2,
      fixedGain: 0.5,
      nullDepth: -24.34,
      matches: [],
    };
    assert.deepEqual(compareReadout({ ...comparison, lane: "difference" }, false), {
      text: `${M}24.3 dB`,
      cancels: false,
      reinforces: false,
    });
    assert.deepEqual(compareReadout(comparison, false), {
      text: `${M}2.0 dB`,
      cancels: true,
      reinforces: false,
    });
    assert.deepEqual(compareReadout(comparison, true), {
      text: "+0.5 dB",
      cancels: false,
      reinforces: false,
    });
    assert.deepEqual(compareReadout({ ...comparison, sumGain: 1.5 }, false), {
      text: "+1.5 dB",
      cancels: false,
      reinforces: true,
    });
    assert.deepEqual(compareReadout({ ...comparison, sumGain: NaN }, false), {
      text: D,
      cancels: false,
      reinforces: false,
    });
    // The deepest cancellation is an amplitude ratio.
    assert.equal(deepestText(0.2), `deepest ${M}14.0 dB`);
    assert.equal(deepestText(0), `deepest ${inf} dB`);
    assert.equal(deepestText(NaN), `deepest ${D}`);
  });

  it("notes a compare with one lane, by whether other tracks exist", () => {
    const one = /** @type {any} */ ({ lanes: [new Float32Array(0)] });
    const two = /** @type {any} */ ({ lanes: [new Float32Array(0), new Float32Array(0)] });
    assert.equal(compareNote(true, one, 3), compareNotes.others);
    assert.equal(compareNote(true, one, 1), compareNotes.alone);
    assert.equal(
      compareNotes.alone,
      "No other track to compare with. Insert Vantorel on another track.",
    );
    assert.equal(compareNote(true, two, 3), "");
    assert.equal(compareNote(false, one, 3), "");
    assert.equal(compareNote(true, undefined, 3), "");
  });
});
