// The editor page's benchmark as it runs in the browser: the whole page over a silent host, fed
// a 16-lane sum compare of 1,534 min/max columns (15 tracks and the sum), with the meter, the
// hover readout and both cursors on. Times the frame pass (reshow through refresh, without the
// draw, which the native layer does) and the forced pass of the 100 ms beat. Bundled and run by
// editor_page.mjs.
import "../src/style.css";
import { createDebugObject } from "../src/protocol/debug.js";
import { PageBackend } from "../src/protocol/backend.js";
import { decodeFrame, encodeFrame } from "../src/protocol/frame.js";
import { defaults } from "../src/protocol/settings.js";
import { SettingsStore } from "../src/protocol/settings_store.js";
import { EditorPage } from "../src/screen/editor_page.js";

const columns = 1534;
const trackCount = 15;
const frameCount = 64;
const tickMs = 1000 / 144;

/** @param {number[]} sorted @param {number} q */
const quantile = (sorted, q) => sorted[Math.round(q * (sorted.length - 1))];

/** @param {string} name @param {number[]} times  milliseconds */
function summary(name, times) {
  const sorted = [...times].sort((a, b) => a - b);
  const median = quantile(sorted, 0.5);
  const p99 = quantile(sorted, 0.99);
  return {
    name,
    count: times.length,
    median,
    p99,
    medianShare: median / tickMs,
    p99Share: p99 / tickMs,
  };
}

/** @param {number} k @param {number} n */
function frameBytes(k, n) {
  const lanes = Array.from({ length: trackCount + 1 }, (_, lane) =>
    Float32Array.from({ length: 2 * columns }, (_, i) => {
      const v = 0.5 * Math.sin((i >> 1) * 0.02 + lane + n * 0.1);
      return i % 2 === 0 ? v - 0.05 : v + 0.05;
    }),
  );
  return encodeFrame({
    mode: 0,
    pointCount: columns,
    visibleSamples: 4800,
    sampleRate: 48000,
    spanSeconds: 0.1,
    laneSet: 1,
    readoutView: 2,
    triggerView: 2,
    triggerPosition: 0.5,
    peak: 0.5 + k * 0.001,
    rms: 0.3,
    truePeak: 0.51,
    dcOffset: 0.001,
    loudness: -14,
    correlation: 0.9,
    lanes,
    comparison: {
      lane: "sum",
      sumGain: -3,
      fixedGain: -1,
      nullDepth: NaN,
      matches: Array.from({ length: trackCount }, (_, i) => ({
        correlation: 0.5,
        related: i % 3 !== 0,
        offset: i * 4,
        inverted: i % 2 === 0,
      })),
    },
  });
}

/** @param {string} body  the body of the page's index.html */
export async function run(body) {
  document.body.innerHTML = body;
  /** @type {(message: any) => void} */
  let deliver = () => {};
  const transport = {
    send() {},
    requestFrame() {},
    onMessage: (/** @type {(message: any) => void} */ handler) => (deliver = handler),
    onFrame() {},
  };
  const backend = new PageBackend(transport);
  const store = new SettingsStore();
  backend.on("snapshot", (m) => store.applySnapshot(m));
  const page = new EditorPage(backend, store, createDebugObject());
  page.start();
  const tracks = Array.from({ length: trackCount }, (_, i) => ({
    id: 10 + i,
    name: "Track " + (i + 1),
    colour: null,
    own: i === 0,
    instance: 0,
    shown: true,
  }));
  const settings = {
    ...defaults(),
    displayMode: "multi",
    compare: "on",
    compareLane: "sum",
    meter: "on",
    hoverReadout: "on",
    viewLayout: "stacked",
    timeBase: "trigger",
  };
  deliver({
    type: "snapshot",
    protocolVersion: 23,
    settings,
    sampleRate: 48000,
    inputChannels: 2,
    nativeTraces: true,
  });
  deliver({ type: "tracks", tracks });
  deliver({ type: "lanes", laneSet: 1, lanes: tracks });
  await document.fonts.ready;
  /** @type {HTMLElement} */ (document.getElementById("time-cursors")).click();
  /** @type {HTMLElement} */ (document.getElementById("level-cursors")).click();

  // Each pass gets a frame object of its own, as the stream gives them: what is worked out once
  // per frame (the sum's cancellation) is worked out again.
  const bytes = Array.from({ length: frameCount }, (_, k) => frameBytes(k, k));
  const frameAt = (/** @type {number} */ k) => decodeFrame(bytes[k % frameCount]);
  const pass = (/** @type {import("../src/protocol/frame.js").Frame} */ frame, force = false) => {
    page.reshow(frame);
    page.status.frameArrived();
    page.viewInput.followFrame(frame);
    page.refresh(force);
  };
  pass(frameAt(0), true);
  // The pointer rests over the third lane, so the hover reads a trace and finds its cycle.
  const canvas = /** @type {HTMLElement} */ (document.getElementById("trace"));
  const r = canvas.getBoundingClientRect();
  const at = {
    clientX: r.left + r.width * 0.4,
    clientY: r.top + r.height * (2.5 / 16),
    bubbles: true,
  };
  canvas.dispatchEvent(new PointerEvent("pointermove", { ...at, buttons: 0 }));

  // A warm-up, after which the compiled code and the heap settle.
  for (let round = 0; round < 2000; ++round) pass(frameAt(round), round % 10 === 0);
  const framePass = [];
  const forcedPass = [];
  for (let round = 0; round < 4000; ++round) {
    const frame = frameAt(round);
    const t0 = performance.now();
    pass(frame, false);
    const t1 = performance.now();
    framePass.push(t1 - t0);
    if (round % 10 === 0) {
      const next = frameAt(round + 1);
      const t2 = performance.now();
      pass(next, true);
      forcedPass.push(performance.now() - t2);
    }
  }
  const hover = document.getElementById("hover-readout");
  return {
    hoverShown: hover ? !hover.hidden : false,
    results: [summary("frame pass", framePass), summary("forced 100 ms pass", forcedPass)],
  };
}
