// The page's copies of the trace geometry against the table shared with the native helpers, row
// for row, plus the rows where the page reads more freely than the native code.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { FrameFlag, decodeFrame, encodeFrame, frameHeaderSize } from "../../src/protocol/frame.js";
import {
  barcodeCells,
  bandNames,
  clipX,
  cursorSpan,
  differenceBands,
  drawOrder,
  fillNanGaps,
  highlightEnvelope,
  laneRows,
  lineStyle,
  placeBarcode,
  pointTime,
  slidingMax,
  slidingMin,
  traceLaneRows,
  tracePlacement,
} from "../../src/geometry/trace_geometry.js";
import { cases, frameBytes, near, nearAll, num, rows } from "./geometry_cases.js";

/** @param {any} rowFrame */
const frameOf = (rowFrame) => decodeFrame(frameBytes(rowFrame));
/** @param {import("../../src/protocol/frame.js").Frame} frame */
const tracesOf = (frame) => [...frame.views.values(), ...frame.lanes];
/** @param {any} row */
const shownOf = (row) => ({ start: num(row.shown[0]), end: num(row.shown[1]) });
/** @param {{center: number, halfHeight: number}[]} actual @param {number[][]} expected */
const rowsNear = (actual, expected) =>
  nearAll(
    actual.flatMap((r) => [r.center, r.halfHeight]),
    expected.flat(),
    "rows",
  );
/** Float offset of a trace from the end of the header. @param {Float32Array} trace */
const floatOffset = (trace) => (trace.byteOffset - frameHeaderSize) / 4;

describe("the table's frames through decodeFrame", () => {
  for (const row of rows("parseTraceFrame")) {
    it(row.name, () => {
      const bytes = frameBytes(row.frame);
      if (row.expect === null) {
        assert.throws(() => decodeFrame(bytes));
        return;
      }
      const frame = decodeFrame(bytes);
      const { views, lanes, flags, difference, ...header } = row.expect;
      assert.deepEqual(
        [...frame.views].map(([bit, t]) => [bit, floatOffset(t), t.length]),
        views,
      );
      assert.deepEqual(
        frame.lanes.map((t) => [floatOffset(t), t.length]),
        lanes,
      );
      // The page leaves out a grid column it has none of.
      for (const [name, value] of Object.entries(header)) {
        near(/** @type {any} */ (frame)[name] ?? NaN, value, name);
      }
      if (flags !== undefined) {
        assert.equal(frame.frozen, (flags & FrameFlag.frozen) !== 0);
        assert.equal(frame.freeRunning, (flags & FrameFlag.freeRunning) !== 0);
        assert.equal(frame.triggered, (flags & FrameFlag.triggered) !== 0);
      }
      // The page keeps the compare lane only in a compared frame, where alone it is read.
      if (difference !== undefined && frame.comparison) {
        assert.equal(frame.comparison.lane === "difference", difference);
      }
    });
  }

  it("takes every bad header of the table", () => {
    for (const bad of rows("badFrames")) assert.doesNotThrow(() => decodeFrame(frameBytes(bad)));
  });
});

describe("barcode", () => {
  it("cells of the table's numbers", () => {
    for (const row of rows("barcodeCells")) {
      assert.deepEqual(barcodeCells(row.number), row.expect.map(Boolean), `${row.number}`);
    }
  });

  it("takes any number: integer part modulo 65536, non-negative; not finite as 0", () => {
    const table = [
      [65536 + 1, 1],
      [1.9, 1],
      [-1, 65535],
      [-65537, 65535],
      [-0.5, 0],
      [2 ** 53 + 2, (2 ** 53 + 2) % 65536],
      [NaN, 0],
      [Infinity, 0],
      [-Infinity, 0],
    ];
    for (const [input, value] of table) {
      assert.deepEqual(barcodeCells(input), barcodeCells(value), `${input}`);
    }
  });

  it("placement", () => {
    for (const row of rows("placeBarcode")) {
      const p = placeBarcode(row.width, row.height, row.scale);
      assert.deepEqual([p.left, p.top, p.cell], row.expect, JSON.stringify(row));
    }
  });
});

describe("rows and drawing order", () => {
  it("laneRows and traceLaneRows", () => {
    for (const row of rows("laneRows"))
      rowsNear(laneRows(row.count, row.layout, row.compared), row.expect);
    for (const row of rows("traceLaneRows")) {
      rowsNear(traceLaneRows(row.count, row.layout, row.compared), row.expect);
    }
  });

  it("drawOrder", () => {
    for (const row of rows("drawOrder")) {
      const d = drawOrder(row.count, row.layout, row.compared, row.highlight);
      assert.deepEqual(
        { order: d.order, dimmed: d.dimmed.map(Number), translucent: d.translucent.map(Number) },
        row.expect,
        JSON.stringify(row),
      );
    }
  });
});

describe("placement of the points", () => {
  it("pointTime and clipX", () => {
    for (const row of rows("pointTime")) {
      const t = pointTime(frameOf(row.frame), row.index);
      near(t, row.expect[0], `time ${JSON.stringify(row)}`);
      near(clipX(t, shownOf(row)), row.expect[1], `clip x ${JSON.stringify(row)}`);
    }
  });

  it("tracePlacement", () => {
    for (const row of rows("tracePlacement")) {
      const p = tracePlacement(frameOf(row.frame), shownOf(row));
      nearAll(
        [p.offset, p.positions, p.frameLeft, p.frameScale],
        row.expect,
        JSON.stringify(row),
        true,
      );
    }
  });

  it("lineStyle and cursorSpan", () => {
    for (const row of rows("lineStyle")) {
      const placement = {
        offset: 0,
        positions: 0,
        frameLeft: 0,
        frameScale: Math.fround(row.frameScale),
      };
      const s = lineStyle(frameOf(row.frame), placement, row.shape, row.lineWidth, row.width);
      near(s.lineHalf, row.expect[0], "lineHalf", true);
      assert.equal(s.dotEvery, row.expect[1], "dotEvery");
      near(s.dotRadius, row.expect[2], "dotRadius");
    }
    for (const row of rows("cursorSpan")) {
      const span = cursorSpan(num(row.fraction), row.width, row.scale);
      nearAll([span.left, span.right], row.expect, JSON.stringify(row));
    }
  });
});

describe("highlight envelope", () => {
  it("slidingMax and slidingMin", () => {
    for (const row of rows("slidingMax"))
      nearAll(slidingMax(row.values, row.radius), row.expect, "max");
    for (const row of rows("slidingMin"))
      nearAll(slidingMin(row.values, row.radius), row.expect, "min");
  });

  it("envelopes of the table", () => {
    for (const row of rows("highlightEnvelope")) {
      const frame = frameOf(row.frame);
      nearAll(highlightEnvelope(frame, tracesOf(frame)[row.trace]), row.expect, row.name);
    }
  });

  it("the closing by blocks equals the sliding extremes for every radius", () => {
    let seed = 3;
    const next = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31) * 2 - 1;
    for (const n of [1, 2, 7, 100, 1000]) {
      for (const radius of [0, 1, 2, 3, 10, n - 1, n, n + 5]) {
        const values = Float32Array.from({ length: n }, next);
        // radius + 0.5 points in 12.5 ms, so that the radius is exactly this one.
        const frame = decodeFrame(
          encodeFrame({ mode: 1, pointCount: n, sampleRate: 80 * radius + 40, lanes: [values] }),
        );
        const work = Array.from(values, Math.abs);
        assert.deepEqual(
          highlightEnvelope(frame, frame.lanes[0]),
          slidingMin(slidingMax(work, Math.min(radius, n)), Math.min(radius, n)),
          `n ${n}, radius ${radius}`,
        );
      }
    }
  });

  it("a min/max pair with one NaN is NaN", () => {
    const frame = frameOf({
      header: { views: 2, pointCount: 3, visibleSamples: 3, sampleRate: 1 },
      payload: [-0.5, "NaN", "NaN", 0.25, -0.5, 0.5],
    });
    nearAll(highlightEnvelope(frame, tracesOf(frame)[0]), ["NaN", "NaN", 0.5], "envelope");
  });
});

describe("difference bands", () => {
  it("bands of the table; absent where the native ones are empty", () => {
    for (const row of rows("differenceBands")) {
      const bands = differenceBands(frameOf(row.frame), row.lane);
      if (Object.keys(row.expect).length === 0) {
        assert.equal(bands, undefined, row.name);
        continue;
      }
      assert.ok(bands, row.name);
      const n = row.expect.shared.length;
      for (const name of bandNames) {
        assert.equal(bands[name].buffer.byteLength, 40 * n, "one array of 10 × pointCount");
        nearAll(bands[name], row.expect[name].flat(), `${row.name}: ${name}`, true);
      }
    }
  });

  it("fillNanGaps", () => {
    for (const row of rows("fillNanGaps")) {
      const band = Float32Array.from(row.band.flat(), num);
      fillNanGaps(band, Float32Array.from(row.shared.flat(), num), row.column);
      nearAll(band, row.expect.flat(), JSON.stringify(row), true);
    }
  });

  it("a reused array gives the same bands as a new one", () => {
    const into = new Float32Array(100).fill(7);
    for (const row of rows("differenceBands").filter((r) => Object.keys(r.expect).length > 0)) {
      const frame = frameOf(row.frame);
      const bands = differenceBands(frame, row.lane, into);
      const fresh = differenceBands(frame, row.lane);
      assert.ok(bands && fresh);
      for (const name of bandNames) {
        assert.equal(bands[name].buffer, into.buffer);
        assert.deepEqual(bands[name], fresh[name], `${row.name}: ${name}`);
      }
    }
  });

  it("a chosen lane that is no lane is absent", () => {
    const frame = frameOf(rows("differenceBands")[1].frame);
    for (const lane of [-1, 0.5, NaN, 3]) assert.equal(differenceBands(frame, lane), undefined);
  });
});

describe("every frame of the table through every helper", () => {
  it("gives results and throws nothing", () => {
    const frames = [
      ...Object.values(cases).flatMap((table) =>
        Array.isArray(table) ? table.filter((r) => r.frame).map((r) => r.frame) : [],
      ),
      ...rows("badFrames"),
    ];
    for (const rowFrame of frames) {
      let frame;
      try {
        frame = decodeFrame(frameBytes(rowFrame));
      } catch {
        continue;
      }
      const shown = { start: 0, end: 1 };
      const placement = tracePlacement(frame, shown);
      lineStyle(frame, placement, "line", 1, 1000);
      for (const trace of tracesOf(frame)) {
        assert.equal(highlightEnvelope(frame, trace).length, frame.pointCount);
      }
      for (let lane = 0; lane < frame.lanes.length; ++lane) differenceBands(frame, lane);
      pointTime(frame, frame.pointCount);
    }
  });
});
