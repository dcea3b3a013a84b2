// The lane-set cache: which described sets it keeps, when a restyle counts as a change, the lanes
// and labels each frame shows, and that equal results are the same objects.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { LaneSetCache } from "../../src/shell/lane_set_cache.js";
import { instanceShade, trackPalette } from "../../src/shell/shades.js";

/** @param {number} id @param {Partial<import("../../src/shell/lane_set_cache.js").TrackObject>} [rest] */
const track = (id, rest = {}) => ({ id, name: "T" + id, colour: null, own: false, instance: 0, ...rest });
/** @param {number} count @param {Partial<{laneSet: number, views: number[], comparison: any}>} [rest] */
const frame = (count, { laneSet = 0, views = [], comparison } = {}) => ({
  lanes: Array.from({ length: count }, () => new Float32Array(0)),
  laneSet,
  views: new Map(views.map((v) => [v, new Float32Array(0)])),
  ...(comparison ? { comparison } : {}),
});

describe("LaneSetCache", () => {
  it("keeps the newest set and the three before it, counting each drop", () => {
    const cache = new LaneSetCache();
    for (const id of [5, 6, 7, 8, 9]) cache.describe(id, [track(1)]);
    assert.deepEqual(cache.sets(), [6, 7, 8, 9]);
    const before = cache.revision;
    cache.describe(10, [track(1)]);
    assert.deepEqual(cache.sets(), [7, 8, 9, 10]);
    assert.equal(cache.revision - before, 2, "the drop of 6 and the new set 10");
    assert.equal(cache.described, 6);
  });

  it("styles by the track list's places and counts only real differences", () => {
    const cache = new LaneSetCache();
    cache.describe(1, [track(7, { name: "", own: true }), track(3, { colour: 0x0bab83, instance: 2 })]);
    const first = cache.styledSet(1);
    assert.deepEqual(
      first?.map((l) => [l.id, l.name, l.colour, l.own, l.instance]),
      [
        [7, "Track 1", trackPalette[0], true, 0],
        [3, "T3", instanceShade(0x0bab83, 2), false, 2],
      ],
    );
    const revision = cache.revision;
    // The same places as the lanes' own order: nothing changes, the set stays the same object.
    cache.setTracks([track(7), track(3)]);
    assert.equal(cache.revision, revision);
    assert.equal(cache.styledSet(1), first);
    // Track 7 moves to place 18: its default name and colour follow (18 mod 16 = 2).
    cache.setTracks([...Array.from({ length: 18 }, (_, i) => track(100 + i)), track(7)]);
    assert.equal(cache.revision, revision + 1);
    const moved = cache.styledSet(1)?.[0];
    assert.deepEqual([moved?.name, moved?.colour], ["Track 19", trackPalette[2]]);
  });

  it("shows placeholders while the frame's lanes are not the described ones", () => {
    const cache = new LaneSetCache();
    assert.deepEqual(cache.lanesOf(frame(0)), []);
    const two = cache.lanesOf(frame(2, { laneSet: 4 }));
    assert.deepEqual(
      two.map((l) => [l.id, l.name, l.colour]),
      [
        [-1, "Track 1", trackPalette[0]],
        [-2, "Track 2", trackPalette[1]],
      ],
    );
    cache.describe(4, [track(0, { own: true }), track(9)]);
    assert.deepEqual(
      cache.lanesOf(frame(2, { laneSet: 4 })).map((l) => l.id),
      [0, 9],
    );
    // A frame naming a set not described yet shows the newest one.
    assert.deepEqual(
      cache.lanesOf(frame(2, { laneSet: 5 })).map((l) => l.id),
      [0, 9],
    );
  });

  it("appends the compare lane to a compared frame", () => {
    const cache = new LaneSetCache();
    cache.describe(1, [track(0, { own: true }), track(2)]);
    for (const [lane, name] of [
      ["difference", "Difference"],
      ["sum", "Sum"],
    ]) {
      const lanes = cache.lanesOf(frame(3, { laneSet: 1, comparison: { lane } }));
      assert.deepEqual(lanes.at(-1), { id: -100, name, colour: 0xf5f5f7, own: false, instance: 0 });
      assert.equal(lanes.length, 3);
    }
  });

  it("gives equal results as the same objects", () => {
    const cache = new LaneSetCache();
    cache.describe(1, [track(0), track(2)]);
    const lanes = cache.lanesOf(frame(2, { laneSet: 1 }));
    const labels = cache.labelsOf(frame(2, { laneSet: 1 }));
    assert.equal(cache.lanesOf(frame(2, { laneSet: 1 })), lanes);
    assert.equal(cache.labelsOf(frame(2, { laneSet: 1 })), labels);
    // A new set with the same styled lanes: still the same lists.
    cache.describe(2, [track(0), track(2)]);
    assert.equal(cache.lanesOf(frame(2, { laneSet: 2 })), lanes);
    assert.equal(cache.labelsOf(frame(2, { laneSet: 2 })), labels);
    assert.deepEqual(
      labels.map((l) => l.swatch),
      ["#6fb6fe", "#e3636c"],
    );
    // Without lanes, one label per view present; the same mask gives the same list.
    const views = cache.labelsOf(frame(0, { views: [0, 3] }));
    assert.deepEqual(
      views.map((l) => [l.id, l.name, l.swatch]),
      [
        [-200, "Left", "var(--vt-left)"],
        [-203, "Side", "var(--vt-side)"],
      ],
    );
    assert.equal(cache.labelsOf(frame(0, { views: [0, 3] })), views);
    assert.notEqual(cache.labelsOf(frame(0, { views: [0] })), views);
  });
});
