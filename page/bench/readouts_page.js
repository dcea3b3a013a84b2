// The readouts' forced pass as it runs in the browser, in the page's own document: the lane labels
// of 16 lanes (15 tracks and their sum) with their matches, the meter and both kinds of cursor in
// the corner, and a hover with the cycle finder over 3,840 min/max columns, each pass on a newly
// decoded frame whose numbers differ from the last. Bundled and run by readouts.mjs.
import { cancellationAnalysis } from "../src/geometry/cancellation.js";
import { readoutLabel } from "../src/helpers.js";
import { decodeFrame, encodeFrame } from "../src/protocol/frame.js";
import { SettingsStore } from "../src/protocol/settings_store.js";
import { HoverReadout } from "../src/readouts/hover_readout.js";
import { LaneLabels } from "../src/readouts/lane_labels.js";
import { readoutSections } from "../src/readouts/readout_rows.js";
import { showSections } from "../src/readouts/readout_view.js";
import { LaneSetCache } from "../src/shell/lane_set_cache.js";
import { setLayoutProperties } from "../src/shell/layout.js";

const columns = 3840;
const tracks = 15;

/** The bytes of a frame of 15 tracks and their sum; k varies the numbers shown. */
function frameBytes(/** @type {number} */ k) {
  const lane = (/** @type {number} */ t) =>
    Float32Array.from({ length: 2 * columns }, (_, i) => {
      const v = Math.sin(((i >> 1) * 2 * Math.PI) / 96 + t) * (0.4 + 0.01 * t);
      return i % 2 === 0 ? -Math.abs(v) : Math.abs(v);
    });
  const lanes = Array.from({ length: tracks }, (_, t) => lane(t));
  lanes.push(lane(0).map((v) => 0.3 * v));
  return encodeFrame({
    mode: 0,
    pointCount: columns,
    visibleSamples: 48000,
    sampleRate: 48000,
    spanSeconds: 1,
    triggerPosition: 0.1,
    laneSet: 1,
    peak: 0.5 + 0.001 * k,
    truePeak: 0.55 + 0.001 * k,
    rms: 0.2 + 0.001 * k,
    dcOffset: 0.0001 * k,
    loudness: -14 - 0.1 * k,
    correlation: 0.5 + 0.01 * k,
    lanes,
    comparison: {
      lane: "sum",
      sumGain: -3 + 0.1 * k,
      fixedGain: 0,
      matches: Array.from({ length: tracks }, (_, t) => ({
        correlation: 0.9 - 0.01 * t - 0.001 * k,
        offset: t + k,
        related: t % 3 !== 2,
        inverted: t % 4 === 1,
      })),
    },
  });
}

/** @param {string} body  the body of index.html */
export async function run(body) {
  document.body.innerHTML = body;
  setLayoutProperties(document.documentElement);
  const store = new SettingsStore();
  for (const [key, value] of [
    ["displayMode", "multi"],
    ["viewLayout", "overlaid"],
    ["hoverReadout", "on"],
    ["meter", "on"],
  ]) {
    store.applyState(key, value);
  }
  const cache = new LaneSetCache();
  cache.describe(
    1,
    Array.from({ length: tracks }, (_, t) => ({
      id: t + 1,
      name: `Track with a longer name ${t + 1}`,
      colour: null,
      own: t === 0,
      instance: 0,
    })),
  );
  const screen = /** @type {HTMLElement} */ (document.getElementById("screen"));
  const shownOf = (/** @type {import("../src/protocol/frame.js").Frame} */ frame) => {
    const lanes = cache.lanesOf(frame);
    return {
      frame,
      layout: /** @type {"overlaid"} */ ("overlaid"),
      lanes,
      labels: cache.labelsOf(frame),
      ownLane: 0,
      spanSeconds: frame.spanSeconds,
      samplesSpan: frame.visibleSamples,
      sampleRate: frame.sampleRate,
      triggerPoint: frame.triggerPosition ?? NaN,
    };
  };
  const bytes = Array.from({ length: 8 }, (_, k) => frameBytes(k));
  const page = {
    document,
    store,
    shown: shownOf(decodeFrame(bytes[0])),
    view: { start: 0, end: 1 },
    screenHeight: screen.clientHeight,
    compareMode: true,
    tracks: Array.from({ length: tracks }, () => ({})),
    sumCancellationOf: cancellationAnalysis,
    refresh: () => {},
  };
  const hover = new HoverReadout(page);
  const labels = new LaneLabels(page, {
    request: () => {},
    preview: () => {},
    refresh: () => {},
    rebuilt: () => hover.labelsRebuilt(),
  });
  const corner = /** @type {HTMLElement} */ (document.getElementById("cursor-readout"));
  const pass = () => {
    labels.show();
    labels.showReadouts();
    hover.show(true);
    hover.showHighlight();
    const frame = /** @type {import("../src/protocol/frame.js").Frame} */ (page.shown.frame);
    showSections(
      corner,
      readoutSections({
        meter: { values: frame, source: readoutLabel(frame) },
        time: { a: 0.3, b: 0.31 },
        levels: { first: 0.5, second: 0.25 },
        frame,
        shown: page.shown,
        a4: 440,
      }),
    );
  };
  // The pointer rests on the own track's row, over the middle of the screen.
  const rect = /** @type {HTMLElement} */ (
    document.getElementById("trace")
  ).getBoundingClientRect();
  screen.dispatchEvent(
    new PointerEvent("pointermove", {
      clientX: rect.left + 0.5 * rect.width,
      clientY: rect.top + 0.3 * rect.height,
      bubbles: true,
    }),
  );
  pass();
  // The sizes that the hover places its box by come with the next layout, as they would long
  // before a pass in the page.
  await document.fonts.ready;
  for (let i = 0; i < 2; ++i) await new Promise((resolve) => requestAnimationFrame(resolve));
  if (document.fonts.check("12px Geist") !== true) throw new Error("the page's fonts did not load");

  /**
   * Median and fastest ms per pass over rounds of passes on new frames; the frames are decoded
   * before each round, outside the time.
   * @param {boolean} analysed  the sum's cancellation analysis made before the pass, as the
   *   renderer makes it for the frame it draws
   * @param {boolean} laidOut  with the style and layout that the pass leaves for the next picture
   */
  const measure = (analysed, laidOut = true, calls = 40, rounds = 15) => {
    const times = [];
    let next = 0;
    for (let r = 0; r < rounds; ++r) {
      const frames = Array.from({ length: calls }, () => decodeFrame(bytes[next++ % bytes.length]));
      if (analysed) for (const frame of frames) cancellationAnalysis(frame);
      const start = performance.now();
      for (const frame of frames) {
        page.shown = shownOf(frame);
        pass();
        if (laidOut) void document.body.offsetWidth;
      }
      times.push((performance.now() - start) / calls);
    }
    times.sort((a, b) => a - b);
    return { median: times[Math.floor(rounds / 2)], fastest: times[0] };
  };
  const box = /** @type {HTMLElement} */ (document.getElementById("hover-readout"));
  if (box.hidden) throw new Error("the hover box does not show");
  const tickMs = 1000 / 144;
  // A first round lets the engine compile the pass; its times are not kept.
  measure(true, true, 40, 30);
  const results = {
    "forced pass and its layout, the sum's analysis made by the renderer": measure(true),
    "forced pass and its layout, the sum's analysis made in the pass": measure(false),
    "forced pass alone, its script without the layout": measure(true, false),
  };
  return Object.entries(results).map(([name, { median, fastest }]) => ({
    name,
    median,
    fastest,
    share: median / tickMs,
    fastestShare: fastest / tickMs,
  }));
}
