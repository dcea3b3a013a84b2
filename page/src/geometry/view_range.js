// The view range of the screen's input handling: a range {start, end} within [0, 1] of the frame's
// window, zoomed and panned by the pointer and the wheel, and the screen rows under the pointer.
import { laneRows, traceRowIndexes } from "./trace_geometry.js";

/** @typedef {{start: number, end: number}} ViewRange */
/** @typedef {import("./trace_geometry.js").ViewLayout} ViewLayout */

/** @param {ViewRange} v */
export const viewSpan = (v) => v.end - v.start;
/** @param {ViewRange} v */
export const isZoomed = (v) => viewSpan(v) < 1;
/** @param {ViewRange} v */
export const zoomFactor = (v) => 1 / viewSpan(v);

/** @param {number} start @param {number} span @param {number} minSpan @returns {ViewRange} */
export function clampView(start, span, minSpan) {
  const s = Math.min(1, Math.max(minSpan, span));
  const first = Math.min(1 - s, Math.max(0, start));
  return { start: first, end: first + s };
}

/** A fraction of the view as a fraction of the window. @param {ViewRange} v @param {number} t */
export const viewToWindow = (v, t) => v.start + t * viewSpan(v);
/** @param {ViewRange} v @param {number} t */
export const windowToView = (v, t) => (t - v.start) / viewSpan(v);

/**
 * Zooms by factor about the view fraction at, which stays put unless the range clamps.
 * @param {ViewRange} v
 * @param {number} at
 * @param {number} factor
 * @param {number} minSpan
 */
export function zoomView(v, at, factor, minSpan) {
  const a = viewToWindow(v, at);
  const span = Math.min(1, Math.max(minSpan, viewSpan(v) / factor));
  return clampView(a - at * span, span, minSpan);
}

/** @param {ViewRange} v @param {number} by  a fraction of the view's span */
export const panView = (v, by) => clampView(v.start + by * viewSpan(v), viewSpan(v), 0);

/**
 * Zooms to the view fractions a..b (in either order).
 * @param {ViewRange} v
 * @param {number} a
 * @param {number} b
 * @param {number} minSpan
 */
export function zoomViewTo(v, a, b, minSpan) {
  const lo = viewToWindow(v, Math.min(a, b));
  const hi = viewToWindow(v, Math.max(a, b));
  const span = Math.max(minSpan, hi - lo);
  return clampView((lo + hi) / 2 - span / 2, span, minSpan);
}

/** A view shows at least 32 samples. @param {number} samples  in the window */
export const minimumViewSpan = (samples) => (samples > 32 ? 32 / samples : 1);

/**
 * The row under y, a fraction from the top; outside every row, the top row above the middle and
 * the bottom row below it.
 * @param {number} count @param {ViewLayout} layout @param {boolean} compared @param {number} y
 */
export function rowAt(count, layout, compared, y) {
  const rows = laneRows(count, layout, compared);
  const clipY = 1 - 2 * y;
  const row = rows.findIndex((r) => Math.abs(clipY - r.center) <= r.halfHeight);
  if (row >= 0) return row;
  return clipY > 0 ? 0 : rows.length - 1;
}

/**
 * The one trace in a row, else the fallback within the traces.
 * @param {number} count @param {ViewLayout} layout @param {boolean} compared @param {number} row
 * @param {number} fallback
 */
export function traceForRow(count, layout, compared, row, fallback) {
  const rows = traceRowIndexes(count, layout, compared);
  const first = rows.indexOf(row);
  if (first >= 0 && rows.indexOf(row, first + 1) < 0) return first;
  return Math.min(Math.max(fallback, 0), Math.max(count - 1, 0));
}

/** @param {number} dB */
export const dbToGain = (dB) => Math.pow(10, dB / 20);
