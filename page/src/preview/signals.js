// The preview's simulated audio: a stereo test tone for the single display and four demo tracks
// for the multi display, as continuous functions of time in seconds, so that any position,
// whole sample or not, can be evaluated. Every periodic part uses a floor modulo, so that times
// before the clock started (a window that reaches back past zero) repeat the pattern.

export const sampleRate = 48000;
export const inputChannels = 2;
export const tempo = 120;
export const quarterNoteSeconds = 60 / tempo;
export const barQuarterNotes = 4;
/** How far back from the moment of freezing a frozen picture can reach. */
export const historySeconds = 4;

const twoPi = 2 * Math.PI;
const toneRadians = twoPi * 220;

/**
 * t mod period within [0, period), also for negative t.
 * @param {number} t @param {number} period
 */
export function floorMod(t, period) {
  const r = t - Math.floor(t / period) * period;
  return r >= period ? 0 : r;
}

/** @param {number} t @param {number} period @param {number} k */
export function decay(t, period, k) {
  return Math.exp(-k * floorMod(t, period));
}

/** @param {number} t */
export function kick(t) {
  const u = floorMod(t, 0.5);
  return 0.9 * Math.exp(-9 * u) * Math.sin(twoPi * 52 * u);
}

/**
 * The stereo tone's two channels at t.
 * @param {number} t @param {Float64Array} out  receives left at 0 and right at 1
 */
export function toneChannels(t, out) {
  const x = toneRadians * t;
  const s = Math.sin(x);
  out[0] = 0.6 * s;
  out[1] = 0.3 * s + 0.25 * Math.sin(2 * x + 0.7);
}

/**
 * The tone's views near one moment: view at t + offsets[o] for every o, into out, with four sines
 * and cosines for all offsets instead of one or two sines each. The tables are the offsets' phase
 * turns, made once by toneTurns.
 * @param {number} view @param {number} t
 * @param {{cos1: Float64Array, sin1: Float64Array, cos2: Float64Array, sin2: Float64Array}} turns
 * @param {Float64Array} out
 */
export function toneViewAround(view, t, turns, out) {
  const x = toneRadians * t;
  const s1 = Math.sin(x);
  const c1 = Math.cos(x);
  const s2 = Math.sin(2 * x + 0.7);
  const c2 = Math.cos(2 * x + 0.7);
  const { cos1, sin1, cos2, sin2 } = turns;
  for (let o = 0; o < out.length; ++o) {
    const first = s1 * cos1[o] + c1 * sin1[o];
    const l = 0.6 * first;
    const r = 0.3 * first + 0.25 * (s2 * cos2[o] + c2 * sin2[o]);
    out[o] = viewOf(view, l, r);
  }
}

/**
 * The tone's two channels at count evenly spaced times from t, into left and right: the phases
 * are turned on by one step each time, instead of taking two sines per time.
 * @param {number} t @param {number} dt @param {number} count
 * @param {Float64Array} left @param {Float64Array} right
 */
export function toneChannelsAlong(t, dt, count, left, right) {
  const x = toneRadians * t;
  let s1 = Math.sin(x);
  let c1 = Math.cos(x);
  let s2 = Math.sin(2 * x + 0.7);
  let c2 = Math.cos(2 * x + 0.7);
  const d = toneRadians * dt;
  const cd1 = Math.cos(d);
  const sd1 = Math.sin(d);
  const cd2 = Math.cos(2 * d);
  const sd2 = Math.sin(2 * d);
  for (let i = 0; i < count; ++i) {
    left[i] = 0.6 * s1;
    right[i] = 0.3 * s1 + 0.25 * s2;
    const n1 = s1 * cd1 + c1 * sd1;
    c1 = c1 * cd1 - s1 * sd1;
    s1 = n1;
    const n2 = s2 * cd2 + c2 * sd2;
    c2 = c2 * cd2 - s2 * sd2;
    s2 = n2;
  }
}

/**
 * The phase turns of time offsets for toneViewAround.
 * @param {Float64Array} offsets  seconds
 */
export function toneTurns(offsets) {
  const turn = (/** @type {number} */ factor, /** @type {(a: number) => number} */ f) =>
    offsets.map((dt) => f(factor * toneRadians * dt));
  return {
    cos1: turn(1, Math.cos),
    sin1: turn(1, Math.sin),
    cos2: turn(2, Math.cos),
    sin2: turn(2, Math.sin),
  };
}

/** @param {number} t */
export const toneLeft = (t) => 0.6 * Math.sin(toneRadians * t);
/** @param {number} t */
export const toneRight = (t) => {
  const x = toneRadians * t;
  return 0.3 * Math.sin(x) + 0.25 * Math.sin(2 * x + 0.7);
};

/**
 * A channel view from the two channels: left, right, mid = (left + right) / 2 or
 * side = (left − right) / 2, by ChannelView.
 * @param {number} view @param {number} left @param {number} right
 */
export function viewOf(view, left, right) {
  return view === 0
    ? left
    : view === 1
      ? right
      : view === 2
        ? (left + right) / 2
        : (left - right) / 2;
}

/** Each view of the tone alone, in ChannelView order. @type {readonly ((t: number) => number)[]} */
export const toneViews = Object.freeze([
  toneLeft,
  toneRight,
  (t) => (toneLeft(t) + toneRight(t)) / 2,
  (t) => (toneLeft(t) - toneRight(t)) / 2,
]);

/**
 * @typedef {object} DemoMatch
 * @property {number} correlation
 * @property {boolean} related
 * @property {boolean} inverted
 * @property {number} delay  seconds by which the track runs late
 */

/**
 * @typedef {object} DemoTrack
 * @property {number} id
 * @property {string} name
 * @property {number | null} colour  0xRRGGBB
 * @property {boolean} own
 * @property {(t: number) => number} signal
 * @property {(t: number) => number} fixed  what the track would be with its fault mended
 * @property {SignalAlong} signalAlong  the signal along a stretch of times
 * @property {SignalAlong} fixedAlong
 * @property {DemoMatch} [match]
 */

/** @param {number} t */
const bass = (t) => 0.45 * (1 - 0.8 * decay(t, 0.5, 6)) * Math.sin(twoPi * 55 * t);
/** @param {number} t */
const hats = (t) =>
  0.35 * decay(t, 0.25, 40) * Math.sin(twoPi * 6100 * t) * Math.sin(twoPi * 9300 * t);
/** @param {number} t */
const lateKick = (t) => -0.8 * kick(t - 0.0013);
/** @param {number} t */
const lateKickFixed = (t) => 0.8 * kick(t);

/**
 * A signal at count times from t, dt apart, into out.
 * @typedef {(t: number, dt: number, count: number, out: Float64Array) => void} SignalAlong
 */

/**
 * A sine and its cosine at a phase, turned on by one step each time.
 * @param {number} phase @param {number} step
 */
function turning(phase, step) {
  return { s: Math.sin(phase), c: Math.cos(phase), cs: Math.cos(step), ss: Math.sin(step) };
}

/** @param {{s: number, c: number, cs: number, ss: number}} r */
function turn(r) {
  const s = r.s * r.cs + r.c * r.ss;
  r.c = r.c * r.cs - r.s * r.ss;
  r.s = s;
}

/**
 * Whether a stretch of times from t, dt apart, stays clear of a wrap of t mod period (with a
 * margin, so that rounding cannot put a time on the other side of it).
 * @param {number} t @param {number} dt @param {number} count @param {number} period
 */
function clearOfWrap(t, dt, count, period) {
  return floorMod(t, period) + (count - 1) * dt < period - 1e-9;
}

/**
 * f along a stretch, by recurrences where the stretch allows them, else time by time.
 * @param {(t: number) => number} f
 * @param {(t: number, dt: number, count: number, out: Float64Array) => boolean} recur  false
 *   when it cannot serve the stretch
 * @returns {SignalAlong}
 */
function along(f, recur) {
  return (t, dt, count, out) => {
    if (recur(t, dt, count, out)) return;
    for (let i = 0; i < count; ++i) out[i] = f(t + i * dt);
  };
}

/** @param {number} gain @param {number} shift  seconds */
const kickAlong = (gain, shift) =>
  along(
    (t) => gain * kick(t + shift),
    (t, dt, count, out) => {
      if (!clearOfWrap(t + shift, dt, count, 0.5)) return false;
      const u = floorMod(t + shift, 0.5);
      let e = gain * 0.9 * Math.exp(-9 * u);
      const de = Math.exp(-9 * dt);
      const r = turning(twoPi * 52 * u, twoPi * 52 * dt);
      for (let i = 0; i < count; ++i, e *= de, turn(r)) out[i] = e * r.s;
      return true;
    },
  );

const bassAlong = along(bass, (t, dt, count, out) => {
  if (!clearOfWrap(t, dt, count, 0.5)) return false;
  let e = Math.exp(-6 * floorMod(t, 0.5));
  const de = Math.exp(-6 * dt);
  const r = turning(twoPi * 55 * t, twoPi * 55 * dt);
  for (let i = 0; i < count; ++i, e *= de, turn(r)) out[i] = 0.45 * (1 - 0.8 * e) * r.s;
  return true;
});

const hatsAlong = along(hats, (t, dt, count, out) => {
  if (!clearOfWrap(t, dt, count, 0.25)) return false;
  let e = 0.35 * Math.exp(-40 * floorMod(t, 0.25));
  const de = Math.exp(-40 * dt);
  const a = turning(twoPi * 6100 * t, twoPi * 6100 * dt);
  const b = turning(twoPi * 9300 * t, twoPi * 9300 * dt);
  for (let i = 0; i < count; ++i, e *= de, turn(a), turn(b)) out[i] = e * a.s * b.s;
  return true;
});

/** The demo tracks, own track first. @type {readonly DemoTrack[]} */
export const demoTracks = Object.freeze([
  {
    id: 1,
    name: "Kick",
    colour: 0xe0533d,
    own: true,
    signal: kick,
    fixed: kick,
    signalAlong: kickAlong(1, 0),
    fixedAlong: kickAlong(1, 0),
  },
  {
    id: 2,
    name: "Bass",
    colour: 0x4f8fe6,
    own: false,
    signal: bass,
    fixed: bass,
    signalAlong: bassAlong,
    fixedAlong: bassAlong,
  },
  {
    id: 3,
    name: "",
    colour: null,
    own: false,
    signal: hats,
    fixed: hats,
    signalAlong: hatsAlong,
    fixedAlong: hatsAlong,
  },
  {
    id: 4,
    name: "Kick 2",
    colour: 0xe8a35a,
    own: false,
    signal: lateKick,
    fixed: lateKickFixed,
    signalAlong: kickAlong(-0.8, -0.0013),
    fixedAlong: kickAlong(0.8, 0),
    match: { correlation: -0.93, related: true, inverted: true, delay: 0.0013 },
  },
]);

/**
 * The track with its delay removed and its polarity undone; the track itself without a match.
 * @param {DemoTrack} track
 * @returns {(t: number) => number}
 */
export function alignedSignal(track) {
  const match = track.match;
  if (!match?.related) return track.signal;
  const { signal } = track;
  const { delay } = match;
  const sign = match.inverted ? -1 : 1;
  return (t) => sign * signal(t + delay);
}

/**
 * alignedSignal along a stretch of times.
 * @param {DemoTrack} track
 * @returns {SignalAlong}
 */
export function alignedAlong(track) {
  const match = track.match;
  if (!match?.related) return track.signalAlong;
  const { signalAlong } = track;
  const { delay, inverted } = match;
  return (t, dt, count, out) => {
    signalAlong(t + delay, dt, count, out);
    if (inverted) for (let i = 0; i < count; ++i) out[i] = -out[i];
  };
}
