// How the page writes every number: the minus sign U+2212 wherever a sign appears, the dash U+2014
// for a value that is missing or not finite, and no sign on a value that rounds to zero.

export const minus = "\u2212";
export const dash = "\u2014";
export const minusInfinity = minus + "\u221e";

// toFixed throws a RangeError above 100 decimals; no shown value needs more.
const maxDecimals = 100;

/**
 * x with d decimals as toFixed writes it, but with "−" for a negative sign and none when the text
 * reads zero. toFixed writes values from 1e21 up in exponent form, which stays as it is.
 * @param {number} x @param {number} d
 */
export function fixed(x, d) {
  const text = x.toFixed(Math.min(maxDecimals, Math.max(0, d)));
  if (!text.startsWith("-")) return text;
  return Number(text) === 0 ? text.slice(1) : minus + text.slice(1);
}

/** Removes the trailing zeros and point of a decimal text (not of an exponent form). */
function trimZeros(/** @type {string} */ text) {
  if (!text.includes(".") || text.includes("e")) return text;
  return text.replace(/0+$/, "").replace(/\.$/, "");
}

/** A page text read back as a number: "−" is a minus. */
function readBack(/** @type {string} */ text) {
  return Number(text.replace(minus, "-"));
}

/**
 * x with d significant digits before the trailing zeros are removed: "0" for 0.
 * @param {number} x @param {number} d
 */
export function significant(x, d) {
  if (!Number.isFinite(x)) return dash;
  if (x === 0) return "0";
  const text = trimZeros(fixed(x, d - 1 - Math.floor(Math.log10(Math.abs(x)))));
  return readBack(text) === 0 ? "0" : text;
}

/**
 * abs(x) with d decimals, preceded by "−" or "+" unless that reads zero.
 * @param {number} x @param {number} d
 */
export function signed(x, d) {
  if (!Number.isFinite(x)) return dash;
  const text = fixed(Math.abs(x), d);
  if (Number(text) === 0) return text;
  return (x < 0 ? minus : "+") + text;
}

/** A time in seconds: milliseconds below a second (after rounding to 3 digits), else seconds. */
export function seconds(/** @type {number} */ x) {
  if (!Number.isFinite(x)) return dash;
  const ms = readBack(significant(x * 1000, 3));
  return Math.abs(ms) < 1000 ? significant(ms, 3) + " ms" : significant(x, 3) + " s";
}

/** An offset in milliseconds, always signed unless zero. */
export function milliseconds(/** @type {number} */ x) {
  if (!Number.isFinite(x)) return dash;
  const small = significant(Math.abs(x), 2);
  const size = Number(small);
  if (size === 0) return "0.0 ms";
  if (size >= 1) return signed(x, 1) + " ms";
  return (x < 0 ? minus : "+") + small + " ms";
}

/** A project time in seconds as minutes:seconds.milliseconds, e.g. 1:15.500. */
export function clock(/** @type {number} */ x) {
  if (!Number.isFinite(x)) return dash;
  // Minutes and seconds both come from the rounded milliseconds, so 59.9996 s reads 1:00.000.
  const t = Math.round(Math.abs(x) * 1000);
  const minutes = Math.floor(t / 60000);
  const rest = ((t - minutes * 60000) / 1000).toFixed(3).padStart(6, "0");
  return (x < 0 && t > 0 ? minus : "") + String(minutes) + ":" + rest;
}

/** A sample count: one decimal below 10000 (after rounding), else none. */
export function samples(/** @type {number} */ x) {
  if (!Number.isFinite(x)) return dash;
  const decimals = Math.abs(Number(x.toFixed(1))) < 10000 ? 1 : 0;
  return fixed(x, decimals) + " samples";
}

/** The level of a sample value in dB; "−∞" at or below −120 dB (after rounding). */
export function levelDb(/** @type {number} */ x) {
  if (!Number.isFinite(x)) return dash;
  const db = 20 * Math.log10(Math.abs(x));
  if (!(Number(db.toFixed(1)) > -120)) return minusInfinity;
  return fixed(db, 1);
}

/** A change in dB, signed; "−∞ dB" at or below −140 dB (after rounding). */
export function dbChange(/** @type {number} */ x) {
  if (Number.isNaN(x) || x === Infinity) return dash;
  if (Number(x.toFixed(1)) <= -140) return minusInfinity + " dB";
  return signed(x, 1) + " dB";
}

/** The size of a difference in dB. */
export function dbDifference(/** @type {number} */ x) {
  if (!Number.isFinite(x)) return dash;
  return fixed(Math.abs(x), 1) + " dB";
}

export function lufs(/** @type {number} */ x) {
  if (!Number.isFinite(x)) return dash;
  return fixed(x, 1) + " LUFS";
}

/** A fraction of full scale as a signed percent, for the DC offset. */
export function dcPercent(/** @type {number} */ x) {
  if (!Number.isFinite(x)) return dash;
  return signed(x * 100, 2) + " %";
}

export function correlation(/** @type {number} */ x) {
  return signed(x, 2);
}

/**
 * The vertical scale in dB to 0.1 dB: "0", else signed, whole values without decimals.
 * @param {number} x @param {boolean} [withUnit]  followed by " dB"
 */
export function scale(x, withUnit = false) {
  if (!Number.isFinite(x)) return dash;
  const r = Number(x.toFixed(1));
  const text = r === 0 ? "0" : signed(r, Number.isInteger(r) ? 0 : 1);
  return withUnit ? text + " dB" : text;
}

/** A fraction as a whole percent, e.g. 0.1 → 10%. */
export function percent(/** @type {number} */ x) {
  if (!Number.isFinite(x)) return dash;
  return fixed(x * 100, 0) + "%";
}

/** An audible frequency: "≈ " and Hz with one decimal below 1000 Hz (after rounding). */
export function frequency(/** @type {number} */ x) {
  if (!(x >= 20 && x <= 20000)) return dash;
  const decimals = Number(x.toFixed(1)) < 1000 ? 1 : 0;
  return "\u2248 " + x.toFixed(decimals) + " Hz";
}

/** @param {number} a @param {number} b  non-negative integers */
export function gcd(a, b) {
  while (b > 0) [a, b] = [b, a % b];
  return a;
}

/**
 * A length in quarter notes: a fraction of a beat in 32nds below one beat, else beats with two
 * decimals below a bar, else bars.
 * @param {number} x  quarter notes
 * @param {number} bar  quarter notes per bar
 */
export function beats(x, bar) {
  if (!Number.isFinite(x) || !(bar > 0 && Number.isFinite(bar))) return dash;
  const n = Math.abs(x);
  const r = Math.round(32 * n);
  if (r < 32) {
    if (r === 0) return "0 beats";
    const divisor = gcd(r, 32);
    return `${r / divisor}/${32 / divisor} beat`;
  }
  const inBeats = n.toFixed(2);
  if (Number(inBeats) < bar) return inBeats + " beats";
  return (n / bar).toFixed(2) + " bars";
}
