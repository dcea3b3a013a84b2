// The page's copy of the settings table and its helpers: a value's JSON form, the defaults, the
// validity of a JSON value, and settings given in a URL query. Keys and option names are looked up
// as own keys only, so that names such as "__proto__" or "toString" are no setting and no option.
import { optionLists } from "./enums.js";

/**
 * @typedef {object} SettingSpec
 * @property {string} key
 * @property {"number" | "enum" | "flags"} kind
 * @property {number} [minimum]  numbers only
 * @property {number} [maximum]  numbers only
 * @property {boolean} [logarithmic]  numbers only
 * @property {string} [values]  enums and flags: the enumeration whose option names they use
 * @property {number} defaultValue
 */

/** @typedef {number | string | string[]} SettingJson */

/**
 * @param {string} key @param {number} minimum @param {number} maximum @param {number} defaultValue
 * @returns {SettingSpec}
 */
const number = (key, minimum, maximum, defaultValue, logarithmic = false) => ({
  key,
  kind: "number",
  minimum,
  maximum,
  logarithmic,
  defaultValue,
});
/** @param {string} key @param {string} values @param {number} defaultValue @returns {SettingSpec} */
const choice = (key, values, defaultValue) => ({ key, kind: "enum", values, defaultValue });

/** @type {SettingSpec[]} */
const rows = [
  number("triggerSpan", 0.0005, 1, 1, true),
  number("freeSpan", 0.1, 4, 4, true),
  number("verticalScale", -60, 6, 0),
  { key: "channelViews", kind: "flags", values: "ChannelView", defaultValue: 3 },
  choice("viewLayout", "ViewLayout", 1),
  choice("traceShape", "TraceShape", 0),
  choice("triggerMode", "TriggerMode", 0),
  choice("triggerSource", "ChannelView", 2),
  choice("readoutSource", "ChannelView", 2),
  choice("triggerSlope", "TriggerSlope", 0),
  number("triggerLevel", -1, 1, 0),
  number("triggerHysteresis", 0, 0.5, 0.01),
  number("triggerHoldOff", 0, 1, 0),
  number("triggerPosition", 0, 1, 0.1),
  choice("timeBase", "TimeBase", 1),
  choice("beatSpan", "BeatSpan", 5),
  choice("autoFreeze", "Toggle", 1),
  choice("displayMode", "DisplayMode", 0),
  choice("compare", "Toggle", 0),
  choice("compareLane", "CompareLane", 0),
  choice("align", "Toggle", 1),
  choice("laneLabels", "Toggle", 1),
  choice("laneChannel", "ChannelView", 2),
  choice("hoverReadout", "Toggle", 0),
  choice("meter", "Toggle", 0),
  number("concertPitch", 400, 500, 440),
  choice("gridType", "GridType", 2),
  choice("gridDensity", "GridDensity", 1),
  choice("beatDivision", "BeatDivision", 0),
];

/** The settings table, by key, in the native table's order. */
export const settingsTable = new Map(rows.map((row) => [row.key, Object.freeze(row)]));

/**
 * The option names of an enum or flags setting; empty for a number setting.
 * @param {SettingSpec} spec
 * @returns {readonly string[]}
 */
export function optionNames(spec) {
  return (spec.values && optionLists.get(spec.values)) || [];
}

/**
 * A stored number in its JSON form: numbers as they are, an enum as its option name ("" when the
 * number names none), flags as the names of the set bits in option order.
 * @param {string} key @param {number} value
 * @returns {SettingJson | undefined}  undefined for a key that is no setting
 */
export function jsonForm(key, value) {
  const spec = settingsTable.get(key);
  if (!spec) return undefined;
  if (spec.kind === "number") return value;
  const options = optionNames(spec);
  if (spec.kind === "enum") {
    return Number.isInteger(value) && value >= 0 && value < options.length ? options[value] : "";
  }
  return options.filter((_, bit) => Math.floor(value / 2 ** bit) % 2 === 1);
}

/** Every setting's default in JSON form, in table order. */
export function defaults() {
  /** @type {Record<string, SettingJson>} */
  const result = {};
  for (const [key, spec] of settingsTable) {
    result[key] = /** @type {SettingJson} */ (jsonForm(key, spec.defaultValue));
  }
  return result;
}

/**
 * Whether value is a setting's JSON form that the native side would accept.
 * @param {string} key @param {unknown} value
 */
export function valid(key, value) {
  const spec = settingsTable.get(key);
  if (!spec) return false;
  if (spec.kind === "number") {
    return (
      typeof value === "number" &&
      Number.isFinite(value) &&
      value >= /** @type {number} */ (spec.minimum) &&
      value <= /** @type {number} */ (spec.maximum)
    );
  }
  const options = optionNames(spec);
  const isOption = (/** @type {unknown} */ v) => typeof v === "string" && options.includes(v);
  if (spec.kind === "enum") return isOption(value);
  return Array.isArray(value) && value.length > 0 && value.every(isOption);
}

const numberText = /^-?\d+(\.\d+)?$/;
const versionText = /^\d+\.\d+\.\d+$/;

/**
 * Settings and an about record from a URL query: an entry that is no setting key or whose value is
 * not valid is skipped.
 * @param {string} search  the query, with or without its "?"
 * @returns {{settings: Record<string, SettingJson>, about?: {version: string, contact: true}}}
 */
export function fromQuery(search) {
  /** @type {Record<string, SettingJson>} */
  const settings = {};
  /** @type {{version: string, contact: true} | undefined} */
  let about;
  for (const [name, text] of new URLSearchParams(search)) {
    if (name === "version" && versionText.test(text)) about = { version: text, contact: true };
    const spec = settingsTable.get(name);
    if (!spec) continue;
    /** @type {SettingJson | undefined} */
    let value = text;
    if (spec.kind === "number") value = numberText.test(text) ? Number(text) : undefined;
    if (spec.kind === "flags") value = text.split(",");
    if (valid(name, value)) settings[name] = /** @type {SettingJson} */ (value);
  }
  return about ? { settings, about } : { settings };
}
