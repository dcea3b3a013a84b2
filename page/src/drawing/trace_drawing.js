// Owns the trace canvas: chooses once whether the page draws the traces with its WebGL 2 renderer
// or leaves them to the native layer, keeps the renderer across lost graphics contexts, and shows
// the graphics and engine messages over the screen. Runs on the page's one thread.
import { CoverageTargetError } from "./coverage_target_error.js";

/** @typedef {import("../protocol/frame.js").Frame} Frame */
/** @typedef {{draw(frame: Frame, tickTime: number): void, dispose?(): void}} TraceRenderer */
/**
 * @typedef {new (canvas: HTMLCanvasElement, style: any, view: any) => TraceRenderer}
 * TraceRendererType
 */

const graphicsTitle = "Graphics unavailable";
export const graphicsTexts = Object.freeze({
  contextLost: "The system's graphics stopped drawing the traces. They return when it recovers.",
  noWebGL2:
    "This system gives the editor no WebGL 2 graphics to draw the traces with. Updating the graphics driver may help. Audio still passes through unchanged.",
  memory:
    "The system's graphics could not give the editor the memory to draw the traces. Reopening the editor may help. Audio still passes through unchanged.",
  lost: "The system's graphics stopped drawing the traces. Close and reopen the editor to draw them again. Audio still passes through unchanged.",
});

/** @typedef {{title: string, text: string}} Shown */

export class TraceDrawing {
  #canvas;
  #style;
  #view;
  #onRestored;
  #Renderer;
  #elements;
  /** @type {TraceRenderer | undefined} */
  #renderer;
  #chosen = false;
  #pageDraws = false;
  // After a coverage target failed the graphics cannot hold the picture: no renderer again.
  #droppedForGood = false;
  #graphicsMessage = false;
  /** @type {Shown} */
  #graphics = { title: graphicsTitle, text: "" };
  #engineError = false;
  /** @type {Shown} */
  #engine = { title: "", text: "" };
  #nativeGraphicsLost = false;

  /**
   * @param {HTMLCanvasElement} canvas
   * @param {any} style  handed on to the renderer
   * @param {any} view  handed on to the renderer
   * @param {() => void} onRestored  called after the graphics context is restored
   * @param {TraceRendererType} Renderer  the page's WebGL 2 renderer
   */
  constructor(canvas, style, view, onRestored, Renderer) {
    this.#canvas = canvas;
    this.#style = style;
    this.#view = view;
    this.#onRestored = onRestored;
    this.#Renderer = Renderer;
    const document = canvas.ownerDocument;
    this.#elements = {
      message: document.getElementById("message"),
      title: document.getElementById("message-title"),
      text: document.getElementById("message-text"),
    };
    canvas.addEventListener("webglcontextlost", (event) => {
      event.preventDefault();
      this.#drop();
      if (!this.#droppedForGood) this.#showGraphics(graphicsTexts.contextLost);
    });
    canvas.addEventListener("webglcontextrestored", () => {
      if (this.#pageDraws && !this.#droppedForGood) {
        if (this.#create() && this.#graphicsMessage) {
          this.#graphicsMessage = false;
          this.#update();
        }
      }
      this.#onRestored();
    });
  }

  /** Whether the page has a renderer to draw with. */
  get drawing() {
    return this.#renderer !== undefined;
  }

  /** @param {Frame} frame @param {number} tick */
  draw(frame, tick) {
    if (!this.#renderer) return;
    try {
      this.#renderer.draw(frame, tick);
    } catch (error) {
      if (!(error instanceof CoverageTargetError)) throw error;
      this.#droppedForGood = true;
      this.#drop();
      this.#showGraphics(graphicsTexts.memory);
    }
  }

  /**
   * The choice between the native and the page's drawing; only the first call acts.
   * @param {boolean} nativeTraces
   * @returns {boolean} whether this call made the choice
   */
  chooseRenderer(nativeTraces) {
    if (this.#chosen) return false;
    this.#chosen = true;
    this.#pageDraws = !nativeTraces;
    if (this.#pageDraws) this.#create();
    return true;
  }

  /** @param {boolean} lost  whether the native layer's graphics stopped drawing */
  nativeDrawing(lost) {
    if (lost) this.#nativeGraphicsLost = true;
    this.#update();
  }

  /** @param {{code: string, message: unknown}} error */
  showError({ code, message }) {
    const said = typeof message === "string" ? message : "";
    this.#graphicsMessage = false;
    this.#engineError = true;
    if (code === "protocolMismatch") {
      const advice = "Reinstall the plugin so both parts come from the same release.";
      this.#engine = { title: "Version mismatch", text: said ? said + " " + advice : advice };
    } else if (code === "engineUnavailable") {
      this.#engine = {
        title: "Display unavailable",
        text: "The editor cannot reach the plugin's signal in this host. Audio still passes through unchanged.",
      };
    } else {
      this.#engine = { title: "Display error", text: said };
    }
    this.#update();
  }

  engineAnswered() {
    this.#engineError = false;
    this.#update();
  }

  /** @returns {boolean} whether a renderer was made */
  #create() {
    try {
      this.#renderer = new this.#Renderer(this.#canvas, this.#style, this.#view);
      return true;
    } catch (error) {
      this.#renderer = undefined;
      if (error instanceof CoverageTargetError) {
        this.#droppedForGood = true;
        this.#showGraphics(graphicsTexts.memory);
      } else {
        this.#showGraphics(graphicsTexts.noWebGL2);
      }
      return false;
    }
  }

  #drop() {
    const renderer = this.#renderer;
    this.#renderer = undefined;
    try {
      renderer?.dispose?.();
    } catch {
      // A renderer of a lost context may fail to let go of what the context already dropped.
    }
  }

  /** @param {string} text */
  #showGraphics(text) {
    this.#graphicsMessage = true;
    this.#graphics = { title: graphicsTitle, text };
    this.#update();
  }

  /** Shows the message that the state calls for: an engine error before any graphics message. */
  #update() {
    /** @type {Shown | undefined} */
    let shown;
    if (this.#engineError) shown = this.#engine;
    else if (this.#graphicsMessage) shown = this.#graphics;
    else if (this.#nativeGraphicsLost) shown = { title: graphicsTitle, text: graphicsTexts.lost };
    const { message, title, text } = this.#elements;
    if (shown) {
      // Host text goes in as text, never as markup.
      if (title) title.textContent = shown.title;
      if (text) text.textContent = shown.text;
    }
    if (message) message.hidden = shown === undefined;
  }
}
