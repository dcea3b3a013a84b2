// PageStatus: the status chips of the status bar, the waiting state that dims the traces, the
// meter values of the newest frame, and the 100 ms beat on which the readouts move. The chips are
// rebuilt only when their text changes; those that do not fit go behind a "+N" button. Page
// thread only, called from the page's refresh pass and its frame handler.
import { readoutLabel } from "../helpers.js";
import { TriggerMode } from "../protocol/enums.js";
import { isZoomed, zoomFactor } from "../geometry/view_range.js";
import { Memo } from "../shell/memo.js";
import { minus, seconds } from "../values/formats.js";

/** Readouts move on a beat of this many milliseconds. */
export const readoutBeatMs = 100;
/** A beat this close ahead counts as due, so that a timer firing a little early does not miss it. */
const beatSlackMs = 1;
/** In the normal and single trigger modes a frame older than this many seconds means waiting. */
export const waitingAfterSeconds = 0.25;

const modeNames = ["Auto", "Normal", "Single"];

/** @typedef {{text: string, kind?: "problem" | "frozen"}} Chip */
/** @typedef {import("../protocol/frame.js").Frame} Frame */
/**
 * @typedef {object} MeterValues
 * @property {number} peak @property {number} truePeak @property {number} rms
 * @property {number} dcOffset @property {number} loudness @property {number} correlation
 */
/** @typedef {{values: MeterValues, source: string}} Meter */

/**
 * The chips and the waiting state.
 * @param {object} at
 * @param {Frame | undefined} at.frame  the newest frame
 * @param {number} at.triggerMode  a TriggerMode number
 * @param {number} at.age  seconds since the newest frame arrived
 * @param {number} at.panSeconds  how far a frozen display is panned back
 * @param {{start: number, end: number}} at.view
 * @returns {{chips: Chip[], waiting: boolean}}
 */
export function statusChips({ frame, triggerMode, age, panSeconds, view }) {
  /** @type {Chip[]} */
  const chips = [];
  /** @param {string} text @param {Chip["kind"]} [kind] */
  const add = (text, kind) => chips.push(kind ? { text, kind } : { text });
  let waiting = false;
  if (frame && (frame.invalidSamples > 0 || frame.invalidLanes !== 0)) {
    add("Invalid samples", "problem");
  }
  if (frame?.frozen) {
    add("Frozen", "frozen");
    if (panSeconds > 0) add(minus + seconds(panSeconds));
    if (frame.noTempo) add("No tempo");
    if (frame.limited) add("Span limited");
    if (frame.partial) add("Partial");
  } else if (frame?.synced && frame.noTempo) {
    add("No tempo");
  } else if (frame?.synced) {
    add("Sync");
    if (frame.limited) add("Span limited");
    if (frame.partial) add("Filling");
  } else if (frame?.freeRunning) {
    if (frame.limited) add("Span limited");
  } else {
    const awaits = triggerMode === TriggerMode.normal || triggerMode === TriggerMode.single;
    waiting = awaits && (!frame || age > waitingAfterSeconds);
    if (waiting) add("Waiting");
    else if (frame?.triggered) add("Trig\u2019d");
    add(modeNames[triggerMode] ?? modeNames[TriggerMode.auto]);
  }
  if (isZoomed(view)) add("Zoom \u00d7" + zoomFactor(view).toFixed(1));
  return { chips, waiting };
}

/**
 * How many chips are shown: all when they fit side by side, else as many as fit before the more
 * button, at least one.
 * @param {readonly number[]} widths  of the chips, pixels
 * @param {number} gap  between neighbours
 * @param {number} moreWidth  of the more button
 * @param {number} available  the width of the chips' box
 */
export function chipsThatFit(widths, gap, moreWidth, available) {
  const n = widths.length;
  const all = widths.reduce((sum, w) => sum + w, 0) + gap * Math.max(0, n - 1);
  if (n <= 1 || all <= available) return n;
  let used = moreWidth;
  let count = 0;
  while (count < n - 1 && used + widths[count] + gap <= available) {
    used += widths[count] + gap;
    count += 1;
  }
  return Math.max(1, count);
}

/**
 * What the status reads from the page.
 * @typedef {object} StatusPage
 * @property {Document} document  holds #chips
 * @property {{get: (key: string) => unknown}} store
 * @property {{frame: Frame | undefined}} shown
 * @property {{start: number, end: number}} view
 * @property {number} panSeconds
 * @property {number} fonts  counts font loads: chip widths depend on them
 */

const noValues = () => ({
  peak: NaN,
  truePeak: NaN,
  rms: NaN,
  dcOffset: NaN,
  loudness: NaN,
  correlation: NaN,
});

export class PageStatus {
  #page;
  #now;
  #chips;
  #chipGate = new Memo();
  waiting = false;
  /** @type {Meter} */
  meter = { values: noValues(), source: "\u2014" };
  lastFrameTime = -Infinity;
  nextReadoutTime = -Infinity;

  /**
   * @param {StatusPage} page
   * @param {() => number} [now]  milliseconds
   */
  constructor(page, now = () => performance.now()) {
    this.#page = page;
    this.#now = now;
    const chips = page.document.getElementById("chips");
    if (!chips) throw new Error("Missing element #chips");
    this.#chips = chips;
  }

  frameArrived() {
    this.lastFrameTime = this.#now();
    this.waiting = false;
  }

  /** True once per beat; after a stall the beat starts again from now. */
  due() {
    const now = this.#now();
    if (now < this.nextReadoutTime - beatSlackMs) return false;
    this.nextReadoutTime =
      now - this.nextReadoutTime < readoutBeatMs
        ? this.nextReadoutTime + readoutBeatMs
        : now + readoutBeatMs;
    return true;
  }

  sample() {
    const page = this.#page;
    const frame = page.shown.frame;
    const mode = page.store.get("triggerMode");
    const { chips, waiting } = statusChips({
      frame,
      triggerMode: typeof mode === "string" && mode in TriggerMode ? TriggerMode[mode] : 0,
      age: (this.#now() - this.lastFrameTime) / 1000,
      panSeconds: page.panSeconds,
      view: page.view,
    });
    this.waiting = waiting;
    this.#takeMeter(frame);
    if (this.#chipGate.changed(JSON.stringify(chips), page.fonts)) this.#showChips(chips);
  }

  /** @param {Frame | undefined} frame */
  #takeMeter(frame) {
    const values = frame
      ? {
          peak: frame.peak,
          truePeak: frame.truePeak,
          rms: frame.rms,
          dcOffset: frame.dcOffset,
          loudness: frame.loudness,
          correlation: frame.correlation,
        }
      : noValues();
    const source = readoutLabel(frame);
    const held = this.meter;
    const same =
      held.source === source &&
      Object.entries(values).every(([k, v]) =>
        Object.is(v, held.values[/** @type {keyof MeterValues} */ (k)]),
      );
    // The same object while nothing changed, so that readers can gate on it.
    if (!same) this.meter = { values, source };
  }

  /** @param {Chip[]} chips */
  #showChips(chips) {
    const doc = this.#page.document;
    const host = this.#chips;
    const nodes = chips.map((chip) => {
      const node = doc.createElement("span");
      node.className = chip.kind ? `chip ${chip.kind}` : "chip";
      node.textContent = chip.text;
      return node;
    });
    if (nodes.length <= 1) {
      host.replaceChildren(...nodes);
      return;
    }
    // The button is measured with its widest count, in the same layout as the chips.
    const more = doc.createElement("button");
    more.type = "button";
    more.className = "chip-more";
    more.textContent = `+${nodes.length - 1}`;
    host.replaceChildren(...nodes, more);
    const widths = nodes.map((n) => n.getBoundingClientRect().width);
    const gap = parseFloat(getComputedStyle(host).columnGap) || 0;
    const count = chipsThatFit(widths, gap, more.getBoundingClientRect().width, host.clientWidth);
    if (count === nodes.length) {
      more.remove();
      return;
    }
    const hidden = nodes.slice(count);
    const list = doc.createElement("span");
    list.className = "chip-list";
    list.append(...hidden);
    more.textContent = `+${hidden.length}`;
    more.append(list);
    more.setAttribute(
      "aria-label",
      `${hidden.length} more: ${hidden.map((n) => n.textContent).join(", ")}`,
    );
  }
}
