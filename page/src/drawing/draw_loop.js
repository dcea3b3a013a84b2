// Paces the trace drawing to the browser's animation frames: the newest decoded frame wins, a
// frame is drawn at most once every N animation frames (N from the measured display rate, about
// 95 pictures per second at most), and each draw returns the page's frame credit. Runs on the
// page's one thread, from submits and animation frames.

/** @typedef {import("../protocol/frame.js").Frame} Frame */
/** @typedef {import("./frame_times.js").DrawAim} DrawAim */
/** @typedef {{draw(frame: Frame, tickTime: number): void}} Renderer */
/** @typedef {{framesDrawn: number, drawMs: number, maxDrawMs: number}} DrawCounters */
/** @typedef {{drawn(time: number, aim: DrawAim | undefined): void}} DrawTimes */

/** Pictures per second that a display rate is divided down to. */
const pictureRate = 95;
/** Intervals this long or longer are stalls, not the display's rate. */
const stallMs = 50;
const recentCount = 15;
const keptCount = 240;

/**
 * Animation frames per drawn frame for a display rate, with a 2 % hysteresis around the picture
 * rate when a previous value exists (the native display pacer uses the same rule).
 * @param {number} rate  Hz
 * @param {number} [previous]
 */
export function ticksPerDraw(rate, previous) {
  const first = Math.max(1, Math.ceil(rate / pictureRate));
  if (previous === undefined) return first;
  const lo = Math.max(1, Math.ceil(rate / (pictureRate * 1.02)));
  const hi = Math.max(1, Math.ceil(rate / (pictureRate * 0.98)));
  if (lo > previous) return lo;
  if (hi < previous) return hi;
  return previous;
}

export class DrawLoop {
  #schedule;
  #renderer;
  #returnCredit;
  #counters;
  #frameTimes;
  #now;
  #tick = (/** @type {number} */ time) => this.#onTick(time);

  /** @type {Frame | undefined} */
  #latest;
  /** @type {Frame | undefined} */
  #lastDrawn;
  #tickPending = false;
  #chained = false;
  #redrawRequested = false;
  #ticksSinceDraw = Infinity;
  /** @type {number | undefined} */
  #lastTickTime;
  /** @type {number | undefined} */
  #n;
  /** @type {number | undefined} */
  #period;
  #recent = new Float64Array(recentCount);
  #recentLength = 0;
  #recentNext = 0;
  #sorted = new Float64Array(recentCount);
  #kept = new Float64Array(keptCount);
  #keptLength = 0;
  #keptNext = 0;
  #keptSum = 0;

  /**
   * @param {(callback: (time: number) => void) => unknown} schedule  requestAnimationFrame
   * @param {Renderer} renderer
   * @param {() => void} returnCredit
   * @param {{counters?: DrawCounters, frameTimes?: DrawTimes, now?: () => number}} [options]
   *   the debug counters, the frame times and the draw clock
   */
  constructor(schedule, renderer, returnCredit, options = {}) {
    this.#schedule = schedule;
    this.#renderer = renderer;
    this.#returnCredit = returnCredit;
    this.#counters = options.counters;
    this.#frameTimes = options.frameTimes;
    this.#now = options.now ?? (() => performance.now());
  }

  /** Animation frames per draw; undefined until the display rate is measured. */
  get ticksPerDraw() {
    return this.#n;
  }

  /** The measured animation-frame period in ms, undefined until measured. */
  get period() {
    return this.#period;
  }

  get lastDrawn() {
    return this.#lastDrawn;
  }

  /** @param {Frame} frame  a newly decoded frame; it replaces one not drawn yet */
  submit(frame) {
    this.#latest = frame;
    this.#request(false);
  }

  /** Draws the last frame again at the next animation frame. */
  invalidate() {
    this.#redrawRequested = true;
    this.#request(false);
  }

  /** Draws the last frame at once, as at the last animation frame. */
  redrawNow() {
    if (this.#lastDrawn === undefined) return;
    if (this.#latest === undefined) this.#redrawRequested = false;
    this.#renderer.draw(this.#lastDrawn, /** @type {number} */ (this.#lastTickTime));
  }

  /** @param {boolean} chained */
  #request(chained) {
    if (this.#tickPending) return;
    this.#tickPending = true;
    this.#chained = chained;
    this.#schedule(this.#tick);
  }

  /** @param {number} t */
  #onTick(t) {
    const chained = this.#chained;
    this.#tickPending = false;
    this.#chained = false;
    let step = 1;
    if (chained && this.#lastTickTime !== undefined) {
      const d = t - this.#lastTickTime;
      this.#measure(d);
      // After a stall the waiting frame is drawn at once.
      if (d >= stallMs) step = Infinity;
    }
    this.#lastTickTime = t;
    this.#ticksSinceDraw += step;
    const need = this.#n ?? 1;
    const frame = this.#latest;
    if (frame !== undefined && this.#ticksSinceDraw >= need) {
      this.#latest = undefined;
      this.#redrawRequested = false;
      this.#ticksSinceDraw = 0;
      const n = this.#n;
      const period = this.#period;
      const aim =
        n !== undefined && period !== undefined
          ? { interval: n * period, tick: period }
          : undefined;
      const start = this.#now();
      try {
        this.#renderer.draw(frame, t);
      } finally {
        // Also after a failed draw: the loop goes on and the next frame is asked for.
        this.#request(true);
        this.#returnCredit();
      }
      const ms = this.#now() - start;
      const counters = this.#counters;
      if (counters) {
        ++counters.framesDrawn;
        counters.drawMs += ms;
        counters.maxDrawMs = Math.max(counters.maxDrawMs, ms);
      }
      this.#frameTimes?.drawn(t, aim);
      this.#lastDrawn = frame;
      return;
    }
    try {
      if (frame === undefined && this.#redrawRequested) {
        this.#redrawRequested = false;
        if (this.#lastDrawn !== undefined) this.#renderer.draw(this.#lastDrawn, t);
      }
    } finally {
      if (this.#latest !== undefined || this.#ticksSinceDraw < need) this.#request(true);
    }
  }

  /** @param {number} d  ms between two chained animation frames */
  #measure(d) {
    if (!(d > 0 && d < stallMs)) return;
    this.#recent[this.#recentNext] = d;
    this.#recentNext = (this.#recentNext + 1) % recentCount;
    this.#recentLength = Math.min(this.#recentLength + 1, recentCount);
    const length = this.#recentLength;
    const sorted = this.#sorted.subarray(0, length);
    sorted.set(this.#recent.subarray(0, length));
    sorted.sort();
    const median = sorted[Math.floor(length / 2)];
    let total = 0;
    for (let i = 0; i < length; ++i) total += sorted[i];
    const mean = total / length;
    const period = this.#period;
    if (
      period !== undefined &&
      Math.abs(median - period) > 0.25 * period &&
      Math.abs(mean - period) > 0.25 * period
    ) {
      // The display's rate changed: the average starts again.
      this.#keptLength = 0;
      this.#keptNext = 0;
      this.#keptSum = 0;
    }
    if (Math.abs(d - median) <= 0.45 * median) {
      if (this.#keptLength === keptCount) this.#keptSum -= this.#kept[this.#keptNext];
      else ++this.#keptLength;
      this.#kept[this.#keptNext] = d;
      this.#keptNext = (this.#keptNext + 1) % keptCount;
      this.#keptSum += d;
    }
    this.#period = this.#keptLength > 0 ? this.#keptSum / this.#keptLength : median;
    if (length === recentCount) this.#n = ticksPerDraw(1000 / this.#period, this.#n);
  }
}
