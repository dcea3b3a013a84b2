// Small helpers that several parts of the page share: view names and labels, the readout label,
// view rows and buttons, element and style lookups, colours and pointer positions.
import { ViewLayout } from "./protocol/enums.js";

export const viewNames = Object.freeze(["left", "right", "mid", "side"]);
export const viewLabels = Object.freeze(["Left", "Right", "Mid", "Side"]);

/**
 * What the readouts measure: the readout view's label, or the own track's when the frame shows
 * lanes; a dash without a frame.
 * @param {{readoutView: number, laneSet: number} | undefined} frame
 */
export function readoutLabel(frame) {
  if (!frame) return "—";
  const label = viewLabels[frame.readoutView] ?? "—";
  return frame.laneSet > 0 ? "This track (" + label + ")" : label;
}

/** @param {number} x @param {number} max  x within [0, max] */
export function clamp(x, max) {
  return Math.min(max, Math.max(0, x));
}

/**
 * The row of a view in the stacked layout: its index among the shown views, or the own lane's
 * index in the multi display; 0 when the views are overlaid.
 * @param {{layout: number, view: number, shownViews: readonly number[], ownLane?: number}} at
 */
export function stackedRow({ layout, view, shownViews, ownLane }) {
  if (layout !== ViewLayout.stacked) return 0;
  if (ownLane !== undefined) return ownLane;
  return Math.max(0, shownViews.indexOf(view));
}

/**
 * A view button: pressed when the view is drawn; on a one-channel input only left can be chosen.
 * @param {number} view @param {unknown} channelViews  the setting's JSON form
 * @param {number} inputChannels
 */
export function viewButtonState(view, channelViews, inputChannels) {
  const name = viewNames[view];
  return {
    pressed: Array.isArray(channelViews) && channelViews.includes(name),
    disabled: inputChannels === 1 && view !== 0,
  };
}

/** @param {Document} doc @param {string} id */
export function elementById(doc, id) {
  const element = doc.getElementById(id);
  if (!element) throw new Error("Missing element #" + id);
  return element;
}

/** @param {Element} element @param {string} name  e.g. "--trace-left" */
export function cssProperty(element, name) {
  return getComputedStyle(element).getPropertyValue(name).trim();
}

const colourText = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i;

/**
 * A colour written as "#" and six hexadecimal digits, as RGBA in [0, 1] with alpha 1; undefined
 * for any other text.
 * @param {string} text
 * @returns {[number, number, number, number] | undefined}
 */
export function colourToRgba(text) {
  const parts = colourText.exec(text.trim());
  if (!parts) return undefined;
  const channel = (/** @type {string} */ hex) => parseInt(hex, 16) / 255;
  return [channel(parts[1]), channel(parts[2]), channel(parts[3]), 1];
}

/**
 * Where a pointer is on the trace canvas: fractions of its size, pixels from its top, and its
 * width. undefined while the canvas has no area (it may be hidden), where fractions would be NaN.
 * @param {{clientX: number, clientY: number}} pointer
 * @param {{getBoundingClientRect: () => {left: number, top: number, width: number, height: number}}} canvas
 */
export function pointerPosition(pointer, canvas) {
  const rect = canvas.getBoundingClientRect();
  if (!(rect.width > 0 && rect.height > 0)) return undefined;
  const top = pointer.clientY - rect.top;
  return {
    x: (pointer.clientX - rect.left) / rect.width,
    y: top / rect.height,
    top,
    width: rect.width,
  };
}
