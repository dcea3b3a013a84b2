// The frame times of the debug object on scripted animation frames and draws: the summaries and
// their late limits, the rings across their wrap, and one recording loop per start.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { FrameTimes, TimeRing, frameTimesCapacity } from "../../src/drawing/frame_times.js";

function scripted() {
  /** @type {((time: number) => void)[]} */
  const queue = [];
  const times = new FrameTimes((callback) => queue.push(callback));
  return {
    times,
    queue,
    /** Animation frames at the given times. @param {number[]} at */
    frames(at) {
      for (const t of at) for (const callback of queue.splice(0)) callback(t);
    },
  };
}

/** Times from a start and the intervals between them. @param {number[]} intervals */
const timesOf = (intervals, start = 0) => {
  const at = [start];
  for (const d of intervals) at.push(at[at.length - 1] + d);
  return at;
};

describe("FrameTimes", () => {
  it("summarises the tick intervals with the late limit 1.5 × median", () => {
    const s = scripted();
    s.times.start();
    s.frames(timesOf([10, 10, 10, 15, 15.5, 10, 10, 40]));
    assert.deepEqual(s.times.summary().ticks, {
      count: 8,
      median: 10,
      p95: 40,
      p99: 40,
      max: 40,
      lateShare: 2 / 8,
      worstSecondLate: 2,
    });
  });

  it("worstSecondLate counts the late intervals that end within one second", () => {
    const s = scripted();
    s.times.start();
    // Late intervals (30 ms against a 10 ms median) ending at 30, 60 and 1050, 1080, 1110.
    s.frames(timesOf([30, 30, ...Array(96).fill(10), 30, 30, 30, ...Array(100).fill(10)]));
    const ticks = s.times.summary().ticks;
    assert.equal(ticks.worstSecondLate, 3);
    assert.equal(ticks.lateShare, 5 / 201);
  });

  it("summarises the draws late against the aim of the earlier draw", () => {
    const s = scripted();
    s.times.start();
    const aim = { interval: 20, tick: 10 };
    s.times.drawn(0, undefined);
    s.times.drawn(100, aim); // no aim at the earlier draw: not an interval
    s.times.drawn(125, aim); // 25: the limit is exactly 20 + 5, not late
    s.times.drawn(150.5, aim); // late
    s.times.drawn(170, { interval: NaN, tick: 10 }); // 19.5
    s.times.drawn(300, aim); // no aim at the earlier draw
    s.times.drawn(320, aim);
    const frames = s.times.summary().frames;
    assert.deepEqual(frames, {
      count: 4,
      median: 25,
      p95: 25.5,
      p99: 25.5,
      max: 25.5,
      lateShare: 1 / 4,
      worstSecondLate: 1,
    });
  });

  it("summarises nothing as NaN", () => {
    const s = scripted();
    const nothing = {
      count: 0,
      median: NaN,
      p95: NaN,
      p99: NaN,
      max: NaN,
      lateShare: NaN,
      worstSecondLate: NaN,
    };
    assert.deepEqual(s.times.summary(), { ticks: nothing, frames: nothing });
    s.times.start();
    s.frames([5]);
    assert.deepEqual(s.times.summary().ticks, nothing);
  });

  it("keeps the newest 65,536 ticks in order across the wrap", () => {
    const s = scripted();
    s.times.start();
    // A late interval first that the wrap drops, a late one after it that stays.
    const intervals = [50, ...Array(frameTimesCapacity).fill(10), 30];
    s.frames(timesOf(intervals));
    const ticks = s.times.summary().ticks;
    assert.equal(ticks.count, frameTimesCapacity - 1);
    assert.equal(ticks.max, 30);
    assert.equal(ticks.lateShare, 1 / (frameTimesCapacity - 1));
  });

  it("a ring reads oldest first across its wrap", () => {
    const ring = new TimeRing(4);
    for (let v = 1; v <= 6; ++v) ring.push(v);
    assert.deepEqual(
      Array.from({ length: ring.length }, (_, i) => ring.at(i)),
      [3, 4, 5, 6],
    );
  });

  it("records only between start and stop, and a second start adds no second loop", () => {
    const s = scripted();
    s.frames([0]);
    s.times.drawn(0, undefined);
    s.times.start();
    s.times.start();
    s.frames([0, 10, 20]);
    assert.equal(s.times.summary().ticks.count, 2);
    assert.equal(s.times.summary().ticks.median, 10);
    s.times.stop();
    s.frames([30, 40]);
    s.times.drawn(40, undefined);
    assert.equal(s.times.summary().ticks.count, 2);
    assert.equal(s.queue.length, 0);
    s.times.start();
    assert.equal(s.times.summary().ticks.count, 0, "a start empties the rings");
  });
});
