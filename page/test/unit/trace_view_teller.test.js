// The "traceView" message: every message the teller sends passes an independent check of the
// native parser's rules (kept here, apart from the teller), one message per change and none for
// unchanged frames or without native traces, the highlight's two forms, and nothing until the
// style sheet's colours are there.
import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import { SettingsStore } from "../../src/protocol/settings_store.js";
import { LaneSetCache } from "../../src/shell/lane_set_cache.js";
import { highlightOf, TraceViewTeller } from "../../src/screen/trace_view_teller.js";

const isColour = (/** @type {unknown} */ c) =>
  Array.isArray(c) &&
  c.length === 4 &&
  c.every((x) => typeof x === "number" && Number.isFinite(x) && x >= 0 && x <= 1);
const isInteger = (/** @type {unknown} */ x) => typeof x === "number" && Number.isInteger(x);
const isOption = (/** @type {unknown} */ x, /** @type {string[]} */ options) =>
  typeof x === "string" && options.includes(x);
const views = ["left", "right", "mid", "side"];
const densities = ["coarse", "medium", "fine"];

/**
 * The native record's rules, all or nothing: the reasons a message would be dropped.
 * @param {any} record
 * @returns {string[]}
 */
function rejections(record) {
  // The parser sees the JSON text: a member that is undefined is not there at all.
  const m = JSON.parse(JSON.stringify(record));
  /** @type {[boolean, string][]} */
  const rules = [
    [
      Number.isFinite(m.viewStart) &&
        Number.isFinite(m.viewEnd) &&
        m.viewStart >= 0 &&
        m.viewStart < m.viewEnd &&
        m.viewEnd <= 1,
      "view range",
    ],
    [Number.isFinite(m.verticalScaleDb), "verticalScaleDb"],
    [Number.isFinite(m.lineWidth) && m.lineWidth > 0 && m.lineWidth <= 64, "lineWidth"],
    [isOption(m.layout, ["overlaid", "stacked"]), "layout"],
    [isOption(m.traceShape, ["line", "filled"]), "traceShape"],
    [typeof m.dim === "boolean", "dim"],
    [
      "highlight" in m &&
        (m.highlight === null ||
          (typeof m.highlight === "object" &&
            Object.keys(m.highlight).length === 1 &&
            ("view" in m.highlight
              ? isOption(m.highlight.view, views)
              : isInteger(m.highlight.lane)))),
      "highlight",
    ],
    [
      isInteger(m.emptyFrameLanes) && m.emptyFrameLanes >= 1 && m.emptyFrameLanes <= 4,
      "emptyFrameLanes",
    ],
    [
      Array.isArray(m.viewColours) && m.viewColours.length === 4 && m.viewColours.every(isColour),
      "viewColours",
    ],
    [
      Array.isArray(m.laneSets) &&
        m.laneSets.length <= 16 &&
        m.laneSets.every(
          (/** @type {any} */ s) =>
            isInteger(s.laneSet) &&
            s.laneSet >= 0 &&
            Array.isArray(s.lanes) &&
            s.lanes.length <= 17 &&
            s.lanes.every(
              (/** @type {any} */ l) =>
                isInteger(l.id) && typeof l.own === "boolean" && isColour(l.colour),
            ),
        ),
      "laneSets",
    ],
    [
      Array.isArray(m.fallbackColours) &&
        m.fallbackColours.length >= 1 &&
        m.fallbackColours.length <= 64 &&
        m.fallbackColours.every(isColour),
      "fallbackColours",
    ],
    ...["sumColour", "screen", "grid", "axis", "cursor", "cancellation", "gained", "lost"].map(
      (key) => /** @type {[boolean, string]} */ ([isColour(m[key]), key]),
    ),
    [
      typeof m.gridChoice === "object" &&
        isOption(m.gridChoice?.type, ["none", "ticks", "grid"]) &&
        isOption(m.gridChoice?.time, densities) &&
        isOption(m.gridChoice?.level, densities) &&
        isOption(m.gridChoice?.division, ["regular", "triplets"]),
      "gridChoice",
    ],
  ];
  return rules.filter(([ok]) => !ok).map(([, name]) => name);
}

const palette = {
  "--vt-left": "#5ab0ff",
  "--vt-right": "#ff5c8a",
  "--vt-mid": "#f5f5f7",
  "--vt-side": "#b3f06b",
  "--vt-screen": "#030307",
  "--vt-grid": "#121216",
  "--vt-grid-strong": "#1d1d21",
  "--vt-ink": "#f5f5f7",
  "--vt-warn": "#ffd23f",
  "--vt-gained": "#4ade80",
  "--vt-lost": "#e5484d",
};
/** @type {Record<string, string>} */
let style = {};
/** @type {any} */ (globalThis).getComputedStyle = () => ({
  getPropertyValue: (/** @type {string} */ name) => style[name] ?? "",
});

/** The teller over a page whose fields the test sets, with animation frames it runs by hand. */
function rig() {
  /** @type {(() => void)[]} */
  let frames = [];
  /** @type {any[]} */
  const sent = [];
  const store = new SettingsStore();
  const page = {
    nativeTraces: true,
    view: { start: 0, end: 1 },
    shown: /** @type {any} */ ({ layout: "stacked", emptyLanes: 2 }),
    traceShape: "line",
    waiting: false,
    /** @type {number | null} */
    highlight: null,
    sized: { width: 1022, height: 496, ratio: 1.5 },
    laneCache: new LaneSetCache(),
    store,
    pixelRatio: 1.5,
  };
  const teller = new TraceViewTeller(
    page,
    /** @type {any} */ ({}),
    (m) => sent.push(m),
    (f) => frames.push(f),
  );
  /** show() and as many animation frames as there are, as the refresh pass and the browser do */
  const pass = () => {
    teller.show();
    const now = frames;
    frames = [];
    for (const f of now) f();
  };
  return { page, store, teller, sent, pass };
}

describe("TraceViewTeller", () => {
  beforeEach(() => {
    style = { ...palette };
  });

  it("sends one valid message per change and none for 100 unchanged passes", () => {
    const { page, store, sent, pass } = rig();
    pass();
    for (let i = 0; i < 100; ++i) pass();
    assert.equal(sent.length, 1);
    page.view = { start: 0.25, end: 0.5 };
    pass();
    store.applyState("gridType", "ticks");
    pass();
    // A new object with the same content changes the gate but not the text: nothing is sent.
    page.sized = { ...page.sized };
    pass();
    page.laneCache.describe(4, [
      { id: 12, name: "Kick", colour: 0x336699, own: true, instance: 0 },
    ]);
    page.highlight = -100;
    pass();
    assert.equal(sent.length, 4);
    for (const m of sent) assert.deepEqual(rejections(m), [], JSON.stringify(m));
    assert.deepEqual(
      [sent[1].viewStart, sent[1].viewEnd, sent[2].gridChoice.type],
      [0.25, 0.5, "ticks"],
    );
    assert.deepEqual(sent[3].laneSets, [
      {
        laneSet: 4,
        lanes: [{ id: 12, colour: [0x33 / 255, 0x66 / 255, 0x99 / 255, 1], own: true }],
      },
    ]);
    assert.deepEqual(
      [sent[0].lineWidth, sent[0].emptyFrameLanes, sent[0].layout],
      [2.25, 2, "stacked"],
    );
    assert.deepEqual(sent[0].cancellation, [1, 0xd2 / 255, 0x3f / 255, 0.16]);
  });

  it("at most one message per animation frame", () => {
    const { page, teller, sent, pass } = rig();
    teller.show();
    page.view = { start: 0, end: 0.5 };
    teller.show();
    pass();
    assert.equal(sent.length, 1);
    assert.equal(sent[0].viewEnd, 0.5);
  });

  it("sends nothing without native traces", () => {
    const { page, sent, pass } = rig();
    page.nativeTraces = false;
    for (let i = 0; i < 5; ++i) {
      page.view = { start: 0, end: 1 - i / 10 };
      pass();
    }
    assert.equal(sent.length, 0);
  });

  it("waits for the style sheet's colours, then sends", () => {
    const { sent, pass } = rig();
    style = {};
    pass();
    pass();
    assert.equal(sent.length, 0);
    style = { ...palette };
    pass();
    assert.equal(sent.length, 1);
    assert.deepEqual(rejections(sent[0]), []);
  });

  it("sends the highlight as null, a view or a lane, never leaves it out", () => {
    const cases = [
      [null, null],
      [undefined, null],
      [-200, { view: "left" }],
      [-203, { view: "side" }],
      [-100, { lane: -100 }],
      [7, { lane: 7 }],
      [1.5, null],
    ];
    for (const [id, expected] of cases) {
      assert.deepEqual(highlightOf(/** @type {any} */ (id)), expected, String(id));
    }
    const { page, sent, pass } = rig();
    page.highlight = -202;
    pass();
    assert.equal(JSON.parse(JSON.stringify(sent[0])).highlight.view, "mid");
  });
});
