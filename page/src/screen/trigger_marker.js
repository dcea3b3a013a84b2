// TriggerMarker: the handle on the screen's right edge at the trigger level, in the lane of the
// trace the trigger reads. Dragging it asks for a new triggerLevel; the marker moves when the
// engine's echo comes back. Its presses never reach the screen's selection or zoom. Page thread.
import { setHidden } from "../controls/dom.js";
import { dbToGain } from "../geometry/view_range.js";
import { settingsTable } from "../protocol/settings.js";
import { Memo } from "../shell/memo.js";
import { swatchOf } from "../shell/shades.js";

/** @typedef {import("./shown_state.js").ShownState} ShownState */
/** @typedef {import("../geometry/trace_geometry.js").LaneRow} LaneRow */

/**
 * @typedef {object} MarkerPage
 * @property {ShownState} shown
 * @property {import("../protocol/settings_store.js").SettingsStore} store
 * @property {number} screenHeight  CSS pixels of the trace area
 * @property {(key: string, value: unknown) => void} request
 */

const level = settingsTable.get("triggerLevel");
const lowest = level?.minimum ?? -1;
const highest = level?.maximum ?? 1;

/** @param {number} x @param {number} lo @param {number} hi */
const within = (x, lo, hi) => Math.min(hi, Math.max(lo, x));

/**
 * The screen lane of the trace that the marker follows: in the stacked layout the own lane's
 * (lanes) or the trigger view's place among the shown views; overlaid, the first.
 * @param {ShownState} shown
 * @returns {LaneRow}
 */
export function markerLane(shown) {
  let trace = 0;
  if (shown.layout === "stacked") {
    if (shown.laned) trace = shown.ownLane;
    else
      trace = Math.max(
        0,
        shown.views.indexOf(["left", "right", "mid", "side"].indexOf(shown.triggerView)),
      );
  }
  return shown.traceLanes[trace] ?? shown.screenLanes[0] ?? { center: 0, halfHeight: 1 };
}

/**
 * The marker's top in CSS pixels of a trace area height tall.
 * @param {LaneRow} lane @param {number} triggerLevel @param {number} scaleDb @param {number} height
 */
export function markerTop(lane, triggerLevel, scaleDb, height) {
  const v = within(triggerLevel / dbToGain(scaleDb), -1, 1);
  return ((1 - (lane.center + v * lane.halfHeight)) / 2) * height;
}

/**
 * The level asked for by a pointer at y CSS pixels from the trace area's top: clamped to the
 * setting's range and rounded to 3 decimals; undefined where no number comes out.
 * @param {LaneRow} lane @param {number} y @param {number} scaleDb @param {number} height
 */
export function levelAt(lane, y, scaleDb, height) {
  const centre = ((1 - lane.center) / 2) * height;
  const half = (lane.halfHeight / 2) * height;
  const raw = ((centre - y) / half) * dbToGain(scaleDb);
  if (!Number.isFinite(raw)) return undefined;
  return Math.round(within(raw, lowest, highest) * 1000) / 1000;
}

export class TriggerMarker {
  #page;
  #marker;
  #area;
  #gate = new Memo();
  /** @type {number | undefined} */
  #dragging;
  /** @type {number | undefined} */
  #asked;

  /**
   * @param {HTMLElement} marker  #trigger-marker
   * @param {HTMLElement} area  the trace canvas, whose top the pointer is measured from
   * @param {MarkerPage} page
   */
  constructor(marker, area, page) {
    this.#page = page;
    this.#marker = marker;
    this.#area = area;
    marker.addEventListener("pointerdown", (e) => {
      e.stopPropagation();
      if (e.button !== 0) return;
      this.#dragging = e.pointerId;
      this.#asked = undefined;
      marker.setPointerCapture?.(e.pointerId);
    });
    marker.addEventListener("pointermove", (e) => {
      e.stopPropagation();
      if (e.pointerId === this.#dragging) this.#drag(e.clientY);
    });
    const end = (/** @type {PointerEvent} */ e) => {
      e.stopPropagation();
      if (e.pointerId === this.#dragging) this.#dragging = undefined;
    };
    marker.addEventListener("pointerup", end);
    marker.addEventListener("pointercancel", end);
    marker.addEventListener("lostpointercapture", end);
    marker.addEventListener("dblclick", (e) => e.stopPropagation());
  }

  show() {
    const page = this.#page;
    const shown = page.shown;
    const store = page.store;
    const hidden = shown.freeRunning || store.get("timeBase") !== "trigger";
    const lane = markerLane(shown);
    const triggerLevel = store.number("triggerLevel");
    const scale = store.number("verticalScale");
    const height = page.screenHeight;
    const colour = shown.ownStyle
      ? swatchOf(shown.ownStyle.colour)
      : `var(--vt-${shown.triggerView})`;
    if (!this.#gate.changed(hidden, lane, triggerLevel, scale, height, colour)) return;
    const marker = this.#marker;
    setHidden(marker, hidden);
    if (hidden) return;
    const top = markerTop(lane, triggerLevel, scale, height);
    const parentTop = marker.offsetParent === this.#area.offsetParent ? 0 : this.#parentOffset();
    marker.style.top = (Number.isFinite(top) ? top - parentTop : 0) + "px";
    marker.style.setProperty("--marker", colour);
  }

  // The marker sits in the screen's corner box: its top counts from that box's top.
  #parentOffset() {
    const parent = /** @type {HTMLElement | null} */ (this.#marker.offsetParent);
    if (!parent) return 0;
    return parent.getBoundingClientRect().top - this.#area.getBoundingClientRect().top;
  }

  /** @param {number} clientY */
  #drag(clientY) {
    const page = this.#page;
    const y = clientY - this.#area.getBoundingClientRect().top;
    const value = levelAt(
      markerLane(page.shown),
      y,
      page.store.number("verticalScale"),
      page.screenHeight,
    );
    if (value === undefined || value === this.#asked) return;
    this.#asked = value;
    page.request("triggerLevel", value);
  }
}
