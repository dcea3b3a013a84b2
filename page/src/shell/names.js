// Names that shorten themselves: a track or lane name that does not fit its box is cut in the
// middle at grapheme boundaries, keeps its full text for screen readers and the help card, and
// rolls into view when the pointer or the focus comes to it. Used on the page's thread.

export const ellipsis = "\u2026";
// Share of the kept graphemes that come from the start of the name.
const headShare = 0.55;
const rollPauseS = 0.5;
const rollSpeedPxPerS = 30;
const rollLongestS = 5;

const segmenter = new Intl.Segmenter(undefined, { granularity: "grapheme" });

/** @param {string} text */
export function graphemes(text) {
  return Array.from(segmenter.segment(text), (s) => s.segment);
}

/**
 * The name with n of its graphemes kept: ⌈0.55 n⌉ from the start, the rest from the end, joined
 * by an ellipsis without the spaces at the cut.
 * @param {readonly string[]} parts  the name's graphemes @param {number} n
 */
export function cutAt(parts, n) {
  const head = Math.ceil(headShare * n);
  const tail = n - head;
  const start = parts.slice(0, head).join("").trimEnd();
  const end = tail > 0 ? parts.slice(parts.length - tail).join("").trimStart() : "";
  return start + ellipsis + end;
}

/**
 * The longest form of the name that fits by the oracle: the name itself, else the cut with the
 * most graphemes, found by bisection (a cut of 0 is the ellipsis alone).
 * @param {string} name @param {(text: string) => boolean} fits
 */
export function shortened(name, fits) {
  if (fits(name)) return name;
  const parts = graphemes(name);
  let low = 0;
  let high = parts.length - 1;
  while (low < high) {
    const mid = Math.ceil((low + high) / 2);
    if (fits(cutAt(parts, mid))) low = mid;
    else high = mid - 1;
  }
  return cutAt(parts, low);
}

/**
 * A name element: span.cut-name around span.cut-shown, and an instance number shown small after
 * it that screen readers hear as ", instance n". The name goes in as text, never as markup.
 * @param {Document} doc @param {string} name @param {number} [instance]  shown when 2 or more
 */
export function nameElement(doc, name, instance = 0) {
  const box = doc.createElement("span");
  box.className = "cut-name";
  const shown = doc.createElement("span");
  shown.className = "cut-shown";
  shown.textContent = name;
  box.append(shown);
  box.dataset.name = name;
  if (instance >= 2) {
    const number = doc.createElement("span");
    number.className = "instance";
    number.setAttribute("aria-hidden", "true");
    number.textContent = String(instance);
    const spoken = doc.createElement("span");
    spoken.className = "visually-hidden";
    spoken.textContent = ", instance " + instance;
    box.append(number, spoken);
  }
  box.addEventListener("pointerenter", () => roll(box));
  box.addEventListener("focusin", () => roll(box));
  return box;
}

/** @param {HTMLElement} box */
function parts(box) {
  const shown = /** @type {HTMLElement} */ (box.querySelector(":scope > .cut-shown"));
  const number = box.querySelector(":scope > .instance");
  return { shown, number };
}

/** @type {CanvasRenderingContext2D | null | undefined} */
let context;

/**
 * The width of texts in an element's font, measured without touching the document: a cut that
 * comes out as before changes no node.
 * @param {HTMLElement} element
 */
function measurer(element) {
  context ??= element.ownerDocument.createElement("canvas").getContext("2d");
  const measuring = context;
  if (!measuring) return undefined;
  measuring.font = getComputedStyle(element).font;
  return (/** @type {string} */ text) => measuring.measureText(text).width;
}

/**
 * @param {Element} element @param {string} name @param {string | undefined} value  none removes
 */
function setAttribute(element, name, value) {
  if (value === undefined) {
    if (element.hasAttribute(name)) element.removeAttribute(name);
  } else if (element.getAttribute(name) !== value) {
    element.setAttribute(name, value);
  }
}

/**
 * Cuts the name to its box. A box without a width yet (inside a closed popover) is left alone, so
 * that a name is never cut to nothing before it can be measured. Only what changes is written.
 * @param {HTMLElement} box  a .cut-name element
 */
export function cutName(box) {
  const full = box.dataset.name ?? "";
  const { shown, number } = parts(box);
  stopRoll(box);
  const width = box.clientWidth;
  if (!(width > 0)) return;
  const measure = measurer(shown);
  if (!measure) return;
  const room = width - (number ? number.getBoundingClientRect().width + 3 : 0);
  const text = shortened(full, (candidate) => measure(candidate) <= room + 0.5);
  if (shown.textContent !== text) shown.textContent = text;
  const cut = text !== full;
  if (box.classList.contains("cut") !== cut) box.classList.toggle("cut", cut);
  setAttribute(shown, "aria-hidden", cut ? "true" : undefined);
  setAttribute(box, "data-full-name", cut ? full : undefined);
  let copy = box.querySelector(":scope > .full-name");
  if (cut) {
    if (!copy) {
      copy = box.ownerDocument.createElement("span");
      copy.className = "full-name visually-hidden";
      box.insertBefore(copy, shown.nextSibling);
    }
    if (copy.textContent !== full) copy.textContent = full;
  } else {
    copy?.remove();
  }
}

/** @param {ParentNode} container  cuts every name inside it */
export function cutNames(container) {
  for (const box of container.querySelectorAll(".cut-name")) cutName(/** @type {HTMLElement} */ (box));
}

/** @type {WeakMap<HTMLElement, Animation>} */
const rolls = new WeakMap();

/** @param {HTMLElement} box */
function stopRoll(box) {
  const animation = rolls.get(box);
  if (!animation) return;
  rolls.delete(box);
  animation.cancel();
}

/**
 * Shows the full name of a cut name by moving it through its box and back; leaving, losing focus
 * or the end stops it and cuts the name again.
 * @param {HTMLElement} box
 */
function roll(box) {
  const win = box.ownerDocument.defaultView;
  if (!box.classList.contains("cut") || rolls.has(box) || !win) return;
  if (win.matchMedia("(prefers-reduced-motion: reduce)").matches) return;
  const { shown } = parts(box);
  shown.textContent = box.dataset.name ?? "";
  const distance = shown.getBoundingClientRect().width - box.clientWidth;
  if (!(distance > 0)) {
    cutName(box);
    return;
  }
  const travel = Math.min(distance / rollSpeedPxPerS, (rollLongestS - 2 * rollPauseS) / 2);
  const total = 2 * (travel + rollPauseS);
  const at = (/** @type {number} */ s) => s / total;
  const animation = shown.animate(
    [
      { transform: "translateX(0)", offset: 0 },
      { transform: "translateX(0)", offset: at(rollPauseS), easing: "ease-in-out" },
      { transform: `translateX(${-distance}px)`, offset: at(rollPauseS + travel) },
      { transform: `translateX(${-distance}px)`, offset: at(2 * rollPauseS + travel), easing: "ease-in-out" },
      { transform: "translateX(0)", offset: 1 },
    ],
    { duration: total * 1000 },
  );
  rolls.set(box, animation);
  const end = () => {
    if (rolls.get(box) !== animation) return;
    box.removeEventListener("pointerleave", end);
    box.removeEventListener("focusout", end);
    cutName(box);
  };
  animation.addEventListener("finish", end);
  box.addEventListener("pointerleave", end);
  box.addEventListener("focusout", end);
}
