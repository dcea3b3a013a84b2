// ViewInput: zooming and panning the picture from the screen. The view is a part {start, end} of
// the frame's window; the wheel with Ctrl or Command and a drawn selection zoom it, a double-click
// shows the whole window, and a sideways swipe moves a zoomed view or pans a frozen capture back.
// Every change goes to the engine as a "view" or "pan" request. Page thread only.
import {
  isZoomed,
  minimumViewSpan,
  panView,
  zoomView,
  zoomViewTo,
} from "../geometry/view_range.js";

/** @typedef {import("../geometry/view_range.js").ViewRange} ViewRange */
/** @typedef {import("./shown_state.js").ShownState} ShownState */

/** Width change per wheel pixel, as the exponent's rate. */
export const zoomRate = 0.01;
/** Wheel pixels of one zoom step, and the most that one trackpad event counts. */
export const wheelStep = 25;
/** Pointer travel in CSS pixels before a drag draws a selection. */
export const dragThreshold = 4;
/** A zoom wheel event this long after the previous one starts a new gesture. */
export const gestureGapMs = 80;
export const wheelLinePx = 40;

/** @type {ViewRange} */
export const wholeView = Object.freeze({ start: 0, end: 1 });

/** Elements whose presses belong to themselves, never to the screen's selection or zoom. */
const ownPresses = ".time-cursor, .level-cursor, #trigger-marker, .lane-label button";

/**
 * @typedef {object} ViewInputPage
 * @property {() => ShownState} shown
 * @property {() => number} screenHeight  CSS pixels
 * @property {(start: number, end: number) => void} view  sends "view"
 * @property {(seconds: number) => void} pan  sends "pan"
 * @property {() => void} changed
 * @property {boolean} [mac]  a Mac platform, where Ctrl without Command is a trackpad pinch
 */

/** @param {number} x @param {number} lo @param {number} hi */
const within = (x, lo, hi) => Math.min(hi, Math.max(lo, x));

export class ViewInput {
  #page;
  #screen;
  #area;
  #selection;
  /** @type {ViewRange} */
  #view = wholeView;
  #panSeconds = 0;
  #lastZoomWheel = -Infinity;
  /** @type {{id: number, from: number, to: number, left: number, width: number} | undefined} */
  #drag;
  /** @type {{at: number, scale: number} | undefined} */
  #gesture;

  /**
   * @param {HTMLElement} screen  #screen
   * @param {HTMLElement} area  the trace canvas, which spans the screen's content box
   * @param {HTMLElement} selection  #selection
   * @param {ViewInputPage} page
   */
  constructor(screen, area, selection, page) {
    this.#page = page;
    this.#screen = screen;
    this.#area = area;
    this.#selection = selection;
    screen.addEventListener("wheel", (e) => this.wheel(e), { passive: false });
    screen.addEventListener("pointerdown", (e) => this.#pressed(e));
    screen.addEventListener("pointermove", (e) => this.#moved(e));
    screen.addEventListener("pointerup", (e) => this.#released(e, true));
    screen.addEventListener("pointercancel", (e) => this.#released(e, false));
    screen.addEventListener("lostpointercapture", (e) => this.#released(e, false));
    screen.addEventListener("dblclick", (e) => {
      if (this.#ownPress(e)) return;
      this.setView(wholeView);
    });
    const gestures = /** @type {EventTarget} */ (screen);
    gestures.addEventListener("gesturestart", (e) => this.#gestureStarted(/** @type {any} */ (e)));
    gestures.addEventListener("gesturechange", (e) => this.#gestureChanged(/** @type {any} */ (e)));
  }

  get view() {
    return this.#view;
  }

  get panSeconds() {
    return this.#panSeconds;
  }

  /** The narrowest view: 32 samples of the frame, or the whole window without samples to spare. */
  minimumViewWidth() {
    return minimumViewSpan(this.#page.shown().samplesSpan);
  }

  /** @param {ViewRange} view */
  setView(view) {
    // A NaN would go out as null, which the engine drops: such a view is not taken.
    if (!(Number.isFinite(view.start) && Number.isFinite(view.end) && view.start < view.end))
      return;
    this.#view = view;
    this.#page.view(view.start, view.end);
    this.#page.changed();
  }

  /** @param {number} d  a fraction of the screen's width, positive to the right */
  swipe(d) {
    if (!Number.isFinite(d) || d === 0) return;
    if (isZoomed(this.#view)) {
      const moved = panView(this.#view, d);
      if (moved.start !== this.#view.start) this.setView(moved);
      return;
    }
    const shown = this.#page.shown();
    if (!shown.frozen || shown.synced) return;
    const pan = within(this.#panSeconds - d * shown.spanSeconds, 0, shown.panReach);
    if (Number.isFinite(pan) && pan !== this.#panSeconds) {
      this.#panSeconds = pan;
      this.#page.pan(pan);
    }
  }

  /** @param {import("../protocol/frame.js").Frame} frame */
  followFrame(frame) {
    if (!frame.frozen) {
      this.#panSeconds = 0;
      return;
    }
    if (frame.synced) return;
    const reach = Number.isFinite(frame.panReach) ? Math.max(0, frame.panReach) : 0;
    const pan = within(this.#panSeconds, 0, reach);
    if (pan !== this.#panSeconds) {
      this.#panSeconds = pan;
      this.#page.pan(pan);
    }
  }

  unpan() {
    this.#panSeconds = 0;
  }

  /**
   * @param {Pick<WheelEvent, "deltaX" | "deltaY" | "deltaMode" | "ctrlKey" | "metaKey" |
   *   "timeStamp" | "clientX" | "preventDefault">} e
   */
  wheel(e) {
    const unit =
      e.deltaMode === 1 ? wheelLinePx : e.deltaMode === 2 ? this.#page.screenHeight() : 1;
    const dx = e.deltaX * unit;
    const dy = e.deltaY * unit;
    if (e.ctrlKey || e.metaKey) {
      e.preventDefault();
      const pinch = this.#page.mac === true && e.ctrlKey && !e.metaKey;
      const fresh = e.timeStamp - this.#lastZoomWheel > gestureGapMs;
      this.#lastZoomWheel = e.timeStamp;
      const a = fresh && !pinch ? Math.sign(dy) * wheelStep : within(dy, -wheelStep, wheelStep);
      this.#zoomAbout(this.#fractionAt(e.clientX), Math.exp(-a * zoomRate));
      return;
    }
    if (Math.abs(dx) > Math.abs(dy)) {
      e.preventDefault();
      this.swipe(dx / this.#box().width);
    }
  }

  /** @param {number} at  screen fraction @param {number} factor  above 1 zooms in */
  #zoomAbout(at, factor) {
    if (!this.#page.shown().frame || !Number.isFinite(factor) || factor === 1) return;
    const zoomed = zoomView(this.#view, within(at, 0, 1), factor, this.minimumViewWidth());
    if (zoomed.start !== this.#view.start || zoomed.end !== this.#view.end) this.setView(zoomed);
  }

  /** @param {number} clientX */
  #fractionAt(clientX) {
    const box = this.#box();
    return (clientX - box.left) / box.width;
  }

  // Measured on the canvas: at a fractional scale the screen's client width is rounded.
  #box() {
    const rect = this.#area.getBoundingClientRect();
    return { left: rect.left, width: Math.max(1, rect.width) };
  }

  /** @param {Event} e */
  #ownPress(e) {
    const target = /** @type {Element | null} */ (e.target);
    return typeof target?.closest === "function" && target.closest(ownPresses) !== null;
  }

  /** @param {PointerEvent} e */
  #pressed(e) {
    if (e.button !== 0 || this.#drag || this.#ownPress(e)) return;
    const { left, width } = this.#box();
    this.#drag = { id: e.pointerId, from: e.clientX - left, to: e.clientX - left, left, width };
    this.#screen.setPointerCapture?.(e.pointerId);
  }

  /** @param {PointerEvent} e */
  #moved(e) {
    const drag = this.#drag;
    if (!drag || e.pointerId !== drag.id) return;
    drag.to = within(e.clientX - drag.left, 0, drag.width);
    const shown = Math.abs(drag.to - drag.from) >= dragThreshold;
    const selection = this.#selection;
    if (shown) {
      selection.style.left = Math.min(drag.from, drag.to) + "px";
      selection.style.width = Math.abs(drag.to - drag.from) + "px";
    }
    if (selection.hidden === shown) selection.hidden = !shown;
  }

  /** @param {PointerEvent} e @param {boolean} released  false when the drag was cancelled */
  #released(e, released) {
    const drag = this.#drag;
    if (!drag || e.pointerId !== drag.id) return;
    this.#drag = undefined;
    const selected = !this.#selection.hidden;
    this.#selection.hidden = true;
    if (this.#screen.hasPointerCapture?.(e.pointerId))
      this.#screen.releasePointerCapture(e.pointerId);
    if (!released || !selected || !this.#page.shown().frame) return;
    const a = within(drag.from / drag.width, 0, 1);
    const b = within(drag.to / drag.width, 0, 1);
    this.setView(zoomViewTo(this.#view, a, b, this.minimumViewWidth()));
  }

  /** @param {{clientX: number, scale: number, preventDefault(): void}} e */
  #gestureStarted(e) {
    e.preventDefault();
    this.#gesture = { at: this.#fractionAt(e.clientX), scale: 1 };
  }

  /** @param {{scale: number, preventDefault(): void}} e */
  #gestureChanged(e) {
    const gesture = this.#gesture;
    if (!gesture) return;
    e.preventDefault();
    const factor = e.scale / gesture.scale;
    gesture.scale = e.scale;
    this.#zoomAbout(gesture.at, factor);
  }
}
