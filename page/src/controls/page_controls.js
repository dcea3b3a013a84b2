// PageControls: every toolbar and status-bar control bound to its setting. A control asks for a
// value through the actions and shows only what the settings store reports back, so a press
// changes nothing on its own. The controls are built once with the page and refreshed with every
// setting echo and every frame; a refresh with the same inputs writes nothing. Page thread only.
import { optionLists } from "../protocol/enums.js";
import { viewButtonState, viewLabels, viewNames } from "../helpers.js";
import { cutNames, nameElement } from "../shell/names.js";
import { swatchOf } from "../shell/shades.js";
import { beatSpanIndexOf, beatSpanNames } from "../values/beat_span_names.js";
import { fieldTable } from "../values/fields.js";
import { optionLabels } from "../values/option_labels.js";
import { CheckList } from "./check_list.js";
import { setAttribute, setHidden, setText } from "./dom.js";
import { NumberField } from "./number_field.js";
import { ResizeGrip } from "./resize_grip.js";
import { ChoiceSummary, Segmented } from "./segmented.js";

export const productName = "Vantorel";
export const makerName = "Kelmar Audio";
/** Tracks shown besides the own one. */
export const maximumOtherTracks = 14;
/** A popover keeps this far from the window's edges. */
export const popoverEdgeGap = 8;

/**
 * What the controls read from the page.
 * @typedef {object} ControlsPage
 * @property {Document} document
 * @property {import("../protocol/settings_store.js").SettingsStore} store
 * @property {import("../protocol/frame.js").Frame | undefined} frame  the last frame
 * @property {number} inputChannels
 * @property {readonly (import("../shell/lane_set_cache.js").TrackObject & {shown: boolean})[]} tracks
 *   the last "tracks" list
 * @property {import("../shell/lane_set_cache.js").LaneSetCache} laneCache
 * @property {{setEnabled: (on: boolean, button: Element) => void}} [helpTips]
 */

/**
 * What the controls ask of the engine.
 * @typedef {object} ControlActions
 * @property {(key: string, value: unknown) => void} request
 * @property {(ids: number[]) => void} showTracks
 * @property {(on: boolean) => void} freeze
 * @property {() => void} arm
 * @property {() => void} contact
 * @property {(width: number, height: number) => void} resize
 * @property {() => void} unpan
 */

/** @param {string} key @returns {{value: string, label: string}[]} */
function choices(key) {
  const labels = optionLabels[key];
  if (!labels) throw new Error(`no options for ${key}`);
  return [...labels].map(([value, label]) => ({ value, label }));
}

const viewHelp = ["viewLeft", "viewRight", "viewMid", "viewSide"];
const popoverNames = ["mode", "time-base", "layout", "views", "trigger", "about", "grid"];
// Grid and About open above their buttons, where the style sheet puts them.
const placedBySheet = new Set(["about", "grid"]);
const spanFieldOf = { trigger: "span-field", free: "free-span-field", beats: "beat-span-field" };
const spanHelpOf = { trigger: "triggerSpan", free: "freeSpan", beats: "beatSpan" };
// Rows that show what the frame measures or triggers on, which may differ from the setting.
const frameRows = new Set(["readoutSource", "triggerSource"]);
const toggles = [
  ["hoverReadout", "hover-toggle"],
  ["meter", "meter-toggle"],
  ["autoFreeze", "auto-freeze"],
];

export class PageControls {
  #page;
  #actions;
  #doc;
  /** @type {Map<string, NumberField>} */
  #fields = new Map();
  #beatSpan;
  /** @type {Map<string, Segmented>} */
  #rows = new Map();
  /** @type {Map<string, {summary: ChoiceSummary, word: string, button: HTMLElement}>} */
  #summaries = new Map();
  #channels;
  #tracks;
  #freezeLabel;
  /** @type {Map<string, {button: HTMLElement, popover: HTMLElement}>} */
  #popovers = new Map();
  /** @type {string | undefined} */
  #mode;

  /** @param {ControlsPage} page @param {ControlActions} actions */
  constructor(page, actions) {
    this.#page = page;
    this.#actions = actions;
    const doc = page.document;
    this.#doc = doc;
    const byId = (/** @type {string} */ id) => {
      const element = doc.getElementById(id);
      if (!element) throw new Error(`Missing element #${id}`);
      return element;
    };

    // 1. The number fields, each in its pill.
    const addField = (/** @type {string} */ host, /** @type {NumberField} */ field) => {
      const element = byId(host);
      element.replaceChildren(field.element);
      field.attach(/** @type {HTMLElement} */ (element.closest(".icon-field, .row") ?? element));
    };
    const lastSpan = beatSpanNames.length - 1;
    const beatOptions = /** @type {readonly string[]} */ (optionLists.get("BeatSpan"));
    this.#beatSpan = new NumberField(
      {
        label: "Beat span",
        format: (i) => beatSpanNames[i] ?? "\u2014",
        parse: beatSpanIndexOf,
        step: (i, n) => Math.min(lastSpan, Math.max(0, Math.round(i) + Math.trunc(n))),
        onRequest: (i) => actions.request("beatSpan", beatOptions[i]),
      },
      doc,
    );
    addField("beat-span-field", this.#beatSpan);
    for (const row of fieldTable) {
      const field = new NumberField(
        {
          label: row.label,
          format: row.format,
          parse: row.parse,
          step: row.step,
          onRequest: (value) => actions.request(row.setting, value),
        },
        doc,
      );
      addField(row.element, field);
      this.#fields.set(row.setting, field);
    }

    // 2. The channels of the single display.
    const stereo = () => page.inputChannels >= 2;
    const askViews = (/** @type {Set<string>} */ views) => {
      const ordered = viewNames.filter((name) => views.has(name));
      if (ordered.length > 0 && stereo()) actions.request("channelViews", ordered);
    };
    this.#channels = new CheckList(byId("channels"), {
      labelledBy: "channels-label",
      onToggle: (id, checked) => {
        const views = new Set(this.#shownViews());
        if (checked) views.add(String(id));
        else views.delete(String(id));
        askViews(views);
      },
      onNone: () => askViews(new Set(["left"])),
      onAll: () => askViews(new Set(viewNames)),
    });

    // 3. The segmented rows and summaries.
    /** @param {string} id @param {string} key @param {{value: string, label: string, help?: string}[]} [options] */
    const row = (id, key, options = choices(key), choose = (/** @type {string} */ v) => actions.request(key, v)) => {
      this.#rows.set(key, new Segmented(byId(id), options, choose));
    };
    row("display-mode", "displayMode");
    row("lane-channel", "laneChannel");
    row("compare", "compare", [
      { value: "off", label: optionLabels.compare.get("off") ?? "Off" },
      ...choices("compareLane"),
    ], (value) => {
      if (value === "off") {
        actions.request("compare", "off");
        return;
      }
      actions.request("compareLane", value);
      actions.request("compare", "on");
    });
    row("trace-shape-choice", "traceShape");
    row("lane-labels-choice", "laneLabels");
    row("time-base", "timeBase");
    row("layout", "viewLayout");
    row(
      "mode",
      "triggerMode",
      choices("triggerMode").map((o) => ({ ...o, help: "mode" + o.label })),
    );
    row("source", "triggerSource");
    row("slope", "triggerSlope");
    row("readout-source", "readoutSource");
    row("grid-type", "gridType");
    row("grid-density", "gridDensity");
    row("beat-division", "beatDivision");
    /** @param {string} key @param {string} id @param {string} word @param {string} button */
    const summary = (key, id, word, button) =>
      this.#summaries.set(key, {
        summary: new ChoiceSummary(byId(id), choices(key)),
        word,
        button: byId(button),
      });
    summary("displayMode", "mode-summary", "Mode", "mode-details");
    summary("timeBase", "time-base-summary", "Time", "time-base-details");
    summary("viewLayout", "layout-summary", "Layout", "layout-details");
    summary("gridType", "grid-summary", "Grid", "grid-details");
    summary("triggerMode", "trigger-summary", "Trigger", "trigger-details");
    this.#freezeLabel = new ChoiceSummary(byId("freeze-label"), [
      { value: "live", label: "Freeze" },
      { value: "frozen", label: "Frozen" },
    ]);
    this.#freezeLabel.show("live");

    this.#tracks = new CheckList(byId("tracks"), {
      labelledBy: "tracks-label",
      onToggle: (id, checked) => {
        const ids = this.#shownOthers().filter((other) => other !== id);
        if (checked) ids.push(Number(id));
        this.#askTracks(ids);
      },
      onNone: () => this.#askTracks([]),
      onAll: () => this.#askTracks(page.tracks.filter((t) => !t.own).map((t) => t.id)),
    });

    // 4. The brand.
    setText(byId("wordmark"), productName);
    doc.title = productName;
    setText(byId("about-name"), productName);
    byId("about-details").setAttribute("aria-label", "About " + productName);
    setText(byId("contact"), makerName);

    // 5. The popovers.
    for (const name of popoverNames) {
      const button = byId(name + "-details");
      const popover = byId(name + "-popover");
      this.#popovers.set(name, { button, popover });
      button.addEventListener("click", () => {
        if (button.getAttribute("aria-disabled") === "true") return;
        this.#openPopover(popover.hidden ? name : undefined);
      });
    }
    doc.addEventListener(
      "pointerdown",
      (e) => {
        const target = /** @type {Node} */ (e.target);
        for (const [, { button, popover }] of this.#popovers) {
          if (popover.hidden || popover.contains(target) || button.contains(target)) continue;
          this.#close(button, popover);
        }
      },
      true,
    );

    // 6. The buttons.
    byId("contact").addEventListener("click", () => {
      actions.contact();
      this.#closePopover("about");
    });
    byId("freeze").addEventListener("click", () => {
      actions.unpan();
      actions.freeze(!(page.frame?.frozen ?? false));
    });
    byId("arm").addEventListener("click", () => {
      actions.unpan();
      actions.arm();
      actions.freeze(false);
    });
    const help = byId("help");
    help.addEventListener("click", () => {
      const on = help.getAttribute("aria-pressed") !== "true";
      help.setAttribute("aria-pressed", String(on));
      page.helpTips?.setEnabled(on, help);
    });
    for (const [key, id] of toggles) {
      byId(id).addEventListener("click", () =>
        actions.request(key, page.store.get(key) === "on" ? "off" : "on"),
      );
    }
    new ResizeGrip(byId("resize-grip"), actions.resize);

    const settings = page.store;
    for (const key of ["channelViews", ...fieldTable.map((r) => r.setting), ...this.#rows.keys()]) {
      this.showSetting(key, settings.get(key));
    }
    for (const key of ["beatSpan", "compareLane", ...toggles.map(([key]) => key)]) {
      this.showSetting(key, settings.get(key));
    }
    this.updateTrackList();
    this.showFrameControls();
    doc.fonts?.ready.then(() => cutNames(doc.body));
  }

  /** @param {string} key @param {unknown} value */
  showSetting(key, value) {
    const store = this.#page.store;
    if (typeof value === "number") this.#fields.get(key)?.show(value);
    if (typeof value === "string") {
      if (key === "compare" || key === "compareLane") {
        const on = store.get("compare") === "on";
        this.#rows.get("compare")?.show(on ? String(store.get("compareLane")) : "off");
      } else if (!frameRows.has(key)) {
        this.#rows.get(key)?.show(value);
      }
      const summary = this.#summaries.get(key);
      if (summary) {
        summary.summary.show(value);
        setAttribute(summary.button, "aria-label", `${summary.word}: ${summary.summary.labelOf(value)}`);
      }
    }
    if (key === "channelViews") this.updateViewList();
    if (frameRows.has(key) && !this.#page.frame) this.showFrameControls();
    if (key === "triggerMode" || key === "timeBase") this.#updateTriggerControls();
    if (key === "displayMode" || key === "compare") this.#updateMultiControls();
    for (const [toggle, id] of toggles) {
      if (key === toggle) setAttribute(this.#byId(id), "aria-pressed", String(value === "on"));
    }
    if (key === "beatSpan" && typeof value === "string") {
      const index = /** @type {readonly string[]} */ (optionLists.get("BeatSpan")).indexOf(value);
      if (index >= 0) this.#beatSpan.show(index);
    }
    if (key === "timeBase" && typeof value === "string" && Object.hasOwn(spanFieldOf, value)) {
      const base = /** @type {keyof typeof spanFieldOf} */ (value);
      for (const [name, id] of Object.entries(spanFieldOf)) setHidden(this.#byId(id), name !== base);
      setAttribute(this.#byId("time-group"), "data-help", spanHelpOf[base]);
    }
    this.#updateTriggerSummary();
    if (["laneChannel", "compare", "compareLane", "laneLabels", "displayMode"].includes(key)) {
      this.updateGroupSummary();
    }
    if (["timeBase", "gridType", "gridDensity", "beatDivision"].includes(key)) {
      this.#updateGridControls();
    }
  }

  /** Refreshes what the frame decides: the measured view, the view summary, the source, Freeze. */
  showFrameControls() {
    const frame = this.#page.frame;
    const mono = this.#page.inputChannels === 1;
    const shown = new Set(this.#shownViews());
    const allowed = (/** @type {string} */ view) => (mono ? view === "left" : shown.has(view));

    const readout = /** @type {Segmented} */ (this.#rows.get("readoutSource"));
    const store = this.#page.store;
    readout.show(frame ? viewNames[frame.readoutView] : String(store.get("readoutSource")));
    readout.enable(frame ? allowed : () => false);

    const count = `${shown.size} of ${viewNames.length}`;
    setText(this.#byId("views-shown"), count);
    if (store.get("displayMode") !== "multi") {
      const measured = frame ? (viewLabels[frame.readoutView] ?? "\u2014") : "\u2014";
      setAttribute(
        this.#byId("views-details"),
        "aria-label",
        `Views: ${count} channels, measures ${measured}`,
      );
    }

    const source = /** @type {Segmented} */ (this.#rows.get("triggerSource"));
    source.show(frame ? viewNames[frame.triggerView] : String(store.get("triggerSource")));
    source.enable(allowed);

    const frozen = frame?.frozen === true;
    setAttribute(this.#byId("freeze"), "aria-pressed", String(frozen));
    this.#freezeLabel.show(frozen ? "frozen" : "live");
  }

  /** Places every open popover again, as after the window changed its size. */
  placePopovers() {
    for (const [name, { button, popover }] of this.#popovers) {
      if (!popover.hidden) this.#place(name, button, popover);
    }
  }

  /** One row per view of the single display. */
  updateViewList() {
    const channels = this.#page.store.get("channelViews");
    const inputs = this.#page.inputChannels;
    const mono = inputs === 1;
    const states = viewNames.map((_, view) => viewButtonState(view, channels, inputs));
    const checkedCount = states.filter((s) => s.pressed && !s.disabled).length;
    this.#channels.show(
      viewNames.map((name, view) => {
        const { pressed, disabled } = states[view];
        const checked = pressed && !disabled;
        let locked;
        if (disabled || mono) locked = "A mono track has one channel";
        else if (checked && checkedCount === 1) locked = "One channel always shows";
        return {
          id: name,
          checked,
          locked,
          colour: `var(--vt-${name})`,
          nameKey: viewLabels[view],
          name: () => [nameElement(this.#doc, viewLabels[view])],
          help: viewHelp[view],
        };
      }),
    );
  }

  /** One row per track of the last "tracks" list, named and coloured as its lane. */
  updateTrackList() {
    const tracks = this.#page.tracks;
    const shownCount = tracks.filter((t) => t.own || t.shown).length;
    const full = shownCount >= maximumOtherTracks + 1;
    this.#tracks.show(
      tracks.map((track, index) => {
        const styled = this.#page.laneCache.styleLane(track, index);
        const checked = track.own || track.shown;
        let locked;
        if (track.own) locked = "This track is always shown";
        else if (full && !checked) locked = "At most 15 tracks are shown";
        return {
          id: track.id,
          checked,
          locked,
          colour: swatchOf(styled.colour),
          nameKey: styled.name + "\u0000" + styled.instance,
          name: () => [nameElement(this.#doc, styled.name, styled.instance)],
          tag: track.own ? "this track" : undefined,
          help: "tracks",
        };
      }),
    );
  }

  /** The multi display's summary: tracks shown of all, the measured channel and the comparison. */
  updateGroupSummary() {
    const store = this.#page.store;
    const tracks = this.#page.tracks;
    const shown = Math.max(1, tracks.filter((t) => t.own || t.shown).length);
    const total = Math.max(1, tracks.length);
    const count = `${shown} of ${total}`;
    setText(this.#byId("views-count"), count);
    if (store.get("displayMode") !== "multi") return;
    const channel = viewLabels[viewNames.indexOf(String(store.get("laneChannel")))] ?? "\u2014";
    let label = `Views: ${count} ${total === 1 ? "track" : "tracks"}, ${channel}`;
    if (store.get("compare") === "on") {
      label += ", Compare " + (store.get("compareLane") === "difference" ? "difference" : "sum");
    }
    setAttribute(this.#byId("views-details"), "aria-label", label);
  }

  /** @returns {string[]} the view names asked for */
  #shownViews() {
    const views = this.#page.store.get("channelViews");
    return Array.isArray(views) ? views.filter((v) => viewNames.includes(v)) : [];
  }

  #shownOthers() {
    return this.#page.tracks.filter((t) => t.shown && !t.own).map((t) => t.id);
  }

  /** @param {number[]} ids */
  #askTracks(ids) {
    const own = new Set(this.#page.tracks.filter((t) => t.own).map((t) => t.id));
    this.#actions.showTracks(ids.filter((id) => !own.has(id)).slice(0, maximumOtherTracks));
  }

  #updateTriggerSummary() {
    // Every echo refreshes it: the trigger field's label names the mode whatever changed.
    const mode = String(this.#page.store.get("triggerMode"));
    const summary = /** @type {{summary: ChoiceSummary}} */ (this.#summaries.get("triggerMode"));
    summary.summary.show(mode);
    setAttribute(this.#byId("trigger-details"), "aria-label", "Trigger: " + summary.summary.labelOf(mode));
  }

  #updateTriggerControls() {
    const store = this.#page.store;
    const trigger = store.get("timeBase") === "trigger";
    setHidden(this.#byId("trigger-tools"), !trigger);
    setHidden(this.#byId("arm"), !(trigger && store.get("triggerMode") === "single"));
    if (!trigger) this.#closePopover("trigger");
  }

  #updateMultiControls() {
    const mode = String(this.#page.store.get("displayMode"));
    const multi = mode === "multi";
    setHidden(this.#byId("source-row"), multi);
    if (mode === this.#mode) return;
    this.#mode = mode;
    this.#closePopover("views");
    const views = /** @type {{popover: HTMLElement}} */ (this.#popovers.get("views")).popover;
    for (const row of views.querySelectorAll("[data-mode]")) {
      setHidden(/** @type {HTMLElement} */ (row), row.getAttribute("data-mode") !== mode);
    }
    setHidden(this.#byId("views-single"), multi);
    setHidden(this.#byId("views-multi"), !multi);
    setAttribute(this.#byId("views-group"), "data-help", multi ? "tracks" : "channelViews");
    this.updateGroupSummary();
    this.showFrameControls();
    if (multi) this.updateTrackList();
    else this.updateViewList();
  }

  #updateGridControls() {
    const store = this.#page.store;
    const type = store.get("gridType");
    const draws = type !== "none";
    /** @type {Segmented} */ (this.#rows.get("gridDensity")).enable(() => draws);
    const beats = store.get("timeBase") === "beats";
    /** @type {Segmented} */ (this.#rows.get("beatDivision")).enable(() => draws && beats);
  }

  /** @param {string | undefined} open  the popover to open; every other closes */
  #openPopover(open) {
    for (const [name, { button, popover }] of this.#popovers) {
      if (name !== open) {
        this.#close(button, popover);
        continue;
      }
      popover.hidden = false;
      button.setAttribute("aria-expanded", "true");
      cutNames(popover);
      this.#place(name, button, popover);
    }
  }

  /** @param {string} name */
  #closePopover(name) {
    const entry = this.#popovers.get(name);
    if (entry) this.#close(entry.button, entry.popover);
  }

  /** @param {HTMLElement} button @param {HTMLElement} popover */
  #close(button, popover) {
    setHidden(popover, true);
    setAttribute(button, "aria-expanded", "false");
  }

  /** @param {string} name @param {HTMLElement} button @param {HTMLElement} popover */
  #place(name, button, popover) {
    if (placedBySheet.has(name)) return;
    const width = this.#doc.documentElement.clientWidth;
    const left = Math.max(
      popoverEdgeGap,
      Math.min(button.getBoundingClientRect().left, width - popover.offsetWidth - popoverEdgeGap),
    );
    popover.style.left = left + "px";
  }

  /** @param {string} id */
  #byId(id) {
    return /** @type {HTMLElement} */ (this.#doc.getElementById(id));
  }
}
