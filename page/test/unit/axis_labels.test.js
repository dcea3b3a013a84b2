// The texts and places of the axis labels: level labels of a lane mirrored below zero, short lanes,
// times in each time base (zoomed too, with the minus sign), musical labels with their project
// time, and what a missing trigger point or span reads.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { axisLabels, levelLabels, timeLabels } from "../../src/axis/labels.js";
import { laneRows } from "../../src/geometry/trace_geometry.js";
import { BeatDivision, GridDensity, GridType, TimeBase } from "../../src/protocol/enums.js";

const m = "\u2212";

/** @param {{text: string, top: number}[]} labels @param {[string, number][]} expected */
function assertLevels(labels, expected) {
  assert.deepEqual(
    labels.map((l) => l.text),
    expected.map((e) => e[0]),
  );
  labels.forEach((l, i) =>
    assert.ok(Math.abs(l.top - expected[i][1]) < 0.01, `${l.text} at ${l.top}`),
  );
}

/** @type {import("../../src/axis/labels.js").AxisInput} */
const base = {
  gridType: GridType.grid,
  density: GridDensity.medium,
  division: BeatDivision.regular,
  verticalScale: 0,
  timeBase: TimeBase.trigger,
  lanes: laneRows(1, "stacked", false),
  view: { start: 0, end: 1 },
  width: 800,
  height: 400,
  freeRunning: false,
  synced: false,
  noTempo: false,
  triggerPoint: 0.1,
  spanSeconds: 0.01,
  sweep: undefined,
  secondsPerQuarterNote: NaN,
};

describe("axis labels", () => {
  it("level labels of one lane read down from the scale, mirrored below zero", () => {
    const labels = levelLabels(laneRows(1, "stacked", false), -12, GridDensity.medium, 400);
    assertLevels(labels, [
      [`${m}12 dB`, 2],
      [`${m}15`, 52.41],
      [`${m}18`, 93.76],
      [`${m}21`, 123.04],
      [`${m}24`, 143.76],
      [`${m}\u221e`, 194],
      [`${m}24`, 244.24],
      [`${m}21`, 264.96],
      [`${m}18`, 294.24],
      [`${m}15`, 335.59],
      [`${m}12 dB`, 386],
    ]);
  });

  it("stacked lanes label their upper half; a short lane only its zero line", () => {
    // Lanes 60 px high at half: the steps 0, 2 and 4.
    const two = levelLabels(laneRows(2, "stacked", false), 6, GridDensity.fine, 240);
    assert.deepEqual(
      two.map((l) => l.text),
      ["+6 dB", "0", `${m}6`, `${m}\u221e`, "+6 dB", "0", `${m}6`, `${m}\u221e`],
    );
    assert.equal(two[4].top, 120 - 6, "the second lane's top line");
    const short = levelLabels(laneRows(16, "stacked", false), 0, GridDensity.medium, 200);
    assert.deepEqual(
      short.map((l) => l.text),
      Array(16).fill(`${m}\u221e`),
    );
  });

  it("times at the fifths of the screen in each time base", () => {
    const cases = [
      {
        name: "from the trigger",
        view: { start: 0, end: 1 },
        zero: 0.1,
        span: 0.01,
        free: false,
        texts: ["1 ms", "3 ms", "5 ms", "7 ms"],
      },
      {
        name: "before the trigger",
        view: { start: 0, end: 1 },
        zero: 0.5,
        span: 0.01,
        free: false,
        texts: [`${m}3 ms`, `${m}1 ms`, "1 ms", "3 ms"],
      },
      {
        name: "zoomed",
        view: { start: 0.5, end: 0.75 },
        zero: 0.5,
        span: 0.1,
        free: false,
        texts: ["5 ms", "10 ms", "15 ms", "20 ms"],
      },
      {
        name: "free-running, back from the right edge",
        view: { start: 0, end: 1 },
        zero: NaN,
        span: 4,
        free: true,
        texts: [`${m}3.2 s`, `${m}2.4 s`, `${m}1.6 s`, `${m}800 ms`],
      },
      {
        name: "no trigger point",
        view: { start: 0, end: 1 },
        zero: NaN,
        span: 0.01,
        free: false,
        texts: Array(4).fill("\u2014"),
      },
      {
        name: "no span",
        view: { start: 0, end: 1 },
        zero: 0.1,
        span: 0,
        free: false,
        texts: Array(4).fill("0 ms"),
      },
    ];
    for (const c of cases) {
      const labels = timeLabels(c.view, c.zero, c.span, c.free, 1000);
      assert.deepEqual(
        labels.map((l) => l.text),
        c.texts,
        c.name,
      );
      assert.deepEqual(
        labels.map((l) => l.left),
        [204, 404, 604, 804],
        c.name,
      );
    }
  });

  it("labels by grid type and time base", () => {
    const sweep = { cycleStart: 0, spanQuarterNotes: 4, barQuarterNotes: 4, cycleSeconds: 10 };
    const beats = { ...base, timeBase: TimeBase.beats, synced: true, sweep };
    const cases = [
      { name: "none", a: { ...base, gridType: GridType.none }, levels: 0, times: [] },
      {
        name: "ticks",
        a: { ...base, gridType: GridType.ticks },
        levels: 11,
        times: ["1 ms", "3 ms", "5 ms", "7 ms"],
      },
      {
        name: "beats with tempo",
        a: { ...beats, secondsPerQuarterNote: 0.5 },
        levels: 11,
        times: ["1.2 0:10.500", "1.3 0:11.000", "1.4 0:11.500"],
      },
      { name: "beats, timing unknown", a: beats, levels: 11, times: ["1.2", "1.3", "1.4"] },
      {
        name: "beats without tempo",
        a: { ...beats, synced: true, noTempo: true },
        levels: 11,
        times: [],
      },
      {
        name: "beats without tempo, not synced",
        a: { ...beats, synced: false, noTempo: true },
        levels: 11,
        times: [],
      },
    ];
    for (const c of cases) {
      const { levels, times } = axisLabels(c.a);
      assert.equal(levels.length, c.levels, c.name);
      assert.deepEqual(
        times.map((t) => [t.text, t.detail].filter(Boolean).join(" ")),
        c.times,
        c.name,
      );
      for (const t of times) assert.ok(!/NaN/.test(t.text + t.detail), c.name);
    }
    const musical = axisLabels({ ...beats, secondsPerQuarterNote: 0.5 }).times;
    assert.deepEqual(
      musical.map((t) => t.left),
      [204, 404, 604],
    );
  });
});
