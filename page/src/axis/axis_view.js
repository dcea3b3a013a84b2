// AxisView: the screen's grid canvas, its level and time labels and the trigger line. Each is
// redone only when its own inputs change, so a steady stream of frames draws and writes nothing;
// a new sweep cycle in the beats time base counts as such a change. Page thread only, called from
// the page's refresh pass and after each draw.
import { BeatDivision, GridDensity, GridType, TimeBase } from "../protocol/enums.js";
import { windowToView } from "../geometry/view_range.js";
import { musicalTimeLines } from "../grid/musical_grid.js";
import { Memo } from "../shell/memo.js";
import { setHidden } from "../controls/dom.js";
import { drawGrid, gridLines } from "./grid_lines.js";
import { axisLabels, levelLabelLeft } from "./labels.js";

/** Labels follow the span once it moved by more than this share of the span they show. */
export const spanTolerance = 0.001;
/** Labels follow the trigger point once it moved by more than this fraction of the frame. */
export const zeroTolerance = 1e-6;
/** Time labels sit this far above the screen's bottom, CSS pixels. */
const timeLabelBottom = 3;

/**
 * The part of the page's shown state that the axis reads.
 * @typedef {object} AxisShown
 * @property {import("../protocol/frame.js").Frame | undefined} frame
 * @property {readonly import("../geometry/trace_geometry.js").LaneRow[]} screenLanes  the same
 *   object while the lanes stay the same
 * @property {boolean} freeRunning
 * @property {boolean} synced
 * @property {boolean} noTempo
 * @property {number} spanSeconds
 * @property {number} triggerPoint  NaN when unknown
 * @property {number} samplesSpan  samples of the whole frame span
 * @property {number} sampleRate
 */

/**
 * What the axis reads from the page.
 * @typedef {object} AxisPage
 * @property {Document} document  holds canvas#grid, #labels and #trigger-line
 * @property {{get: (key: string) => unknown, number: (key: string) => number}} store
 * @property {AxisShown} shown
 * @property {boolean} nativeTraces  the native layer draws the grid
 * @property {{start: number, end: number}} view
 * @property {{width: number, height: number, ratio: number} | undefined} sized  the screen in CSS
 *   pixels and its pixel ratio; the grid canvas holds width × ratio by height × ratio pixels
 * @property {number} fonts  counts font loads
 * @property {number} palette  counts palette changes
 */

/** An enumeration's number for a setting's option name, or the fallback. */
function optionOf(
  /** @type {Readonly<Record<string, number>>} */ enumeration,
  /** @type {unknown} */ name,
  /** @type {number} */ fallback,
) {
  return typeof name === "string" && name in enumeration ? enumeration[name] : fallback;
}

/** True when b is not within tolerance × |a| of a, or only one of them is NaN. */
function moved(/** @type {number} */ a, /** @type {number} */ b, /** @type {number} */ tolerance) {
  if (Number.isNaN(a) || Number.isNaN(b)) return Number.isNaN(a) !== Number.isNaN(b);
  return Math.abs(b - a) > tolerance;
}

export class AxisView {
  #page;
  #canvas;
  #labels;
  #triggerLine;
  #gridGate = new Memo();
  #labelGate = new Memo();
  #cycleGate = new Memo();
  #cycles = 0;
  #labelledSpan = NaN;
  #labelledZero = NaN;
  #gridDrawn = false;
  /** @type {string | undefined} */
  #triggerLeft;

  /** @param {AxisPage} page */
  constructor(page) {
    this.#page = page;
    const byId = (/** @type {string} */ id) => {
      const element = page.document.getElementById(id);
      if (!element) throw new Error(`Missing element #${id}`);
      return element;
    };
    this.#canvas = /** @type {HTMLCanvasElement} */ (byId("grid"));
    this.#labels = byId("labels");
    this.#triggerLine = byId("trigger-line");
  }

  /** The sweep cycles counted so far. */
  get cycles() {
    return this.#cycles;
  }

  show() {
    const page = this.#page;
    const { shown, store, view, sized } = page;
    if (!sized) return;
    const type = optionOf(GridType, store.get("gridType"), GridType.grid);
    const density = optionOf(GridDensity, store.get("gridDensity"), GridDensity.medium);
    const division = optionOf(BeatDivision, store.get("beatDivision"), BeatDivision.regular);
    const timeBase = optionOf(TimeBase, store.get("timeBase"), TimeBase.trigger);
    const canvas = this.#canvas;
    if (
      this.#gridGate.changed(
        page.nativeTraces,
        type,
        density,
        division,
        shown.screenLanes.length,
        timeBase,
        shown.synced,
        shown.noTempo,
        this.#cycles,
        view.start,
        view.end,
        sized,
        sized.width,
        sized.height,
        sized.ratio,
        canvas.width,
        canvas.height,
        page.palette,
      )
    ) {
      this.#drawGrid(type, density, division);
    }

    const verticalScale = store.number("verticalScale");
    const gateMoved = this.#labelGate.changed(
      shown.freeRunning,
      type,
      density,
      division,
      verticalScale,
      shown.screenLanes,
      timeBase,
      shown.synced,
      shown.noTempo,
      this.#cycles,
      view.start,
      view.end,
      sized.width,
      sized.height,
      page.fonts,
    );
    const spanMoved = moved(
      this.#labelledSpan,
      shown.spanSeconds,
      spanTolerance * Math.abs(this.#labelledSpan),
    );
    const zeroMoved = moved(this.#labelledZero, shown.triggerPoint, zeroTolerance);
    if (!gateMoved && !spanMoved && !zeroMoved) return;
    this.#labelledSpan = shown.spanSeconds;
    this.#labelledZero = shown.triggerPoint;
    const frame = shown.frame;
    const sweep = shown.synced && frame ? frame : undefined;
    const perQuarter = sweep ? shown.samplesSpan / shown.sampleRate / sweep.spanQuarterNotes : NaN;
    const labels = axisLabels({
      gridType: type,
      density,
      division,
      verticalScale,
      timeBase,
      lanes: shown.screenLanes,
      view,
      width: sized.width,
      height: sized.height,
      freeRunning: shown.freeRunning,
      synced: shown.synced,
      noTempo: shown.noTempo,
      triggerPoint: shown.triggerPoint,
      spanSeconds: shown.spanSeconds,
      sweep,
      secondsPerQuarterNote: shown.noTempo ? NaN : perQuarter,
    });
    this.#placeLabels(labels);
    this.#placeTriggerLine(timeBase);
  }

  /**
   * Counts a new sweep cycle when a synced frame with a cursor starts one, and shows again.
   * @param {import("../protocol/frame.js").Frame} frame
   */
  sweep(frame) {
    if (!frame.synced || frame.cursor === undefined) return;
    const cycleSeconds = Number(frame.cycleSeconds.toFixed(3));
    const { cycleStart, spanQuarterNotes, barQuarterNotes } = frame;
    if (!this.#cycleGate.changed(cycleStart, spanQuarterNotes, barQuarterNotes, cycleSeconds))
      return;
    this.#cycles += 1;
    this.show();
  }

  /** @param {number} type @param {number} density @param {number} division */
  #drawGrid(type, density, division) {
    const page = this.#page;
    const canvas = this.#canvas;
    const context = canvas.getContext("2d");
    if (!context) return;
    const { width, height } = canvas;
    // The native layer draws the grid beneath a transparent page: this canvas stays empty.
    if (page.nativeTraces) {
      if (this.#gridDrawn) context.clearRect(0, 0, width, height);
      this.#gridDrawn = false;
      return;
    }
    const style = getComputedStyle(canvas);
    const colours = {
      grid: style.getPropertyValue("--vt-grid").trim(),
      strong: style.getPropertyValue("--vt-grid-strong").trim(),
    };
    const { shown, view } = page;
    const ratio = /** @type {{ratio: number}} */ (page.sized).ratio;
    const frame = shown.frame;
    const musical =
      frame && shown.synced && !shown.noTempo
        ? musicalTimeLines(frame.cycleStart, frame.spanQuarterNotes, frame.barQuarterNotes, view, {
            density,
            division,
            widthCss: width / Math.max(ratio, 1),
          })
        : undefined;
    const grid = gridLines(width, height, shown.screenLanes.length, ratio, {
      type,
      density,
      timeLines: musical,
    });
    // Until the style sheet applies there is no colour to draw in; the palette's change redraws.
    if (colours.grid === "" || colours.strong === "") {
      context.clearRect(0, 0, width, height);
      this.#gridDrawn = false;
      return;
    }
    drawGrid(context, grid, width, height, colours);
    this.#gridDrawn = true;
  }

  /** @param {ReturnType<typeof axisLabels>} labels */
  #placeLabels({ levels, times }) {
    const doc = this.#page.document;
    // Placed through the CSSOM: the page's policy refuses style attributes.
    const levelNodes = levels.map((label) => {
      const node = doc.createElement("div");
      node.className = "axis-label";
      node.textContent = label.text;
      node.style.left = `${levelLabelLeft}px`;
      node.style.top = `${label.top}px`;
      return node;
    });
    const timeNodes = times.map((label) => {
      const node = doc.createElement("div");
      node.className = "axis-label";
      node.textContent = label.text;
      if (label.detail !== undefined) {
        const detail = doc.createElement("span");
        detail.className = "axis-detail";
        detail.textContent = label.detail;
        node.append(detail);
      }
      node.style.left = `${label.left}px`;
      node.style.bottom = `${timeLabelBottom}px`;
      return node;
    });
    this.#labels.replaceChildren(...levelNodes, ...timeNodes);
    if (levelNodes.length === 0 || timeNodes.length === 0) return;
    // One layout read per placement: every rectangle is read before any node is removed.
    const timeTop = Math.min(...timeNodes.map((n) => n.getBoundingClientRect().top));
    const covered = levelNodes.filter((n) => n.getBoundingClientRect().bottom > timeTop);
    for (const node of covered) node.remove();
  }

  /** @param {number} timeBase */
  #placeTriggerLine(timeBase) {
    const { shown, view } = this.#page;
    const at = windowToView(view, shown.triggerPoint);
    const hidden = shown.freeRunning || timeBase === TimeBase.beats || !(at >= 0 && at <= 1);
    if (!hidden) {
      const left = `${at * 100}%`;
      if (left !== this.#triggerLeft) {
        this.#triggerLine.style.left = left;
        this.#triggerLeft = left;
      }
    }
    setHidden(this.#triggerLine, hidden);
  }
}
