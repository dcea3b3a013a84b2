// A preview engine on a clock and a task queue that the test moves by hand, with what it sent to
// the page: messages (as the page's handler got them) and frame bytes.
import { PreviewEngine } from "../../src/preview/engine.js";

/**
 * @param {import("../../src/preview/engine.js").PreviewOptions["settings"]} [settings]
 */
export function previewRig(settings) {
  /** @type {(() => void)[]} */
  const tasks = [];
  let clockMs = 0;
  /** @type {(inView: boolean) => void} */
  let viewChanged = () => {};
  const engine = new PreviewEngine({
    clock: () => clockMs,
    later: (task) => tasks.push(task),
    observeView: (onChange) => (viewChanged = onChange),
    settings,
  });
  /** @type {any[]} */
  const messages = [];
  /** @type {Uint8Array[]} */
  const frames = [];
  engine.onMessage((m) => messages.push(m));
  engine.onFrame((bytes) => frames.push(bytes));
  return {
    engine,
    messages,
    frames,
    /** Runs every task that is due, and those that they add. */
    run() {
      while (tasks.length > 0) /** @type {() => void} */ (tasks.shift())();
    },
    /** @param {number} seconds  the engine's clock, from its making */
    at(seconds) {
      clockMs = seconds * 1000;
    },
    /** @param {boolean} inView */
    view(inView) {
      viewChanged(inView);
    },
    /** Sends the messages, runs the tasks and returns what came back since the last take. */
    exchange(/** @type {object[]} */ sent) {
      for (const m of sent) engine.send(m);
      this.run();
      return messages.splice(0);
    },
    /** One frame at the given clock time. */
    frameAt(/** @type {number} */ seconds) {
      this.at(seconds);
      engine.requestFrame();
      this.run();
      const bytes = frames.pop();
      if (!bytes) throw new Error(`no frame at ${seconds} s`);
      return bytes;
    },
  };
}

/** @param {number} viewWidth @param {number} [pixelRatio] @param {number} [version] */
export const hello = (viewWidth, pixelRatio = 1, version = 23) => ({
  type: "hello",
  protocolVersion: version,
  viewWidth,
  pixelRatio,
});

/** @param {string} name @param {unknown} [value] */
export const set = (name, value) =>
  value === undefined ? { type: "setSetting", name } : { type: "setSetting", name, value };
