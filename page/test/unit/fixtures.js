// The fixtures shared with the native tests (tests/fixtures), and the page's form of a golden
// frame. A non-finite value is written there as "NaN", "Infinity", "-Infinity" or "nan:" and the
// hexadecimal bits of a NaN (8 digits for f32, 16 for f64).
import { readFileSync } from "node:fs";

const folder = new URL("../../../tests/fixtures/", import.meta.url);

/** @param {string} name */
export function readFixture(name) {
  return JSON.parse(readFileSync(new URL(name, folder), "utf8"));
}

const f64Fields = new Set([
  "viewStart",
  "viewEnd",
  "cycleStart",
  "cycleSeconds",
  "cursor",
  "gridColumn",
]);
const scratch = new DataView(new ArrayBuffer(8));

/** A fixture value as a number; a "nan:" value keeps its bits, as a number read from bytes does. */
export function valueOf(/** @type {number | string} */ v, wide = false) {
  if (typeof v === "number") return v;
  if (v === "NaN") return NaN;
  if (v === "Infinity") return Infinity;
  if (v === "-Infinity") return -Infinity;
  const bits = /^nan:([0-9a-f]{8}|[0-9a-f]{16})$/.exec(v)?.[1];
  if (!bits) throw new Error(`not a fixture value: ${v}`);
  if (bits.length === 8) {
    scratch.setUint32(0, parseInt(bits, 16), true);
    return scratch.getFloat32(0, true);
  }
  scratch.setBigUint64(0, BigInt("0x" + bits), true);
  if (!wide) throw new Error(`${v} is no f32`);
  return scratch.getFloat64(0, true);
}

/**
 * Points as f32, every "nan:" point with exactly its bits, or, when canonical, with the one quiet
 * NaN that the writer stores.
 * @param {(number | string)[]} values
 */
export function floatsOf(values, canonical = false) {
  const floats = new Float32Array(values.length);
  const words = new Uint32Array(floats.buffer);
  values.forEach((v, i) => {
    floats[i] = valueOf(v);
    const bits = typeof v === "string" && /^nan:([0-9a-f]{8})$/.exec(v)?.[1];
    if (bits) words[i] = parseInt(bits, 16);
    if (canonical && Number.isNaN(floats[i])) words[i] = 0x7fc00000;
  });
  return floats;
}

export const hexOf = (/** @type {Uint8Array} */ bytes) => Buffer.from(bytes).toString("hex");
export const bytesOf = (/** @type {string} */ hex) => new Uint8Array(Buffer.from(hex, "hex"));

/**
 * A golden frame as the page's frame object, the shape that decodeFrame gives.
 * @param {{header: Record<string, number | string>, points: (number | string)[]}} golden
 * @param {boolean} canonical  NaN points with the writer's bits (as decoded) or as the fixture has them
 */
export function pageFrame(golden, canonical) {
  /** @type {Record<string, number>} */
  const h = {};
  for (const [name, v] of Object.entries(golden.header)) h[name] = valueOf(v, f64Fields.has(name));
  const points = floatsOf(golden.points, canonical);
  const perTrace = h.pointCount * (h.mode === 0 ? 2 : 1);
  let next = 0;
  const take = (/** @type {number} */ n) => points.slice(next, (next += n));
  const views = new Map();
  for (let view = 0; view < 4; ++view) if (h.views & (1 << view)) views.set(view, take(perTrace));
  const lanes = Array.from({ length: h.laneCount }, () => take(perTrace));
  /** @type {Record<string, any>} */
  const frame = {
    mode: h.mode === 0 ? 0 : 1,
    triggered: (h.flags & 1) !== 0,
    frozen: (h.flags & 2) !== 0,
    freeRunning: (h.flags & 4) !== 0,
    synced: (h.flags & 8) !== 0,
    limited: (h.flags & 16) !== 0,
    partial: (h.flags & 64) !== 0,
    noTempo: (h.flags & 128) !== 0,
    views,
    lanes,
  };
  for (const name of [
    "pointCount",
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
    "invalidSamples",
    "invalidLanes",
    "sampleRate",
    "spanSeconds",
    "readoutView",
    "triggerView",
    "spanQuarterNotes",
    "barQuarterNotes",
    "viewStart",
    "viewEnd",
    "visibleSamples",
    "pointsPerSample",
    "laneSet",
  ]) {
    frame[name] = h[name];
  }
  if (h.cursor >= 0) frame.cursor = h.cursor;
  if (!Number.isNaN(h.gridColumn)) frame.gridColumn = h.gridColumn;
  if (!Number.isNaN(h.triggerPosition)) frame.triggerPosition = h.triggerPosition;
  if (h.flags & 32) {
    const triples = take(3 * Math.max(h.laneCount - 1, 0));
    const matches = [];
    for (let i = 0; i < triples.length; i += 3) {
      const [correlation, offset, relation] = triples.subarray(i, i + 3);
      matches.push({ correlation, related: relation !== 0, offset, inverted: relation < 0 });
    }
    frame.comparison = {
      lane: h.compareLane === 1 ? "difference" : "sum",
      sumGain: h.sumGain,
      fixedGain: h.fixedGain,
      nullDepth: h.nullDepth,
      matches,
    };
  }
  return frame;
}
