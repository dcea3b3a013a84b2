// The binary frame: the header's field list, decodeFrame and encodeFrame. The decoder finds the
// traces exactly where the native trace layer's parser finds them, so that the page and the native
// layer always draw the same points; the encoder writes the native writer's bytes.
import { ChannelView, CompareLane, FrameMode } from "./enums.js";

/** @typedef {"u8" | "u32" | "f32" | "f64"} FieldType */
/** @typedef {{name: string, type: FieldType, size: number, offset: number, everyFrame: boolean}} FrameField */

const typeSizes = { u8: 1, u32: 4, f32: 4, f64: 8 };

/** @type {[string, FieldType][]} */
const wireOrder = [
  ["mode", "u8"],
  ["flags", "u8"],
  ["views", "u8"],
  ["laneCount", "u8"],
  ["pointCount", "u32"],
  ["viewStart", "f64"],
  ["viewEnd", "f64"],
  ["cycleStart", "f64"],
  ["cycleSeconds", "f64"],
  ["cursor", "f64"],
  ["gridColumn", "f64"],
  ["startFraction", "f32"],
  ["peak", "f32"],
  ["rms", "f32"],
  ["spanQuarterNotes", "f32"],
  ["barQuarterNotes", "f32"],
  ["visibleSamples", "f32"],
  ["laneSet", "u32"],
  ["sumGain", "f32"],
  ["fixedGain", "f32"],
  ["panReach", "f32"],
  ["invalidSamples", "u32"],
  ["invalidLanes", "u32"],
  ["sampleRate", "f32"],
  ["spanSeconds", "f32"],
  ["readoutView", "u32"],
  ["triggerView", "u32"],
  ["triggerPosition", "f32"],
  ["pointsPerSample", "u32"],
  ["compareLane", "u32"],
  ["nullDepth", "f32"],
  ["truePeak", "f32"],
  ["dcOffset", "f32"],
  ["loudness", "f32"],
  ["correlation", "f32"],
];
const everyFrameFields = new Set(["cursor", "gridColumn", "startFraction"]);

/**
 * Lays out fields one after the other; a field off its natural alignment stops the script, since
 * every reader of the frame relies on it.
 * @param {[string, FieldType][]} order
 * @returns {readonly FrameField[]}
 */
export function layOutFields(order) {
  let offset = 0;
  /** @type {FrameField[]} */
  const fields = [];
  for (const [name, type] of order) {
    const size = typeSizes[type];
    if (offset % size !== 0) {
      throw new Error("Frame field '" + name + "' is not aligned to " + size + " bytes");
    }
    fields.push(
      Object.freeze({ name, type, size, offset, everyFrame: everyFrameFields.has(name) }),
    );
    offset += size;
  }
  return Object.freeze(fields);
}

/** The 35 header fields in wire order. */
export const frameFields = layOutFields(wireOrder);
export const frameHeaderSize = frameFields.reduce((sum, f) => sum + f.size, 0);

export const FrameFlag = Object.freeze({
  triggered: 1,
  frozen: 2,
  freeRunning: 4,
  synced: 8,
  limited: 16,
  compared: 32,
  partial: 64,
  noTempo: 128,
});

const offsets = new Map(frameFields.map((f) => [f.name, f.offset]));
/** @param {string} name */
const at = (name) => /** @type {number} */ (offsets.get(name));

/**
 * @typedef {object} Match
 * @property {number} correlation
 * @property {boolean} related
 * @property {number} offset  samples
 * @property {boolean} inverted
 */

/**
 * @typedef {object} Comparison
 * @property {"sum" | "difference"} lane
 * @property {number} sumGain
 * @property {number} fixedGain
 * @property {number} nullDepth
 * @property {Match[]} matches  one per shown track, in lane order
 */

/**
 * A trace: pointCount values in raw mode, pointCount (min, max) pairs in min/max mode.
 * @typedef {Float32Array} Trace
 */

/**
 * What decodeFrame gives; encodeFrame takes the same shape and fills in what is missing.
 * @typedef {object} Frame
 * @property {number} mode  FrameMode
 * @property {boolean} triggered
 * @property {boolean} frozen
 * @property {boolean} freeRunning
 * @property {boolean} synced
 * @property {boolean} limited
 * @property {boolean} partial
 * @property {boolean} noTempo
 * @property {number} pointCount
 * @property {number} startFraction
 * @property {number} peak
 * @property {number} rms
 * @property {number} truePeak
 * @property {number} dcOffset
 * @property {number} loudness
 * @property {number} correlation
 * @property {number} [cursor]  absent when the frame has none
 * @property {number} [gridColumn]  absent when the layout does not scroll
 * @property {number} cycleStart
 * @property {number} cycleSeconds
 * @property {number} panReach
 * @property {number} invalidSamples
 * @property {number} invalidLanes
 * @property {number} sampleRate
 * @property {number} spanSeconds
 * @property {number} readoutView  ChannelView
 * @property {number} triggerView  ChannelView
 * @property {number} [triggerPosition]  absent when no trigger point is known
 * @property {number} spanQuarterNotes
 * @property {number} barQuarterNotes
 * @property {number} viewStart
 * @property {number} viewEnd
 * @property {number} visibleSamples
 * @property {number} pointsPerSample
 * @property {number} laneSet
 * @property {Map<number, Trace>} views  by ChannelView, in ChannelView order
 * @property {Trace[]} lanes
 * @property {Comparison} [comparison]  only in a compared frame
 */

/**
 * Decodes a frame. The traces view the bytes' own buffer; only bytes that do not start on a
 * 4-byte boundary of their buffer are copied first, as a float array cannot view them.
 * @param {Uint8Array} bytes
 * @returns {Frame}
 */
export function decodeFrame(bytes) {
  const length = bytes.byteLength;
  if (length < frameHeaderSize) {
    throw new Error("Frame of " + length + " bytes is shorter than its header");
  }
  const aligned = bytes.byteOffset % 4 === 0 ? bytes : bytes.slice();
  const { buffer, byteOffset } = aligned;
  const header = new DataView(buffer, byteOffset, frameHeaderSize);
  const u8 = (/** @type {string} */ name) => header.getUint8(at(name));
  const u32 = (/** @type {string} */ name) => header.getUint32(at(name), true);
  const f32 = (/** @type {string} */ name) => header.getFloat32(at(name), true);
  const f64 = (/** @type {string} */ name) => header.getFloat64(at(name), true);

  const mode = u8("mode") === FrameMode.minMax ? FrameMode.minMax : FrameMode.raw;
  const flags = u8("flags");
  const viewBits = u8("views");
  const laneCount = u8("laneCount");
  const pointCount = u32("pointCount");
  const compared = (flags & FrameFlag.compared) !== 0;

  // Plain number arithmetic: no announced length can wrap around.
  const floatsAvailable = Math.floor((length - frameHeaderSize) / 4);
  const perTrace = pointCount * (mode === FrameMode.minMax ? 2 : 1);
  let next = 0;
  const take = (/** @type {number} */ count) => {
    if (next + count > floatsAvailable) {
      throw new Error("Frame data is shorter than its header announces");
    }
    const floats = new Float32Array(buffer, byteOffset + frameHeaderSize + 4 * next, count);
    next += count;
    return floats;
  };

  /** @type {Map<number, Trace>} */
  const views = new Map();
  for (let view = ChannelView.left; view <= ChannelView.side; ++view) {
    if (viewBits & (1 << view)) views.set(view, take(perTrace));
  }
  /** @type {Trace[]} */
  const lanes = [];
  for (let lane = 0; lane < laneCount; ++lane) lanes.push(take(perTrace));

  /** @type {Frame} */
  const frame = {
    mode,
    triggered: (flags & FrameFlag.triggered) !== 0,
    frozen: (flags & FrameFlag.frozen) !== 0,
    freeRunning: (flags & FrameFlag.freeRunning) !== 0,
    synced: (flags & FrameFlag.synced) !== 0,
    limited: (flags & FrameFlag.limited) !== 0,
    partial: (flags & FrameFlag.partial) !== 0,
    noTempo: (flags & FrameFlag.noTempo) !== 0,
    pointCount,
    startFraction: f32("startFraction"),
    peak: f32("peak"),
    rms: f32("rms"),
    truePeak: f32("truePeak"),
    dcOffset: f32("dcOffset"),
    loudness: f32("loudness"),
    correlation: f32("correlation"),
    cycleStart: f64("cycleStart"),
    cycleSeconds: f64("cycleSeconds"),
    panReach: f32("panReach"),
    invalidSamples: u32("invalidSamples"),
    invalidLanes: u32("invalidLanes"),
    sampleRate: f32("sampleRate"),
    spanSeconds: f32("spanSeconds"),
    readoutView: u32("readoutView"),
    triggerView: u32("triggerView"),
    spanQuarterNotes: f32("spanQuarterNotes"),
    barQuarterNotes: f32("barQuarterNotes"),
    viewStart: f64("viewStart"),
    viewEnd: f64("viewEnd"),
    visibleSamples: f32("visibleSamples"),
    pointsPerSample: u32("pointsPerSample"),
    laneSet: u32("laneSet"),
    views,
    lanes,
  };
  const cursor = f64("cursor");
  if (!(cursor < 0)) frame.cursor = cursor;
  const gridColumn = f64("gridColumn");
  if (!Number.isNaN(gridColumn)) frame.gridColumn = gridColumn;
  const triggerPosition = f32("triggerPosition");
  if (!Number.isNaN(triggerPosition)) frame.triggerPosition = triggerPosition;

  if (compared) {
    const triples = take(3 * Math.max(laneCount - 1, 0));
    /** @type {Match[]} */
    const matches = [];
    for (let i = 0; i < triples.length; i += 3) {
      const relation = triples[i + 2];
      matches.push({
        correlation: triples[i],
        related: relation !== 0,
        offset: triples[i + 1],
        inverted: relation < 0,
      });
    }
    frame.comparison = {
      lane: u32("compareLane") === CompareLane.difference ? "difference" : "sum",
      sumGain: f32("sumGain"),
      fixedGain: f32("fixedGain"),
      nullDepth: f32("nullDepth"),
      matches,
    };
  }
  return frame;
}

const floatNaNBits = 0x7fc00000;
const doubleNaNHighBits = 0x7ff80000;

/**
 * Encodes a frame as the native writer does. Values that the frame leaves out take the writer's
 * defaults; every NaN is written as the one quiet NaN, whatever bits the number carried.
 * @param {Partial<Omit<Frame, "views" | "lanes" | "comparison">> & {
 *   views?: Map<number, ArrayLike<number>>,
 *   lanes?: ArrayLike<number>[],
 *   comparison?: Partial<Omit<Comparison, "matches">> & {matches?: Partial<Match>[]},
 * }} frame
 * @returns {Uint8Array}
 */
export function encodeFrame(frame) {
  const mode = frame.mode ? FrameMode.raw : FrameMode.minMax;
  const pointCount = frame.pointCount ?? 0;
  const perTrace = pointCount * (mode === FrameMode.minMax ? 2 : 1);
  /** @type {ArrayLike<number>[]} */
  const traces = [];
  let viewBits = 0;
  for (let view = ChannelView.left; view <= ChannelView.side; ++view) {
    const trace = frame.views?.get(view);
    if (trace === undefined) continue;
    viewBits |= 1 << view;
    traces.push(trace);
  }
  const lanes = frame.lanes ?? [];
  if (lanes.length > 255) throw new Error("A frame carries at most 255 lanes, not " + lanes.length);
  traces.push(...lanes);
  for (const trace of traces) {
    if (trace.length !== perTrace) {
      throw new Error("A trace of " + trace.length + " values where the frame needs " + perTrace);
    }
  }
  const comparison = frame.comparison;
  const matches = comparison?.matches ?? [];
  const tripleCount = comparison ? Math.max(lanes.length - 1, 0) : 0;
  if (matches.length !== tripleCount) {
    throw new Error(matches.length + " matches where the frame needs " + tripleCount);
  }

  const floatCount = traces.length * perTrace + 3 * tripleCount;
  const bytes = new Uint8Array(frameHeaderSize + 4 * floatCount);
  const header = new DataView(bytes.buffer);
  const u8 = (/** @type {string} */ name, /** @type {number} */ v) => header.setUint8(at(name), v);
  const u32 = (/** @type {string} */ name, /** @type {number} */ v) =>
    header.setUint32(at(name), v, true);
  const f32 = (/** @type {string} */ name, /** @type {number} */ v) => {
    if (Number.isNaN(v)) header.setUint32(at(name), floatNaNBits, true);
    else header.setFloat32(at(name), v, true);
  };
  const f64 = (/** @type {string} */ name, /** @type {number} */ v) => {
    if (Number.isNaN(v)) {
      header.setUint32(at(name), 0, true);
      header.setUint32(at(name) + 4, doubleNaNHighBits, true);
    } else {
      header.setFloat64(at(name), v, true);
    }
  };

  let flags = 0;
  if (frame.triggered) flags |= FrameFlag.triggered;
  if (frame.frozen) flags |= FrameFlag.frozen;
  if (frame.freeRunning) flags |= FrameFlag.freeRunning;
  if (frame.synced === true) flags |= FrameFlag.synced;
  if (frame.limited === true) flags |= FrameFlag.limited;
  if (comparison) flags |= FrameFlag.compared;
  if (frame.partial === true) flags |= FrameFlag.partial;
  if (frame.noTempo === true) flags |= FrameFlag.noTempo;

  u8("mode", mode);
  u8("flags", flags);
  u8("views", viewBits);
  u8("laneCount", lanes.length);
  u32("pointCount", pointCount);
  f64("viewStart", frame.viewStart ?? 0);
  f64("viewEnd", frame.viewEnd ?? 1);
  f64("cycleStart", frame.cycleStart ?? 0);
  f64("cycleSeconds", frame.cycleSeconds ?? 0);
  f64("cursor", frame.cursor ?? -1);
  f64("gridColumn", frame.gridColumn ?? NaN);
  f32("startFraction", frame.startFraction ?? 0);
  f32("peak", frame.peak ?? NaN);
  f32("rms", frame.rms ?? NaN);
  f32("spanQuarterNotes", frame.spanQuarterNotes ?? 0);
  f32("barQuarterNotes", frame.barQuarterNotes ?? 0);
  f32("visibleSamples", frame.visibleSamples ?? pointCount);
  u32("laneSet", frame.laneSet ?? 0);
  f32("sumGain", comparison?.sumGain ?? 0);
  f32("fixedGain", comparison?.fixedGain ?? 0);
  f32("panReach", frame.panReach ?? 0);
  u32("invalidSamples", frame.invalidSamples ?? 0);
  u32("invalidLanes", frame.invalidLanes ?? 0);
  f32("sampleRate", frame.sampleRate ?? 0);
  f32("spanSeconds", frame.spanSeconds ?? 0);
  u32("readoutView", frame.readoutView ?? ChannelView.mid);
  u32("triggerView", frame.triggerView ?? ChannelView.mid);
  f32("triggerPosition", frame.triggerPosition ?? NaN);
  u32("pointsPerSample", frame.pointsPerSample ?? 1);
  u32("compareLane", comparison?.lane === "difference" ? CompareLane.difference : CompareLane.sum);
  f32("nullDepth", comparison?.nullDepth ?? NaN);
  f32("truePeak", frame.truePeak ?? NaN);
  f32("dcOffset", frame.dcOffset ?? NaN);
  f32("loudness", frame.loudness ?? NaN);
  f32("correlation", frame.correlation ?? NaN);

  const floats = new Float32Array(bytes.buffer, frameHeaderSize, floatCount);
  let next = 0;
  for (const trace of traces) {
    floats.set(trace, next);
    next += perTrace;
  }
  for (const match of matches) {
    const relation = match.related ? (match.inverted ? -1 : 1) : 0;
    floats.set([match.correlation ?? NaN, match.offset ?? NaN, relation], next);
    next += 3;
  }
  // The floats are written as they came, NaN bits and all; an integer pass makes each NaN the one
  // quiet NaN, as a float store would keep whatever NaN the arithmetic gave.
  const words = new Uint32Array(bytes.buffer, frameHeaderSize, floatCount);
  for (let i = 0; i < floatCount; ++i) {
    if ((words[i] & 0x7fffffff) > 0x7f800000) words[i] = floatNaNBits;
  }
  return bytes;
}
