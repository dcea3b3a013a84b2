// The frame codec against the native writer's golden frames, the reading rules of the native trace
// parser (where every trace starts, what is refused), and the writer's NaN and length rules.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import {
  decodeFrame,
  encodeFrame,
  frameFields,
  frameHeaderSize,
  layOutFields,
} from "../../src/protocol/frame.js";
import { bytesOf, hexOf, pageFrame, readFixture } from "./fixtures.js";

const goldenFrames = readFixture("golden_frames.json");
const byName = (/** @type {string} */ name) => goldenFrames.find((f) => f.name === name);

describe("golden frames", () => {
  for (const golden of goldenFrames) {
    it(`${golden.name}: encodes to the writer's bytes and decodes back`, () => {
      assert.equal(hexOf(encodeFrame(pageFrame(golden, false))), golden.hex);
      assert.deepEqual(decodeFrame(bytesOf(golden.hex)), pageFrame(golden, true));
    });
  }
});

describe("frame field list", () => {
  it("lays the 35 fields out as the writer does, three of them every frame", () => {
    const header = goldenFrames[0].header;
    assert.deepEqual(
      frameFields.map((f) => f.name),
      Object.keys(header),
    );
    assert.equal(frameHeaderSize, 152);
    assert.deepEqual(
      frameFields.filter((f) => f.everyFrame).map((f) => f.name),
      ["cursor", "gridColumn", "startFraction"],
    );
    const at = Object.fromEntries(frameFields.map((f) => [f.name, [f.offset, f.type]]));
    assert.deepEqual(at.pointCount, [4, "u32"]);
    assert.deepEqual(at.startFraction, [56, "f32"]);
    assert.deepEqual(at.readoutView, [112, "u32"]);
    assert.deepEqual(at.correlation, [148, "f32"]);
  });

  it("refuses a field off its alignment", () => {
    assert.throws(
      () =>
        layOutFields([
          ["mode", "u8"],
          ["pointCount", "u32"],
        ]),
      { message: "Frame field 'pointCount' is not aligned to 4 bytes" },
    );
  });
});

/** @param {Uint8Array} bytes @param {(view: DataView) => void} patch */
function patched(bytes, patch) {
  const copy = bytes.slice();
  patch(new DataView(copy.buffer));
  return copy;
}

/** The bytes at an offset of a larger buffer, as a sub-view. */
function subView(/** @type {Uint8Array} */ bytes, /** @type {number} */ offset) {
  const buffer = new Uint8Array(bytes.length + offset + 4);
  buffer.set(bytes, offset);
  return buffer.subarray(offset, offset + bytes.length);
}

describe("decodeFrame", () => {
  const everyField = bytesOf(byName("every field distinct").hex);
  const short = { message: "Frame data is shorter than its header announces" };
  // The every-field frame: 2 view traces and 4 lanes of 10 floats, then 3 triples.
  const takesEnds = [10, 20, 30, 40, 50, 60, 69];
  const oneLane = encodeFrame({ mode: 1, pointCount: 1, lanes: [[0.5]] });
  const cases = [
    {
      name: "151 bytes",
      bytes: everyField.subarray(0, 151),
      error: { message: "Frame of 151 bytes is shorter than its header" },
    },
    ...takesEnds.map((end, take) => ({
      name: `take ${take} one float short`,
      bytes: everyField.subarray(0, frameHeaderSize + 4 * (end - 1)),
      error: short,
    })),
    {
      name: "pointCount 0xFFFFFFFF",
      bytes: patched(encodeFrame({ pointCount: 1, views: new Map([[0, [0, 1]]]) }), (v) =>
        v.setUint32(4, 0xffffffff, true),
      ),
      error: short,
    },
    {
      name: "compared with no lane: no triples",
      bytes: patched(encodeFrame({}), (v) => v.setUint8(1, 32)),
      check: (/** @type {any} */ f) => assert.deepEqual(f.comparison.matches, []),
    },
    {
      name: "compared with one lane: no triples",
      bytes: patched(oneLane, (v) => v.setUint8(1, 32)),
      check: (/** @type {any} */ f) => {
        assert.deepEqual([...f.lanes[0]], [0.5]);
        assert.deepEqual(f.comparison.matches, []);
      },
    },
    {
      name: "views 0x10: bits above side carry nothing",
      bytes: patched(oneLane, (v) => v.setUint8(2, 0x10)),
      check: (/** @type {any} */ f) => {
        assert.equal(f.views.size, 0);
        assert.deepEqual([...f.lanes[0]], [0.5]);
      },
    },
    {
      name: "mode 7 reads as raw",
      bytes: patched(oneLane, (v) => v.setUint8(0, 7)),
      check: (/** @type {any} */ f) => {
        assert.equal(f.mode, 1);
        assert.deepEqual([...f.lanes[0]], [0.5]);
      },
    },
    {
      name: "trailing bytes are ignored",
      bytes: subView(new Uint8Array([...everyField, 1, 2, 3, 4, 5]), 0),
      check: (/** @type {any} */ f) => assert.deepEqual(f, decodeFrame(everyField)),
    },
    {
      name: "an unaligned sub-view",
      bytes: subView(everyField, 1),
      check: (/** @type {any} */ f) => assert.deepEqual(f, decodeFrame(everyField)),
    },
  ];
  for (const { name, bytes, error, check } of cases) {
    it(name, () => {
      if (error) assert.throws(() => decodeFrame(bytes), error);
      else check?.(decodeFrame(bytes));
    });
  }

  it("gives traces that view the frame's own buffer", () => {
    const bytes = subView(everyField, 8);
    const frame = decodeFrame(bytes);
    const lane = frame.lanes[3];
    assert.equal(lane.buffer, bytes.buffer);
    assert.equal(lane.byteOffset, 8 + frameHeaderSize + 4 * 50);
    assert.equal(frame.views.get(1)?.byteOffset, 8 + frameHeaderSize);
  });
});

describe("encodeFrame", () => {
  it("writes every NaN as the one quiet NaN, whatever arithmetic made it", () => {
    for (const nan of [Infinity - Infinity, Math.sqrt(-1), Math.log(-1), NaN]) {
      const bytes = encodeFrame({
        mode: 1,
        pointCount: 1,
        views: new Map([[0, [nan]]]),
        peak: nan,
        cycleStart: nan,
      });
      const view = new DataView(bytes.buffer);
      assert.equal(view.getUint32(60, true), 0x7fc00000, "peak");
      assert.equal(view.getBigUint64(24, true), 0x7ff8000000000000n, "cycleStart");
      assert.equal(view.getUint32(152, true), 0x7fc00000, "point");
    }
  });

  it("gives a value the frame leaves out the writer's default", () => {
    const frame = decodeFrame(
      encodeFrame({ mode: 1, pointCount: 2, views: new Map([[0, [1, 2]]]) }),
    );
    const defaults = {
      startFraction: 0,
      peak: NaN,
      rms: NaN,
      sampleRate: 0,
      truePeak: NaN,
      cycleStart: 0,
      viewStart: 0,
      viewEnd: 1,
      visibleSamples: 2,
      readoutView: 2,
      triggerView: 2,
      pointsPerSample: 1,
      cursor: undefined,
      gridColumn: undefined,
      triggerPosition: undefined,
    };
    for (const [name, value] of Object.entries(defaults)) {
      assert.equal(/** @type {any} */ (frame)[name], value, name);
    }
  });

  const refused = [
    {
      name: "256 lanes",
      frame: { pointCount: 0, lanes: Array.from({ length: 256 }, () => []) },
      message: /at most 255 lanes/,
    },
    {
      name: "a min/max trace of pointCount values",
      frame: { mode: 0, pointCount: 2, views: new Map([[1, [0, 1]]]) },
      message: /trace of 2 values where the frame needs 4/,
    },
    {
      name: "a lane longer than the others",
      frame: { mode: 1, pointCount: 1, lanes: [[0], [0, 1]] },
      message: /trace of 2 values where the frame needs 1/,
    },
    {
      name: "a match short",
      frame: { pointCount: 0, lanes: [[], [], []], comparison: { matches: [{}] } },
      message: /1 matches where the frame needs 2/,
    },
  ];
  for (const { name, frame, message } of refused) {
    it(`refuses ${name}`, () => assert.throws(() => encodeFrame(frame), message));
  }
});

/** A small deterministic generator (mulberry32). */
function random(/** @type {number} */ seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

describe("random frames", () => {
  it("encode, decode and encode give the same bytes", () => {
    const next = random(34);
    const pick = (/** @type {any[]} */ list) => list[Math.floor(next() * list.length)];
    const value = () => pick([NaN, Infinity, -Infinity, -0, 0, next() * 2 - 1, next() * 1e6]);
    const u32 = () => pick([0, 1, 0xffffffff, Math.floor(next() * 2 ** 32)]);
    for (let n = 0; n < 300; ++n) {
      const mode = pick([0, 1]);
      const pointCount = Math.floor(next() * 5);
      const trace = () => Array.from({ length: pointCount * (mode === 0 ? 2 : 1) }, value);
      const views = new Map();
      for (let view = 0; view < 4; ++view) if (next() < 0.5) views.set(view, trace());
      const lanes = Array.from({ length: Math.floor(next() * 5) }, trace);
      /** @type {any} */
      const frame = { mode, pointCount, views, lanes };
      for (const flag of [
        "triggered",
        "frozen",
        "freeRunning",
        "synced",
        "limited",
        "partial",
        "noTempo",
      ]) {
        frame[flag] = next() < 0.5;
      }
      for (const name of [
        "startFraction",
        "peak",
        "rms",
        "truePeak",
        "dcOffset",
        "loudness",
        "correlation",
        "cycleStart",
        "cycleSeconds",
        "panReach",
        "sampleRate",
        "spanSeconds",
        "spanQuarterNotes",
        "barQuarterNotes",
        "viewStart",
        "viewEnd",
        "visibleSamples",
      ]) {
        frame[name] = value();
      }
      for (const name of [
        "invalidSamples",
        "invalidLanes",
        "readoutView",
        "triggerView",
        "pointsPerSample",
        "laneSet",
      ]) {
        frame[name] = u32();
      }
      if (next() < 0.5) frame.cursor = next();
      if (next() < 0.5) frame.gridColumn = next() * 1e9;
      if (next() < 0.5) frame.triggerPosition = value();
      if (next() < 0.5) {
        frame.comparison = {
          lane: pick(["sum", "difference"]),
          sumGain: value(),
          fixedGain: value(),
          nullDepth: value(),
          matches: Array.from({ length: Math.max(lanes.length - 1, 0) }, () => ({
            correlation: value(),
            related: next() < 0.5,
            offset: value(),
            inverted: next() < 0.5,
          })),
        };
      }
      const bytes = encodeFrame(frame);
      assert.equal(hexOf(encodeFrame(decodeFrame(bytes))), hexOf(bytes), `frame ${n}`);
    }
  });
});
