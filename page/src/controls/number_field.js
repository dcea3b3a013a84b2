// NumberField: a value that the user drags, wheels or types, shown as the engine reports it. A
// gesture asks for values through onRequest and never shows them itself: the field shows only
// what show() is given. In the plug-in, a mouse drag also holds the pointer natively, so that the
// drag never meets a screen edge. Used on the page's thread.

/** Upward travel in pixels that makes one drag step. */
export const dragStepPx = 8;
/** Pixels of one wheel step after a gesture's first event. */
export const wheelStepPx = 100;
/** A wheel event this long after the previous one starts a new gesture. */
export const wheelGestureGapMs = 80;
export const wheelLinePx = 40;

/**
 * @typedef {object} FieldOptions
 * @property {string} label
 * @property {(value: number) => string} format
 * @property {(text: string) => number | undefined} parse  undefined when the text is refused
 * @property {(value: number, steps: number, fine: boolean) => number} step
 * @property {(value: number) => void} onRequest
 */

/**
 * The native pointer hold that the host's script puts on the window: it owns start and end, the
 * page sets onTravel while its drag lasts.
 * @typedef {{start: () => void, end: () => void,
 *   onTravel?: ((travel: number, fine: boolean) => void) | undefined}} PointerHold
 */

/**
 * @typedef {object} Drag
 * @property {number} pointerId
 * @property {number} startY
 * @property {number} value  the last value asked for
 * @property {number} applied  the steps since the start already asked for
 * @property {PointerHold | undefined} hold
 * @property {boolean} reported  the native side has reported travel: page moves no longer count
 */

export class NumberField {
  #options;
  #element;
  #value = NaN;
  #text = "";
  /** @type {Drag | undefined} */
  #drag;
  /** @type {{last: number, pixels: number, value: number} | undefined} */
  #wheel;
  /** @type {HTMLInputElement | undefined} */
  #input;

  /** @param {FieldOptions} options @param {Document} [doc] */
  constructor(options, doc = document) {
    this.#options = options;
    const element = doc.createElement("span");
    element.className = "number-field value";
    element.setAttribute("role", "spinbutton");
    element.setAttribute("aria-label", options.label);
    element.tabIndex = 0;
    this.#element = element;
    element.addEventListener("pointerdown", (e) => this.#press(e));
    element.addEventListener("pointermove", (e) => this.#move(e));
    for (const type of ["pointerup", "pointercancel", "lostpointercapture"]) {
      element.addEventListener(type, (e) => this.#release(/** @type {PointerEvent} */ (e)));
    }
    element.addEventListener("wheel", (e) => this.#wheeled(e), { passive: false });
    element.addEventListener("dblclick", () => this.edit());
  }

  get element() {
    return this.#element;
  }

  /** The value shown, as the engine last reported it. */
  get value() {
    return this.#value;
  }

  /** @param {number} value */
  show(value) {
    if (Object.is(value, this.#value)) return;
    this.#value = value;
    const text = this.#options.format(value);
    if (text === this.#text) return;
    this.#text = text;
    this.#element.setAttribute("aria-valuetext", text);
    if (!this.#input) this.#element.textContent = text;
  }

  /**
   * Lets presses, wheels and double-clicks on the field's pill, outside the field, act on the
   * field while it is visible; several fields may share one pill.
   * @param {HTMLElement} container
   */
  attach(container) {
    const outside = (/** @type {Event} */ e) =>
      !this.#element.contains(/** @type {Node} */ (e.target)) && this.#element.checkVisibility();
    container.addEventListener("pointerdown", (e) => {
      if (outside(e)) this.#press(e);
    });
    container.addEventListener(
      "wheel",
      (e) => {
        if (outside(e)) this.#wheeled(e);
      },
      { passive: false },
    );
    container.addEventListener("dblclick", (e) => {
      if (outside(e)) this.edit();
    });
  }

  /** @param {PointerEvent} e */
  #press(e) {
    if (e.button !== 0 || this.#drag || this.#input || !Number.isFinite(this.#value)) return;
    try {
      this.#element.setPointerCapture(e.pointerId);
    } catch {
      return;
    }
    const win = this.#element.ownerDocument.defaultView;
    const global = /** @type {{kelmarPointerHold?: PointerHold} | null} */ (win);
    const hold = e.pointerType === "mouse" ? global?.kelmarPointerHold : undefined;
    /** @type {Drag} */
    const drag = {
      pointerId: e.pointerId,
      startY: e.clientY,
      value: this.#value,
      applied: 0,
      hold,
      reported: false,
    };
    this.#drag = drag;
    if (!hold) return;
    hold.onTravel = (travel, fine) => {
      if (this.#drag !== drag) return;
      drag.reported = true;
      this.#dragTo(-travel, fine === true);
    };
    hold.start();
  }

  /** @param {PointerEvent} e */
  #move(e) {
    const drag = this.#drag;
    if (!drag || drag.reported || e.pointerId !== drag.pointerId) return;
    this.#dragTo(drag.startY - e.clientY, e.shiftKey);
  }

  /**
   * Asks for the steps of the upward travel since the press that were not asked for yet: each
   * request moves from the last value asked for, so the steps already in it count only once.
   * @param {number} up  pixels @param {boolean} fine
   */
  #dragTo(up, fine) {
    const drag = /** @type {Drag} */ (this.#drag);
    if (!Number.isFinite(up)) return;
    const total = Math.trunc(up / dragStepPx);
    const steps = total - drag.applied;
    if (steps === 0) return;
    drag.applied = total;
    drag.value = this.#options.step(drag.value, steps, fine);
    this.#options.onRequest(drag.value);
  }

  /** @param {PointerEvent} e */
  #release(e) {
    const drag = this.#drag;
    if (!drag || e.pointerId !== drag.pointerId) return;
    this.#drag = undefined;
    if (this.#element.hasPointerCapture(e.pointerId)) {
      this.#element.releasePointerCapture(e.pointerId);
    }
    if (!drag.hold) return;
    drag.hold.onTravel = undefined;
    drag.hold.end();
  }

  /** @param {WheelEvent} e */
  #wheeled(e) {
    e.preventDefault();
    if (this.#drag || this.#input) return;
    let delta = e.deltaY;
    if (delta === 0 && e.shiftKey) delta = e.deltaX;
    if (e.deltaMode === WheelEvent.DOM_DELTA_LINE) delta *= wheelLinePx;
    else if (e.deltaMode === WheelEvent.DOM_DELTA_PAGE) {
      delta *= this.#element.ownerDocument.defaultView?.innerHeight ?? 0;
    }
    if (!(delta !== 0 && Number.isFinite(delta))) return;
    const fine = e.shiftKey;
    const wheel = this.#wheel;
    if (!wheel || e.timeStamp - wheel.last > wheelGestureGapMs) {
      if (!Number.isFinite(this.#value)) return;
      // A gesture's first event is one step at once, however small or large it is.
      const value = this.#options.step(this.#value, -Math.sign(delta), fine);
      this.#wheel = { last: e.timeStamp, pixels: 0, value };
      this.#options.onRequest(value);
      return;
    }
    wheel.last = e.timeStamp;
    if (Math.sign(delta) !== Math.sign(wheel.pixels)) wheel.pixels = 0;
    wheel.pixels += delta;
    const steps = Math.trunc(wheel.pixels / wheelStepPx);
    if (steps === 0) return;
    wheel.pixels -= steps * wheelStepPx;
    wheel.value = this.#options.step(wheel.value, -steps, fine);
    this.#options.onRequest(wheel.value);
  }

  /** Replaces the text with an input holding it, selected; Enter or leaving commits. */
  edit() {
    if (this.#input || this.#drag || !this.#element.checkVisibility()) return;
    const element = this.#element;
    const doc = element.ownerDocument;
    const width = element.getBoundingClientRect().width;
    const input = doc.createElement("input");
    input.type = "text";
    input.spellcheck = false;
    input.setAttribute("aria-label", this.#options.label);
    input.value = this.#text;
    input.style.width = Math.max(width, 24) + "px";
    this.#input = input;
    element.replaceChildren(input);
    input.addEventListener("keydown", (e) => {
      if (e.key === "Enter") this.#finish(true);
      else if (e.key === "Escape") this.#finish(false);
      else return;
      e.preventDefault();
    });
    input.addEventListener("blur", () => this.#finish(true));
    input.addEventListener("pointerdown", (e) => e.stopPropagation());
    input.addEventListener("dblclick", (e) => e.stopPropagation());
    input.focus();
    input.select();
  }

  /**
   * Ends the edit once, by whichever of Enter, Escape or leaving comes first: removing the input
   * blurs it at once, and that blur must not end the edit a second time.
   * @param {boolean} commit
   */
  #finish(commit) {
    const input = this.#input;
    if (!input) return;
    this.#input = undefined;
    const typed = input.value;
    const hadFocus = input.ownerDocument.activeElement === input;
    this.#element.textContent = this.#text;
    if (hadFocus) this.#element.focus();
    if (!commit) return;
    const value = this.#options.parse(typed);
    if (value !== undefined) this.#options.onRequest(value);
  }
}
