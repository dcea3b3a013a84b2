// The parts of the screen that write over the traces (grid and labels, status chips, hover
// readout, lane labels) and the readout helpers that the cursors use, made for the editor page
// in one place. Where a part is not built yet, a quiet one stands in: it shows nothing and keeps
// the page's beat of readouts.

/** @typedef {import("../protocol/frame.js").Frame} Frame */
/** @typedef {import("./cursors.js").ReadoutSection} ReadoutSection */

/** Readouts move on this beat, in milliseconds. */
export const readoutBeatMs = 100;

/**
 * @typedef {object} ScreenParts
 * @property {{show(): void, sweep(frame: Frame): void}} axis
 * @property {{waiting: boolean, meter: unknown, frameArrived(): void, due(): boolean,
 *   sample(): void}} status
 * @property {{highlight: number | undefined, show(force: boolean): void, showHighlight(): void,
 *   highlightIndex(): {highlight?: number}, labelsRebuilt(): void}} hover
 * @property {{show(): void, showReadouts(): void, endPreviewFix(): void}} laneLabels
 * @property {(values: Float32Array, mode: number) => number[]} snapPoints
 * @property {(cursors: object) => ReadoutSection[]} sections
 */

/**
 * The status beat: true at most once per beat, on a steady beat that starts again after a stall.
 * @param {() => number} now
 */
export function readoutBeat(now) {
  let next = -Infinity;
  return () => {
    const t = now();
    if (t < next - 1) return false;
    next = t - next < readoutBeatMs ? next + readoutBeatMs : t + readoutBeatMs;
    return true;
  };
}

/**
 * @param {any} _page  the editor page
 * @param {() => number} now
 * @returns {ScreenParts}
 */
export function makeScreenParts(_page, now) {
  const due = readoutBeat(now);
  return {
    axis: { show() {}, sweep() {} },
    status: { waiting: false, meter: undefined, frameArrived() {}, due, sample() {} },
    hover: {
      highlight: undefined,
      show() {},
      showHighlight() {},
      highlightIndex: () => ({}),
      labelsRebuilt() {},
    },
    laneLabels: { show() {}, showReadouts() {}, endPreviewFix() {} },
    snapPoints: () => [],
    sections: () => [],
  };
}
