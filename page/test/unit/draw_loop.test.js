// The draw loop on a scripted queue of animation frames: which ticks draw at each display rate,
// stalls, the newest frame winning, redraws, idling and a draw that throws.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { DrawLoop, ticksPerDraw } from "../../src/drawing/draw_loop.js";

/** A loop on a scripted queue of animation frames, with a renderer that records its draws. */
function scripted(/** @type {{throwOn?: (frame: any) => boolean}} */ { throwOn } = {}) {
  /** @type {((time: number) => void)[]} */
  const queue = [];
  /** @type {{frame: any, time: number}[]} */
  const draws = [];
  /** @type {{time: number, aim: any}[]} */
  const timed = [];
  const counters = { framesDrawn: 0, drawMs: 0, maxDrawMs: 0 };
  let clock = 0;
  let credits = 0;
  const loop = new DrawLoop(
    (callback) => queue.push(callback),
    {
      draw(frame, time) {
        clock += frame?.cost ?? 1;
        draws.push({ frame, time });
        if (throwOn?.(frame)) throw new Error("draw failed");
      },
    },
    () => ++credits,
    { counters, frameTimes: { drawn: (time, aim) => timed.push({ time, aim }) }, now: () => clock },
  );
  let ticks = 0;
  let time = 0;
  const s = {
    loop,
    queue,
    draws,
    timed,
    counters,
    credits: () => credits,
    /** Runs one animation frame ms after the last; returns whether it drew a new frame. */
    tick(/** @type {number} */ ms) {
      time += ms;
      const before = draws.length;
      for (const callback of queue.splice(0)) callback(time);
      ++ticks;
      return draws.length > before;
    },
    /**
     * Ticks at a rate, a frame submitted before each; the indexes of the ticks that drew.
     * @param {number} hz @param {number} count
     */
    run(hz, count, submit = true) {
      const drew = [];
      for (let k = 0; k < count; ++k) {
        if (submit) loop.submit({ tick: ticks });
        if (s.tick(1000 / hz)) drew.push(k);
      }
      return drew;
    },
  };
  return s;
}

const range = (/** @type {number} */ from, /** @type {number} */ to, step = 1) =>
  Array.from({ length: Math.floor((to - from) / step) + 1 }, (_, i) => from + i * step);

describe("ticksPerDraw", () => {
  it("divides the display rate down to at most 95 pictures per second, with hysteresis", () => {
    const table = [
      [60, undefined, 1],
      [120, undefined, 2],
      [144, undefined, 2],
      [240, undefined, 3],
      [96, undefined, 2],
      [96, 1, 1],
      [96, 3, 2],
      [190, 2, 2],
      [200, 2, 3],
      [30, 2, 1],
    ];
    for (const [rate, previous, n] of table) {
      assert.equal(
        ticksPerDraw(/** @type {number} */ (rate), previous),
        n,
        `${rate} after ${previous}`,
      );
    }
  });
});

describe("DrawLoop on scripted animation frames", () => {
  it("draws at the ticks of each display rate", () => {
    const table = [
      { name: "60 Hz draws every tick", hz: 60, ticks: 40, drew: range(0, 39), n: 1 },
      {
        name: "144 Hz: every tick until measured, then every second",
        hz: 144,
        ticks: 40,
        drew: [...range(0, 14), ...range(16, 38, 2)],
        n: 2,
      },
      {
        name: "240 Hz: every third tick once measured",
        hz: 240,
        ticks: 40,
        drew: [...range(0, 14), ...range(17, 38, 3)],
        n: 3,
      },
    ];
    for (const row of table) {
      const s = scripted();
      assert.deepEqual(s.run(row.hz, row.ticks), row.drew, row.name);
      assert.equal(s.loop.ticksPerDraw, row.n, row.name);
      assert.ok(Math.abs(/** @type {number} */ (s.loop.period) - 1000 / row.hz) < 1e-9, row.name);
    }
  });

  it("96 Hz after 60 Hz stays at one tick per draw; measured fresh it is two", () => {
    const s = scripted();
    s.run(60, 30);
    assert.deepEqual(s.run(96, 60), range(0, 59));
    assert.equal(s.loop.ticksPerDraw, 1);
    assert.ok(
      Math.abs(/** @type {number} */ (s.loop.period) - 1000 / 96) < 1e-9,
      "the average restarted",
    );
    assert.equal(scripted().run(96, 20).length < 20, true);
  });

  it("the period averages exactly the newest 240 accepted intervals", () => {
    const s = scripted();
    const intervals = Array.from({ length: 400 }, (_, k) => 16 + (k % 7) * 0.25);
    s.loop.submit({});
    s.tick(0);
    for (const d of intervals) (s.loop.submit({}), s.tick(d));
    const newest = intervals.slice(-240);
    const mean = newest.reduce((a, b) => a + b) / newest.length;
    assert.ok(Math.abs(/** @type {number} */ (s.loop.period) - mean) < 1e-9);
  });

  it("a 60 ms stall draws at once and leaves the rate alone", () => {
    const s = scripted();
    s.run(144, 21); // the last tick, 20, drew
    const period = s.loop.period;
    s.loop.submit({ stalled: true });
    assert.equal(s.tick(60), true);
    assert.equal(s.loop.period, period);
    assert.equal(s.loop.ticksPerDraw, 2);
    assert.deepEqual(s.run(144, 4), [1, 3]);
  });

  it("of two frames submitted between ticks the second is drawn", () => {
    const s = scripted();
    s.loop.submit({ name: "first" });
    s.loop.submit({ name: "second" });
    s.tick(16);
    s.tick(16);
    assert.deepEqual(
      s.draws.map((d) => d.frame.name),
      ["second"],
    );
    assert.equal(s.credits(), 1);
  });

  it("invalidate draws the last frame once; redrawNow draws it at once at the last tick time", () => {
    const s = scripted();
    s.loop.submit({ name: "a" });
    s.tick(10);
    s.tick(10);
    assert.equal(s.queue.length, 0);
    s.loop.invalidate();
    s.tick(10);
    s.tick(10);
    assert.deepEqual(
      s.draws.map((d) => [d.frame.name, d.time]),
      [
        ["a", 10],
        ["a", 30],
      ],
    );
    s.loop.redrawNow();
    assert.deepEqual(s.draws.at(-1), { frame: s.loop.lastDrawn, time: 30 });
    assert.equal(s.credits(), 1, "a redraw asks for no frame");
    assert.equal(s.counters.framesDrawn, 1, "nor counts as one");
  });

  it("redrawNow before any draw draws nothing", () => {
    const s = scripted();
    s.loop.redrawNow();
    s.loop.invalidate();
    s.tick(10);
    assert.equal(s.draws.length, 0);
  });

  it("schedules nothing while idle", () => {
    const s = scripted();
    assert.equal(s.queue.length, 0);
    s.run(144, 30);
    s.run(144, 3, false);
    assert.equal(s.queue.length, 0);
    s.tick(7);
    assert.equal(s.draws.length, 23);
  });

  it("counts draw times and hands each draw its aim", () => {
    const s = scripted();
    s.run(144, 20);
    assert.deepEqual(s.counters, { framesDrawn: 17, drawMs: 17, maxDrawMs: 1 });
    assert.equal(s.timed[0].aim, undefined);
    const period = /** @type {number} */ (s.loop.period);
    const aim = s.timed.at(-1)?.aim;
    assert.ok(Math.abs(aim.interval - 2 * period) < 1e-9 && Math.abs(aim.tick - period) < 1e-9);
  });

  it("a draw that throws returns the credit and chains the next tick, and does not count", () => {
    const s = scripted({ throwOn: (frame) => frame.bad });
    s.loop.submit({ name: "good" });
    s.tick(10);
    s.loop.submit({ name: "bad", bad: true });
    assert.throws(() => s.tick(10), { message: "draw failed" });
    assert.equal(s.credits(), 2);
    assert.equal(s.queue.length, 1, "the next tick is chained");
    assert.equal(s.counters.framesDrawn, 1);
    assert.equal(s.timed.length, 1);
    assert.equal(s.loop.lastDrawn?.name, "good");
    s.loop.submit({ name: "after" });
    s.tick(10);
    assert.equal(s.loop.lastDrawn?.name, "after");
  });
});
