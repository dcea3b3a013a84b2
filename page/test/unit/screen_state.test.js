// The screen's shown state and the trigger marker's geometry: lists and lane geometry handed on
// as the same objects while equal, the guards for frames without a span or a finite reach, the
// marker's height for several levels and scales, and the levels a drag asks for.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { LaneSetCache } from "../../src/shell/lane_set_cache.js";
import { reshowState } from "../../src/screen/shown_state.js";
import { levelAt, markerLane, markerTop } from "../../src/screen/trigger_marker.js";

const asked = {
  channelViews: ["left", "right"],
  triggerSource: "left",
  timeBase: "trigger",
  triggerSpan: 0.02,
  freeSpan: 1,
  triggerPosition: 0.5,
  viewLayout: "stacked",
};

/** @param {Record<string, any>} [fields] @returns {any} */
const frame = (fields = {}) => ({
  lanes: [],
  views: new Map([
    [0, new Float32Array(4)],
    [2, new Float32Array(4)],
  ]),
  laneSet: 0,
  viewStart: 0,
  viewEnd: 1,
  visibleSamples: 4800,
  spanSeconds: 0.05,
  panReach: 1,
  readoutView: 2,
  triggerView: 2,
  ...fields,
});

describe("ShownState", () => {
  it("hands on equal views and lane geometry as the same objects", () => {
    const cache = new LaneSetCache();
    const first = reshowState(undefined, frame(), cache, asked);
    const second = reshowState(first, frame(), cache, asked);
    assert.deepEqual(first.views, [0, 2]);
    assert.equal(second.views, first.views);
    assert.equal(second.screenLanes, first.screenLanes);
    assert.equal(second.traceLanes, first.traceLanes);
    const overlaid = reshowState(second, frame(), cache, { ...asked, viewLayout: "overlaid" });
    assert.equal(overlaid.views, first.views);
    assert.notEqual(overlaid.screenLanes, first.screenLanes);
    assert.equal(overlaid.screenLanes.length, 1);
  });

  it("without a frame lays out the views asked for", () => {
    const shown = reshowState(undefined, undefined, new LaneSetCache(), asked);
    assert.deepEqual([shown.views, shown.traceCount, shown.emptyLanes], [[0, 1], 2, 2]);
    assert.deepEqual([shown.samplesSpan, shown.spanSeconds, shown.triggerPoint], [0, 0.02, 0.5]);
  });

  it("guards the numbers that the view input divides by or clamps to", () => {
    const cache = new LaneSetCache();
    const cases = [
      [{ viewStart: 0.5, viewEnd: 0.5 }, "samplesSpan", 0],
      [{ viewStart: 0.6, viewEnd: 0.4 }, "samplesSpan", 0],
      [{ viewStart: 0.25, viewEnd: 0.75 }, "samplesSpan", 9600],
      [{ panReach: NaN }, "panReach", 0],
      [{ panReach: Infinity }, "panReach", 0],
      [{ synced: true }, "spanSeconds", 0.02],
      [{ spanSeconds: 0 }, "spanSeconds", 0.02],
      [{ triggerPosition: undefined }, "triggerPoint", NaN],
    ];
    for (const [fields, key, expected] of cases) {
      const shown = /** @type {any} */ (reshowState(undefined, frame(fields), cache, asked));
      assert.deepEqual(shown[key], expected, JSON.stringify(fields));
    }
  });
});

describe("TriggerMarker", () => {
  const whole = { center: 0, halfHeight: 1 };
  const lower = { center: -0.5, halfHeight: 0.5 };

  it("sits at the level's height in its lane, clamped to the lane", () => {
    const cases = [
      [whole, 0, 0, 500, 250],
      [whole, 0.5, 0, 500, 125],
      [whole, -1, 0, 500, 500],
      [whole, 0.5, -6.0206, 500, 0],
      [whole, 0.25, -6.0206, 500, 125],
      [whole, 2, 0, 500, 0],
      [lower, 0.5, 0, 500, 312.5],
      [lower, -0.5, 6.0206, 500, 0.75 * 500 + 0.25 * 0.5 * 0.5 * 500],
    ];
    for (const [lane, level, scale, height, top] of cases) {
      const at = markerTop(/** @type {any} */ (lane), Number(level), Number(scale), Number(height));
      assert.ok(
        Math.abs(at - Number(top)) < 1e-3,
        `${JSON.stringify([lane, level, scale])}: ${at}`,
      );
    }
  });

  it("asks for levels clamped to the setting and rounded to 3 decimals", () => {
    assert.equal(levelAt(whole, 125, 0, 500), 0.5);
    assert.equal(levelAt(whole, 100, 0, 496), 0.597);
    assert.equal(levelAt(whole, -40, 0, 500), 1);
    assert.equal(levelAt(whole, 900, 0, 500), -1);
    assert.equal(levelAt(whole, 125, -6.0206, 500), 0.25);
    assert.equal(levelAt(whole, 125, NaN, 500), undefined);
  });

  it("follows the trigger view's lane when stacked, the first lane when overlaid", () => {
    const cache = new LaneSetCache();
    const stacked = reshowState(undefined, frame({ triggerView: 2 }), cache, asked);
    assert.equal(markerLane(stacked), stacked.traceLanes[1]);
    const overlaid = reshowState(stacked, frame(), cache, { ...asked, viewLayout: "overlaid" });
    assert.equal(markerLane(overlaid), overlaid.traceLanes[0]);
  });
});
