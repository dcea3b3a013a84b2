// The small helpers that the page's parts share, as tables.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import {
  clamp,
  colourToRgba,
  elementById,
  pointerPosition,
  readoutLabel,
  stackedRow,
  viewButtonState,
} from "../../src/helpers.js";

describe("helpers", () => {
  it("readout label", () => {
    assert.equal(readoutLabel(undefined), "—");
    assert.equal(readoutLabel({ readoutView: 2, laneSet: 0 }), "Mid");
    assert.equal(readoutLabel({ readoutView: 3, laneSet: 4 }), "This track (Side)");
    assert.equal(readoutLabel({ readoutView: 9, laneSet: 0 }), "—");
  });

  it("clamp", () => {
    const cases = [
      [-1, 5, 0],
      [3, 5, 3],
      [7, 5, 5],
      [-0.5, 0, 0],
    ];
    for (const [x, max, expected] of cases) assert.equal(clamp(x, max), expected, `${x}, ${max}`);
  });

  it("stacked row", () => {
    const cases = [
      [{ layout: 1, view: 2, shownViews: [0, 2, 3] }, 1],
      [{ layout: 1, view: 1, shownViews: [0, 2] }, 0],
      [{ layout: 1, view: 2, shownViews: [0, 2], ownLane: 3 }, 3],
      [{ layout: 0, view: 3, shownViews: [0, 3], ownLane: 1 }, 0],
    ];
    for (const [at, row] of cases)
      assert.equal(stackedRow(/** @type {any} */ (at)), row, JSON.stringify(at));
  });

  it("view button state", () => {
    assert.deepEqual(viewButtonState(2, ["left", "mid"], 2), { pressed: true, disabled: false });
    assert.deepEqual(viewButtonState(1, ["left", "mid"], 1), { pressed: false, disabled: true });
    assert.deepEqual(viewButtonState(0, ["left"], 1), { pressed: true, disabled: false });
  });

  it("element by id", () => {
    const doc = /** @type {any} */ ({
      getElementById: (/** @type {string} */ id) => (id === "screen" ? { id } : null),
    });
    assert.deepEqual(elementById(doc, "screen"), { id: "screen" });
    assert.throws(() => elementById(doc, "trace"), { message: "Missing element #trace" });
  });

  it("colour to RGBA", () => {
    const cases = [
      [" #ff8000 ", [1, 128 / 255, 0, 1]],
      ["#0A0b0C", [10 / 255, 11 / 255, 12 / 255, 1]],
      ["#fff", undefined],
      ["#ff800080", undefined],
      ["ff8000", undefined],
      ["#gg8000", undefined],
      ["rgb(1, 2, 3)", undefined],
      ["", undefined],
    ];
    for (const [text, rgba] of cases)
      assert.deepEqual(colourToRgba(/** @type {string} */ (text)), rgba, String(text));
  });

  it("pointer position, and none on a canvas without area", () => {
    const canvas = (/** @type {number} */ width, /** @type {number} */ height) => ({
      getBoundingClientRect: () => ({ left: 10, top: 20, width, height }),
    });
    assert.deepEqual(pointerPosition({ clientX: 60, clientY: 45 }, canvas(200, 100)), {
      x: 0.25,
      y: 0.25,
      top: 25,
      width: 200,
    });
    assert.equal(pointerPosition({ clientX: 60, clientY: 45 }, canvas(0, 100)), undefined);
    assert.equal(pointerPosition({ clientX: 60, clientY: 45 }, canvas(200, 0)), undefined);
  });
});
