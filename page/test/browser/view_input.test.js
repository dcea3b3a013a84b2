// Zooming and panning on the built page, one case per row: the gestures as the browser delivers
// them to the screen, and the "view" and "pan" requests that the page sends for them.
import assert from "node:assert/strict";
import { browserSuite } from "./harness.js";
import { frameOf, idle, postedSince, startPage } from "./editor_screen.js";

const context = { viewport: { width: 1040, height: 580 } };
// The screen's content box in a 1040 × 580 window.
const left = 9;
const top = 49;
const width = 1022;
const x = (/** @type {number} */ f) => left + f * width;

/** A view of width w about the screen's middle. @param {number} w */
const middle = (w) => ({ type: "view", start: 0.5 - w / 2, end: 0.5 + w / 2 });
const step = Math.exp(-0.25);

/**
 * @typedef {["wheel", Record<string, number | number[] | boolean>] | ["wait", number] |
 *   ["drag", number, number, "cancel"?] | ["dblclick"] | ["setting", string, unknown]} Step
 * @typedef {{name: string, settings?: Record<string, unknown>, frame?: Record<string, unknown>,
 *   steps: Step[], expect?: object[], last?: object}} Case
 */

/** @type {Case[]} */
const cases = [
  {
    name: "with 4800 samples the view narrows to 32 of them",
    steps: [["wheel", { ctrlKey: true, deltaY: -25, at: 0, times: 40 }]],
    last: { type: "view", start: 0, end: 32 / 4800 },
  },
  {
    name: "with 32 samples there is no zoom",
    frame: { visibleSamples: 32 },
    steps: [["wheel", { ctrlKey: true, deltaY: -25, at: 0.5, times: 5 }]],
    expect: [],
  },
  {
    name: "a wheel step zooms by exp(±0.25) per new gesture, whatever its delta",
    steps: [
      ["wheel", { ctrlKey: true, deltaY: -3, at: 0.5 }],
      ["wait", 120],
      ["wheel", { ctrlKey: true, deltaY: 400, at: 0.5 }],
    ],
    expect: [middle(step), { type: "view", start: 0, end: 1 }],
  },
  {
    name: "trackpad deltas zoom in proportion, at most 25 pixels' worth per event",
    steps: [["wheel", { ctrlKey: true, deltaY: [-100, -100, -10], at: 0.5 }]],
    expect: [middle(step), middle(step * step), middle(step * step * Math.exp(-0.1))],
  },
  {
    name: "line deltas count 40 pixels",
    steps: [["wheel", { ctrlKey: true, deltaY: [-25, -0.25], deltaMode: [0, 1], at: 0.5 }]],
    expect: [middle(step), middle(step * Math.exp(-0.1))],
  },
  {
    name: "a swipe pans a frozen trigger capture back, never past its reach",
    settings: { timeBase: "trigger" },
    frame: { frozen: true, panReach: 0.02, spanSeconds: 0.05 },
    steps: [
      ["wheel", { deltaX: -511, at: 0.5 }],
      ["wheel", { deltaX: 102.2, at: 0.5 }],
    ],
    expect: [
      { type: "pan", seconds: 0.02 },
      { type: "pan", seconds: 0.02 - 0.1 * 0.05 },
    ],
  },
  {
    name: "a swipe pans a frozen free-running capture back",
    settings: { timeBase: "free" },
    frame: { frozen: true, freeRunning: true, panReach: 1, spanSeconds: 0.1 },
    steps: [["wheel", { deltaX: -102.2, at: 0.5 }]],
    expect: [{ type: "pan", seconds: 0.1 * 0.1 }],
  },
  {
    name: "a swipe on a live trigger picture does nothing",
    settings: { timeBase: "trigger" },
    frame: { panReach: 1 },
    steps: [["wheel", { deltaX: -102.2, at: 0.5 }]],
    expect: [],
  },
  {
    name: "a swipe on a frozen beats picture does nothing",
    frame: { frozen: true, synced: true, panReach: 1 },
    steps: [["wheel", { deltaX: -102.2, at: 0.5 }]],
    expect: [],
  },
  {
    name: "a swipe moves a zoomed view by its share of the view",
    steps: [
      ["wheel", { ctrlKey: true, deltaY: -25, at: 0.5 }],
      ["wheel", { deltaX: 102.2 }],
    ],
    expect: [
      middle(step),
      { type: "view", start: 0.5 - step / 2 + 0.1 * step, end: 0.5 + step / 2 + 0.1 * step },
    ],
  },
  {
    name: "a drawn selection becomes the view",
    steps: [["drag", 0.1, 0.3]],
    expect: [{ type: "view", start: 0.1, end: 0.3 }],
  },
  {
    name: "a drag shorter than 4 pixels does not zoom",
    steps: [["drag", 0.5, 0.5 + 3 / width]],
    expect: [],
  },
  {
    name: "a cancelled drag does not zoom",
    steps: [["drag", 0.1, 0.3, "cancel"]],
    expect: [],
  },
  {
    name: "a double-click shows the whole window",
    steps: [["drag", 0.1, 0.3], ["dblclick"]],
    expect: [
      { type: "view", start: 0.1, end: 0.3 },
      { type: "view", start: 0, end: 1 },
    ],
  },
  {
    name: "a new span resets a zoomed view, an echo of the same span does not",
    settings: { timeBase: "trigger" },
    steps: [
      ["drag", 0.1, 0.3],
      ["setting", "triggerSpan", 0.01],
      ["drag", 0.1, 0.3],
      ["setting", "triggerSpan", 0.01],
    ],
    expect: [
      { type: "view", start: 0.1, end: 0.3 },
      { type: "view", start: 0, end: 1 },
      { type: "view", start: 0.1, end: 0.3 },
    ],
  },
];

// Numbers to 6 decimals: the pointer's positions are f32 in the browser, and views are worked out
// two ways.
/** @param {any} value */
const rounded = (value) =>
  JSON.parse(
    JSON.stringify(value, (_k, v) => (typeof v === "number" ? Math.round(v * 1e6) / 1e6 : v)),
  );

/** @param {import("./harness.js").PageWorld} world @param {Step} s */
async function play({ page, host }, s) {
  const [kind] = s;
  if (kind === "wait") {
    await page.waitForTimeout(s[1]);
  } else if (kind === "wheel") {
    // Events of one step come in one task, so that they fall into one gesture.
    const { at = 0.5, times = 1, deltaY = 0, deltaMode = 0, ...init } = s[1];
    const deltas = Array.isArray(deltaY) ? deltaY : Array(Number(times)).fill(deltaY);
    const modes = deltas.map((_, i) => (Array.isArray(deltaMode) ? deltaMode[i] : deltaMode));
    await page.evaluate(
      ({ init, clientX, deltas, modes }) => {
        const target = /** @type {Element} */ (document.getElementById("trace"));
        for (const [i, deltaY] of deltas.entries()) {
          const deltaMode = Number(modes[i]);
          const options = {
            ...init,
            deltaY,
            deltaMode,
            clientX,
            clientY: 300,
            bubbles: true,
            cancelable: true,
          };
          target.dispatchEvent(new WheelEvent("wheel", options));
        }
      },
      { init, clientX: x(Number(at)), deltas, modes },
    );
  } else if (kind === "drag") {
    const [, from, to, cancel] = s;
    await page.mouse.move(x(from), top + 200);
    await page.mouse.down();
    await page.mouse.move(x((from + to) / 2), top + 200);
    await page.mouse.move(x(to), top + 210);
    if (cancel) {
      await page.evaluate(() =>
        document
          .getElementById("trace")
          ?.dispatchEvent(new PointerEvent("pointercancel", { pointerId: 1, bubbles: true })),
      );
    }
    await page.mouse.up();
  } else if (kind === "dblclick") {
    await page.mouse.dblclick(x(0.5), top + 200);
  } else {
    const [, name, value] = s;
    await host.deliver(JSON.stringify({ type: "stateChanged", name, value }));
  }
  await idle(page, 1);
}

browserSuite("view input", (pageTest) => {
  for (const c of cases) {
    pageTest(c.name, { context }, async (world) => {
      await startPage(world, c.settings, frameOf(c.frame));
      const mark = world.host.messages.length;
      for (const s of c.steps) await play(world, s);
      const sent = postedSince(world.host, mark);
      if (c.last) assert.deepEqual(rounded(sent.at(-1)), rounded(c.last));
      else assert.deepEqual(rounded(sent), rounded(c.expect));
    });
  }
});
