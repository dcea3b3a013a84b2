// The page's link to its host: the native web view (WebView2, or a WKWebView that calls into the
// page), or, in an ordinary browser, the preview engine. Messages go out as JSON text; frames come
// one fetch at a time from the frame endpoint.
import { previewForWindow } from "../preview/engine.js";

/**
 * What the page needs of a host.
 * @typedef {object} HostConnection
 * @property {(message: object) => void} send
 * @property {() => void} requestFrame
 * @property {(handler: (message: {type: string} & Record<string, unknown>) => void) => void} onMessage
 * @property {(handler: (bytes: Uint8Array) => void) => void} onFrame
 */

/**
 * The counters that frame fetches add to (the debug object's).
 * @typedef {object} FrameCounters
 * @property {number} frameCount
 * @property {{framesReceived: number, bytesReceived: number, receiveMs: number}} perf
 */

/** @typedef {{postMessage: (message: unknown) => void}} Channel */

export const frameUrl = "kelmar://ui/frame";

/**
 * Parses a message text; answers what a handler may take: an object (not null, not an array) whose
 * type is a string. Anything else gives undefined.
 * @param {unknown} text
 * @returns {({type: string} & Record<string, unknown>) | undefined}
 */
export function parseMessage(text) {
  if (typeof text !== "string") return undefined;
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (value === null || typeof value !== "object" || Array.isArray(value)) return undefined;
  return typeof value.type === "string" ? value : undefined;
}

/** @implements {HostConnection} */
export class BridgeConnection {
  #channel;
  #counters;
  /** @type {(message: {type: string} & Record<string, unknown>) => void} */
  #messageHandler = () => {};
  /** @type {(bytes: Uint8Array) => void} */
  #frameHandler = () => {};

  /**
   * Publishes receiver.kelmarBridge, through which a host that calls into the page delivers its
   * messages.
   * @param {{channel: Channel, receiver: any}} host
   * @param {FrameCounters} counters
   */
  constructor(host, counters) {
    this.#channel = host.channel;
    this.#counters = counters;
    host.receiver.kelmarBridge = { receive: (/** @type {unknown} */ text) => this.receive(text) };
  }

  /** @param {object} message */
  send(message) {
    // The native side takes only string messages.
    this.#channel.postMessage(JSON.stringify(message));
  }

  /** @param {unknown} text */
  receive(text) {
    const message = parseMessage(text);
    if (message) this.#messageHandler(message);
  }

  /** @param {(message: {type: string} & Record<string, unknown>) => void} handler */
  onMessage(handler) {
    this.#messageHandler = handler;
  }

  /** @param {(bytes: Uint8Array) => void} handler */
  onFrame(handler) {
    this.#frameHandler = handler;
  }

  // An empty answer ends a request that a newer one replaced, so it asks for nothing more; a
  // failed fetch ends the frames until the page is reloaded. A frame that the handler cannot take
  // is skipped with a new request at once, so that one bad frame does not stop the picture.
  requestFrame() {
    fetch(frameUrl, { cache: "no-store" })
      .then((response) => response.arrayBuffer())
      .then(
        (body) => {
          if (body.byteLength === 0) return;
          const started = performance.now();
          try {
            this.#frameHandler(new Uint8Array(body));
          } catch (error) {
            console.error(error);
            this.requestFrame();
            return;
          }
          const counters = this.#counters;
          counters.frameCount += 1;
          counters.perf.framesReceived += 1;
          counters.perf.bytesReceived += body.byteLength;
          counters.perf.receiveMs += performance.now() - started;
        },
        () => {},
      );
  }
}

/**
 * Picks the page's host once, at start-up: without a native channel, the preview engine. Under
 * WebView2 every string message event is handed to the kelmarBridge that the window holds at that
 * moment.
 * @param {any} win  the window
 * @param {FrameCounters} counters
 * @returns {HostConnection}
 */
export function connectToHost(win, counters) {
  const webview = win.chrome?.webview;
  if (webview) {
    webview.addEventListener("message", (/** @type {MessageEvent} */ event) => {
      if (typeof event.data === "string") win.kelmarBridge?.receive(event.data);
    });
  }
  /** @type {Channel | undefined} */
  const channel = win.webkit?.messageHandlers?.kelmar ?? webview;
  return channel
    ? new BridgeConnection({ channel, receiver: win }, counters)
    : previewForWindow(win, counters);
}
