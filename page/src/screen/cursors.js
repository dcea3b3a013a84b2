// Cursors: the two time cursors A and B and the two level cursors per screen lane, which the
// status bar's Time and Level buttons turn on. Dragged cursors snap, in screen pixels, to the
// zero crossings and extremes of the trace under the pointer (level cursors to its peaks or 0);
// Alt drags freely. Their presses never reach the screen. The corner readout shows the sections
// the readouts build for them. Page thread only.
import { setAttribute, setHidden } from "../controls/dom.js";
import { pointerPosition } from "../helpers.js";
import { pointTime } from "../geometry/trace_geometry.js";
import {
  dbToGain,
  rowAt,
  traceForRow,
  viewToWindow,
  windowToView,
} from "../geometry/view_range.js";
import { showSections } from "../readouts/readout_view.js";
import { Memo } from "../shell/memo.js";

/** @typedef {import("../protocol/frame.js").Frame} Frame */
/** @typedef {import("./shown_state.js").ShownState} ShownState */
/** @typedef {{a: number, b: number}} TimeCursors  frame fractions */
/** @typedef {{first: number, second: number}} LevelCursors  linear amplitudes */
/** @typedef {import("../readouts/readout_rows.js").ReadoutSection} ReadoutSection */

/** How near, in CSS pixels, a dragged cursor snaps. */
export const snapDistance = 10;

/**
 * @typedef {object} CursorsPage
 * @property {ShownState} shown
 * @property {{start: number, end: number}} view
 * @property {import("../protocol/settings_store.js").SettingsStore} store
 * @property {number} screenHeight
 * @property {() => void} refresh
 * @property {(values: Float32Array, mode: number) => number[]} snapPoints  zero crossings and
 *   extremes of a trace, in point units (columns in min/max mode)
 * @property {(cursors: {time: TimeCursors | undefined, levels: LevelCursors | undefined}) =>
 *   ReadoutSection[]} sections  the corner readout's sections, in order
 */

/**
 * The time under a pointer at x (screen fraction) after snapping to the nearest point in reach.
 * @param {Frame} frame @param {{start: number, end: number}} view
 * @param {readonly number[]} points  point units @param {number} x @param {number} widthPx
 * @returns {number} a frame fraction
 */
export function snapTime(frame, view, points, x, widthPx) {
  let best = viewToWindow(view, x);
  let nearest = Infinity;
  for (const p of points) {
    const t = pointTime(frame, p);
    const d = Math.abs(windowToView(view, t) - x) * widthPx;
    // Of two as near, the later one wins.
    if (!(d <= snapDistance)) continue;
    if (d < nearest || (d === nearest && t > best)) {
      nearest = d;
      best = t;
    }
  }
  return best;
}

/**
 * A level cursor's value after snapping, in pixels of the lane, to the trace's highest finite
 * value (at least 0), its lowest (at most 0) or 0.
 * @param {number} value @param {ArrayLike<number> | undefined} values @param {number} pxPerUnit
 */
export function snapLevel(value, values, pxPerUnit) {
  if (!values) return value;
  let hi = 0;
  let lo = 0;
  for (let i = 0; i < values.length; ++i) {
    const v = values[i];
    if (v > hi) hi = v;
    else if (v < lo) lo = v;
  }
  let best = value;
  let nearest = snapDistance;
  for (const c of [hi, lo, 0]) {
    const d = Math.abs(c - value) * pxPerUnit;
    if (d < nearest) {
      nearest = d;
      best = c;
    }
  }
  return best;
}

export class Cursors {
  #page;
  #doc;
  #area;
  #a;
  #b;
  #levelLines;
  #readout;
  #timeButton;
  #levelButton;
  /** @type {TimeCursors | undefined} */
  time;
  /** @type {LevelCursors | undefined} */
  levels;
  #linesGate = new Memo();
  #levelGate = new Memo();
  #readoutGate = new Memo();
  /** @type {HTMLElement[]} */
  #levelElements = [];

  /**
   * @param {Document} doc
   * @param {HTMLCanvasElement} area  the trace canvas
   * @param {CursorsPage} page
   */
  constructor(doc, area, page) {
    this.#page = page;
    this.#doc = doc;
    this.#area = area;
    const byId = (/** @type {string} */ id) => {
      const element = doc.getElementById(id);
      if (!element) throw new Error("Missing element #" + id);
      return element;
    };
    this.#a = byId("cursor-a");
    this.#b = byId("cursor-b");
    this.#levelLines = byId("level-cursor-lines");
    this.#readout = byId("cursor-readout");
    this.#timeButton = byId("time-cursors");
    this.#levelButton = byId("level-cursors");

    this.#timeButton.addEventListener("click", () => {
      const view = page.view;
      this.time = this.time
        ? undefined
        : { a: viewToWindow(view, 1 / 3), b: viewToWindow(view, 2 / 3) };
      page.refresh();
    });
    this.#levelButton.addEventListener("click", () => {
      const top = dbToGain(page.store.number("verticalScale"));
      this.levels = this.levels ? undefined : { first: top / 2, second: top / 4 };
      page.refresh();
    });
    for (const [element, key] of /** @type {const} */ ([
      [this.#a, "a"],
      [this.#b, "b"],
    ])) {
      this.#draggable(element, (e) => this.#dragTime(key, e));
    }
    this.#draggable(this.#levelLines, (e, target) => this.#dragLevel(target, e));
  }

  /**
   * Drags with pointer capture on the pressed element; no press, move or double-click of it
   * reaches the screen.
   * @param {HTMLElement} element
   * @param {(e: PointerEvent, target: HTMLElement) => void} onDrag
   */
  #draggable(element, onDrag) {
    /** @type {{id: number, target: HTMLElement} | undefined} */
    let drag;
    element.addEventListener("pointerdown", (e) => {
      e.stopPropagation();
      const target = /** @type {HTMLElement} */ (e.target);
      if (e.button !== 0 || (element === this.#levelLines && !target.closest(".level-cursor")))
        return;
      const pressed = /** @type {HTMLElement} */ (
        element === this.#levelLines ? target.closest(".level-cursor") : element
      );
      drag = { id: e.pointerId, target: pressed };
      pressed.setPointerCapture?.(e.pointerId);
    });
    element.addEventListener("pointermove", (e) => {
      e.stopPropagation();
      if (drag && e.pointerId === drag.id) onDrag(e, drag.target);
    });
    const end = (/** @type {PointerEvent} */ e) => {
      e.stopPropagation();
      if (drag && e.pointerId === drag.id) drag = undefined;
    };
    element.addEventListener("pointerup", end);
    element.addEventListener("pointercancel", end);
    element.addEventListener("lostpointercapture", end);
    element.addEventListener("dblclick", (e) => e.stopPropagation());
  }

  /**
   * The values that a cursor snaps to: a lane's trace (the own lane without i), the i-th view in
   * the stacked layout, else the readout view's.
   * @param {number} [i]  trace index
   * @returns {Float32Array | undefined}
   */
  snapValues(i) {
    const shown = this.#page.shown;
    const frame = shown.frame;
    if (!frame) return undefined;
    if (shown.laned) return frame.lanes[i ?? shown.ownLane] ?? frame.lanes[shown.ownLane];
    if (shown.layout === "stacked" && i !== undefined) {
      const view = shown.views[i];
      if (view !== undefined) return frame.views.get(view);
    }
    return frame.views.get(frame.readoutView) ?? frame.views.values().next().value;
  }

  /** The trace under a pointer at y, a fraction from the top. @param {number} y */
  #traceAt(y) {
    const shown = this.#page.shown;
    return this.#traceInRow(rowAt(shown.traceCount, shown.layout, shown.compared, y));
  }

  /** The one trace of a screen lane, else the preferred one. @param {number} row */
  #traceInRow(row) {
    const shown = this.#page.shown;
    const readout = shown.frame ? shown.views.indexOf(shown.frame.readoutView) : 0;
    const preferred = shown.laned ? shown.ownLane : readout;
    return traceForRow(shown.traceCount, shown.layout, shown.compared, row, preferred);
  }

  /** @param {"a" | "b"} key @param {PointerEvent} e */
  #dragTime(key, e) {
    const page = this.#page;
    const at = pointerPosition(e, this.#area);
    if (!this.time || !at) return;
    const view = page.view;
    const x = Math.min(1, Math.max(0, at.x));
    let t = viewToWindow(view, x);
    const frame = page.shown.frame;
    const values = frame && !e.altKey ? this.snapValues(this.#traceAt(at.y)) : undefined;
    if (frame && values)
      t = snapTime(frame, view, page.snapPoints(values, frame.mode), x, at.width);
    if (t === this.time[key]) return;
    this.time = { ...this.time, [key]: t };
    page.refresh();
  }

  /** @param {HTMLElement} target  the .level-cursor dragged @param {PointerEvent} e */
  #dragLevel(target, e) {
    const page = this.#page;
    const at = pointerPosition(e, this.#area);
    const lane = page.shown.screenLanes[Number(target.dataset.lane)];
    const key = target.dataset.key === "second" ? "second" : "first";
    if (!this.levels || !at || !lane) return;
    const top = dbToGain(page.store.number("verticalScale"));
    const clipY = 1 - 2 * at.y;
    let value = Math.min(1, Math.max(-1, (clipY - lane.center) / lane.halfHeight)) * top;
    if (!Number.isFinite(value)) return;
    if (!e.altKey && page.shown.frame) {
      const pxPerUnit = ((lane.halfHeight / 2) * page.screenHeight) / top;
      const trace = this.#traceInRow(Number(target.dataset.lane));
      value = snapLevel(value, this.snapValues(trace), pxPerUnit);
    }
    if (value === this.levels[key]) return;
    this.levels = { ...this.levels, [key]: value };
    page.refresh();
  }

  showLines() {
    const page = this.#page;
    const time = this.time;
    const view = page.view;
    if (this.#linesGate.changed(time, view)) {
      setAttribute(this.#timeButton, "aria-pressed", String(time !== undefined));
      for (const [element, t] of /** @type {const} */ ([
        [this.#a, time?.a],
        [this.#b, time?.b],
      ])) {
        const x = t === undefined ? NaN : windowToView(view, t);
        const inside = x >= 0 && x <= 1;
        setHidden(element, !inside);
        if (inside) element.style.left = x * 100 + "%";
      }
    }
    this.placeLevelCursors();
  }

  placeLevelCursors() {
    const page = this.#page;
    const levels = this.levels;
    const lanes = page.shown.screenLanes;
    const scale = page.store.number("verticalScale");
    if (!this.#levelGate.changed(levels, lanes, scale, page.screenHeight)) return;
    setAttribute(this.#levelButton, "aria-pressed", String(levels !== undefined));
    const wanted = levels ? lanes.length * 2 : 0;
    // Elements are kept while their number stays, so that a dragged one keeps its capture.
    if (this.#levelElements.length !== wanted) {
      this.#levelElements = Array.from({ length: wanted }, (_, i) => {
        const element = this.#doc.createElement("div");
        element.className = "level-cursor";
        element.dataset.lane = String(Math.floor(i / 2));
        element.dataset.key = i % 2 === 0 ? "first" : "second";
        element.dataset.help = "levelCursor";
        element.textContent = i % 2 === 0 ? "1" : "2";
        return element;
      });
      this.#levelLines.replaceChildren(...this.#levelElements);
    }
    if (!levels) return;
    const top = dbToGain(scale);
    this.#levelElements.forEach((element, i) => {
      const lane = lanes[Math.floor(i / 2)];
      const v = (i % 2 === 0 ? levels.first : levels.second) / top;
      const inside = Math.abs(v) <= 1;
      setHidden(element, !inside);
      if (inside) element.style.top = ((1 - (lane.center + v * lane.halfHeight)) / 2) * 100 + "%";
    });
  }

  /** @param {boolean} force  the 100 ms beat, when the numbers move on */
  showReadout(force) {
    const page = this.#page;
    const store = page.store;
    const gate = this.#readoutGate.changed(
      this.time,
      this.levels,
      store.get("meter"),
      store.get("concertPitch"),
    );
    if (!gate && !force) return;
    showSections(this.#readout, page.sections({ time: this.time, levels: this.levels }));
  }
}
