// Where the preview's window lies in simulated time: the trigger and free windows that follow the
// clock, the frozen window that stays where it was frozen and pans back through the history, and
// the beats sweep that wraps at the cursor. Times are seconds on the engine's clock.
import { TimeBase, beatSpanQuarterNotes } from "../protocol/enums.js";
import { barQuarterNotes, historySeconds, quarterNoteSeconds } from "./signals.js";

/** The tone's period: the trigger lands on its rising zero crossings. */
const triggerRate = 220;

/**
 * The window at a moment while live, kept at the freeze to place the frozen window.
 * @typedef {object} LiveWindow
 * @property {number} start
 * @property {number} span
 * @property {boolean} free
 * @property {number} triggerTime
 */

/**
 * @typedef {object} WindowSettings
 * @property {number} timeBase
 * @property {number} triggerSpan
 * @property {number} freeSpan
 * @property {number} triggerPosition
 * @property {number} beatSpan
 */

/**
 * @typedef {object} FreezeState
 * @property {number | undefined} frozenAt  clock time of the freeze
 * @property {LiveWindow | undefined} lastLive
 * @property {number} panSeconds
 */

/**
 * How window positions x in [0, 1] map to times: origin + x × seconds, less one window length
 * from the cut on (the beats sweep shows the previous cycle there).
 * @typedef {object} TimeMapping
 * @property {number} timeBase
 * @property {number} seconds  the window's length
 * @property {number} origin
 * @property {number} cut  Infinity but in the beats time base
 * @property {number} start  the window's start time (trigger and free)
 * @property {number} cursor  beats: the sweep's progress; else −1
 * @property {number} cycleStart  beats: quarter notes
 * @property {number} spanQuarterNotes  beats only, else 0
 * @property {number} triggerPosition  NaN without a trigger point
 * @property {number} panReach
 */

/**
 * The latest multiple of 1 / 220 s at or before T − span.
 * @param {number} T @param {number} span
 */
export function triggerTime(T, span) {
  return Math.floor((T - span) * triggerRate) / triggerRate;
}

/** @param {WindowSettings} s */
function spanOf(s) {
  return s.timeBase === TimeBase.free ? s.freeSpan : s.triggerSpan;
}

/**
 * @param {WindowSettings} s @param {number} T
 * @returns {LiveWindow}
 */
export function liveWindow(s, T) {
  const span = spanOf(s);
  const free = s.timeBase === TimeBase.free;
  const at = triggerTime(T, span);
  return { start: free ? T - span : at - s.triggerPosition * span, span, free, triggerTime: at };
}

/**
 * The frozen window: placed where the last live window was (or at the freeze), never before the
 * history's oldest moment nor later than the freeze allows, then panned back.
 * @param {WindowSettings} s @param {number} F  the freeze's time
 * @param {LiveWindow | undefined} last @param {number} panSeconds
 */
export function frozenWindow(s, F, last, panSeconds) {
  const span = spanOf(s);
  const free = s.timeBase === TimeBase.free;
  const oldest = F - historySeconds;
  const edge = !last || free || last.free;
  const place = edge
    ? (last ? last.start + last.span : F) - span
    : last.triggerTime - s.triggerPosition * span;
  const latest = Math.max(oldest, F - span);
  const placed = Math.min(latest, Math.max(oldest, place));
  const start = Math.min(latest, Math.max(oldest, placed - panSeconds));
  const reach = Math.max(0, placed - oldest);
  const zero = free
    ? NaN
    : edge
      ? placed + s.triggerPosition * span
      : /** @type {LiveWindow} */ (last).triggerTime;
  return { span, placed, start, reach, zero };
}

/**
 * How far back the picture can be panned now.
 * @param {WindowSettings} s @param {FreezeState} f
 */
export function panReach(s, f) {
  if (f.frozenAt === undefined || s.timeBase === TimeBase.beats) return 0;
  return frozenWindow(s, f.frozenAt, f.lastLive, 0).reach;
}

/**
 * The mapping of the frame drawn at clock time now.
 * @param {WindowSettings} s @param {FreezeState} f @param {number} now
 * @returns {TimeMapping}
 */
export function timeMapping(s, f, now) {
  const T = f.frozenAt ?? now;
  if (s.timeBase === TimeBase.beats) {
    const q = beatSpanQuarterNotes(s.beatSpan, barQuarterNotes);
    const seconds = q * quarterNoteSeconds;
    const e = T / quarterNoteSeconds;
    const cycleStart = Math.floor(e / q) * q;
    const cursor = (e - cycleStart) / q;
    return {
      timeBase: s.timeBase,
      seconds,
      origin: cycleStart * quarterNoteSeconds,
      cut: cursor,
      start: cycleStart * quarterNoteSeconds,
      cursor,
      cycleStart,
      spanQuarterNotes: q,
      triggerPosition: NaN,
      panReach: 0,
    };
  }
  const free = s.timeBase === TimeBase.free;
  const common = { timeBase: s.timeBase, cut: Infinity, cursor: -1, cycleStart: 0 };
  if (f.frozenAt === undefined) {
    const live = liveWindow(s, T);
    return {
      ...common,
      seconds: live.span,
      origin: live.start,
      start: live.start,
      spanQuarterNotes: 0,
      triggerPosition: free ? NaN : s.triggerPosition,
      panReach: 0,
    };
  }
  const frozen = frozenWindow(s, f.frozenAt, f.lastLive, f.panSeconds);
  return {
    ...common,
    seconds: frozen.span,
    origin: frozen.start,
    start: frozen.start,
    spanQuarterNotes: 0,
    triggerPosition: free ? NaN : (frozen.zero - frozen.placed) / frozen.span,
    panReach: frozen.reach,
  };
}
