// The number fields of the toolbar and the grid popover, one row each: the setting, its host
// element, its label, how its value is written, stepped and read back. Every step and every typed
// value is clamped to the setting's range from the settings table.
import { settingsTable } from "../protocol/settings.js";
import { fixed, percent, scale, seconds, signed } from "./formats.js";
import { parseTyped, unitFamilies } from "./parse.js";
import { clampTo, fine, grid, holdOffLadder, increment, ladder, spanLadder, within } from "./steps.js";

/**
 * @typedef {object} FieldRow
 * @property {string} setting
 * @property {string} element  the id of the host element
 * @property {string} label
 * @property {(value: number) => string} format
 * @property {(value: number, steps: number, fine: boolean) => number} step  within the range
 * @property {(text: string) => number | undefined} parse  within the range; undefined when the
 *   text is refused
 * @property {{normal: number, fine: number}} [increments]  for fields that step by a fixed amount
 */

/** @param {string} key */
function rangeOf(key) {
  const spec = settingsTable.get(key);
  if (spec?.kind !== "number") throw new Error(`${key} is no number setting`);
  return { min: /** @type {number} */ (spec.minimum), max: /** @type {number} */ (spec.maximum) };
}

/**
 * @param {{setting: string, element: string, label: string, format: (value: number) => string,
 *   step: (value: number, steps: number, fine: boolean, range: {min: number, max: number}) => number,
 *   family: import("./parse.js").UnitFamily, whole?: boolean,
 *   increments?: {normal: number, fine: number}}} row
 * @returns {FieldRow}
 */
function field({ setting, element, label, format, step, family, whole = false, increments }) {
  const range = rangeOf(setting);
  const { min, max } = range;
  return Object.freeze({
    setting,
    element,
    label,
    format,
    step: (value, steps, isFine) => clampTo(step(value, steps, isFine, range), min, max),
    parse: (text) => {
      const value = parseTyped(text, family, whole);
      return value === undefined ? undefined : clampTo(value, min, max);
    },
    ...(increments ? { increments } : {}),
  });
}

/**
 * Steps along a ladder, and with Shift by the fine factor.
 * @param {readonly number[]} list
 */
const ladderSteps =
  (list) =>
  (
    /** @type {number} */ value,
    /** @type {number} */ steps,
    /** @type {boolean} */ isFine,
    /** @type {{min: number, max: number}} */ { min, max },
  ) => {
    const entries = within(list, min, max);
    return isFine ? fine(entries, value, steps) : ladder(entries, value, steps);
  };

/**
 * Steps on a grid of multiples.
 * @param {{normal: number, fine: number}} increments
 */
const gridSteps =
  (increments) =>
  (
    /** @type {number} */ value,
    /** @type {number} */ steps,
    /** @type {boolean} */ isFine,
    /** @type {{min: number, max: number}} */ { min, max },
  ) =>
    grid(value, steps, isFine ? increments.fine : increments.normal, min, max);

const positionIncrements = Object.freeze({ normal: 0.05, fine: 0.01 });
const pitchIncrements = Object.freeze({ normal: 1, fine: 0.1 });
const scaleIncrements = Object.freeze({ normal: 3, fine: 1 });
const levelIncrements = Object.freeze({ normal: 0.01, fine: 0.001 });
const hysteresisIncrements = Object.freeze({ normal: 0.005, fine: 0.001 });

/** A pitch with at most one decimal: 440 Hz, 440.5 Hz. */
function pitch(/** @type {number} */ x) {
  return fixed(x, 1).replace(/\.0$/, "") + " Hz";
}

/** The field table, in toolbar order. */
export const fieldTable = Object.freeze([
  field({
    setting: "triggerSpan",
    element: "span-field",
    label: "Time span",
    format: seconds,
    step: ladderSteps(spanLadder),
    family: unitFamilies.time,
  }),
  field({
    setting: "freeSpan",
    element: "free-span-field",
    label: "Time span",
    format: seconds,
    step: ladderSteps(spanLadder),
    family: unitFamilies.time,
  }),
  field({
    setting: "verticalScale",
    element: "scale-field",
    label: "Vertical scale",
    format: (x) => scale(x, true),
    step: gridSteps(scaleIncrements),
    family: unitFamilies.level,
    whole: true,
    increments: scaleIncrements,
  }),
  field({
    setting: "triggerLevel",
    element: "level-field",
    label: "Trigger level",
    format: (x) => signed(x, 3),
    step: gridSteps(levelIncrements),
    family: unitFamilies.plain,
    increments: levelIncrements,
  }),
  field({
    setting: "triggerHysteresis",
    element: "hysteresis-field",
    label: "Trigger hysteresis",
    format: (x) => fixed(x, 3),
    step: gridSteps(hysteresisIncrements),
    family: unitFamilies.plain,
    increments: hysteresisIncrements,
  }),
  field({
    setting: "triggerHoldOff",
    element: "hold-off-field",
    label: "Trigger hold-off",
    format: seconds,
    step: ladderSteps(holdOffLadder),
    family: unitFamilies.time,
  }),
  field({
    setting: "triggerPosition",
    element: "position-field",
    label: "Trigger position",
    format: percent,
    step: gridSteps(positionIncrements),
    family: unitFamilies.percent,
    whole: true,
    increments: positionIncrements,
  }),
  field({
    setting: "concertPitch",
    element: "concert-pitch-field",
    label: "Concert pitch",
    format: pitch,
    step: (value, steps, isFine, { min, max }) =>
      increment(value, steps, isFine ? pitchIncrements.fine : pitchIncrements.normal, min, max),
    family: unitFamilies.pitch,
    increments: pitchIncrements,
  }),
]);

/** The row of a setting, or undefined. */
export function fieldOf(/** @type {string} */ setting) {
  return fieldTable.find((row) => row.setting === setting);
}
