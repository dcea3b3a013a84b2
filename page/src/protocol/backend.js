// PageBackend: one sending operation per page message, and the native messages and frames handed
// to the handlers that the page's parts add. Each frame is decoded once for all of them.
import { decodeFrame } from "./frame.js";

/** @typedef {import("./connection.js").HostConnection} HostConnection */
/** @typedef {import("./frame.js").Frame} Frame */
/** @typedef {{type: string} & Record<string, any>} Message */

export const protocolVersion = 23;

const messageEvents = [
  "snapshot",
  "stateChanged",
  "error",
  "lanes",
  "tracks",
  "nativeGraphicsLost",
  "about",
];

export class PageBackend {
  #transport;
  /** @type {Map<string, ((message: Message) => void)[]>} */
  #messageHandlers = new Map(messageEvents.map((type) => [type, []]));
  /** @type {((frame: Frame) => void)[]} */
  #frameHandlers = [];

  /** @param {HostConnection} transport */
  constructor(transport) {
    this.#transport = transport;
    transport.onMessage((message) => this.#dispatch(message));
    transport.onFrame((bytes) => {
      const frame = decodeFrame(bytes);
      for (const handler of this.#frameHandlers) handler(frame);
    });
  }

  /**
   * Adds a handler for a native message type or for "frame"; handlers run in the order added.
   * @overload
   * @param {"frame"} event
   * @param {(frame: Frame) => void} handler
   * @returns {void}
   */
  /**
   * @overload
   * @param {string} event
   * @param {(message: Message) => void} handler
   * @returns {void}
   */
  /**
   * @param {string} event
   * @param {(value: any) => void} handler
   */
  on(event, handler) {
    if (event === "frame") {
      this.#frameHandlers.push(handler);
      return;
    }
    const handlers = this.#messageHandlers.get(event);
    if (!handlers) throw new Error(`no such event: ${event}`);
    handlers.push(handler);
  }

  /** @param {Message} message */
  #dispatch(message) {
    const handlers = this.#messageHandlers.get(message.type);
    if (!handlers) return;
    const lost = message.type === "nativeGraphicsLost";
    for (const handler of handlers) {
      if (lost) /** @type {() => void} */ (handler)();
      else handler(message);
    }
  }

  /** @param {number} viewWidth  CSS pixels @param {number} pixelRatio */
  hello(viewWidth, pixelRatio) {
    this.#transport.send({ type: "hello", protocolVersion, viewWidth, pixelRatio });
  }

  /** @param {{type: "traceView"} & Record<string, unknown>} record  sent as it is */
  traceView(record) {
    this.#transport.send(record);
  }

  /** @param {string} name @param {unknown} value  the setting's JSON form */
  setSetting(name, value) {
    this.#transport.send({ type: "setSetting", name, value });
  }

  /** @param {number} viewWidth  CSS pixels @param {number} pixelRatio */
  setViewport(viewWidth, pixelRatio) {
    this.#transport.send({ type: "viewport", viewWidth, pixelRatio });
  }

  /** @param {boolean} frozen */
  freeze(frozen) {
    this.#transport.send({ type: "freeze", frozen });
  }

  /** @param {number} seconds */
  pan(seconds) {
    this.#transport.send({ type: "pan", seconds });
  }

  /** @param {number} start @param {number} end  fractions of the window */
  setView(start, end) {
    this.#transport.send({ type: "view", start, end });
  }

  /** @param {number[]} ids */
  showTracks(ids) {
    this.#transport.send({ type: "showTracks", ids });
  }

  /** @param {boolean} on */
  previewFix(on) {
    this.#transport.send({ type: "previewFix", on });
  }

  arm() {
    this.#transport.send({ type: "arm" });
  }

  /** @param {number} width @param {number} height  logical pixels */
  resize(width, height) {
    this.#transport.send({ type: "resize", width, height });
  }

  contact() {
    this.#transport.send({ type: "contact" });
  }

  requestFrame() {
    this.#transport.requestFrame();
  }
}
