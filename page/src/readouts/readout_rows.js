// The texts of the screen's readouts: the meter, the time cursors and the level cursors as
// sections of rows, and the time of a point on the screen that the cursors and the hover share.
// Pure functions of their inputs, used on the page's thread.
import * as format from "../values/formats.js";
import { noteName } from "./notes.js";

/** @typedef {{label: string, value: string, warn: boolean}} ReadoutRow */
/** @typedef {{title: string, rows: ReadoutRow[]}} ReadoutSection */
/**
 * @typedef {{peak: number, truePeak: number, rms: number, dcOffset: number, loudness: number,
 *   correlation: number}} MeterValues
 */
/** @typedef {{values: MeterValues, source: string}} Meter */
/**
 * The frame's fields that place a point in time.
 * @typedef {{synced: boolean, freeRunning: boolean, cycleSeconds: number, cycleStart: number,
 *   spanQuarterNotes: number, barQuarterNotes: number}} TimedFrame
 */
/**
 * What the page shows of the frame (its ShownState): the span in seconds and in samples, and the
 * trigger point, each with the settings' fallbacks.
 * @typedef {{spanSeconds: number, samplesSpan: number, sampleRate: number, triggerPoint: number}}
 *   TimedShown
 */

const dash = format.dash;
// Levels that round to this or below read as silence, and a difference with them means nothing.
const floorDb = -120;

/** @param {string} label @param {string} value @returns {ReadoutRow} */
export const row = (label, value, warn = false) => ({ label, value, warn });

/** A text with its unit, or the dash alone. @param {string} text @param {string} unit */
const withUnit = (text, unit) => (text === dash ? dash : text + " " + unit);

/** @param {number} x  a linear level */
const levelText = (x, /** @type {string} */ unit) => withUnit(format.levelDb(x), unit);

/** dB of a linear level to 0.1 dB, NaN when it is no number or reads silence. @param {number} x */
function audibleDb(x) {
  if (!Number.isFinite(x)) return NaN;
  const db = 20 * Math.log10(Math.abs(x));
  return Number(db.toFixed(1)) > floorDb ? db : NaN;
}

/**
 * The difference of two levels in dB; "—" when either reads silence.
 * @param {number} a @param {number} b
 */
function levelDifference(a, b) {
  return format.dbDifference(audibleDb(a) - audibleDb(b));
}

/** @param {Meter} meter @returns {ReadoutSection} */
export function meterSection({ values, source }) {
  return {
    title: "Meter",
    rows: [
      row("Source", source),
      row("Peak", levelText(values.peak, "dBFS")),
      row("True peak", levelText(values.truePeak, "dBTP")),
      row("RMS", levelText(values.rms, "dBFS")),
      row("Crest", levelDifference(values.truePeak, values.rms)),
      row("DC", format.dcPercent(values.dcOffset)),
      row("Loudness (L+R)", format.lufs(values.loudness)),
      row("Correlation (L/R)", format.correlation(values.correlation)),
    ],
  };
}

/**
 * The time at the frame fraction p as the screen reads it: in the beats time base the project time
 * (a clock), else the signed time from the trigger point, or from the right edge when the frame
 * runs free. A synced frame's seconds are its samples over the sample rate: its spanSeconds is 0.
 * @param {number} p @param {TimedFrame} frame @param {TimedShown} shown
 */
export function timeAt(p, frame, shown) {
  if (frame.synced) return format.clock(frame.cycleSeconds + p * frameSeconds(shown));
  const t = frame.freeRunning
    ? -(1 - p) * shown.spanSeconds
    : (p - shown.triggerPoint) * shown.spanSeconds;
  const text = format.seconds(Math.abs(t));
  if (text === dash || text === "0 ms") return text;
  return (t < 0 ? format.minus : "+") + text;
}

/** The whole frame span in seconds. @param {TimedShown} shown */
export const frameSeconds = (shown) => shown.samplesSpan / shown.sampleRate;

/**
 * The rows of a cycle or any other length of time: its length, its frequency and its note; in
 * min/max mode they are estimates and say so. No length gives "—" three times.
 * @param {number} length  seconds, NaN for none
 * @param {number} a4  the concert pitch
 * @param {boolean} estimate
 * @param {[string, string, string]} labels
 * @returns {ReadoutRow[]}
 */
export function periodRows(length, a4, estimate, labels) {
  const f = 1 / length;
  const texts = [format.seconds(length), format.frequency(f), noteName(f, a4)];
  return texts.map((text, i) => row(labels[i], estimate ? estimated(text) : text));
}

/** "≈ " before a value that does not carry it yet; never before the dash. @param {string} text */
export function estimated(text) {
  return text === dash || text.startsWith("\u2248") ? text : "\u2248 " + text;
}

/**
 * The time cursors at the frame fractions a and b; none without a frame or a span in samples.
 * @param {{a: number, b: number}} time
 * @param {TimedFrame} frame @param {TimedShown} shown @param {number} a4
 * @returns {ReadoutSection | undefined}
 */
export function timeCursorSection(time, frame, shown, a4) {
  if (!(shown.samplesSpan > 0)) return undefined;
  const apart = Math.abs(time.b - time.a);
  const seconds = (apart * shown.samplesSpan) / shown.sampleRate;
  const rows = [
    row("A", timeAt(time.a, frame, shown)),
    row("B", timeAt(time.b, frame, shown)),
    ...periodRows(seconds, a4, false, ["\u0394t", "f", "Note"]),
  ];
  if (frame.synced) {
    rows.push(row("\u0394b", format.beats(apart * frame.spanQuarterNotes, frame.barQuarterNotes)));
  }
  rows.push(row("\u0394s", format.samples(seconds * shown.sampleRate)));
  return { title: "Time cursors", rows };
}

/** @param {number} x  a linear level */
const cursorLevel = (x) => levelText(x, "dBFS");

/**
 * The level cursors, linear amplitudes.
 * @param {{first: number, second: number}} levels
 * @returns {ReadoutSection}
 */
export function levelCursorSection({ first, second }) {
  return {
    title: "Level cursors",
    rows: [
      row("1", cursorLevel(first)),
      row("2", cursorLevel(second)),
      row("\u0394", levelDifference(first, second)),
    ],
  };
}

/**
 * The corner readout's sections in their order: the meter when on, the time cursors when on and
 * measurable, the level cursors when on.
 * @param {{meter?: Meter, time?: {a: number, b: number}, levels?: {first: number, second: number},
 *   frame?: TimedFrame, shown: TimedShown, a4: number}} parts
 * @returns {ReadoutSection[]}
 */
export function readoutSections({ meter, time, levels, frame, shown, a4 }) {
  /** @type {(ReadoutSection | undefined)[]} */
  const sections = [
    meter && meterSection(meter),
    time && frame && timeCursorSection(time, frame, shown, a4),
    levels && levelCursorSection(levels),
  ];
  return sections.filter((s) => s !== undefined);
}
