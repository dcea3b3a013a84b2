// The texts and places of the screen's axis labels: the levels of each lane's grid steps in dB,
// and the times (or musical positions) along the bottom. Pure; AxisView puts them on the screen.
import { GridType, TimeBase } from "../protocol/enums.js";
import { viewToWindow } from "../geometry/view_range.js";
import { musicalLabels } from "../grid/musical_grid.js";
import { minus, minusInfinity, scale, seconds } from "../values/formats.js";
import { labelSteps, levelOf } from "./grid_lines.js";

/** A level label's left edge, CSS pixels. */
export const levelLabelLeft = 13;
/** Level labels keep this far from the screen's top, and 14 px from its bottom. */
const topMargin = 2;
const bottomRoom = 14;
/** A level label's text is centred on its line: its top sits this far above. */
const lineToTop = 6;
/** A time label starts this far right of its place. */
const timeLabelIndent = 4;
/** The screen fractions of the time labels outside the beats time base. */
export const timeLabelFractions = Object.freeze([1 / 5, 2 / 5, 3 / 5, 4 / 5]);

/** @typedef {import("../geometry/trace_geometry.js").LaneRow} LaneRow */
/** @typedef {{text: string, top: number}} LevelLabel */
/** @typedef {{text: string, left: number, detail?: string}} TimeLabel */

/**
 * The top of a level label for its line at y, a fraction of the screen's height from the top.
 * @param {number} y @param {number} height  CSS pixels
 */
export const levelLabelTop = (y, height) =>
  Math.min(height - bottomRoom, Math.max(topMargin, y * height - lineToTop));

/**
 * The level labels of every lane: the label steps at +a from the top down (the top with its unit),
 * "−∞" at the zero line, and with a single lane the steps again below it, mirrored.
 * @param {readonly LaneRow[]} lanes  screen lanes
 * @param {number} verticalScale  dB at the top of a lane
 * @param {number} density  a GridDensity number
 * @param {number} height  the screen's height in CSS pixels
 * @returns {LevelLabel[]}
 */
export function levelLabels(lanes, verticalScale, density, height) {
  /** @type {LevelLabel[]} */
  const labels = [];
  const at = (/** @type {string} */ text, /** @type {number} */ v, /** @type {LaneRow} */ lane) =>
    labels.push({
      text,
      top: levelLabelTop((1 - (lane.center + v * lane.halfHeight)) / 2, height),
    });
  for (const lane of lanes) {
    const steps = labelSteps((lane.halfHeight * height) / 2, density);
    const text = (/** @type {number} */ k) =>
      k === 0 ? scale(verticalScale, true) : scale(verticalScale - 3 * k);
    for (const k of steps) at(text(k), levelOf(3 * k), lane);
    at(minusInfinity, 0, lane);
    if (lanes.length === 1)
      for (const k of [...steps].reverse()) at(text(k), -levelOf(3 * k), lane);
  }
  return labels;
}

/**
 * The times at the fifths of the screen: from the trigger point, or back from the frame's right
 * edge when free-running. A missing trigger point reads "—".
 * @param {{start: number, end: number}} view  the shown part of the frame
 * @param {number} triggerPoint  a frame fraction, NaN when unknown
 * @param {number} spanSeconds  the frame's span
 * @param {boolean} freeRunning
 * @param {number} width  the screen's width in CSS pixels
 * @returns {TimeLabel[]}
 */
export function timeLabels(view, triggerPoint, spanSeconds, freeRunning, width) {
  return timeLabelFractions.map((s) => {
    const x = viewToWindow(view, s);
    const t = freeRunning ? -(1 - x) * spanSeconds : (x - triggerPoint) * spanSeconds;
    return { text: (t < 0 ? minus : "") + seconds(Math.abs(t)), left: s * width + timeLabelIndent };
  });
}

/**
 * What the axis labels are drawn from.
 * @typedef {object} AxisInput
 * @property {number} gridType  a GridType number
 * @property {number} density  a GridDensity number
 * @property {number} division  a BeatDivision number
 * @property {number} verticalScale  dB
 * @property {number} timeBase  a TimeBase number
 * @property {readonly LaneRow[]} lanes  screen lanes
 * @property {{start: number, end: number}} view
 * @property {number} width  CSS pixels
 * @property {number} height  CSS pixels
 * @property {boolean} freeRunning
 * @property {boolean} synced
 * @property {boolean} noTempo
 * @property {number} triggerPoint
 * @property {number} spanSeconds
 * @property {{cycleStart: number, spanQuarterNotes: number, barQuarterNotes: number,
 *   cycleSeconds: number} | undefined} sweep  the synced frame's cycle
 * @property {number} secondsPerQuarterNote  NaN when the tempo is unknown
 */

/**
 * Every label of the screen; none without ticks or grid.
 * @param {AxisInput} a
 * @returns {{levels: LevelLabel[], times: TimeLabel[]}}
 */
export function axisLabels(a) {
  if (a.gridType !== GridType.ticks && a.gridType !== GridType.grid)
    return { levels: [], times: [] };
  const levels = levelLabels(a.lanes, a.verticalScale, a.density, a.height);
  if (a.timeBase !== TimeBase.beats || !(a.synced || a.noTempo)) {
    return {
      levels,
      times: timeLabels(a.view, a.triggerPoint, a.spanSeconds, a.freeRunning, a.width),
    };
  }
  if (a.noTempo || !a.sweep) return { levels, times: [] };
  const { cycleStart, spanQuarterNotes, barQuarterNotes, cycleSeconds } = a.sweep;
  const perQuarter = a.secondsPerQuarterNote;
  const timing =
    perQuarter > 0 && Number.isFinite(perQuarter)
      ? { cycleSeconds, secondsPerQuarterNote: perQuarter }
      : undefined;
  const options = { density: a.density, division: a.division, widthCss: a.width };
  const musical = musicalLabels(
    cycleStart,
    spanQuarterNotes,
    barQuarterNotes,
    a.view,
    options,
    timing,
  );
  return {
    levels,
    times: musical.map((m) => ({
      text: m.text,
      left: m.position * a.width + timeLabelIndent,
      ...(m.detail === undefined ? {} : { detail: m.detail }),
    })),
  };
}
