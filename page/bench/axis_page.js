// The axis and status benchmark as it runs in the browser: AxisView.show, AxisView.sweep and
// PageStatus.sample for each frame of a steady stream of 16-lane frames, in the trigger and the
// beats time base. Bundled and run by axis.mjs.
import { AxisView } from "../src/axis/axis_view.js";
import { PageStatus } from "../src/axis/page_status.js";
import { laneRows } from "../src/geometry/trace_geometry.js";
import { decodeFrame, encodeFrame } from "../src/protocol/frame.js";
import { SettingsStore } from "../src/protocol/settings_store.js";

const columns = 3840;
const laneCount = 16;

function screen() {
  const main = document.createElement("main");
  main.style.position = "relative";
  main.style.width = "1022px";
  main.style.height = "400px";
  const canvas = document.createElement("canvas");
  canvas.id = "grid";
  canvas.width = 1022;
  canvas.height = 400;
  const labels = document.createElement("div");
  labels.id = "labels";
  const line = document.createElement("div");
  line.id = "trigger-line";
  const chips = document.createElement("div");
  chips.id = "chips";
  chips.style.display = "flex";
  chips.style.width = "360px";
  main.append(canvas, labels, line);
  document.body.replaceChildren(main, chips);
  document.documentElement.style.setProperty("--vt-grid", "#121216");
  document.documentElement.style.setProperty("--vt-grid-strong", "#1d1d21");
}

/** @param {"trigger" | "beats"} timeBase */
function streamPerFrame(timeBase) {
  screen();
  const beats = timeBase === "beats";
  const lanes = Array.from({ length: laneCount }, (_, k) =>
    Float32Array.from(
      { length: 2 * columns },
      (_, i) => Math.sin(i * 0.003 + k) * (i % 2 ? 1 : -1),
    ),
  );
  const base = decodeFrame(
    encodeFrame({
      mode: 0,
      pointCount: columns,
      visibleSamples: 48000,
      sampleRate: 48000,
      spanSeconds: beats ? 0 : 0.01,
      triggered: !beats,
      synced: beats,
      cycleStart: 8,
      cycleSeconds: 4,
      spanQuarterNotes: 4,
      barQuarterNotes: 4,
      triggerPosition: 0.1,
      lanes,
      laneSet: 3,
    }),
  );
  const store = new SettingsStore();
  store.applyState("timeBase", timeBase);
  store.applyState("triggerMode", "normal");
  const page = {
    document,
    store,
    shown: {
      frame: base,
      screenLanes: laneRows(laneCount, "stacked", false),
      freeRunning: false,
      synced: beats,
      noTempo: false,
      spanSeconds: 0.01,
      triggerPoint: 0.1,
      samplesSpan: 48000,
      sampleRate: 48000,
    },
    nativeTraces: false,
    view: { start: 0, end: 1 },
    sized: { width: 1022, height: 400, ratio: 1 },
    fonts: 1,
    palette: 1,
    panSeconds: 0,
  };
  const axis = new AxisView(page);
  const status = new PageStatus(page);
  let n = 0;
  return () => {
    // A new frame object each time, as decoded; the cursor moves and the trigger point jitters
    // within the labels' tolerance.
    n += 1;
    const frame = { ...base, cursor: beats ? (n % 100) / 100 : undefined };
    page.shown.frame = frame;
    page.shown.triggerPoint = 0.1 + (n % 2) * 5e-7;
    axis.show();
    axis.sweep(frame);
    status.frameArrived();
    status.sample();
    return axis.cycles;
  };
}

/** Median and fastest ms per call over rounds. @param {() => unknown} call */
function measure(call, calls, rounds = 15) {
  const times = [];
  let sink = 0;
  for (let r = 0; r < rounds; ++r) {
    const start = performance.now();
    for (let i = 0; i < calls; ++i) sink += call() ? 1 : 0;
    times.push((performance.now() - start) / calls);
  }
  if (sink === -1) console.log(sink);
  times.sort((a, b) => a - b);
  return { median: times[Math.floor(rounds / 2)], fastest: times[0] };
}

export function run() {
  const tickMs = 1000 / 144;
  const results = {
    [`show + sweep + sample per frame, ${laneCount} lanes, trigger time base`]: measure(
      streamPerFrame("trigger"),
      2000,
    ),
    [`show + sweep + sample per frame, ${laneCount} lanes, beats time base`]: measure(
      streamPerFrame("beats"),
      2000,
    ),
  };
  return Object.entries(results).map(([name, { median, fastest }]) => ({
    name,
    median,
    fastest,
    share: median / tickMs,
    fastestShare: fastest / tickMs,
  }));
}
