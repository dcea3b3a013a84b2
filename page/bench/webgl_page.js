// The WebGL renderer benchmarks as they run in the browser: the script time of a draw of a
// 16-lane sum compare on a 3840 × 2000 canvas, the whole picture until a one-pixel read returns,
// and a Canvas 2D baseline that strokes the same traces as polylines. Bundled and run by webgl.mjs.
import { cancellationShading } from "../src/geometry/cancellation.js";
import { decodeFrame, encodeFrame } from "../src/protocol/frame.js";
import { WebGlTraceRenderer } from "../src/webgl/webgl_trace_renderer.js";

const columns = 3840;
const laneCount = 16;
const width = 3840;
const height = 2000;

function sumFrame() {
  const lanes = Array.from({ length: laneCount }, (_, k) =>
    Float32Array.from({ length: 2 * columns }, (_, i) => {
      const v = Math.sin(i * 0.003 + k) * (0.5 + 0.5 * Math.sin(i * 0.0007 * (k + 1)));
      return i % 2 === 0 ? -Math.abs(v) : Math.abs(v);
    }),
  );
  const matches = Array.from({ length: laneCount - 1 }, () => ({ correlation: 0.5, offset: 0 }));
  return decodeFrame(
    encodeFrame({
      mode: 0,
      pointCount: columns,
      visibleSamples: 48000,
      sampleRate: 48000,
      viewStart: 0,
      viewEnd: 1,
      lanes,
      comparison: { lane: "sum", matches },
    }),
  );
}

const laneColors = Array.from({ length: laneCount }, (_, k) => [k / laneCount, 0.8, 0.5, 1]);
const style = {
  colors: () => new Map(),
  laneColors: () => laneColors,
  ownLane: () => 0,
  differenceColors: () => ({ gained: [0, 1, 0, 1], lost: [1, 0, 0, 1] }),
  sweepColors: () => ({ cursor: [1, 1, 1, 1] }),
  screenColor: () => [0.05, 0.05, 0.05],
  frameBarcode: () => false,
  cancellationColor: () => [0.2, 0.2, 1, 0.3],
  lineWidthPixels: 2,
};
const view = { verticalScaleDb: 0, layout: "stacked", traceShape: "line", dim: false };

/** @param {number[]} times */
const summary = (times) => {
  const sorted = [...times].sort((a, b) => a - b);
  return { median: sorted[Math.floor(sorted.length / 2)], fastest: sorted[0] };
};

export function run() {
  const frame = sumFrame();
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  document.body.append(canvas);
  const renderer = new WebGlTraceRenderer(canvas, style, () => view);
  const gl = /** @type {WebGL2RenderingContext} */ (canvas.getContext("webgl2"));
  const pixel = new Uint8Array(4);
  const sync = () => gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
  renderer.draw(frame, 0);
  sync();

  const script = [];
  const shading = [];
  const whole = [];
  for (let round = 0; round < 9; ++round) {
    let t = performance.now();
    cancellationShading(frame, { layout: "stacked", view: { start: 0, end: 1 } });
    shading.push(performance.now() - t);
    t = performance.now();
    renderer.draw(frame, t);
    script.push(performance.now() - t);
    sync();
    whole.push(performance.now() - t);
  }

  const plain = document.createElement("canvas");
  plain.width = width;
  plain.height = height;
  const context = /** @type {CanvasRenderingContext2D} */ (plain.getContext("2d"));
  const strokes = [];
  const rowHeight = height / laneCount;
  for (let round = 0; round < 5; ++round) {
    const t = performance.now();
    context.clearRect(0, 0, width, height);
    context.lineWidth = 2;
    frame.lanes.forEach((lane, k) => {
      const middle = (k + 0.5) * rowHeight;
      context.strokeStyle = `hsl(${(360 * k) / laneCount} 80% 50%)`;
      context.beginPath();
      for (let i = 0; i < columns; ++i) {
        const x = ((i + 0.5) / columns) * width;
        context.lineTo(x, middle - (lane[2 * i] * rowHeight) / 2);
        context.lineTo(x, middle - (lane[2 * i + 1] * rowHeight) / 2);
      }
      context.stroke();
    });
    context.getImageData(0, 0, 1, 1);
    strokes.push(performance.now() - t);
  }
  return {
    script: summary(script),
    shading: summary(shading),
    whole: summary(whole),
    canvas2d: summary(strokes),
  };
}
