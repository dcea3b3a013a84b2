// How the number fields step: along a ladder of values, by a fine factor between its entries, on a
// grid of multiples, or by a plain increment. Callers clamp the result to the setting's range.

/** The 1-2-5 ladder of spans in seconds; each span setting uses the entries within its range. */
export const spanLadder = Object.freeze([
  0.0005, 0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 4,
]);

/** The trigger hold-off's ladder in seconds. */
export const holdOffLadder = Object.freeze([
  0, 0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1,
]);

/** One fine step multiplies by this. */
export const fineFactor = 1.06;

/**
 * The entries of a ladder within [min, max].
 * @param {readonly number[]} list @param {number} min @param {number} max
 */
export function within(list, min, max) {
  return Object.freeze(list.filter((entry) => entry >= min && entry <= max));
}

/** @param {number} x @param {number} min @param {number} max */
export function clampTo(x, min, max) {
  return Math.min(max, Math.max(min, x));
}

/**
 * The entry nearest to x moved by n entries, clamped to the list. A positive value is compared
 * with the positive entries by their ratio, |ln(x / entry)|, so that 1 s is nearest to itself (a
 * ratio of logarithms would divide by ln 1 = 0); others by their difference. The first of equally
 * near entries wins.
 * @param {readonly number[]} list  ascending, not empty
 * @param {number} x @param {number} n  whole steps, negative downward
 */
export function ladder(list, x, n) {
  const byRatio = x > 0 && list.some((entry) => entry > 0);
  const distance = (/** @type {number} */ entry) => {
    if (!byRatio) return Math.abs(x - entry);
    // A ratio to 0 is infinite: 0 is reached by stepping down from the first positive entry.
    return entry > 0 ? Math.abs(Math.log(x / entry)) : Infinity;
  };
  let nearest = 0;
  for (let i = 1; i < list.length; i++) {
    if (distance(list[i]) < distance(list[nearest])) nearest = i;
  }
  return list[clampTo(nearest + n, 0, list.length - 1)];
}

/**
 * n fine steps from x: max(x, the first entry) × 1.06^n to 3 significant digits, clamped to the
 * list's ends. Upward from 0 the steps start at the first positive entry, since 0 × 1.06 stays 0.
 * @param {readonly number[]} list  ascending, not empty
 * @param {number} x @param {number} n
 */
export function fine(list, x, n) {
  let base = Math.max(x, list[0]);
  if (!(base > 0) && n > 0) base = list.find((entry) => entry > 0) ?? base;
  const stepped = Number((base * fineFactor ** n).toPrecision(3));
  return clampTo(stepped, list[0], list[list.length - 1]);
}

/**
 * n steps on the grid of multiples of step, to 6 decimals, clamped to [min, max].
 * @param {number} x @param {number} n @param {number} step
 * @param {number} min @param {number} max
 */
export function grid(x, n, step, min, max) {
  const snapped = Math.round((x + n * step) / step) * step;
  return clampTo(Number(snapped.toFixed(6)), min, max);
}

/**
 * n increments of step added to x, to 6 decimals, clamped to [min, max]: unlike grid, an
 * off-grid value keeps its fraction (440.5 Hz + 1 is 441.5 Hz).
 * @param {number} x @param {number} n @param {number} step
 * @param {number} min @param {number} max
 */
export function increment(x, n, step, min, max) {
  return clampTo(Number((x + n * step).toFixed(6)), min, max);
}
