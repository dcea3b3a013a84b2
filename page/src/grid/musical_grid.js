// The musical grid of the beats time base: which steps divide a view of the sweep into lines,
// which lines are strong, and the position labels. Positions are in quarter notes. The native
// trace layer draws the same lines from the same rules; both are held to one table of cases.
import { BeatDivision, GridDensity } from "../protocol/enums.js";
import { clock, gcd, minus } from "../values/formats.js";

const epsilon = 1e-6;
const smallestStep = 1 / 1024;
/** A fine step is used only when its lines stay this many CSS pixels apart. */
export const fineMinimumPixels = 8;
/** Labels are spread out until at most this many lie inside the view. */
export const maxLabels = 5;
/** A view would need more lines than this only with a degenerate bar or span: it gets none. */
export const maxLines = 4096;
// Fraction labels are written in parts of this many per beat; the smallest steps are 1/1024 and,
// for triplets, 1/1536 of a beat.
const fractionDenominator = { regular: 1024, triplets: 3072 };

/**
 * @typedef {object} GridOptions
 * @property {number} density  a GridDensity number
 * @property {number} division  a BeatDivision number
 * @property {number} widthCss  the width of the view on the screen in CSS pixels
 */

/** @typedef {{step: number, strongEvery: number}} TimeGridSteps */
/** @typedef {{position: number, strong: boolean}} TimeLine */
/** @typedef {{position: number, text: string, detail?: string}} TimeLabel */

/**
 * The step lengths that the grid may use for a bar of bar quarter notes, strictly decreasing.
 * @param {number} bar @param {number} division
 */
export function gridStepCandidates(bar, division) {
  const steps = [16 * bar, 4 * bar, bar, 1];
  let x = division === BeatDivision.triplets ? 1 / 3 : 1 / 4;
  for (;;) {
    steps.push(x);
    if (x <= smallestStep) break;
    x /= 2;
  }
  steps.sort((a, b) => b - a);
  // A bar of 1 or 1/4 quarter note repeats a beat step; a value is compared with its sorted
  // predecessor, whether that was kept or not.
  return steps.filter((step, i) => i === 0 || steps[i - 1] - step > epsilon * step);
}

/**
 * The line step and the strong interval for a view of visible quarter notes.
 * @param {number} visible  > 0
 * @param {number} bar  > 0
 * @param {GridOptions} options
 * @returns {TimeGridSteps}
 */
export function chooseGridSteps(visible, bar, { density, division, widthCss }) {
  const triplets = division === BeatDivision.triplets;
  const candidates = gridStepCandidates(bar, division);
  const above = (/** @type {number} */ x) => {
    let found = 4 * x;
    for (const c of candidates) if (c - x > epsilon * x) found = c;
    return found;
  };
  const below = (/** @type {number} */ x) => candidates.find((c) => x - c > epsilon * x);

  const e = visible;
  let c = e >= 8 * bar ? bar : e >= bar ? 1 : triplets ? 1 / 3 : 1 / 4;
  while (e < 4 * c && c > smallestStep) {
    c = triplets && Math.abs(c - 1) < epsilon ? 1 / 3 : c / 2;
  }
  let strong;
  if (triplets && c < 1 - epsilon) strong = above(c);
  else if (e >= 8 * bar) strong = 4 * bar;
  else if (e >= bar) strong = bar;
  else if (c < 0.25) strong = 0.25;
  else strong = 1;

  if (density === GridDensity.coarse) {
    const step = above(c);
    return { step, strongEvery: above(step) };
  }
  if (density === GridDensity.fine) {
    const t = below(c);
    if (t !== undefined && (t / e) * widthCss >= fineMinimumPixels) {
      return { step: t, strongEvery: above(t) };
    }
  }
  return { step: c, strongEvery: strong };
}

/**
 * The multiples of step strictly inside [o, o + s] (by more than epsilon), or undefined when
 * there would be more than maxLines of them.
 * @param {number} o @param {number} s @param {number} step
 */
function multiplesInside(o, s, step) {
  /** @type {number[]} */
  const found = [];
  let visited = 0;
  for (let k = Math.floor(o / step) + 1; k * step < o + s - epsilon; k++) {
    // Counted apart from k: far from zero k + 1 may equal k.
    if (++visited > maxLines) return undefined;
    const t = k * step;
    if (t > o + epsilon) found.push(t);
  }
  return found;
}

/**
 * The shown part of a sweep in quarter notes, or undefined when nothing can be drawn in it.
 * @param {number} cycleStart @param {number} span @param {number} bar
 * @param {{start: number, end: number}} shown  fractions of the sweep
 */
function shownQuarterNotes(cycleStart, span, bar, { start, end }) {
  if (!(span > 0 && bar > 0 && Number.isFinite(span) && Number.isFinite(bar))) return undefined;
  const o = cycleStart + start * span;
  const s = (end - start) * span;
  if (!(Number.isFinite(o) && s > 0 && Number.isFinite(s))) return undefined;
  return { o, s };
}

/**
 * The time lines of the shown part of a sweep, at fractions of the shown part.
 * @param {number} cycleStart  quarter notes at the sweep's start
 * @param {number} span  the sweep's length in quarter notes
 * @param {number} bar  quarter notes per bar
 * @param {{start: number, end: number}} shown  fractions of the sweep
 * @param {GridOptions} options
 * @returns {TimeLine[]}
 */
export function musicalTimeLines(cycleStart, span, bar, shown, options) {
  const view = shownQuarterNotes(cycleStart, span, bar, shown);
  if (!view) return [];
  const { o, s } = view;
  const { step, strongEvery } = chooseGridSteps(s, bar, options);
  const lines = multiplesInside(o, s, step) ?? [];
  return lines.map((t) => ({
    position: (t - o) / s,
    strong: Math.abs(t / strongEvery - Math.round(t / strongEvery)) < epsilon,
  }));
}

/**
 * A musical position as bar.beat, followed by .sixteenth when that is not the first or when
 * forced; bars and beats count from 1.
 * @param {number} q  quarter notes @param {number} bar  quarter notes per bar
 * @param {boolean} [force]
 */
export function positionText(q, bar, force = false) {
  const bars = Math.floor(q / bar + epsilon);
  const rest = Math.max(0, q - bars * bar);
  const beat = Math.floor(rest + epsilon);
  const sixteenth = Math.floor((rest - beat) * 4 + epsilon);
  const barText = String(bars + 1).replace("-", minus);
  const text = `${barText}.${beat + 1}`;
  return sixteenth !== 0 || force ? `${text}.${sixteenth + 1}` : text;
}

/**
 * A part f of a beat as a reduced fraction, "+" n "/" d.
 * @param {number} f  in [0, 1) @param {number} division
 */
export function fractionText(f, division) {
  const d =
    division === BeatDivision.triplets
      ? fractionDenominator.triplets
      : fractionDenominator.regular;
  const n = Math.round(f * d);
  const divisor = gcd(n, d);
  return `+${n / divisor}/${d / divisor}`;
}

/**
 * The labels of the shown part of a sweep: the line step, doubled until at most maxLabels
 * multiples lie inside the view (for triplets a third of a beat goes to a beat). Quarters of a
 * beat read as positions, finer multiples as the fraction of their beat.
 * @param {number} cycleStart @param {number} span @param {number} bar
 * @param {{start: number, end: number}} shown
 * @param {GridOptions} options
 * @param {{cycleSeconds: number, secondsPerQuarterNote: number}} [timing]  known timing adds the
 *   project time of each label
 * @returns {TimeLabel[]}
 */
export function musicalLabels(cycleStart, span, bar, shown, options, timing) {
  const view = shownQuarterNotes(cycleStart, span, bar, shown);
  if (!view) return [];
  const { o, s } = view;
  const triplets = options.division === BeatDivision.triplets;
  let step = chooseGridSteps(s, bar, options).step;
  let times = multiplesInside(o, s, step);
  if (!times) return [];
  while (times.length > maxLabels) {
    step = triplets && Math.abs(step - 1 / 3) < epsilon ? 1 : step * 2;
    times = /** @type {number[]} */ (multiplesInside(o, s, step));
  }
  return times.map((t) => {
    const quarters = t * 4;
    const onQuarter = Math.abs(quarters - Math.round(quarters)) < epsilon;
    const text = onQuarter
      ? positionText(t, bar)
      : fractionText(t - Math.floor(t + epsilon), options.division);
    /** @type {TimeLabel} */
    const label = { position: (t - o) / s, text };
    if (timing && Number.isFinite(timing.cycleSeconds + timing.secondsPerQuarterNote)) {
      label.detail = clock(timing.cycleSeconds + (t - cycleStart) * timing.secondsPerQuarterNote);
    }
    return label;
  });
}

/**
 * The number of equal divisions of a view without musical lines: 5, 10 or 20.
 * @param {number} density  a GridDensity number; any other value gives 10
 */
export function timeDivisions(density) {
  if (density === GridDensity.coarse) return 5;
  if (density === GridDensity.fine) return 20;
  return 10;
}
