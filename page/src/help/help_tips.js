// The help tooltip: the card of the control under a resting pointer while help is on (the help
// button's own card always), the full text of a shortened name, and the "help is on" card pinned
// above the help button. Texts go in as text only, since names come from the host; positions are
// set through the style object, which the page's policy allows.

/** How long the pointer rests before a tip shows, in milliseconds. */
export const restDelayMs = 400;
/** The least distance of a tip from the window's edges, in CSS pixels. */
export const edgeGap = 6;
/** How far a tip sits right of and below the pointer. */
export const pointerGap = 14;
/** How far the pinned card sits above the help button. */
export const pinnedGap = 7;

/** @typedef {import("./cards.js").HelpCard} HelpCard */

export class HelpTips {
  #tip;
  #cards;
  #window;
  #on = false;
  /** @type {Element | undefined} the element the tip is pinned to, while the pointer is on it */
  #pinned;
  /** @type {ReturnType<typeof setTimeout> | undefined} */
  #timer;

  /**
   * @param {HTMLElement} tip  the tooltip element (#help-tip)
   * @param {ReadonlyMap<string, HelpCard>} cards
   */
  constructor(tip, cards) {
    this.#tip = tip;
    this.#cards = cards;
    const doc = tip.ownerDocument;
    this.#window = /** @type {Window} */ (doc.defaultView);
    tip.hidden = true;
    tip.style.position = "fixed";
    doc.addEventListener("pointermove", (e) => this.#pointerMoved(e), { passive: true });
    for (const type of ["pointerdown", "wheel", "focusout"]) {
      doc.addEventListener(type, () => this.hide(), { passive: true, capture: true });
    }
    doc.documentElement.addEventListener("pointerleave", () => this.hide());
    doc.addEventListener("focusin", (e) => this.#focused(e));
  }

  get enabled() {
    return this.#on;
  }

  /**
   * Turns help on or off; turning it on pins the card "helpOn" above the button until the
   * pointer leaves the button.
   * @param {boolean} on @param {Element} button
   */
  setEnabled(on, button) {
    this.#on = on;
    this.hide();
    if (!on || !this.fill("helpOn")) return;
    const b = button.getBoundingClientRect();
    const { width, height } = this.#measure();
    const maxLeft = this.#window.innerWidth - edgeGap - width;
    this.#moveTo(Math.max(edgeGap, Math.min(b.right - width, maxLeft)), b.top - pinnedGap - height);
    this.#pinned = button;
  }

  /**
   * Fills the tip with a card; false, leaving the tip as it was, when there is no such card.
   * @param {string} key
   */
  fill(key) {
    const card = this.#cards.get(key);
    if (!card) return false;
    const doc = this.#tip.ownerDocument;
    const make = (/** @type {string} */ tag, /** @type {string} */ className, text = "") => {
      const element = doc.createElement(tag);
      if (className) element.className = className;
      element.textContent = text;
      return element;
    };
    const parts = [make("strong", "help-title", card.title), make("p", "help-lead", card.lead)];
    /** @param {string} className @param {[string, string][]} pairs */
    const list = (className, pairs) => {
      const dl = make("dl", className);
      for (const [term, text] of pairs) dl.append(make("dt", "", term), make("dd", "", text));
      parts.push(dl);
    };
    if (card.choices) list("help-choices", card.choices.map((c) => [c.name, c.text]));
    if (card.actions) list("help-actions", card.actions.map((a) => [a.gesture, a.effect]));
    for (const note of card.notes ?? []) parts.push(make("p", "help-note", note));
    this.#tip.replaceChildren(...parts);
    return true;
  }

  /**
   * Shows the card of an element's data-help key at a point; nothing when it has no card.
   * @param {Element} element @param {number} x @param {number} y
   */
  show(element, x, y) {
    const key = element.getAttribute("data-help");
    if (key === null || !this.fill(key)) return;
    this.place(x, y);
  }

  /**
   * Shows a full name as plain text at a point.
   * @param {string} name @param {number} x @param {number} y
   */
  showName(name, x, y) {
    this.#tip.textContent = name;
    this.place(x, y);
  }

  /**
   * Places the shown tip right of and below a point, or left of or above it where it would not
   * fit the window; never closer than edgeGap to the window's top or left edge.
   * @param {number} x @param {number} y
   */
  place(x, y) {
    const { width, height } = this.#measure();
    const fits = (/** @type {number} */ at, /** @type {number} */ size, /** @type {number} */ room) =>
      at + pointerGap + size <= room - edgeGap;
    const left = fits(x, width, this.#window.innerWidth) ? x + pointerGap : x - pointerGap - width;
    const top = fits(y, height, this.#window.innerHeight) ? y + pointerGap : y - pointerGap - height;
    this.#moveTo(left, top);
  }

  hide() {
    clearTimeout(this.#timer);
    this.#timer = undefined;
    this.#pinned = undefined;
    this.#tip.hidden = true;
  }

  /**
   * Shows the tip at the window's corner and gives its size there: a fixed box shrinks to the room
   * right of where it last was, so it is measured where it has the whole width.
   */
  #measure() {
    this.#tip.hidden = false;
    this.#tip.style.left = "0px";
    this.#tip.style.top = "0px";
    return this.#tip.getBoundingClientRect();
  }

  /** @param {number} left @param {number} top */
  #moveTo(left, top) {
    this.#tip.style.left = `${Math.max(edgeGap, left)}px`;
    this.#tip.style.top = `${Math.max(edgeGap, top)}px`;
  }

  /** @param {PointerEvent} event */
  #pointerMoved(event) {
    const target = event.target instanceof Element ? event.target : undefined;
    if (this.#pinned && target && this.#pinned.contains(target)) return;
    this.hide();
    if (event.buttons !== 0 || !target) return;
    const { clientX: x, clientY: y } = event;
    const name = target.closest(".cut-name.cut");
    const fullName = name?.getAttribute("data-full-name");
    if (fullName) {
      this.#later(() => this.showName(fullName, x, y));
      return;
    }
    const helped = target.closest("[data-help]");
    if (!helped) return;
    if (!this.#on && helped.getAttribute("data-help") !== "help") return;
    this.#later(() => this.show(helped, x, y));
  }

  /** Keyboard focus on a shortened name shows the full name below it at once. */
  #focused(/** @type {FocusEvent} */ event) {
    const target = event.target instanceof Element ? event.target : undefined;
    const name =
      target?.closest(".cut-name.cut") ??
      target?.closest("label")?.querySelector(".cut-name.cut") ??
      target?.querySelector(".cut-name.cut");
    const fullName = name?.getAttribute("data-full-name");
    if (!name || !fullName) return;
    this.hide();
    this.#tip.textContent = fullName;
    const box = name.getBoundingClientRect();
    const { width } = this.#measure();
    const maxLeft = this.#window.innerWidth - edgeGap - width;
    this.#moveTo(Math.min(box.left, maxLeft), box.bottom + edgeGap);
  }

  /** @param {() => void} action */
  #later(action) {
    this.#timer = setTimeout(() => {
      this.#timer = undefined;
      action();
    }, restDelayMs);
  }
}
