// The cancellation analysis of a sum compare and its shading, on the shared table's sum cases: the
// shaded triangles cover exactly the native helper's rectangles.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { decodeFrame } from "../../src/protocol/frame.js";
import { cancellationAnalysis, cancellationShading } from "../../src/geometry/cancellation.js";
import { frameBytes, nearAll, num, rows } from "./geometry_cases.js";

/** Each run's two triangles as its rectangle [x0, x1, y0, y1]. @param {Float32Array} v */
function rectangles(v) {
  const rects = [];
  for (let k = 0; k < v.length; k += 12) {
    const [x0, y0, x1, y0b, x0b, y1, x0c, y1b, x1b, y0c, x1c, y1c] = v.subarray(k, k + 12);
    assert.deepEqual([x0b, x0c, x1b, x1c, y0b, y0c, y1b, y1c], [x0, x0, x1, x1, y0, y0, y1, y1]);
    rects.push([x0, x1, y0, y1]);
  }
  return rects;
}

describe("cancellationShading", () => {
  for (const row of rows("cancellationRuns")) {
    it(row.name, () => {
      const frame = decodeFrame(frameBytes(row.frame));
      const shading = cancellationShading(frame, {
        layout: row.layout,
        view: { start: num(row.shown[0]), end: num(row.shown[1]) },
      });
      assert.equal(shading.length % 12, 0);
      nearAll(rectangles(shading).flat(), row.expect.flat(), "rectangles", true);
    });
  }
});

describe("cancellationAnalysis", () => {
  const dips = decodeFrame(frameBytes("minMaxSumDips"));

  it("the ratio, the shaded points and the deepest ratio of the dips", () => {
    const a = cancellationAnalysis(dips);
    assert.ok(a);
    // Sum envelope over the loudest other lane (1 everywhere; the dip's closing keeps 0.25).
    nearAll(a.ratio, [1, 1, 1, 1, 1, 1, 0.25, 0.25, 0.25, 1, 1, 1], "ratio");
    assert.deepEqual([...a.shaded], [0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0]);
    assert.equal(a.deepest, 0.25);
  });

  it("is computed once per frame object", () => {
    assert.equal(cancellationAnalysis(dips), cancellationAnalysis(dips));
    const again = decodeFrame(frameBytes("minMaxSumDips"));
    assert.notEqual(cancellationAnalysis(again), cancellationAnalysis(dips));
  });

  it("points that do not count have a NaN ratio; a gap closed is shaded, not counted deepest", () => {
    const row = rows("cancellationRuns").find((r) => r.name === "one-point gap closed");
    const a = cancellationAnalysis(decodeFrame(frameBytes(row.frame)));
    assert.ok(a);
    assert.deepEqual([...a.shaded], [0, 1, 1, 1, 1, 1, 0, 0]);
    nearAll(a.ratio, [1, 0, 0, 1, 0, 0, 1, 1], "ratio");
    assert.equal(a.deepest, 0);
    const quiet = rows("cancellationRuns").find((r) => r.name === "quiet parts are not shaded");
    const q = cancellationAnalysis(decodeFrame(frameBytes(quiet.frame)));
    assert.ok(q);
    assert.ok(Number.isNaN(q.ratio[1]));
  });

  it("no shaded point: deepest NaN", () => {
    const row = rows("cancellationRuns").find((r) => r.name === "sum not 3 dB below");
    const frame = decodeFrame(
      frameBytes({ ...row.frame, payload: [1, 1, 1, 0, 0, 0, 1, 1, 1, "NaN", "NaN", 0, 1, 0, 1] }),
    );
    const a = cancellationAnalysis(frame);
    assert.ok(a && Number.isNaN(a.deepest));
  });

  it("absent for a difference compare, fewer than three lanes and without a comparison", () => {
    for (const name of ["difference compare", "two lanes", "not compared"]) {
      const row = rows("cancellationRuns").find((r) => r.name === name);
      const frame = decodeFrame(frameBytes(row.frame));
      assert.equal(cancellationAnalysis(frame), undefined, name);
      assert.equal(
        cancellationShading(frame, { layout: "overlaid", view: { start: 0, end: 1 } }).length,
        0,
      );
    }
  });
});
