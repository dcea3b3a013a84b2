// The screen's grid as lines in device pixels: the level steps of a lane, the time lines and the
// zero lines, and their drawing on the grid canvas. The native trace layer draws its grid from the
// same rules, number for number; one table of cases holds both to them.
import { GridDensity, GridType } from "../protocol/enums.js";
import { laneRows } from "../geometry/trace_geometry.js";
import { timeDivisions } from "../grid/musical_grid.js";

/** Steps are 3 dB apart below the top of the scale, from step 0 (the top) to step 4 (−12 dB). */
export const lastStep = 4;
/** Grid lines of a lane stay this many CSS pixels apart. */
export const gridGap = 8;
/** The 1 dB lines of the fine density stay this many CSS pixels apart. */
export const fineGap = 6;
/** Level labels stay this many CSS pixels apart. */
export const labelGap = 14;

/** @typedef {{position: number, strong: boolean}} TimeLine */
/** @typedef {{db: number, strong: boolean}} LevelStep */
/** @typedef {{x: number, strong: boolean}} VerticalLine */
/** @typedef {{y: number, strong: boolean}} HorizontalLine */
/**
 * @typedef {object} GridLines
 * @property {number} lineWidth  device pixels
 * @property {VerticalLine[]} timeLines  the centre x of each line
 * @property {HorizontalLine[]} levelLines  the centre y of each line, from the top; the zero lines
 *   come last and are strong
 */

/** The amplitude of a level d dB below the top of the scale, as a fraction of the top. */
export const levelOf = (/** @type {number} */ db) => 10 ** (-db / 20);

/**
 * The steps (units of 3 dB) of a lane half h pixels high: for the first stride whose steps all
 * keep gap pixels to the next line below (the last to the zero line), the steps 0, r, 2r … 4;
 * without one, the top alone when it keeps gap to the zero line, else none.
 * @param {number} h  the lane's half height in CSS pixels
 * @param {number} gap  pixels
 * @param {readonly number[]} strides
 * @returns {number[]}
 */
export function levelSteps(h, gap, strides) {
  for (const r of strides) {
    /** @type {number[]} */
    const steps = [];
    for (let k = 0; k <= lastStep; k += r) steps.push(k);
    const fits = steps.every((k) => {
      const next = k + r <= lastStep ? levelOf(3 * (k + r)) : 0;
      return (levelOf(3 * k) - next) * h >= gap;
    });
    if (fits) return steps;
  }
  return h >= gap ? [0] : [];
}

/**
 * The level lines of one half of a lane for a grid density, in drawing order: the fine density
 * draws its 3 dB steps strong, each followed by the 1 dB lines below it where they keep their gap.
 * @param {number} h  the lane's half height in CSS pixels
 * @param {number} density  a GridDensity number
 * @returns {LevelStep[]}
 */
export function gridLevelSteps(h, density) {
  if (density === GridDensity.coarse) {
    return levelSteps(h, gridGap, [2]).map((k) => ({ db: 3 * k, strong: false }));
  }
  const steps = levelSteps(h, gridGap, [1, 2]);
  if (density !== GridDensity.fine) return steps.map((k) => ({ db: 3 * k, strong: false }));
  const all = steps.length === lastStep + 1;
  /** @type {LevelStep[]} */
  const lines = [];
  for (const k of steps) {
    lines.push({ db: 3 * k, strong: true });
    if (!all || k === lastStep) continue;
    const d = 3 * k;
    const spaced = [d, d + 1, d + 2].every((x) => (levelOf(x) - levelOf(x + 1)) * h >= fineGap);
    if (spaced) lines.push({ db: d + 1, strong: false }, { db: d + 2, strong: false });
  }
  return lines;
}

/**
 * The label steps of a lane half h CSS pixels high.
 * @param {number} h @param {number} density  a GridDensity number
 */
export function labelSteps(h, density) {
  return levelSteps(h, labelGap, density === GridDensity.coarse ? [2] : [1, 2]);
}

/** A canvas position rounded half up to a pixel. */
const pixel = (/** @type {number} */ v) => Math.floor(v + 0.5);

/**
 * The grid of a canvas of width × height device pixels with rows stacked lanes.
 * @param {number} width  device pixels
 * @param {number} height  device pixels
 * @param {number} rows  the number of screen lanes
 * @param {number} ratio  device pixels per CSS pixel
 * @param {{type: number, density: number, timeLines?: readonly TimeLine[]}} choice  type and
 *   density are GridType and GridDensity numbers; timeLines are the musical lines, else the
 *   density's equal divisions are drawn
 * @returns {GridLines}
 */
export function gridLines(width, height, rows, ratio, { type, density, timeLines }) {
  const lineWidth = Math.max(1, Math.round(ratio));
  const offset = (lineWidth % 2) / 2;
  const lanes = laneRows(rows, "stacked", false);
  /** @type {GridLines} */
  const grid = { lineWidth, timeLines: [], levelLines: [] };
  if (type === GridType.grid) {
    const n = timeDivisions(density);
    const times =
      timeLines ??
      Array.from({ length: n - 1 }, (_, i) => ({ position: (i + 1) / n, strong: false }));
    for (const line of times) {
      grid.timeLines.push({ x: pixel(width * line.position) + offset, strong: line.strong });
    }
    const cssPixels = (height * 0.5) / Math.max(1, ratio);
    for (const lane of lanes) {
      for (const step of gridLevelSteps(lane.halfHeight * cssPixels, density)) {
        const a = levelOf(step.db) * lane.halfHeight;
        for (const sign of [1, -1]) {
          const y = pixel((1 - (sign * a + lane.center)) * 0.5 * height) + offset;
          grid.levelLines.push({ y, strong: step.strong });
        }
      }
    }
  }
  for (const lane of lanes) {
    grid.levelLines.push({ y: pixel((1 - lane.center) * 0.5 * height) + offset, strong: true });
  }
  return grid;
}

/**
 * Draws the lines on a cleared canvas, each colour as one path of pixel-aligned rectangles, the
 * strong lines last so that they cross over the others.
 * @param {CanvasRenderingContext2D} context
 * @param {GridLines} grid
 * @param {number} width @param {number} height  device pixels
 * @param {{grid: string, strong: string}} colours  CSS colours
 */
export function drawGrid(context, grid, width, height, colours) {
  context.clearRect(0, 0, width, height);
  const half = grid.lineWidth / 2;
  for (const strong of [false, true]) {
    context.beginPath();
    let any = false;
    for (const line of grid.timeLines) {
      if (line.strong !== strong) continue;
      context.rect(line.x - half, 0, grid.lineWidth, height);
      any = true;
    }
    for (const line of grid.levelLines) {
      if (line.strong !== strong) continue;
      context.rect(0, line.y - half, width, grid.lineWidth);
      any = true;
    }
    if (!any) continue;
    context.fillStyle = strong ? colours.strong : colours.grid;
    context.fill();
  }
}
