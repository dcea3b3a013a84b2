// TraceViewTeller: tells the native trace layer what the frame does not carry (view, layout,
// scale, dimming, highlight, colours and grid) in one "traceView" message. It builds the message
// at most once per animation frame and sends it only when its text changed; the native parser
// takes all of it or nothing, so every field always holds a valid value. Page thread only.
import { colourToRgba, cssProperty, viewNames } from "../helpers.js";
import { Memo } from "../shell/memo.js";
import { compareColour, trackPalette } from "../shell/shades.js";

/** @typedef {[number, number, number, number]} Rgba */

/**
 * What the teller reads from the page.
 * @typedef {object} TellerPage
 * @property {boolean} nativeTraces
 * @property {{start: number, end: number}} view
 * @property {import("./shown_state.js").ShownState} shown
 * @property {string} traceShape  "line" or "filled"
 * @property {boolean} waiting
 * @property {number | null | undefined} highlight  a lane or view label id
 * @property {unknown} sized
 * @property {import("../shell/lane_set_cache.js").LaneSetCache} laneCache
 * @property {import("../protocol/settings_store.js").SettingsStore} store
 * @property {number} pixelRatio
 */

const white = /** @type {Rgba} */ ([1, 1, 1, 1]);
const gridTypes = ["none", "ticks", "grid"];
const gridDensities = ["coarse", "medium", "fine"];
const beatDivisions = ["regular", "triplets"];
// The native record's limits: more would reject the whole message.
const maxLaneSets = 16;
const maxLanesPerSet = 17;
const maxLineWidth = 64;

/** @param {number} rgb  0xRRGGBB @returns {Rgba} */
export function rgbaOf(rgb) {
  return [((rgb >> 16) & 255) / 255, ((rgb >> 8) & 255) / 255, (rgb & 255) / 255, 1];
}

/** @param {unknown} value @param {string[]} options @param {string} fallback */
const optionOr = (value, options, fallback) =>
  typeof value === "string" && options.includes(value) ? value : fallback;

/**
 * The highlight as the native record has it: null, {"view": name} or {"lane": id}.
 * @param {number | null | undefined} id
 * @returns {{view: string} | {lane: number} | null}
 */
export function highlightOf(id) {
  if (typeof id !== "number" || !Number.isInteger(id)) return null;
  if (id <= -200) {
    const name = viewNames[-200 - id];
    return name ? { view: name } : null;
  }
  return { lane: id };
}

export class TraceViewTeller {
  #page;
  #root;
  #send;
  #schedule;
  #gate = new Memo();
  #queued = false;
  /** @type {string | undefined} */
  #lastText;

  /**
   * @param {TellerPage} page
   * @param {HTMLElement} root  the element whose style holds the palette
   * @param {(record: {type: "traceView"} & Record<string, unknown>) => void} send
   * @param {(callback: () => void) => unknown} schedule  requestAnimationFrame
   */
  constructor(page, root, send, schedule) {
    this.#page = page;
    this.#root = root;
    this.#send = send;
    this.#schedule = schedule;
  }

  show() {
    const page = this.#page;
    const store = page.store;
    const changed = this.#gate.changed(
      page.nativeTraces,
      page.view,
      page.shown.layout,
      page.traceShape,
      store.get("verticalScale"),
      page.waiting,
      page.highlight,
      page.sized,
      page.shown.emptyLanes,
      page.laneCache.revision,
      store.get("gridType"),
      store.get("gridDensity"),
      store.get("beatDivision"),
    );
    if (changed) this.#queue();
  }

  #queue() {
    if (!this.#page.nativeTraces || this.#queued) return;
    this.#queued = true;
    this.#schedule(() => {
      this.#queued = false;
      if (!this.#page.nativeTraces) return;
      // Before the style sheet applies there are no colours to send; the next show tries again.
      if (!this.#css("--vt-left")) {
        this.#gate = new Memo();
        return;
      }
      const record = this.message();
      const text = JSON.stringify(record);
      if (text === this.#lastText) return;
      this.#lastText = text;
      this.#send(record);
    });
  }

  /** @returns {{type: "traceView"} & Record<string, unknown>} */
  message() {
    const page = this.#page;
    const store = page.store;
    const colour = (/** @type {string} */ name) => colourToRgba(this.#css(name)) ?? white;
    const scale = store.number("verticalScale");
    const lineWidth = 1.5 * page.pixelRatio;
    const warn = colour("--vt-warn");
    const laneCache = page.laneCache;
    const laneSets = laneCache
      .sets()
      .slice(-maxLaneSets)
      .map((laneSet) => ({
        laneSet,
        lanes: (laneCache.styledSet(laneSet) ?? [])
          .slice(0, maxLanesPerSet)
          .map((lane) => ({ id: lane.id, colour: rgbaOf(lane.colour), own: lane.own })),
      }));
    const density = optionOr(store.get("gridDensity"), gridDensities, "medium");
    return {
      type: "traceView",
      viewStart: page.view.start,
      viewEnd: page.view.end,
      layout: page.shown.layout === "stacked" ? "stacked" : "overlaid",
      traceShape: page.traceShape === "filled" ? "filled" : "line",
      verticalScaleDb: Number.isFinite(scale) ? scale : 0,
      dim: page.waiting === true,
      highlight: highlightOf(page.highlight),
      lineWidth:
        Number.isFinite(lineWidth) && lineWidth > 0 ? Math.min(maxLineWidth, lineWidth) : 1.5,
      emptyFrameLanes: Math.min(4, Math.max(1, Math.trunc(page.shown.emptyLanes) || 1)),
      viewColours: viewNames.map((name) => colour("--vt-" + name)),
      laneSets,
      fallbackColours: trackPalette.map(rgbaOf),
      sumColour: rgbaOf(compareColour),
      screen: colour("--vt-screen"),
      grid: colour("--vt-grid"),
      axis: colour("--vt-grid-strong"),
      cursor: colour("--vt-ink"),
      cancellation: [warn[0], warn[1], warn[2], 0.16],
      gained: colour("--vt-gained"),
      lost: colour("--vt-lost"),
      gridChoice: {
        type: optionOr(store.get("gridType"), gridTypes, "grid"),
        time: density,
        level: density,
        division: optionOr(store.get("beatDivision"), beatDivisions, "regular"),
      },
    };
  }

  /** @param {string} name */
  #css(name) {
    return cssProperty(this.#root, name);
  }
}
