// LaneLabels: the names of the traces drawn in each screen lane, and in a comparison the match of
// every other track, the sum's or difference's readout and its buttons (Align, Preview fix). The
// labels are rebuilt only when what they show changes; their numbers follow on the page's 100 ms
// beat. Host texts (track names) go in as text. Page thread only.
import { setClass, setText } from "../controls/dom.js";
import { productName } from "../controls/page_controls.js";
import { laneRows, traceRowIndexes } from "../geometry/trace_geometry.js";
import { elementById } from "../helpers.js";
import { compareLaneId } from "../shell/lane_set_cache.js";
import { Memo } from "../shell/memo.js";
import { cutNames, nameElement } from "../shell/names.js";
import * as format from "../values/formats.js";

/** @typedef {import("../protocol/frame.js").Frame} Frame */
/** @typedef {import("../protocol/frame.js").Match} Match */
/** @typedef {import("../geometry/cancellation.js").CancellationAnalysis} CancellationAnalysis */
/** @typedef {import("./hover_readout.js").ReadoutsShown} ReadoutsShown */

/**
 * What the lane labels read from the page.
 * @typedef {object} LabelsPage
 * @property {Document} document
 * @property {import("../protocol/settings_store.js").SettingsStore} store
 * @property {ReadoutsShown} shown
 * @property {number} screenHeight  CSS pixels
 * @property {boolean} compareMode  the multi display with compare on
 * @property {readonly unknown[]} tracks  the last "tracks" list
 * @property {(frame: Frame) => CancellationAnalysis | undefined} sumCancellationOf
 * @property {number} [fonts]  counts the fonts that finished loading
 */

/**
 * What the lane labels ask of the page.
 * @typedef {object} LabelActions
 * @property {(key: string, value: unknown) => void} request  a setting
 * @property {(on: boolean) => void} preview  the preview of the sum's fixed gain
 * @property {() => void} refresh
 * @property {() => void} rebuilt  the labels' nodes were replaced
 */

export const laneLabelTop = 3;
const inverted = "\u00d8";
const sumGainMarginDb = 1;
export const compareNotes = Object.freeze({
  others: "No other track to compare with. Tick one under Channels, in Views.",
  alone: "No other track to compare with. Insert " + productName + " on another track.",
});

/**
 * The match of a track with this one: its delay and polarity in a difference; in a sum also the
 * correlation.
 * @param {Match} match @param {"sum" | "difference"} lane @param {number} sampleRate
 */
export function matchText(match, lane, sampleRate) {
  if (Number.isNaN(match.correlation) && !match.related) return format.dash;
  const delay = format.milliseconds((match.offset / sampleRate) * 1000);
  if (lane === "difference") {
    if (!match.related) return "unrelated";
    return match.inverted ? delay + " \u00b7 " + inverted : delay;
  }
  const relation = match.related ? delay + (match.inverted ? " " + inverted : "") : "unrelated";
  return relation + " \u00b7 " + format.correlation(match.correlation);
}

/**
 * The compare lane's readout: the null depth of a difference; the sum's gain (the fixed gain
 * while it is previewed), which cancels below −1 dB and reinforces above +1 dB.
 * @param {NonNullable<Frame["comparison"]>} comparison @param {boolean} previewFix
 */
export function compareReadout(comparison, previewFix) {
  if (comparison.lane === "difference") {
    return { text: format.dbChange(comparison.nullDepth), cancels: false, reinforces: false };
  }
  const gain = previewFix ? comparison.fixedGain : comparison.sumGain;
  return {
    text: format.dbChange(gain),
    cancels: gain < -sumGainMarginDb,
    reinforces: gain > sumGainMarginDb,
  };
}

/**
 * The deepest cancellation of a sum, an amplitude ratio, in dB.
 * @param {number} ratio
 */
export function deepestText(ratio) {
  return "deepest " + format.dbChange(20 * Math.log10(ratio));
}

/**
 * The note of a compare with nothing to compare; "" when there is something.
 * @param {boolean} compareMode @param {Frame | undefined} frame @param {number} trackCount
 */
export function compareNote(compareMode, frame, trackCount) {
  if (!compareMode || !frame || frame.lanes.length !== 1) return "";
  return trackCount > 1 ? compareNotes.others : compareNotes.alone;
}

/**
 * A button of a label: its presses and double-clicks stay off the screen, which would otherwise
 * start a zoom or reset the view.
 * @param {Document} doc @param {string} text @param {string} help @param {boolean} pressed
 * @param {() => void} act
 */
function labelButton(doc, text, help, pressed, act) {
  const button = doc.createElement("button");
  button.type = "button";
  button.className = "lane-button";
  button.textContent = text;
  button.dataset.help = help;
  button.setAttribute("aria-pressed", String(pressed));
  for (const kind of ["pointerdown", "dblclick"]) {
    button.addEventListener(kind, (event) => event.stopPropagation());
  }
  button.addEventListener("click", act);
  return button;
}

/** @param {Document} doc @param {string} help @param {string} [kind] */
function readoutSpan(doc, help, kind = "") {
  const span = doc.createElement("span");
  span.className = kind ? "readout " + kind : "readout";
  span.dataset.help = help;
  return span;
}

export class LaneLabels {
  #page;
  #actions;
  #element;
  #previewFix = false;
  /** @type {{index: number, name: HTMLElement}[]} */
  #names = [];
  /** @type {{index: number, span: HTMLElement}[]} */
  #matches = [];
  /** @type {HTMLElement | undefined} */
  #compare;
  /** @type {HTMLElement | undefined} */
  #deepest;
  #gate = new Memo();
  #fontsGate = new Memo();

  /** @param {LabelsPage} page @param {LabelActions} actions */
  constructor(page, actions) {
    this.#page = page;
    this.#actions = actions;
    this.#element = elementById(page.document, "lane-labels");
  }

  /** Whether the sum is shown with its fixed gain. */
  get previewFix() {
    return this.#previewFix;
  }

  /** Stops a preview of the fixed gain, telling the engine. */
  endPreviewFix() {
    if (!this.#previewFix) return;
    this.#previewFix = false;
    this.#actions.preview(false);
    this.#actions.refresh();
  }

  /** Builds the labels again when what they show changed. */
  show() {
    const page = this.#page;
    const { shown, store } = page;
    const { frame, labels, layout } = shown;
    const labelsOn = store.get("laneLabels") !== "off";
    const compared = frame?.comparison !== undefined;
    const lane = frame?.comparison?.lane ?? "";
    const note = compareNote(page.compareMode, frame, page.tracks.length);
    const align = store.get("align") === "on";
    const changed = this.#gate.changed(
      labelsOn,
      labels,
      compared,
      this.#previewFix,
      lane,
      align,
      layout,
      page.screenHeight,
      note,
    );
    if (changed) {
      this.#build({ labelsOn, compared, lane, align, note });
      this.#fontsGate.changed(page.fonts);
      // The readouts take their room before anyone looks for a label under the pointer.
      this.showReadouts();
      this.#actions.rebuilt();
    } else if (this.#fontsGate.changed(page.fonts)) {
      cutNames(this.#element);
    }
  }

  /**
   * @param {{labelsOn: boolean, compared: boolean, lane: string, align: boolean, note: string}} w
   */
  #build(w) {
    const { labelsOn, compared, lane, align, note } = w;
    const page = this.#page;
    const doc = page.document;
    const { labels, layout } = page.shown;
    const count = labels.length;
    const rows = laneRows(count, layout, compared);
    const rowOf = traceRowIndexes(count, layout, compared);
    this.#names = [];
    this.#matches = [];
    this.#compare = undefined;
    this.#deepest = undefined;
    /** @type {HTMLElement[]} */
    const boxes = [];
    rows.forEach((row, r) => {
      const box = doc.createElement("div");
      box.className = "lane-label";
      const top = ((1 - (row.center + row.halfHeight)) / 2) * page.screenHeight + laneLabelTop;
      box.style.setProperty("top", `${Math.round(top * 100) / 100}px`);
      labels.forEach((label, i) => {
        if (rowOf[i] !== r || (!labelsOn && label.id !== compareLaneId)) return;
        box.append(this.#entry(label, i, compared ? lane : "", align));
      });
      if (r === 0 && note) {
        const text = doc.createElement("div");
        text.className = "compare-note";
        text.textContent = note;
        box.append(text);
      }
      if (box.childElementCount > 0) boxes.push(box);
    });
    this.#element.replaceChildren(...boxes);
    cutNames(this.#element);
  }

  /**
   * One trace's line in its lane's label: the name, and in a comparison its readouts.
   * @param {import("../shell/lane_set_cache.js").Label} label @param {number} index
   * @param {string} lane  "sum", "difference" or "" @param {boolean} align
   */
  #entry(label, index, lane, align) {
    const doc = this.#page.document;
    const entry = doc.createElement("div");
    entry.className = "lane-entry";
    const name = doc.createElement("span");
    name.className = label.own ? "lane-name own" : "lane-name";
    name.dataset.trace = String(label.id);
    name.style.setProperty("--swatch", label.swatch);
    name.append(nameElement(doc, label.name, label.instance));
    entry.append(name);
    if (label.id > -200) this.#names.push({ index, name });
    if (label.id === compareLaneId) {
      this.#compare = readoutSpan(doc, lane === "difference" ? "nullDepth" : "sumGain");
      entry.append(this.#compare);
      if (lane === "difference") {
        entry.append(
          labelButton(doc, "Align", "align", align, () =>
            this.#actions.request("align", align ? "off" : "on"),
          ),
        );
      } else {
        this.#deepest = readoutSpan(doc, "sumDepth");
        entry.append(
          this.#deepest,
          labelButton(doc, "Preview fix", "previewFix", this.#previewFix, () => {
            this.#previewFix = !this.#previewFix;
            this.#actions.preview(this.#previewFix);
            this.#actions.refresh();
          }),
        );
      }
    } else if (lane && !label.own) {
      const span = readoutSpan(doc, lane === "difference" ? "matchDifference" : "match", "match");
      this.#matches.push({ index, span });
      entry.append(span);
    }
    return entry;
  }

  /** Shows the numbers of the newest frame: invalid lanes, matches and the compare's readouts. */
  showReadouts() {
    const page = this.#page;
    const frame = page.shown.frame;
    if (!frame) return;
    const bits = frame.invalidLanes;
    for (const { index, name } of this.#names) {
      setClass(name, "invalid", index < 32 && ((bits >>> index) & 1) === 1);
    }
    const comparison = frame.comparison;
    if (!comparison) return;
    for (const { index, span } of this.#matches) {
      const match = comparison.matches[index];
      setText(span, match ? matchText(match, comparison.lane, frame.sampleRate) : format.dash);
    }
    if (this.#compare) {
      const readout = compareReadout(comparison, this.#previewFix);
      setText(this.#compare, readout.text);
      setClass(this.#compare, "cancels", readout.cancels);
      setClass(this.#compare, "reinforces", readout.reinforces);
    }
    if (this.#deepest) {
      const deepest = page.sumCancellationOf(frame)?.deepest ?? NaN;
      setText(this.#deepest, deepestText(deepest));
      setClass(this.#deepest, "cancels", Number.isFinite(deepest));
    }
  }
}
