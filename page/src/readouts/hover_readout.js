// HoverReadout: the readout box that follows the pointer over the traces (time, level, the
// compare's cancellation and the cycle around the point), its dotted line and cycle band, and the
// highlight of the trace under the pointer or of the lane label it rests on. Its numbers are read
// again on the page's 100 ms beat and whenever the pointer moves. Page thread only.
import { setHidden } from "../controls/dom.js";
import { drawOrder, pointTime, traceLaneRows } from "../geometry/trace_geometry.js";
import { rowAt, traceForRow, viewToWindow, windowToView } from "../geometry/view_range.js";
import { positionText } from "../grid/musical_grid.js";
import { elementById, pointerPosition, viewLabels } from "../helpers.js";
import { FrameMode } from "../protocol/enums.js";
import { compareLaneId } from "../shell/lane_set_cache.js";
import { Memo } from "../shell/memo.js";
import { nameElement } from "../shell/names.js";
import * as format from "../values/formats.js";
import { cycleCrossings, findCycle } from "./cycle_finder.js";
import { frameSeconds, periodRows, row, timeAt } from "./readout_rows.js";
import { showRows } from "./readout_view.js";

/** @typedef {import("../protocol/frame.js").Frame} Frame */
/** @typedef {import("../protocol/frame.js").Trace} Trace */
/** @typedef {import("../geometry/trace_geometry.js").ViewLayout} ViewLayout */
/** @typedef {import("../geometry/trace_geometry.js").LaneRow} LaneRow */
/** @typedef {import("../geometry/cancellation.js").CancellationAnalysis} CancellationAnalysis */
/** @typedef {import("../shell/lane_set_cache.js").StyledLane} StyledLane */
/** @typedef {import("../shell/lane_set_cache.js").Label} Label */
/** @typedef {import("./readout_rows.js").ReadoutRow} ReadoutRow */
/** @typedef {{start: number, end: number}} ViewRange */

/**
 * What the screen shows of the newest frame (the page's ShownState), as far as readouts read it.
 * @typedef {object} ReadoutsShown
 * @property {Frame | undefined} frame
 * @property {ViewLayout} layout
 * @property {readonly StyledLane[]} lanes  the lane styles of the frame
 * @property {readonly Label[]} labels  one per trace: the lanes, or the views present
 * @property {number} ownLane
 * @property {number} spanSeconds
 * @property {number} samplesSpan
 * @property {number} sampleRate
 * @property {number} triggerPoint
 */

/**
 * What the hover readout reads from the page.
 * @typedef {object} HoverPage
 * @property {Document} document
 * @property {import("../protocol/settings_store.js").SettingsStore} store
 * @property {ReadoutsShown} shown
 * @property {ViewRange} view
 * @property {(frame: Frame) => CancellationAnalysis | undefined} sumCancellationOf
 * @property {() => void} refresh  a pass over the screen's parts
 */

/**
 * What the hover box shows for one point of one trace.
 * @typedef {object} HoverReading
 * @property {number} trace  the index of the trace read
 * @property {string} name
 * @property {number} instance
 * @property {ReadoutRow[]} rows
 * @property {number} point  the frame fraction of the point read, NaN without one
 * @property {{start: number, end: number} | undefined} cycle  frame fractions
 * @property {LaneRow} lane  the trace's screen lane
 */

// The box keeps this far right of and below the pointer.
const boxOffset = 14;

/**
 * The traces of a frame: its lanes, else its views in view order.
 * @param {Frame} frame @returns {{traces: Trace[], views: number[]}}
 */
function tracesOf(frame) {
  if (frame.lanes.length > 0) return { traces: frame.lanes, views: [] };
  return { traces: [...frame.views.values()], views: [...frame.views.keys()] };
}

/**
 * The position of a frame fraction in point units, as pointTime counts them; NaN for a frame that
 * spans nothing.
 * @param {Frame} frame @param {number} p
 */
function pointUnits(frame, p) {
  const width = frame.viewEnd - frame.viewStart;
  if (!(width > 0)) return NaN;
  const t = (p - frame.viewStart) / width;
  if (frame.mode === FrameMode.minMax || frame.visibleSamples <= 0) return t * frame.pointCount;
  return (t * frame.visibleSamples + frame.startFraction) * frame.pointsPerSample;
}

/**
 * The hover readout at the pointer: the trace under its height and that trace's rows.
 * @param {ReadoutsShown & {frame: Frame}} shown
 * @param {ViewRange} view
 * @param {{x: number, y: number}} pointer  fractions of the trace canvas
 * @param {number} a4  the concert pitch
 * @param {CancellationAnalysis | undefined} cancellation  of a sum compare
 * @returns {HoverReading}
 */
export function hoverReading(shown, view, pointer, a4, cancellation) {
  const { frame } = shown;
  const { traces, views } = tracesOf(frame);
  const count = Math.max(1, traces.length);
  const compared = frame.comparison !== undefined;
  const laned = frame.lanes.length > 0;
  const preferred = laned ? shown.ownLane : Math.max(0, views.indexOf(frame.readoutView));
  const screenRow = rowAt(count, shown.layout, compared, pointer.y);
  const trace = traceForRow(count, shown.layout, compared, screenRow, preferred);
  const values = traces[trace];
  const minMax = frame.mode === FrameMode.minMax;
  const p = viewToWindow(view, pointer.x);
  const u = pointUnits(frame, p);
  const n = values ? frame.pointCount : 0;
  // The nearest point: a column's centre lies half a column past its start.
  const i = Math.min(n - 1, Math.max(0, Math.round(minMax ? u - 0.5 : u)));
  const hasPoint = n > 0 && Number.isFinite(i);
  const level = !hasPoint
    ? NaN
    : minMax
      ? Math.max(Math.abs(values[2 * i]), Math.abs(values[2 * i + 1]))
      : Math.abs(values[i]);

  /** @type {ReadoutRow[]} */
  const rows = [];
  if (frame.synced && frame.spanQuarterNotes > 0) {
    const q = frame.cycleStart + p * frame.spanQuarterNotes;
    const known = Number.isFinite(q) && frame.barQuarterNotes > 0;
    rows.push(row("Position", known ? positionText(q, frame.barQuarterNotes, true) : format.dash));
  }
  rows.push(row("Time", timeAt(p, frame, shown)));
  const levelText = format.levelDb(level);
  rows.push(row("Level", levelText === format.dash ? levelText : levelText + " dBFS"));
  if (cancellation && laned && trace === frame.lanes.length - 1) {
    const ratio = hasPoint ? cancellation.ratio[i] : NaN;
    const shaded = hasPoint && cancellation.shaded[i] === 1;
    rows.push(row("vs louder", format.dbChange(20 * Math.log10(ratio)), shaded));
  }
  const crossings = values ? cycleCrossings(values, frame.mode) : [];
  const found = findCycle(crossings, u, minMax);
  const cycle = found && {
    start: pointTime(frame, found.start),
    end: pointTime(frame, found.end),
  };
  const length = cycle ? (cycle.end - cycle.start) * frameSeconds(shown) : NaN;
  rows.push(...periodRows(length, a4, minMax, ["Cycle", "f", "Note"]));

  const style = laned ? shown.lanes[trace] : undefined;
  return {
    trace,
    name: laned ? style?.name || "Track " + (trace + 1) : (viewLabels[views[trace]] ?? format.dash),
    instance: style?.instance ?? 0,
    rows,
    point: hasPoint ? pointTime(frame, minMax ? i + 0.5 : i) : NaN,
    cycle,
    lane: traceLaneRows(count, shown.layout, compared)[trace],
  };
}

/**
 * Where the box goes: offset right of and below the pointer, on the other side where it would
 * leave the screen, and never at negative coordinates.
 * @param {{x: number, y: number}} at  the pointer in CSS pixels
 * @param {{width: number, height: number}} box @param {{width: number, height: number}} screen
 */
export function boxPlace(at, box, screen) {
  let left = at.x + boxOffset;
  if (left + box.width > screen.width) left = at.x - boxOffset - box.width;
  let top = at.y + boxOffset;
  if (top + box.height > screen.height) top = at.y - boxOffset - box.height;
  return { left: Math.max(0, left), top: Math.max(0, top) };
}

/** @param {HTMLElement} element @param {Record<string, number>} place  CSS pixels */
function placeElement(element, place) {
  for (const [name, value] of Object.entries(place)) {
    const text = `${Math.round(value * 100) / 100}px`;
    if (element.style.getPropertyValue(name) !== text) element.style.setProperty(name, text);
  }
}

export class HoverReadout {
  #page;
  #canvas;
  #line;
  #band;
  #box;
  #title;
  #rows;
  #helpTip;
  #labels;
  /** @type {{x: number, y: number, clientX: number, clientY: number} | undefined} */
  #pointer;
  /** @type {number | undefined} the trace id of the lane label under the pointer */
  #labelUnderPointer;
  /** @type {number | undefined} the index of the trace read last, while the box shows */
  #readoutTrace;
  /** @type {number | null} */
  #highlight = null;
  // Sizes as the last layout left them, so that a pass never waits for a layout of its own.
  /** @type {{width: number, height: number} | undefined} */
  #screenSize;
  #boxSize = { width: 0, height: 0 };
  /** @type {{x: number, y: number} | undefined} the pointer the box was placed at */
  #boxAt;
  #readGate = new Memo();
  #nameGate = new Memo();

  /** @param {HoverPage} page */
  constructor(page) {
    this.#page = page;
    const doc = page.document;
    const screen = elementById(doc, "screen");
    this.#canvas = elementById(doc, "trace");
    this.#line = elementById(doc, "hover-line");
    this.#band = elementById(doc, "hover-cycle");
    this.#box = elementById(doc, "hover-readout");
    this.#helpTip = doc.getElementById("help-tip");
    this.#labels = elementById(doc, "lane-labels");
    this.#title = doc.createElement("div");
    this.#title.className = "hover-name";
    this.#rows = doc.createElement("div");
    this.#rows.className = "hover-rows";
    this.#box.replaceChildren(this.#title, this.#rows);
    const observer = new ResizeObserver((entries) => {
      for (const entry of entries) {
        const box = entry.borderBoxSize?.[0];
        const size = box
          ? { width: box.inlineSize, height: box.blockSize }
          : { width: entry.contentRect.width, height: entry.contentRect.height };
        if (entry.target === this.#canvas) {
          this.#screenSize = size;
        } else {
          this.#boxSize = size;
          // Placed with its old size; its new one moves it before the picture is painted.
          if (this.#boxAt && !this.#box.hidden) this.#placeBox(this.#boxAt);
        }
      }
    });
    observer.observe(this.#canvas);
    observer.observe(this.#box);

    const rest = (/** @type {PointerEvent} */ event) => {
      this.#labelUnderPointer = this.#labelAt(event.target);
      const at = event.buttons === 0 ? pointerPosition(event, this.#canvas) : undefined;
      const inside = at && at.x >= 0 && at.x <= 1 && at.y >= 0 && at.y <= 1;
      this.#setPointer(
        inside ? { x: at.x, y: at.y, clientX: event.clientX, clientY: event.clientY } : undefined,
      );
    };
    screen.addEventListener("pointermove", rest);
    screen.addEventListener("pointerup", rest);
    screen.addEventListener("pointerdown", () => this.#setPointer(undefined));
    screen.addEventListener("wheel", () => this.#setPointer(undefined), { passive: true });
    screen.addEventListener("pointerleave", () => {
      this.#labelUnderPointer = undefined;
      this.#setPointer(undefined);
    });
  }

  /** The trace id of the highlighted trace, null for none. */
  get highlight() {
    return this.#highlight;
  }

  /** @param {EventTarget | null} target @returns {number | undefined} */
  #labelAt(target) {
    const element = /** @type {Element | null} */ (target)?.closest?.("[data-trace]");
    if (!element || !this.#labels.contains(element)) return undefined;
    const id = Number(/** @type {HTMLElement} */ (element).dataset.trace);
    return Number.isFinite(id) ? id : undefined;
  }

  /** @param {{x: number, y: number, clientX: number, clientY: number} | undefined} pointer */
  #setPointer(pointer) {
    const old = this.#pointer;
    if (old === pointer || (old && pointer && old.x === pointer.x && old.y === pointer.y)) return;
    this.#pointer = pointer;
    this.#page.refresh();
  }

  /**
   * Reads the point under the pointer again when forced (the 100 ms beat) or when the pointer,
   * the setting or the help tip changed; hides everything when there is nothing to read.
   * @param {boolean} [force]
   */
  show(force = false) {
    const page = this.#page;
    const { frame } = page.shown;
    const on = page.store.get("hoverReadout") === "on";
    const helpShown = this.#helpTip ? !this.#helpTip.hidden : false;
    const pointer = this.#pointer;
    if (!this.#readGate.changed(pointer, on, helpShown, frame === undefined) && !force) return;
    if (!on || !pointer || !frame || helpShown) {
      this.#hide();
      return;
    }
    const shown = /** @type {ReadoutsShown & {frame: Frame}} */ (page.shown);
    const reading = hoverReading(
      shown,
      page.view,
      pointer,
      page.store.number("concertPitch"),
      page.sumCancellationOf(frame),
    );
    this.#readoutTrace = reading.trace;
    this.#place(reading, pointer);
  }

  #hide() {
    this.#readoutTrace = undefined;
    this.#boxAt = undefined;
    setHidden(this.#box, true);
    setHidden(this.#line, true);
    setHidden(this.#band, true);
  }

  /** @param {HoverReading} reading @param {{x: number, y: number}} pointer */
  #place(reading, pointer) {
    const doc = this.#page.document;
    const view = this.#page.view;
    const screen = this.#screen();
    const top = ((1 - (reading.lane.center + reading.lane.halfHeight)) / 2) * screen.height;
    const height = reading.lane.halfHeight * screen.height;

    const x = windowToView(view, reading.point);
    setHidden(this.#line, !(x >= 0 && x <= 1));
    if (x >= 0 && x <= 1) placeElement(this.#line, { left: x * screen.width, top, height });

    const cycle = reading.cycle;
    setHidden(this.#band, !cycle);
    if (cycle) {
      const start = windowToView(view, cycle.start) * screen.width;
      const end = windowToView(view, cycle.end) * screen.width;
      placeElement(this.#band, { left: start, width: end - start, top, height });
    }

    if (this.#nameGate.changed(reading.name, reading.instance)) {
      this.#title.replaceChildren(nameElement(doc, reading.name, reading.instance));
    }
    showRows(this.#rows, reading.rows);
    setHidden(this.#box, false);
    this.#boxAt = { x: pointer.x * screen.width, y: pointer.y * screen.height };
    this.#placeBox(this.#boxAt);
  }

  /** The trace canvas's size in CSS pixels; measured only until the observer has told it. */
  #screen() {
    if (this.#screenSize) return this.#screenSize;
    const rect = this.#canvas.getBoundingClientRect();
    return { width: rect.width, height: rect.height };
  }

  /** @param {{x: number, y: number}} at  the pointer in CSS pixels */
  #placeBox(at) {
    placeElement(this.#box, boxPlace(at, this.#boxSize, this.#screen()));
  }

  /**
   * The highlight: the trace of the lane label under the pointer, else the trace that the box
   * reads; only a track or a view, never the compare lane, and only while a frame is shown and
   * the trace shares its screen lane with others, whose drawing it then dims.
   */
  showHighlight() {
    const { frame, labels, layout } = this.#page.shown;
    const id =
      this.#labelUnderPointer ??
      (this.#readoutTrace === undefined ? undefined : labels[this.#readoutTrace]?.id);
    this.#highlight = null;
    if (!frame || id === undefined || (id < 0 && id > -200) || id === compareLaneId) return;
    const index = labels.findIndex((label) => label.id === id);
    if (index < 0) return;
    const order = drawOrder(labels.length, layout, frame.comparison !== undefined, index);
    if (order.dimmed.some(Boolean)) this.#highlight = id;
  }

  /** @returns {{highlight?: number}} the highlight's index among the labels, for the renderer */
  highlightIndex() {
    if (this.#highlight === null) return {};
    const index = this.#page.shown.labels.findIndex((label) => label.id === this.#highlight);
    return index < 0 ? {} : { highlight: index };
  }

  /** The lane labels were built again: the label under a resting pointer is a new node. */
  labelsRebuilt() {
    const pointer = this.#pointer;
    this.#labelUnderPointer = pointer
      ? this.#labelAt(this.#page.document.elementFromPoint(pointer.clientX, pointer.clientY))
      : undefined;
  }
}
