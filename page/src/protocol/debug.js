// The debug object that the page publishes as window.kelmarDebug, for inspection from the
// browser's console: frame counters and the last messages and frame. Nothing in the page reads it.

/**
 * @typedef {object} DebugObject
 * @property {number} frameCount
 * @property {{framesReceived: number, bytesReceived: number, receiveMs: number,
 *   framesDrawn: number, drawMs: number, maxDrawMs: number}} perf
 * @property {() => void} requestFrame
 * @property {unknown} [snapshot]
 * @property {unknown} [lastState]
 * @property {unknown} [error]
 * @property {import("./frame.js").Frame} [lastFrame]
 */

/** @returns {DebugObject} */
export function createDebugObject() {
  return {
    frameCount: 0,
    perf: {
      framesReceived: 0,
      bytesReceived: 0,
      receiveMs: 0,
      framesDrawn: 0,
      drawMs: 0,
      maxDrawMs: 0,
    },
    requestFrame: () => {},
  };
}
