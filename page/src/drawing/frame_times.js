// The animation-frame and draw times that the page's debug object reports: rings of the newest
// time stamps, recorded between start and stop, and their summaries. Runs on the page's one
// thread, from animation frames and the draw loop.

/** @typedef {{interval: number, tick: number}} DrawAim */
/**
 * @typedef {object} TimeSummary
 * @property {number} count
 * @property {number} median
 * @property {number} p95
 * @property {number} p99
 * @property {number} max
 * @property {number} lateShare  late / count, NaN when none
 * @property {number} worstSecondLate  the most late intervals ending within any 1000 ms
 */

export const frameTimesCapacity = 65536;

/** A ring of the newest values, read oldest first. */
export class TimeRing {
  #values;
  #first = 0;
  #length = 0;

  constructor(capacity = frameTimesCapacity) {
    this.#values = new Float64Array(capacity);
  }

  get length() {
    return this.#length;
  }

  /** @param {number} value */
  push(value) {
    const capacity = this.#values.length;
    if (this.#length < capacity) {
      this.#values[(this.#first + this.#length++) % capacity] = value;
    } else {
      this.#values[this.#first] = value;
      this.#first = (this.#first + 1) % capacity;
    }
  }

  /** @param {number} i  0 for the oldest */
  at(i) {
    return this.#values[(this.#first + i) % this.#values.length];
  }

  clear() {
    this.#first = 0;
    this.#length = 0;
  }
}

/** The quantile q of sorted values. @param {Float64Array} sorted @param {number} q */
const quantile = (sorted, q) =>
  sorted.length === 0 ? NaN : sorted[Math.round(q * (sorted.length - 1))];

/**
 * @param {Float64Array} intervals
 * @param {Float64Array} ends  the end time of each interval, increasing
 * @param {(interval: number, i: number, median: number) => boolean} isLate
 * @returns {TimeSummary}
 */
export function summarise(intervals, ends, isLate) {
  const count = intervals.length;
  const sorted = Float64Array.from(intervals).sort();
  const median = quantile(sorted, 0.5);
  let late = 0;
  let worst = 0;
  // The late intervals' end times in a sliding window of under one second.
  const lateEnds = [];
  let oldest = 0;
  for (let i = 0; i < count; ++i) {
    if (!isLate(intervals[i], i, median)) continue;
    ++late;
    lateEnds.push(ends[i]);
    while (ends[i] - lateEnds[oldest] >= 1000) ++oldest;
    worst = Math.max(worst, lateEnds.length - oldest);
  }
  return {
    count,
    median,
    p95: quantile(sorted, 0.95),
    p99: quantile(sorted, 0.99),
    max: count === 0 ? NaN : sorted[count - 1],
    lateShare: count === 0 ? NaN : late / count,
    worstSecondLate: count === 0 ? NaN : worst,
  };
}

export class FrameTimes {
  #schedule;
  #recording = false;
  #generation = 0;
  /**
   * @type {{ticks: TimeRing, frames: TimeRing, aimIntervals: TimeRing, aimTicks: TimeRing} |
   * undefined}
   */
  #rings;

  /** @param {(callback: (time: number) => void) => unknown} [schedule]  requestAnimationFrame */
  constructor(schedule) {
    this.#schedule = schedule ?? ((callback) => requestAnimationFrame(callback));
  }

  get recording() {
    return this.#recording;
  }

  start() {
    this.#rings ??= {
      ticks: new TimeRing(),
      frames: new TimeRing(),
      aimIntervals: new TimeRing(),
      aimTicks: new TimeRing(),
    };
    for (const ring of Object.values(this.#rings)) ring.clear();
    this.#recording = true;
    // A loop of an earlier start sees the new generation and ends, so that a second start does
    // not record every animation frame twice.
    const generation = ++this.#generation;
    const ticks = this.#rings.ticks;
    const record = (/** @type {number} */ time) => {
      if (!this.#recording || generation !== this.#generation) return;
      ticks.push(time);
      this.#schedule(record);
    };
    this.#schedule(record);
  }

  stop() {
    this.#recording = false;
  }

  /** @param {number} time @param {DrawAim | undefined} aim */
  drawn(time, aim) {
    if (!this.#recording || !this.#rings) return;
    this.#rings.frames.push(time);
    this.#rings.aimIntervals.push(aim?.interval ?? NaN);
    this.#rings.aimTicks.push(aim?.tick ?? NaN);
  }

  /** @returns {{ticks: TimeSummary, frames: TimeSummary}} */
  summary() {
    const rings = this.#rings ?? {
      ticks: new TimeRing(1),
      frames: new TimeRing(1),
      aimIntervals: new TimeRing(1),
      aimTicks: new TimeRing(1),
    };
    const { ticks, frames, aimIntervals, aimTicks } = rings;
    const tickCount = Math.max(ticks.length - 1, 0);
    const tickIntervals = new Float64Array(tickCount);
    const tickEnds = new Float64Array(tickCount);
    for (let i = 0; i < tickCount; ++i) {
      tickEnds[i] = ticks.at(i + 1);
      tickIntervals[i] = tickEnds[i] - ticks.at(i);
    }
    /** @type {number[]} */
    const drawIntervals = [];
    /** @type {number[]} */
    const drawEnds = [];
    /** @type {number[]} */
    const lateAfter = [];
    for (let i = 1; i < frames.length; ++i) {
      const interval = aimIntervals.at(i - 1);
      const tick = aimTicks.at(i - 1);
      if (Number.isNaN(interval) || Number.isNaN(tick)) continue;
      drawIntervals.push(frames.at(i) - frames.at(i - 1));
      drawEnds.push(frames.at(i));
      lateAfter.push(interval + tick / 2);
    }
    return {
      ticks: summarise(tickIntervals, tickEnds, (d, _, median) => d > 1.5 * median),
      frames: summarise(
        Float64Array.from(drawIntervals),
        Float64Array.from(drawEnds),
        (d, i) => d > lateAfter[i],
      ),
    };
  }
}
