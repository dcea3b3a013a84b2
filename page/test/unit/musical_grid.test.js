// The musical grid against the table of cases that the native grid reads too, and the texts of
// its labels.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import {
  chooseGridSteps,
  fractionText,
  gridStepCandidates,
  musicalLabels,
  musicalTimeLines,
  positionText,
} from "../../src/grid/musical_grid.js";
import { BeatDivision, GridDensity } from "../../src/protocol/enums.js";
import { readFixture, valueOf } from "./fixtures.js";

const cases = readFixture("musical_grid.json");
const close = (/** @type {number} */ a, /** @type {number} */ b) => Math.abs(a - b) < 1e-9;

/** @param {{density: string, division: string, widthCss: number}} c */
const optionsOf = (c) => ({
  density: GridDensity[c.density],
  division: BeatDivision[c.division],
  widthCss: c.widthCss,
});

/** @param {number[]} actual @param {number[]} expected @param {string} what */
function assertClose(actual, expected, what) {
  assert.equal(actual.length, expected.length, `${what}: ${actual.join(", ")}`);
  actual.forEach((a, i) => assert.ok(close(a, expected[i]), `${what} [${i}]: ${a} ≠ ${expected[i]}`));
}

describe("musical grid", () => {
  it("step candidates", () => {
    for (const c of cases.candidates) {
      const steps = gridStepCandidates(c.bar, BeatDivision[c.division]);
      assertClose(steps, c.steps, `bar ${c.bar} ${c.division}`);
    }
  });

  it("step choice", () => {
    for (const c of cases.steps) {
      const got = chooseGridSteps(c.visible, c.bar, optionsOf(c));
      const what = `${c.visible} of bar ${c.bar}, ${c.density} ${c.division}, ${c.widthCss} px`;
      assertClose([got.step, got.strongEvery], [c.step, c.strongEvery], what);
    }
  });

  it("lines and labels", () => {
    for (const c of cases.lines) {
      const args = /** @type {const} */ ([
        valueOf(c.cycleStart),
        valueOf(c.span),
        valueOf(c.bar),
        { start: c.start, end: c.end },
        optionsOf(c),
      ]);
      const lines = musicalTimeLines(...args);
      assertClose(
        lines.map((l) => l.position),
        c.lines.map((/** @type {[number, boolean]} */ l) => l[0]),
        `${c.name}: line positions`,
      );
      assert.deepEqual(
        lines.map((l) => l.strong),
        c.lines.map((/** @type {[number, boolean]} */ l) => l[1]),
        `${c.name}: strong lines`,
      );
      const labels = musicalLabels(...args);
      assert.ok(labels.length <= 5, c.name);
      assertClose(
        labels.map((l) => l.position),
        c.labels.map((/** @type {[number, string]} */ l) => l[0]),
        `${c.name}: label positions`,
      );
      assert.deepEqual(
        labels.map((l) => l.text),
        c.labels.map((/** @type {[number, string]} */ l) => l[1]),
        `${c.name}: label texts`,
      );
    }
  });

  it("labels carry the project time when the timing is known", () => {
    const options = { density: GridDensity.medium, division: BeatDivision.regular, widthCss: 800 };
    const labels = musicalLabels(8, 16, 4, { start: 0, end: 1 }, options, {
      cycleSeconds: 59.5,
      secondsPerQuarterNote: 0.5,
    });
    assert.deepEqual(
      labels.map((l) => [l.text, l.detail]),
      [
        ["4.1", "1:01.500"],
        ["5.1", "1:03.500"],
        ["6.1", "1:05.500"],
      ],
    );
    const untimed = musicalLabels(8, 16, 4, { start: 0, end: 1 }, options);
    assert.ok(untimed.every((l) => !("detail" in l)));
  });

  it("position text", () => {
    const cases = [
      [0, 4, false, "1.1"],
      [0, 4, true, "1.1.1"],
      [5.75, 4, false, "2.2.4"],
      [3.9999999, 4, false, "2.1"],
      [7.5, 3, false, "3.2.3"],
      [-1, 4, false, "0.4"],
      [-5, 4, false, "\u22121.4"],
    ];
    for (const [q, bar, force, text] of cases) {
      assert.equal(positionText(+q, +bar, !!force), text, `${q} of bar ${bar}`);
    }
  });

  it("fraction text reduces, in 1024ths or for triplets 3072ths", () => {
    const cases = [
      [0.5, BeatDivision.regular, "+1/2"],
      [1 / 1024, BeatDivision.regular, "+1/1024"],
      [0.501953125, BeatDivision.regular, "+257/512"],
      [1 / 3, BeatDivision.triplets, "+1/3"],
      [1 / 1536, BeatDivision.triplets, "+1/1536"],
    ];
    for (const [f, division, text] of cases) assert.equal(fractionText(+f, +division), text);
  });
});
