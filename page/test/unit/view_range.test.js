// The view range helpers of the screen's input handling: the examples, the invariants over seeded
// random views, and the rows under the pointer.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import {
  clampView,
  dbToGain,
  isZoomed,
  minimumViewSpan,
  panView,
  rowAt,
  traceForRow,
  viewSpan,
  viewToWindow,
  windowToView,
  zoomFactor,
  zoomView,
  zoomViewTo,
} from "../../src/geometry/view_range.js";

const close = (/** @type {number} */ a, /** @type {number} */ b, what = "") =>
  assert.ok(Math.abs(a - b) <= 1e-12, `${what}: ${a}, not ${b}`);
/** @param {{start: number, end: number}} v @param {[number, number]} e */
const viewClose = (v, e) => (close(v.start, e[0], "start"), close(v.end, e[1], "end"));

/** A small seeded generator, so that a failure repeats. */
function random(seed = 7) {
  let s = seed;
  return () => (s = (s * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
}

describe("view range", () => {
  it("the examples", () => {
    viewClose(clampView(0.9, 0.2, 0), [0.8, 1]);
    viewClose(zoomView({ start: 0, end: 1 }, 0.5, 2, 0), [0.25, 0.75]);
    close(minimumViewSpan(3200), 0.01);
    assert.equal(minimumViewSpan(32), 1);
    viewClose(clampView(-0.5, 0.001, 0.01), [0, 0.01]);
    viewClose(panView({ start: 0.25, end: 0.75 }, -1), [0, 0.5]);
    viewClose(zoomViewTo({ start: 0.5, end: 1 }, 0.75, 0.25, 0), [0.625, 0.875]);
    viewClose(zoomViewTo({ start: 0, end: 1 }, 0.5, 0.5, 0.1), [0.45, 0.55]);
    const v = { start: 0.25, end: 0.75 };
    assert.equal(viewSpan(v), 0.5);
    assert.equal(zoomFactor(v), 2);
    assert.equal(isZoomed(v), true);
    assert.equal(isZoomed({ start: 0, end: 1 }), false);
    close(windowToView(v, viewToWindow(v, 0.3)), 0.3);
    close(dbToGain(-20), 0.1);
  });

  it("stays within the window and keeps its minimum span over random views", () => {
    const next = random();
    for (let k = 0; k < 2000; ++k) {
      const v = clampView(next() * 1.2 - 0.1, next() ** 3, 0);
      const minSpan = next() < 0.2 ? 1.5 : next() ** 4;
      const factor = next() < 0.5 ? 0.2 + 5 * next() : 1 / (0.2 + 5 * next());
      const at = next();
      const results = [
        zoomView(v, at, factor, minSpan),
        zoomViewTo(v, next(), next(), minSpan),
        clampView(next() * 2 - 0.5, next() * 2, minSpan),
        panView(v, next() * 4 - 2),
      ];
      results.forEach((r, i) => {
        const what = `${JSON.stringify({ v, minSpan, factor, at })} result ${i}`;
        assert.ok(r.start >= 0 && r.start < r.end && r.end <= 1, what);
        if (i < 3) assert.ok(viewSpan(r) >= Math.min(1, minSpan) - 1e-12, what);
      });
      const zoomed = results[0];
      const wanted = Math.min(1, Math.max(minSpan, viewSpan(v) / factor));
      const a = viewToWindow(v, at);
      const clamped = a - at * wanted < 0 || a - at * wanted + wanted > 1;
      if (!clamped) close(viewToWindow(zoomed, at), a, "the point under at");
    }
  });
});

describe("rows under the pointer", () => {
  it("rowAt, on and between row boundaries", () => {
    const table = [
      // count, layout, compared, y from the top, row
      [3, "stacked", false, 0, 0],
      [3, "stacked", false, 1 / 3, 0],
      [3, "stacked", false, 0.34, 1],
      [3, "stacked", false, 2 / 3, 1],
      [3, "stacked", false, 1, 2],
      [3, "stacked", false, -0.5, 0],
      [3, "stacked", false, 1.5, 2],
      [3, "overlaid", true, 0.5, 0],
      [3, "overlaid", true, 0.51, 1],
      [3, "overlaid", false, 0.9, 0],
      [0, "stacked", false, 0.5, 0],
    ];
    for (const [count, layout, compared, y, row] of table) {
      assert.equal(
        rowAt(
          /** @type {number} */ (count),
          /** @type {any} */ (layout),
          /** @type {boolean} */ (compared),
          /** @type {number} */ (y),
        ),
        row,
        JSON.stringify([count, layout, compared, y]),
      );
    }
  });

  it("traceForRow: one trace in the row, else the fallback within the traces", () => {
    const table = [
      // count, layout, compared, row, fallback, trace
      [3, "stacked", false, 1, 0, 1],
      [3, "overlaid", true, 1, 0, 2],
      [3, "overlaid", true, 0, 1, 1],
      [3, "overlaid", true, 0, 7, 2],
      [3, "overlaid", false, 0, -2, 0],
      [1, "overlaid", false, 0, 5, 0],
      [0, "stacked", false, 0, 3, 0],
    ];
    for (const [count, layout, compared, row, fallback, trace] of table) {
      assert.equal(
        traceForRow(
          /** @type {number} */ (count),
          /** @type {any} */ (layout),
          /** @type {boolean} */ (compared),
          /** @type {number} */ (row),
          /** @type {number} */ (fallback),
        ),
        trace,
        JSON.stringify([count, layout, compared, row, fallback]),
      );
    }
  });
});
