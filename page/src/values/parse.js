// Reading a typed value back: a number with an optional unit of the field's family, in the
// setting's own unit. The units are powers of ten, so a value is scaled by moving its decimal
// exponent in the text; 57 % is then exactly 0.57 and 1.5 ms exactly 0.0015.

/**
 * @typedef {object} UnitFamily
 * @property {Readonly<Record<string, number>>} units  lower-case unit → power of ten of the
 *   setting's unit
 * @property {string} bare  the unit of a number typed without one
 */

/** @type {Readonly<Record<"time" | "level" | "pitch" | "percent" | "plain", UnitFamily>>} */
export const unitFamilies = Object.freeze({
  // µ is both U+00B5 (the micro sign that keyboards type) and U+03BC (Greek mu).
  time: { units: { s: 0, ms: -3, us: -6, "\u00b5s": -6, "\u03bcs": -6 }, bare: "ms" },
  level: { units: { db: 0 }, bare: "db" },
  pitch: { units: { hz: 0, khz: 3 }, bare: "hz" },
  percent: { units: { "%": -2 }, bare: "%" },
  plain: { units: { "": 0 }, bare: "" },
});

// A sign (+, - or −), digits with an optional point, an optional exponent, then letters or "%".
const typedText =
  /^\s*([+\-\u2212]?)(\d+\.?\d*|\.\d+)(?:e([+\-\u2212]?\d+))?\s*(\p{L}*|%)\s*$/iu;

// Whole values may be off by this much in their bare unit, as typed decimals are.
const wholeTolerance = 1e-9;

/**
 * The value of a typed text in the setting's unit, or undefined when it is no number, its unit is
 * not of the family, it is not finite, or whole is asked for and it is not a whole number of the
 * bare unit.
 * @param {string} text
 * @param {UnitFamily} family
 * @param {boolean} [whole]
 * @returns {number | undefined}
 */
export function parseTyped(text, family, whole = false) {
  const parts = typedText.exec(text.replace(",", "."));
  if (!parts) return undefined;
  const [, sign, digits, exponentText, unitText] = parts;
  const unit = unitText.toLowerCase() || family.bare;
  const power = Object.hasOwn(family.units, unit) ? family.units[unit] : undefined;
  if (power === undefined) return undefined;
  const exponent = Number((exponentText ?? "0").replace("\u2212", "-"));
  const negative = sign === "-" || sign === "\u2212";
  const scaled = (/** @type {number} */ shift) =>
    Number(`${negative ? "-" : ""}${digits}e${exponent + shift}`);
  const value = scaled(power);
  if (!Number.isFinite(value)) return undefined;
  if (!whole) return value;
  const bare = scaled(power - family.units[family.bare]);
  const count = Math.round(bare);
  if (!(Math.abs(bare - count) <= wholeTolerance)) return undefined;
  // Whole values are held exactly: dividing by an exact power of ten rounds once.
  const power10 = family.units[family.bare];
  return (power10 < 0 ? count / 10 ** -power10 : count * 10 ** power10) + 0;
}
