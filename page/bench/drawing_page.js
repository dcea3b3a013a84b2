// The drawing benchmarks as they run in the browser: the draw loop and the frame times per tick
// with a stand-in renderer, the cancellation analysis of a full sum compare and the bands of a
// full difference compare. Bundled and run by drawing.mjs.
import { cancellationAnalysis } from "../src/geometry/cancellation.js";
import { differenceBands } from "../src/geometry/trace_geometry.js";
import { DrawLoop } from "../src/drawing/draw_loop.js";
import { FrameTimes } from "../src/drawing/frame_times.js";
import { decodeFrame, encodeFrame } from "../src/protocol/frame.js";

const columns = 3840;
const laneCount = 16;

/**
 * A full multi-display frame of min/max columns with a sum or a difference compare.
 * @param {"sum" | "difference"} lane
 */
function fullFrame(lane) {
  const lanes = Array.from({ length: laneCount }, (_, k) =>
    Float32Array.from({ length: 2 * columns }, (_, i) => {
      const v = Math.sin(i * 0.003 + k) * (0.5 + 0.5 * Math.sin(i * 0.0007 * (k + 1)));
      return i % 2 === 0 ? -Math.abs(v) : Math.abs(v);
    }),
  );
  const matches = Array.from({ length: laneCount - 1 }, () => ({ correlation: 0.5, offset: 0 }));
  return decodeFrame(
    encodeFrame({
      mode: 0,
      pointCount: columns,
      visibleSamples: 48000,
      sampleRate: 48000,
      lanes,
      comparison: { lane, matches },
    }),
  );
}

/**
 * Median and fastest ms per call over rounds; on a shared machine the fastest round is the one
 * least disturbed by other work.
 * @param {() => unknown} call
 */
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

function drawLoopPerTick() {
  /** @type {((time: number) => void)[]} */
  let queue = [];
  const schedule = (/** @type {(time: number) => void} */ callback) => queue.push(callback);
  const times = new FrameTimes(schedule);
  const counters = { framesDrawn: 0, drawMs: 0, maxDrawMs: 0 };
  let drawn = 0;
  const loop = new DrawLoop(schedule, { draw: () => ++drawn }, () => {}, {
    counters,
    frameTimes: times,
  });
  const frames = [{}, {}];
  let time = 0;
  let k = 0;
  times.start();
  const tick = () => {
    loop.submit(frames[k++ & 1]);
    time += 1000 / 144;
    const due = queue;
    queue = [];
    for (const callback of due) callback(time);
    return drawn;
  };
  // Past the rings' wrap, as a long recording runs.
  for (let i = 0; i < 70000; ++i) tick();
  return measure(tick, 20000);
}

export function run() {
  const tickMs = 1000 / 144;
  const sum = fullFrame("sum");
  const difference = fullFrame("difference");
  const into = new Float32Array(10 * columns);
  const results = {
    // A reference for the machine's speed at the time: one plain pass over a full frame's floats.
    [`reference: one pass summing ${laneCount} lanes × ${columns} columns`]: measure(() => {
      let total = 0;
      for (const lane of sum.lanes) for (let i = 0; i < lane.length; ++i) total += lane[i];
      return total;
    }, 50),
    "DrawLoop + FrameTimes per tick": drawLoopPerTick(),
    // A new frame object for each call: the analysis is kept per frame object.
    [`cancellationAnalysis, sum of ${laneCount} lanes × ${columns} columns`]: measure(
      () => cancellationAnalysis({ ...sum }),
      20,
    ),
    [`differenceBands, one lane of ${laneCount} × ${columns} columns, into a new array`]: measure(
      () => differenceBands(difference, 0),
      50,
    ),
    [`differenceBands, one lane of ${laneCount} × ${columns} columns, into a reused array`]:
      measure(() => differenceBands(difference, 0, into), 50),
    [`differenceBands, each of the ${laneCount - 1} lanes, into a reused array`]: measure(() => {
      let last;
      for (let lane = 0; lane < laneCount - 1; ++lane)
        last = differenceBands(difference, lane, into);
      return last;
    }, 5),
  };
  return Object.entries(results).map(([name, { median, fastest }]) => ({
    name,
    median,
    fastest,
    share: median / tickMs,
    fastestShare: fastest / tickMs,
  }));
}
