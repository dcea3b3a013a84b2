// The preview engine's frame time at 2,080 columns (a 1,040-pixel screen at pixel ratio 2): the
// default settings (beats, one bar, left and right) and a heavy case (free 4 s, multi display, four
// tracks with a difference compare), each as a share of the 16.7 ms period at 60 Hz and of the
// 13.9 ms draw interval at 144 Hz. The goal: the default within 0.75 of the 60 Hz period.
// Run by hand:
//   node bench/preview_frame.mjs
import { PreviewEngine } from "../src/preview/engine.js";

const columns = 2080;
const period60 = 1000 / 60;
const period144 = 2000 / 144;

/** An engine whose later tasks run when run() is called, on a clock that the bench moves. */
function engineWith(/** @type {object[]} */ messages) {
  /** @type {(() => void)[]} */
  const tasks = [];
  let clockMs = 0;
  const engine = new PreviewEngine({ clock: () => clockMs, later: (task) => tasks.push(task) });
  let frames = 0;
  engine.onFrame(() => ++frames);
  const run = () => {
    while (tasks.length > 0) /** @type {() => void} */ (tasks.shift())();
  };
  engine.send({ type: "hello", protocolVersion: 23, viewWidth: columns / 2, pixelRatio: 2 });
  for (const m of messages) engine.send(m);
  run();
  return {
    /** Renders one frame a little later than the last; returns milliseconds. */
    frame() {
      clockMs += 1000 / 144;
      const start = process.hrtime.bigint();
      engine.requestFrame();
      run();
      return Number(process.hrtime.bigint() - start) / 1e6;
    },
    frames: () => frames,
  };
}

/** Median of rounds. */
function measure(/** @type {() => number} */ frame, rounds = 40) {
  for (let i = 0; i < 5; ++i) frame();
  const times = Array.from({ length: rounds }, frame).sort((a, b) => a - b);
  return times[Math.floor(rounds / 2)];
}

const set = (/** @type {string} */ name, /** @type {unknown} */ value) => ({
  type: "setSetting",
  name,
  value,
});
const cases = [
  { name: "default (beats, one bar, left and right)", messages: [] },
  {
    name: "free 4 s, multi, difference compare",
    messages: [
      set("timeBase", "free"),
      set("freeSpan", 4),
      set("displayMode", "multi"),
      set("compare", "on"),
      set("compareLane", "difference"),
    ],
  },
];
for (const { name, messages } of cases) {
  const ms = measure(engineWith(messages).frame);
  console.log(
    `${name}: ${ms.toFixed(2)} ms per frame at ${columns} columns; ` +
      `${(ms / period60).toFixed(2)} of the 60 Hz period, ${(ms / period144).toFixed(2)} of the 144 Hz interval`,
  );
}
