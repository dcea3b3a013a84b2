// How the number fields step: the ladders, the fine steps, the grids and the pitch increment, each
// through the field that uses it, up to both ends of its range.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { fieldOf, fieldTable } from "../../src/values/fields.js";
import { fine, holdOffLadder, ladder } from "../../src/values/steps.js";

/**
 * @param {string} setting
 * @param {[number, number, boolean, number][]} cases  value, steps, fine → stepped value
 */
function table(setting, cases) {
  const field = fieldOf(setting);
  assert.ok(field, setting);
  for (const [value, steps, isFine, expected] of cases) {
    const got = field.step(value, steps, isFine);
    assert.equal(got, expected, `${setting} ${value} ${steps > 0 ? "+" : ""}${steps}${isFine ? " fine" : ""}`);
  }
}

describe("field steps", () => {
  it("the span ladder goes by ratio, so 1 s is its own entry", () => {
    table("triggerSpan", [
      [0.003, 1, false, 0.005],
      [0.003, 1, true, 0.00318],
      [1, -1, false, 0.5],
      [1, 1, false, 1],
      [0.0005, -1, false, 0.0005],
      [0.0005, -1, true, 0.0005],
      [1, 1, true, 1],
      [0.7, -2, false, 0.1],
      [0.0007, 3, false, 0.005],
    ]);
    table("freeSpan", [
      [4, 1, false, 4],
      [4, -1, false, 2],
      [0.1, -1, false, 0.1],
      [0.1, 1, false, 0.2],
      [3, -1, true, 2.83],
    ]);
  });

  it("the hold-off ladder starts at 0, and fine steps from 0 at its first positive entry", () => {
    table("triggerHoldOff", [
      [0, 1, false, 0.001],
      [0, -1, false, 0],
      [0, 1, true, 0.00106],
      [0, 2, true, 0.00112],
      [0, -1, true, 0],
      [1, 1, false, 1],
      [1, 1, true, 1],
      [0.0004, -1, false, 0],
      [0.0004, 1, false, 0.002],
      [0.003, 1, false, 0.005],
      [0.003, -1, false, 0.001],
    ]);
  });

  it("grids snap to their multiples within the range", () => {
    table("verticalScale", [
      [0, 1, false, 3],
      [-1, 1, false, 3],
      [6, 1, false, 6],
      [-60, -1, false, -60],
      [-59, -1, true, -60],
      [-12, -1, true, -13],
    ]);
    table("triggerLevel", [
      [0, 1, false, 0.01],
      [0.1, 1, true, 0.101],
      [1, 1, false, 1],
      [-1, -1, true, -1],
      [-0.995, -1, false, -1],
    ]);
    table("triggerHysteresis", [
      [0.01, 1, false, 0.015],
      [0, -1, false, 0],
      [0.5, 1, true, 0.5],
    ]);
    table("triggerPosition", [
      [0.1, 1, false, 0.15],
      [0.1, -1, true, 0.09],
      [0, -1, false, 0],
      [1, 1, false, 1],
      [0.57, 1, false, 0.6],
    ]);
  });

  it("concert pitch adds its increments, keeping a fraction", () => {
    table("concertPitch", [
      [440, 1, false, 441],
      [440.5, 1, false, 441.5],
      [440.5, -1, false, 439.5],
      [440, 3, true, 440.3],
      [500, 1, false, 500],
      [400, -1, true, 400],
    ]);
  });

  it("ladders compare non-positive values by their difference", () => {
    assert.equal(ladder(holdOffLadder, -0.5, 1), 0.001);
    assert.equal(fine(holdOffLadder, -0.5, 1), 0.00106);
  });

  it("every row is within its setting's range at both ends", () => {
    for (const row of fieldTable) {
      for (const [value, steps] of [[-1e9, -50], [1e9, 50]]) {
        const got = row.step(value, steps, false);
        assert.ok(Number.isFinite(got), row.setting);
        assert.equal(row.step(got, Math.sign(steps), true), got, `${row.setting} stays at its end`);
      }
    }
  });
});
