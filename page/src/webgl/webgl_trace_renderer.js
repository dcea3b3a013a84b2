// Draws one picture of the traces with WebGL 2 on the page's transparent trace canvas: the
// cancellation shading, the difference bands, the traces through coverage passes and one composite,
// the sweep cursor and the frame barcode. Created and called by the trace drawing on the page's
// one thread, once per picture the draw loop releases.
import { CoverageTargetError } from "../drawing/coverage_target_error.js";
import { cancellationShading } from "../geometry/cancellation.js";
import {
  barcodeCells,
  differenceBands,
  drawOrder,
  lineStyle,
  placeBarcode,
  traceLaneRows,
  tracePlacement,
} from "../geometry/trace_geometry.js";
import { dbToGain } from "../geometry/view_range.js";
import { FrameMode } from "../protocol/enums.js";
import {
  compositeFragmentSource,
  compositeVertexSource,
  plainFragmentSource,
  plainVertexSource,
  traceFragmentSource,
  traceVertexSource,
} from "./programs.js";

/** @typedef {import("../protocol/frame.js").Frame} Frame */
/** @typedef {import("../geometry/trace_geometry.js").ShownRange} ShownRange */
/** @typedef {import("../geometry/trace_geometry.js").LaneRow} LaneRow */
/** @typedef {number[]} Colour  RGBA in [0, 1], straight alpha */
/** @typedef {{from: number, keep: number, all: number}} Dimming */
/**
 * @typedef {object} TraceStyle
 * @property {() => Map<number, Colour>} colors
 * @property {() => Colour[]} laneColors
 * @property {() => number} ownLane
 * @property {() => {gained: Colour, lost: Colour}} differenceColors
 * @property {() => {cursor: Colour}} sweepColors
 * @property {() => number[]} screenColor
 * @property {() => boolean} frameBarcode
 * @property {() => Colour} cancellationColor
 * @property {number | (() => number)} lineWidthPixels  device pixels
 */
/**
 * @typedef {object} TraceView
 * @property {number} verticalScaleDb
 * @property {import("../geometry/trace_geometry.js").ViewLayout} layout
 * @property {import("../geometry/trace_geometry.js").TraceShape} traceShape
 * @property {boolean} dim
 * @property {ShownRange} [view]  absent for the whole window
 * @property {number} [highlight]
 */
/** @typedef {{values: Float32Array, row: LaneRow, slot: number, thin: boolean}} TraceEntry */
/**
 * @typedef {{frame: Frame, shown: ShownRange, stride: 1 | 2, scale: number, lineHalf: number,
 *   fill: boolean}} TraceParams
 */

const white = [1, 1, 1, 1];
const black = [0, 0, 0, 1];
const maxTraces = 16;
const neutral = Object.freeze({ from: 0, keep: 1, all: 1 });
const wholeWindow = Object.freeze({ start: 0, end: 1 });

const traceUniforms = [
  "count",
  "stride",
  "offset",
  "positions",
  "frameLeft",
  "frameScale",
  "center",
  "halfHeight",
  "scale",
  "canvas",
  "lineHalf",
  "dotEvery",
  "dotRadius",
  "thin",
  "fill",
];
const dimmingUniforms = ["dimFrom", "dimKeep", "dimAll", "screen"];
const compositeUniforms = [
  "coverage0",
  "coverage1",
  "coverage2",
  "coverage3",
  "colors",
  "traces",
  "attachments",
  ...dimmingUniforms,
];
const plainUniforms = ["color", ...dimmingUniforms];

/**
 * The cursor's columns in clip units; the page's cursor is a whole number of pixels wide.
 * @param {number} l  cursor fraction of the shown range @param {number} width @param {number} ratio
 */
export function cursorColumns(l, width, ratio) {
  const w = Math.max(1, Math.floor(ratio));
  const i = Math.round(l * width - w / 2);
  return { left: -1 + (2 * i) / width, right: -1 + (2 * (i + w)) / width };
}

/**
 * @param {number | undefined} l  cursor fraction, absent without a cursor
 * @param {boolean} dim @param {number} width @param {number} ratio
 * @returns {Dimming}
 */
export function dimmingAt(l, dim, width, ratio) {
  const all = dim ? 0.45 : 1;
  // A NaN fraction (an empty shown range) has no place: no cursor.
  if (l === undefined || !(l < 1)) return { from: 0, keep: 1, all };
  const { left } = cursorColumns(l, width, ratio);
  return { from: Math.round(((left + 1) / 2) * width), keep: 0.5, all };
}

/** @param {Colour[]} list @param {number} i */
const colourAt = (list, i) => list?.[i] ?? white;

/**
 * @param {WebGL2RenderingContext} gl @param {number} type @param {string} source
 */
function compile(gl, type, source) {
  const shader = gl.createShader(type);
  if (!shader) throw new Error("Could not create a WebGL shader");
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
    const log = gl.getShaderInfoLog(shader) ?? "";
    gl.deleteShader(shader);
    throw new Error("Shader compilation failed: " + log);
  }
  return shader;
}

/**
 * A linked program and its uniform locations, each looked up once.
 * @param {WebGL2RenderingContext} gl @param {string} vertex @param {string} fragment
 * @param {string[]} names
 */
function link(gl, vertex, fragment, names) {
  const vs = compile(gl, gl.VERTEX_SHADER, vertex);
  const fs = compile(gl, gl.FRAGMENT_SHADER, fragment);
  const program = /** @type {WebGLProgram} */ (gl.createProgram());
  gl.attachShader(program, vs);
  gl.attachShader(program, fs);
  gl.linkProgram(program);
  gl.deleteShader(vs);
  gl.deleteShader(fs);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
    const log = gl.getProgramInfoLog(program) ?? "";
    gl.deleteProgram(program);
    throw new Error("Shader linking failed: " + log);
  }
  /** @type {Record<string, WebGLUniformLocation | null>} */
  const at = {};
  for (const name of names) at[name] = gl.getUniformLocation(program, name);
  return { program, at };
}

export class WebGlTraceRenderer {
  #canvas;
  #style;
  #view;
  /** @type {WebGL2RenderingContext} */
  #gl;
  #trace;
  #composite;
  #plain;
  #traceVao;
  #plainVao;
  #emptyVao;
  /** @type {{texture: WebGLTexture, framebuffer: WebGLFramebuffer}[]} */
  #targets = [];
  #targetWidth = 0;
  #targetHeight = 0;
  #values;
  #valuesSize = 0;
  #shading;
  #traceAttributes;
  #colours = new Float32Array(4 * maxTraces);
  /** @type {Float32Array | undefined} */
  #bandValues;
  #drawMilliseconds = 0;
  #barcodePictures = 0;
  #tickTime = 0;

  /**
   * @param {HTMLCanvasElement} canvas @param {TraceStyle} style @param {() => TraceView} view
   */
  constructor(canvas, style, view) {
    this.#canvas = canvas;
    this.#style = style;
    this.#view = view;
    const gl = canvas.getContext("webgl2", { antialias: false, alpha: true });
    if (!gl) throw new Error("WebGL2 is not available");
    this.#gl = gl;
    this.#trace = link(gl, traceVertexSource, traceFragmentSource, traceUniforms);
    this.#composite = link(gl, compositeVertexSource, compositeFragmentSource, compositeUniforms);
    this.#plain = link(gl, plainVertexSource, plainFragmentSource, plainUniforms);
    const traceProgram = this.#trace.program;
    this.#traceAttributes = ["hereValues", "nextValues", "previousValues"].map((name) =>
      gl.getAttribLocation(traceProgram, name),
    );
    this.#values = gl.createBuffer();
    this.#shading = gl.createBuffer();

    // The trace attributes advance once per point: one instance per point, no vertex buffer.
    this.#traceVao = gl.createVertexArray();
    gl.bindVertexArray(this.#traceVao);
    for (const location of this.#traceAttributes) {
      gl.enableVertexAttribArray(location);
      gl.vertexAttribDivisor(location, 1);
    }
    this.#plainVao = gl.createVertexArray();
    gl.bindVertexArray(this.#plainVao);
    const position = gl.getAttribLocation(this.#plain.program, "position");
    gl.bindBuffer(gl.ARRAY_BUFFER, this.#shading);
    gl.enableVertexAttribArray(position);
    gl.vertexAttribPointer(position, 2, gl.FLOAT, false, 0, 0);
    this.#emptyVao = gl.createVertexArray();
    gl.bindVertexArray(null);

    gl.useProgram(this.#composite.program);
    for (let k = 0; k < 4; ++k) gl.uniform1i(this.#composite.at["coverage" + k], 1 + k);
    gl.enable(gl.BLEND);
    gl.blendFuncSeparate(gl.SRC_ALPHA, gl.ONE_MINUS_SRC_ALPHA, gl.ONE, gl.ONE_MINUS_SRC_ALPHA);
    this.#fitCoverage(1);
  }

  /** The smoothed time of a draw's script, in milliseconds. */
  get drawMilliseconds() {
    return this.#drawMilliseconds;
  }

  get #lineWidth() {
    const w = this.#style.lineWidthPixels;
    return typeof w === "function" ? w() : w;
  }

  get #ratio() {
    return this.#canvas.ownerDocument?.defaultView?.devicePixelRatio ?? 1;
  }

  /**
   * @param {Frame} frame
   * @param {number} [tickTime]  the animation frame's time stamp; absent means now
   */
  draw(frame, tickTime) {
    const t0 = performance.now();
    this.#tickTime = tickTime ?? t0;
    const gl = this.#gl;
    const style = this.#style;
    const view = this.#view();
    const width = gl.drawingBufferWidth;
    const height = gl.drawingBufferHeight;
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.viewport(0, 0, width, height);
    gl.clearColor(0, 0, 0, 0);
    gl.clear(gl.COLOR_BUFFER_BIT);

    const laneCount = frame.lanes.length;
    /** @type {Float32Array[]} */
    let traces;
    /** @type {Colour[]} */
    let colours;
    if (laneCount > 0) {
      const laneColours = style.laneColors();
      traces = frame.lanes;
      colours = traces.map((_, i) => colourAt(laneColours, i));
    } else {
      const viewColours = style.colors();
      traces = [...frame.views.values()];
      colours = [...frame.views.keys()].map((v) => viewColours.get(v) ?? white);
    }
    const shown = view.view ?? wholeWindow;
    const l =
      frame.synced && frame.cursor !== undefined
        ? (frame.cursor - shown.start) / (shown.end - shown.start)
        : undefined;
    const dimming = dimmingAt(l, view.dim, width, this.#ratio);

    const shading = cancellationShading(frame, { layout: view.layout, view: shown });
    if (shading.length > 0) this.#drawTriangles(shading, style.cancellationColor(), dimming);

    if (traces.length === 0 || frame.pointCount === 0) {
      this.#finishWithSweep(l, t0);
      return;
    }
    const compared = frame.comparison !== undefined;
    const rows = traceLaneRows(traces.length, view.layout, compared);
    const own = style.ownLane();
    const bands = differenceBands(frame, own, this.#bandValues);
    const screen = style.screenColor();
    const params = { frame, shown, scale: dbToGain(view.verticalScaleDb) };
    if (bands) {
      this.#bandValues = /** @type {Float32Array} */ (
        new Float32Array(bands.shared.buffer, 0, bands.shared.buffer.byteLength / 4)
      );
      const o = colourAt(colours, own);
      const sharedColour = [0, 1, 2].map((c) => screen[c] + 0.4 * (o[c] - screen[c]));
      sharedColour.push(o[3]);
      const { gained, lost } = style.differenceColors();
      const row = rows[rows.length - 1];
      /** @type {[Float32Array, number][]} */
      const bandSlots = [
        [bands.shared, 0],
        [bands.lostAbove, 1],
        [bands.lostBelow, 1],
        [bands.gainedAbove, 2],
        [bands.gainedBelow, 2],
      ];
      this.#drawTraces(
        { ...params, stride: 2, lineHalf: 0.5, fill: false },
        bandSlots.map(([values, slot]) => ({ values, row, slot, thin: slot !== 0 })),
        [sharedColour, lost, gained],
        dimming,
      );
    }

    const count = Math.min(traces.length, maxTraces);
    const { order, dimmed, translucent } = drawOrder(count, view.layout, compared, view.highlight);
    const ordered = order.map((t) => {
      const c = colours[t];
      const rgb = dimmed[t] ? [0, 1, 2].map((k) => screen[k] + 0.35 * (c[k] - screen[k])) : c;
      return [rgb[0], rgb[1], rgb[2], translucent[t] ? c[3] * 0.65 : c[3]];
    });
    const filled = view.traceShape === "filled";
    /** @type {TraceEntry[]} */
    const entries = [];
    order.forEach((t, slot) => {
      // The difference lane shows as its bands only.
      if (bands && t === laneCount - 1) return;
      entries.push({ values: traces[t], row: rows[t], slot, thin: false });
    });
    this.#drawTraces(
      {
        ...params,
        stride: frame.mode === FrameMode.minMax ? 2 : 1,
        lineHalf: filled ? 0.5 : this.#lineWidth / 2,
        fill: filled,
      },
      entries,
      ordered,
      dimming,
    );
    this.#finishWithSweep(l, t0);
  }

  /** @param {number | undefined} l @param {number} t0 */
  #finishWithSweep(l, t0) {
    if (l !== undefined) this.#drawSweep(l);
    this.#drawBarcode();
    this.#drawMilliseconds = 0.95 * this.#drawMilliseconds + 0.05 * (performance.now() - t0);
  }

  /**
   * Makes the coverage targets follow the drawing buffer and adds them until there are k.
   * @param {number} k
   */
  #fitCoverage(k) {
    const gl = this.#gl;
    const width = gl.drawingBufferWidth;
    const height = gl.drawingBufferHeight;
    if (width !== this.#targetWidth || height !== this.#targetHeight) {
      for (const { texture, framebuffer } of this.#targets) {
        gl.deleteFramebuffer(framebuffer);
        gl.deleteTexture(texture);
      }
      this.#targets = [];
      this.#targetWidth = width;
      this.#targetHeight = height;
    }
    while (this.#targets.length < k) {
      const texture = /** @type {WebGLTexture} */ (gl.createTexture());
      gl.activeTexture(gl.TEXTURE0);
      gl.bindTexture(gl.TEXTURE_2D, texture);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, width, height, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
      const framebuffer = /** @type {WebGLFramebuffer} */ (gl.createFramebuffer());
      gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
      gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0);
      const status = gl.checkFramebufferStatus(gl.FRAMEBUFFER);
      gl.bindFramebuffer(gl.FRAMEBUFFER, null);
      gl.bindTexture(gl.TEXTURE_2D, null);
      if (status !== gl.FRAMEBUFFER_COMPLETE) {
        gl.deleteFramebuffer(framebuffer);
        gl.deleteTexture(texture);
        throw new CoverageTargetError(
          "A coverage target for the traces is incomplete (" + status + ")",
        );
      }
      this.#targets.push({ texture, framebuffer });
    }
  }

  /** @param {Dimming} dimming @param {Record<string, WebGLUniformLocation | null>} at */
  #setDimming(dimming, at) {
    const gl = this.#gl;
    const screen = this.#style.screenColor();
    gl.uniform1f(at.dimFrom, dimming.from);
    gl.uniform1f(at.dimKeep, dimming.keep);
    gl.uniform1f(at.dimAll, dimming.all);
    gl.uniform3f(at.screen, screen[0], screen[1], screen[2]);
  }

  /**
   * @param {Float32Array} positions  clip x, y pairs of whole triangles
   * @param {Colour} colour @param {Dimming} dimming
   */
  #drawTriangles(positions, colour, dimming) {
    const gl = this.#gl;
    const { program, at } = this.#plain;
    gl.useProgram(program);
    gl.bindVertexArray(this.#plainVao);
    gl.bindBuffer(gl.ARRAY_BUFFER, this.#shading);
    gl.bufferData(gl.ARRAY_BUFFER, positions, gl.STREAM_DRAW);
    gl.uniform4f(at.color, colour[0], colour[1], colour[2], colour[3]);
    this.#setDimming(dimming, at);
    gl.drawArrays(gl.TRIANGLES, 0, positions.length / 2);
    gl.bindVertexArray(null);
  }

  /** @param {number} l */
  #drawSweep(l) {
    if (!(l >= 0 && l <= 1)) return;
    const { left, right } = cursorColumns(l, this.#gl.drawingBufferWidth, this.#ratio);
    const rectangle = [left, -1, right, -1, left, 1, left, 1, right, -1, right, 1];
    this.#drawTriangles(new Float32Array(rectangle), this.#style.sweepColors().cursor, neutral);
  }

  #drawBarcode() {
    if (!this.#style.frameBarcode()) return;
    const gl = this.#gl;
    const width = gl.drawingBufferWidth;
    const height = gl.drawingBufferHeight;
    const picture = this.#barcodePictures++;
    const timeCode = Math.round(this.#tickTime * 4) % 65536;
    const { left, top, cell } = placeBarcode(width, height, this.#ratio);
    /** @type {number[]} */
    const set = [];
    /** @type {number[]} */
    const clear = [];
    [barcodeCells(picture), barcodeCells(timeCode)].forEach((cells, row) => {
      // Rows count from the top; GL's rows from the bottom.
      const y1 = -1 + (2 * (height - (top + row * cell))) / height;
      const y0 = -1 + (2 * (height - (top + (row + 1) * cell))) / height;
      cells.forEach((on, c) => {
        const x0 = -1 + (2 * (left + c * cell)) / width;
        const x1 = -1 + (2 * (left + (c + 1) * cell)) / width;
        (on ? set : clear).push(x0, y0, x1, y0, x0, y1, x0, y1, x1, y0, x1, y1);
      });
    });
    this.#drawTriangles(new Float32Array(set), white, neutral);
    this.#drawTriangles(new Float32Array(clear), black, neutral);
  }

  /**
   * The coverage passes of the given traces and their composite.
   * @param {TraceParams} params @param {TraceEntry[]} traces @param {Colour[]} colours
   * @param {Dimming} dimming
   */
  #drawTraces(params, traces, colours, dimming) {
    if (traces.length === 0) return;
    const gl = this.#gl;
    const { frame, shown, stride } = params;
    const width = gl.drawingBufferWidth;
    const height = gl.drawingBufferHeight;
    const placement = tracePlacement(frame, shown);
    // A frame whose points have no place on the screen (a NaN view, no points per sample) shows
    // no trace rather than undefined geometry.
    const placed =
      Number.isFinite(placement.offset) &&
      Number.isFinite(placement.frameLeft) &&
      Number.isFinite(placement.frameScale) &&
      Number.isFinite(placement.positions) &&
      placement.positions > 0;
    if (!placed) return;

    let first = Infinity;
    let end = 0;
    for (const { values } of traces) {
      first = Math.min(first, values.byteOffset);
      end = Math.max(end, values.byteOffset + values.byteLength);
    }
    const buffer = traces[0].values.buffer;
    const bytes = end - first;
    gl.bindBuffer(gl.ARRAY_BUFFER, this.#values);
    if (bytes + 16 > this.#valuesSize) {
      this.#valuesSize = bytes + 16;
      gl.bufferData(gl.ARRAY_BUFFER, this.#valuesSize, gl.STREAM_DRAW);
    }
    gl.bufferSubData(gl.ARRAY_BUFFER, 8, new Uint8Array(buffer, first, bytes));

    const needed = Math.ceil(colours.length / 4);
    this.#fitCoverage(needed);
    const { program, at } = this.#trace;
    gl.useProgram(program);
    gl.bindVertexArray(this.#traceVao);
    const style =
      stride === 1
        ? lineStyle(frame, placement, "line", this.#lineWidth, width)
        : { dotEvery: 0, dotRadius: this.#lineWidth };
    gl.uniform1i(at.count, frame.pointCount);
    gl.uniform1i(at.stride, stride);
    gl.uniform1f(at.offset, placement.offset);
    gl.uniform1f(at.positions, placement.positions);
    gl.uniform1f(at.scale, params.scale);
    gl.uniform1f(at.frameLeft, placement.frameLeft);
    gl.uniform1f(at.frameScale, placement.frameScale);
    gl.uniform2f(at.canvas, width, height);
    gl.uniform1f(at.lineHalf, params.lineHalf);
    gl.uniform1i(at.dotEvery, style.dotEvery);
    gl.uniform1f(at.dotRadius, this.#lineWidth);
    gl.uniform1i(at.fill, params.fill ? 1 : 0);

    gl.blendEquation(gl.MAX);
    const used = new Array(needed).fill(false);
    let bound = -1;
    const step = 4 * stride;
    const [hereAt, nextAt, previousAt] = this.#traceAttributes;
    for (const { values, row, slot, thin } of traces) {
      const target = slot >> 2;
      const channel = slot & 3;
      for (let k = 0; k <= target; ++k) {
        if (used[k]) continue;
        used[k] = true;
        this.#bindTarget(k);
        bound = k;
        gl.colorMask(true, true, true, true);
        gl.clear(gl.COLOR_BUFFER_BIT);
      }
      if (bound !== target) {
        this.#bindTarget(target);
        bound = target;
      }
      gl.colorMask(channel === 0, channel === 1, channel === 2, channel === 3);
      gl.uniform1f(at.center, row.center);
      gl.uniform1f(at.halfHeight, row.halfHeight);
      gl.uniform1i(at.thin, thin ? 1 : 0);
      const offset = values.byteOffset - first + 8;
      gl.vertexAttribIPointer(hereAt, stride, gl.UNSIGNED_INT, step, offset);
      gl.vertexAttribIPointer(nextAt, stride, gl.UNSIGNED_INT, step, offset + step);
      gl.vertexAttribIPointer(previousAt, stride, gl.UNSIGNED_INT, step, offset - step);
      gl.drawArraysInstanced(gl.TRIANGLES, 0, 30, frame.pointCount);
    }
    gl.colorMask(true, true, true, true);
    // No stale coverage of an earlier picture may show through a slot no trace drew.
    for (let k = 0; k < needed; ++k) {
      if (used[k]) continue;
      this.#bindTarget(k);
      gl.clear(gl.COLOR_BUFFER_BIT);
    }
    gl.bindVertexArray(null);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.blendEquation(gl.FUNC_ADD);

    const composite = this.#composite;
    gl.useProgram(composite.program);
    gl.bindVertexArray(this.#emptyVao);
    for (let k = 0; k < 4; ++k) {
      gl.activeTexture(gl.TEXTURE1 + k);
      gl.bindTexture(gl.TEXTURE_2D, (this.#targets[k] ?? this.#targets[0]).texture);
    }
    const packed = this.#colours;
    packed.fill(0);
    colours.slice(0, maxTraces).forEach((c, t) => packed.set(c, 4 * t));
    gl.uniform4fv(composite.at.colors, packed);
    gl.uniform1i(composite.at.traces, Math.min(colours.length, maxTraces));
    gl.uniform1i(composite.at.attachments, needed);
    this.#setDimming(dimming, composite.at);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
    gl.bindVertexArray(null);
  }

  /** @param {number} k */
  #bindTarget(k) {
    const gl = this.#gl;
    gl.bindFramebuffer(gl.FRAMEBUFFER, this.#targets[k].framebuffer);
  }
}

