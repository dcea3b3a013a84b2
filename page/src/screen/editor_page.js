// EditorPage: the page's top object. It builds every part of the page over the backend and the
// settings store, keeps the shown state of the newest frame, sizes the screen's canvases in device
// pixels, and runs one refresh pass whenever something changes, in which each part redraws only
// what its own change gate lets through. Built once at load; page thread only.
import { AxisView } from "../axis/axis_view.js";
import { PageStatus } from "../axis/page_status.js";
import { PageControls } from "../controls/page_controls.js";
import { DrawLoop } from "../drawing/draw_loop.js";
import { FrameTimes } from "../drawing/frame_times.js";
import { TraceDrawing } from "../drawing/trace_drawing.js";
import { cancellationAnalysis } from "../geometry/cancellation.js";
import { isZoomed } from "../geometry/view_range.js";
import { buildHelpCards } from "../help/cards.js";
import { HelpTips } from "../help/help_tips.js";
import { colourToRgba, cssProperty, elementById, viewNames } from "../helpers.js";
import { settingsTable } from "../protocol/settings.js";
import { snapCandidates } from "../readouts/crossings.js";
import { HoverReadout } from "../readouts/hover_readout.js";
import { LaneLabels } from "../readouts/lane_labels.js";
import { readoutSections } from "../readouts/readout_rows.js";
import { setLayoutProperties } from "../shell/layout.js";
import { LaneSetCache } from "../shell/lane_set_cache.js";
import { Memo } from "../shell/memo.js";
import { WebGlTraceRenderer } from "../webgl/webgl_trace_renderer.js";
import { Cursors } from "./cursors.js";
import { askedViewsOf, reshowState } from "./shown_state.js";
import { TraceViewTeller, rgbaOf } from "./trace_view_teller.js";
import { TriggerMarker } from "./trigger_marker.js";
import { ViewInput, wholeView } from "./view_input.js";

/** @typedef {import("../protocol/backend.js").PageBackend} PageBackend */
/** @typedef {import("../protocol/settings_store.js").SettingsStore} SettingsStore */
/** @typedef {import("../protocol/debug.js").DebugObject} DebugObject */
/** @typedef {import("../protocol/frame.js").Frame} Frame */
/** @typedef {import("./shown_state.js").ShownState} ShownState */
/** @typedef {{width: number, height: number, ratio: number}} Sized */
/** @typedef {[number, number, number, number]} Rgba */

// A change of these while zoomed shows the whole window again: the old view is of another span.
const spanKeys = new Set(["triggerSpan", "freeSpan", "timeBase", "beatSpan"]);
const compareKeys = new Set(["displayMode", "compare", "compareLane"]);
const readoutIntervalMs = 100;

export class EditorPage {
  #win;
  #doc;
  #root;
  backend;
  store;
  debug;
  #screen;
  #grid;
  #trace;
  laneCache = new LaneSetCache();
  /** @type {ShownState} */
  shown;
  nativeTraces = false;
  frameBarcode = false;
  /** @type {Sized} */
  sized = { width: 0, height: 0, ratio: 1 };
  fonts = 0;
  palette = 0;
  inputChannels = 2;
  /** @type {readonly (import("../shell/lane_set_cache.js").TrackObject & {shown: boolean})[]} */
  tracks = [];
  #passFrom = new Memo();
  #tracesFrom = new Memo();
  /** @type {Map<string, unknown>} */
  #followed = new Map();
  /** @type {{frame: Frame | undefined, value: ReturnType<typeof cancellationAnalysis>}} */
  #sum = { frame: undefined, value: undefined };
  /** @type {Map<number, Rgba> | undefined} */
  #viewColours;
  /** @type {Map<string, Rgba>} */
  #palette = new Map();
  /** @type {{lanes: unknown, colours: Rgba[]}} */
  #laneColours = { lanes: undefined, colours: [] };

  status;
  axis;
  /** @type {HoverReadout} */
  hover;
  /** @type {LaneLabels} */
  laneLabels;
  traceViewTeller;
  traceDrawing;
  loop;
  controls;
  helpTips;
  triggerMarker;
  cursors;
  viewInput;

  /**
   * @param {PageBackend} backend
   * @param {SettingsStore} store
   * @param {DebugObject} debug
   * @param {Window} [win]
   */
  constructor(backend, store, debug, win = window) {
    this.#win = win;
    const doc = win.document;
    this.#doc = doc;
    this.#root = doc.documentElement;
    this.backend = backend;
    this.store = store;
    this.debug = debug;
    this.#screen = elementById(doc, "screen");
    this.#grid = /** @type {HTMLCanvasElement} */ (elementById(doc, "grid"));
    this.#trace = /** @type {HTMLCanvasElement} */ (elementById(doc, "trace"));
    this.frameBarcode = new URLSearchParams(win.location.search).has("barcode");
    const schedule = (/** @type {(time: number) => void} */ callback) =>
      win.requestAnimationFrame(callback);

    // 1. The shown state without a frame, the status and the grid.
    this.shown = reshowState(undefined, undefined, this.laneCache, this.asked());
    const now = () => win.performance.now();
    this.status = new PageStatus(this, now);
    this.axis = new AxisView(this);

    // 2. The layout that the native layer shares.
    setLayoutProperties(this.#root);

    // 3. What the renderers draw with.
    const style = {
      colors: () => this.#viewColourMap(),
      laneColors: () => this.#laneColourList(),
      ownLane: () => this.shown.ownLane,
      differenceColors: () => ({
        gained: this.#colour("--vt-gained"),
        lost: this.#colour("--vt-lost"),
      }),
      sweepColors: () => ({ cursor: this.#colour("--vt-ink") }),
      screenColor: () => this.#colour("--vt-screen"),
      frameBarcode: () => this.frameBarcode,
      cancellationColor: () => {
        const warn = this.#colour("--vt-warn");
        return [warn[0], warn[1], warn[2], 0.16];
      },
      lineWidthPixels: () => 1.5 * win.devicePixelRatio,
    };

    // 4. The traces: the teller for the native layer, the page's own drawing and its loop.
    this.traceViewTeller = new TraceViewTeller(
      this,
      this.#root,
      (record) => backend.traceView(record),
      schedule,
    );
    const drawOptions = () => ({
      verticalScaleDb: store.number("verticalScale"),
      layout: this.layout,
      traceShape: this.traceShape,
      dim: this.waiting,
      view: this.view,
      ...this.hover.highlightIndex(),
    });
    this.traceDrawing = new TraceDrawing(
      this.#trace,
      style,
      drawOptions,
      () => this.loop.invalidate(),
      WebGlTraceRenderer,
    );
    const frameTimes = new FrameTimes(schedule);
    Object.assign(debug, { frameTimes });
    this.loop = new DrawLoop(
      schedule,
      {
        draw: (frame, tick) => {
          this.traceDrawing.draw(frame, tick);
          this.axis.sweep(frame);
        },
      },
      () => backend.requestFrame(),
      { counters: debug.perf, frameTimes },
    );

    // 5. The controls and the screen's parts.
    this.helpTips = new HelpTips(
      elementById(doc, "help-tip"),
      buildHelpCards(win.navigator.platform),
    );
    this.controls = new PageControls(this, {
      request: (key, value) => this.request(key, value),
      showTracks: (ids) => backend.showTracks(ids),
      freeze: (on) => backend.freeze(on),
      arm: () => backend.arm(),
      contact: () => backend.contact(),
      resize: (width, height) => backend.resize(width, height),
      unpan: () => this.viewInput.unpan(),
    });
    this.hover = new HoverReadout(this);
    this.laneLabels = new LaneLabels(this, {
      request: (key, value) => this.request(key, value),
      preview: (on) => backend.previewFix(on),
      refresh: () => this.refresh(),
      rebuilt: () => this.hover.labelsRebuilt(),
    });
    this.triggerMarker = new TriggerMarker(elementById(doc, "trigger-marker"), this.#trace, this);
    const page = this;
    this.cursors = new Cursors(doc, this.#trace, {
      get shown() {
        return page.shown;
      },
      get view() {
        return page.view;
      },
      store,
      get screenHeight() {
        return page.screenHeight;
      },
      refresh: () => this.refresh(),
      snapPoints: snapCandidates,
      sections: ({ time, levels }) =>
        readoutSections({
          meter: store.get("meter") === "on" ? this.status.meter : undefined,
          time,
          levels,
          frame: this.shown.frame,
          shown: this.shown,
          a4: store.number("concertPitch"),
        }),
    });
    this.viewInput = new ViewInput(this.#screen, this.#trace, elementById(doc, "selection"), {
      shown: () => this.shown,
      screenHeight: () => this.screenHeight,
      view: (start, end) => backend.setView(start, end),
      pan: (seconds) => backend.pan(seconds),
      changed: () => {
        if (this.shown.frame) this.axis.sweep(this.shown.frame);
        this.refresh();
      },
      mac: /^mac/i.test(win.navigator.platform),
    });

    // 6. The engine's messages and the settings.
    this.#listenToBackend();
    store.subscribe((key, value) => {
      this.reshow();
      this.controls.showSetting(key, value);
      this.followSetting(key);
      this.refresh();
    });
    for (const key of settingsTable.keys()) {
      this.controls.showSetting(key, store.get(key));
      this.followSetting(key);
    }

    // 7. Size, pixel ratio, fonts and the readout beat; last, the first sizing.
    win.addEventListener("resize", () => this.resize());
    if (typeof ResizeObserver === "function") {
      const observer = new ResizeObserver((entries) => {
        const box = entries[entries.length - 1]?.contentRect;
        if (!box) return;
        const s = this.sized;
        if (box.width === s.width && box.height === s.height && win.devicePixelRatio === s.ratio) {
          return;
        }
        this.sizeScreen(box);
        this.loop.redrawNow();
      });
      // Observed in device pixels, a new pixel ratio reports too, also where no media query fires.
      try {
        observer.observe(this.#screen, { box: "device-pixel-content-box" });
      } catch {
        observer.observe(this.#screen);
      }
    }
    this.#watchPixelRatio();
    const fonts = doc.fonts;
    if (fonts) {
      const loaded = () => {
        this.fonts += 1;
        this.refresh();
      };
      fonts.ready.then(loaded);
      fonts.addEventListener?.("loadingdone", loaded);
    }
    win.setInterval(() => {
      if (this.status.due()) this.refresh(true);
    }, readoutIntervalMs);
    this.resize();
  }

  start() {
    this.backend.hello(this.sized.width, this.sized.ratio);
    this.backend.requestFrame();
  }

  get document() {
    return this.#doc;
  }

  get frame() {
    return this.shown.frame;
  }

  get screenHeight() {
    return this.sized.height || this.#screen.clientHeight;
  }

  get pixelRatio() {
    return this.#win.devicePixelRatio;
  }

  /** @returns {"stacked" | "overlaid"} */
  get layout() {
    return this.store.get("viewLayout") === "stacked" ? "stacked" : "overlaid";
  }

  get waiting() {
    return this.status.waiting;
  }

  get view() {
    return this.viewInput?.view ?? wholeView;
  }

  get panSeconds() {
    return this.viewInput?.panSeconds ?? 0;
  }

  get highlight() {
    return this.hover.highlight;
  }

  get meter() {
    return this.status.meter;
  }

  /** @returns {"filled" | "line"} */
  get traceShape() {
    return this.store.get("traceShape") === "filled" ? "filled" : "line";
  }

  get askedViews() {
    return askedViewsOf(this.store.get("channelViews")).map((view) => viewNames[view]);
  }

  get multiMode() {
    return this.store.get("displayMode") !== "single";
  }

  get compareMode() {
    return this.multiMode && this.store.get("compare") === "on";
  }

  asked() {
    const store = this.store;
    return {
      channelViews: store.get("channelViews"),
      triggerSource: store.get("triggerSource"),
      timeBase: store.get("timeBase"),
      triggerSpan: store.number("triggerSpan"),
      freeSpan: store.number("freeSpan"),
      triggerPosition: store.number("triggerPosition"),
      viewLayout: store.get("viewLayout"),
    };
  }

  /** @param {Frame | undefined} [frame] */
  reshow(frame = this.shown.frame) {
    this.shown = reshowState(this.shown, frame, this.laneCache, this.asked());
  }

  /** @param {string} key @param {unknown} value */
  request(key, value) {
    this.backend.setSetting(key, value);
  }

  /** The compare cancellation of a frame, worked out once per frame object. @param {Frame} frame */
  sumCancellationOf(frame) {
    if (this.#sum.frame !== frame) this.#sum = { frame, value: cancellationAnalysis(frame) };
    return this.#sum.value;
  }

  /**
   * Acts on a changed value only: the store tells its listeners of every echo and snapshot, and
   * an echo of the same span must not undo a zoom.
   * @param {string} key
   */
  followSetting(key) {
    const value = this.store.get(key);
    const seen = this.#followed.has(key);
    const before = this.#followed.get(key);
    this.#followed.set(key, value);
    if (!seen || Object.is(before, value)) return;
    if (compareKeys.has(key)) {
      const keep = this.compareMode && this.store.get("compareLane") !== "difference";
      if (!keep) this.laneLabels.endPreviewFix();
    }
    if (spanKeys.has(key) && isZoomed(this.view)) this.viewInput.setView(wholeView);
  }

  resize() {
    this.controls.placePopovers();
    this.sizeScreen();
  }

  /**
   * Sizes both canvases as the screen's content box in device pixels. The box is fractional at a
   * fractional scale (the border snaps to device pixels), and the native layer's surface is that
   * box's size rounded, so the canvases are measured the same way.
   * @param {{width: number, height: number}} [box]  the content box, when an observer gave it
   */
  sizeScreen(box = this.#contentBox()) {
    const ratio = this.#win.devicePixelRatio;
    const s = this.sized;
    // The parts compare the size by identity: an equal size stays the same object.
    if (s.width !== box.width || s.height !== box.height || s.ratio !== ratio) {
      this.sized = { width: box.width, height: box.height, ratio };
    }
    const width = Math.round(box.width * ratio);
    const height = Math.round(box.height * ratio);
    for (const canvas of [this.#grid, this.#trace]) {
      if (canvas.width !== width) canvas.width = width;
      if (canvas.height !== height) canvas.height = height;
    }
    this.backend.setViewport(box.width, ratio);
    this.refresh();
  }

  // The screen's content box as its ResizeObserver reports it: layout works in 1/64 CSS pixels,
  // and the canvas's client rectangle gives that size converted back from device pixels.
  #contentBox() {
    const rect = this.#trace.getBoundingClientRect();
    const unit = (/** @type {number} */ x) => Math.floor(x * 64 + 1e-4) / 64;
    return { width: unit(rect.width), height: unit(rect.height) };
  }

  /** @param {boolean} [force]  the readout beat: numbers that move with every frame are shown */
  refresh(force = false) {
    if (this.palette === 0 && cssProperty(this.#root, "--vt-grid")) this.palette = 1;
    const store = this.store;
    const moved = this.#passFrom.changed(
      this.view,
      this.laneCache.described,
      store.get("displayMode"),
      store.get("compare"),
    );
    const n = force || moved;
    this.axis.show();
    this.controls.showFrameControls();
    if (n) this.status.sample();
    this.laneLabels.show();
    if (n) this.laneLabels.showReadouts();
    this.hover.show(n);
    this.hover.showHighlight();
    this.triggerMarker.show();
    this.cursors.showLines();
    this.cursors.showReadout(n);
    if (
      this.#tracesFrom.changed(
        store.get("verticalScale"),
        this.layout,
        this.traceShape,
        this.waiting,
        this.view,
        this.highlight,
        this.shown.lanes,
        this.shown.labels,
        this.sized,
        this.frameBarcode,
      )
    ) {
      this.loop.invalidate();
    }
    this.traceViewTeller.show();
  }

  #listenToBackend() {
    const backend = this.backend;
    backend.on("frame", (frame) => {
      this.reshow(frame);
      this.status.frameArrived();
      // The connection counts the frame once its handlers are done.
      this.debug.lastFrame = frame;
      this.viewInput.followFrame(frame);
      this.loop.submit(frame);
      this.refresh(this.status.due());
    });
    backend.on("error", (message) => {
      this.traceDrawing.showError({ code: String(message.code), message: message.message });
    });
    backend.on("tracks", (message) => {
      this.tracks = Array.isArray(message.tracks) ? message.tracks : [];
      this.laneCache.setTracks(this.tracks);
      this.reshow();
      this.controls.updateTrackList();
      this.controls.updateGroupSummary();
      this.refresh();
    });
    backend.on("lanes", (message) => {
      if (!Array.isArray(message.lanes) || typeof message.laneSet !== "number") return;
      this.laneCache.describe(message.laneSet, message.lanes);
      this.reshow();
      this.refresh();
    });
    backend.on("snapshot", (message) => {
      if (message.nativeTraces === true) this.nativeTraces = true;
      this.#root.classList.toggle("native-traces", this.nativeTraces);
      if (message.frameBarcode === true) this.frameBarcode = true;
      this.#root.classList.toggle("frame-barcode", this.frameBarcode);
      this.traceDrawing.engineAnswered();
      if (typeof message.inputChannels === "number") this.inputChannels = message.inputChannels;
      this.controls.updateViewList();
      if (this.traceDrawing.chooseRenderer(this.nativeTraces)) this.loop.invalidate();
      this.traceDrawing.nativeDrawing(message.nativeGraphicsLost === true);
      this.refresh();
    });
    backend.on("about", (message) => {
      const version = elementById(this.#doc, "about-version");
      if (typeof message.version === "string") version.textContent = message.version;
      elementById(this.#doc, "contact-row").hidden = message.contact !== true;
    });
    backend.on("nativeGraphicsLost", () => this.traceDrawing.nativeDrawing(true));
  }

  // A media query on the current ratio fires once when it changes; each change arms the next.
  #watchPixelRatio() {
    const win = this.#win;
    if (typeof win.matchMedia !== "function") return;
    const query = win.matchMedia(`(resolution: ${win.devicePixelRatio}dppx)`);
    query.addEventListener(
      "change",
      () => {
        this.resize();
        this.#watchPixelRatio();
      },
      { once: true },
    );
  }

  // The renderer asks for its colours at every draw; the style sheet's palette never changes, so
  // each is read once it has a value, without a style lookup per draw.
  /** @param {string} name @returns {Rgba} */
  #colour(name) {
    const known = this.#palette.get(name);
    if (known) return known;
    const rgba = colourToRgba(cssProperty(this.#root, name));
    if (rgba) this.#palette.set(name, rgba);
    return rgba ?? [1, 1, 1, 1];
  }

  // The view colours are read once the style sheet has applied; until then the map is empty.
  #viewColourMap() {
    if (this.#viewColours) return this.#viewColours;
    /** @type {Map<number, Rgba>} */
    const colours = new Map();
    viewNames.forEach((name, view) => {
      const rgba = colourToRgba(cssProperty(this.#root, "--vt-" + name));
      if (rgba) colours.set(view, rgba);
    });
    if (colours.size === 0) return colours;
    this.#viewColours = colours;
    return colours;
  }

  #laneColourList() {
    const lanes = this.shown.lanes;
    if (this.#laneColours.lanes !== lanes) {
      this.#laneColours = { lanes, colours: lanes.map((lane) => rgbaOf(lane.colour)) };
    }
    return this.#laneColours.colours;
  }
}
