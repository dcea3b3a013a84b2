// decodeFrame of a full multi-display frame (16 lanes of 3,840 min/max columns, 491,672 bytes)
// beside a plain copy of the same bytes, in one run. A decoder that views the traces in place costs
// a small fraction of the copy; one that copies them costs at least one copy. Run by hand:
//   node bench/decode_frame.mjs
import { decodeFrame, encodeFrame } from "../src/protocol/frame.js";

const columns = 3840;
const laneCount = 16;
const lanes = Array.from({ length: laneCount }, (_, lane) =>
  Float32Array.from({ length: 2 * columns }, (_, i) => Math.sin(i * 0.01 + lane)),
);
const bytes = encodeFrame({ mode: 0, pointCount: columns, lanes, laneSet: 1, sampleRate: 48000 });

/** Median time per call in microseconds, over rounds of calls. */
function measure(/** @type {() => number} */ call, calls = 2000, rounds = 15) {
  const times = [];
  let sink = 0;
  for (let r = 0; r < rounds; ++r) {
    const start = process.hrtime.bigint();
    for (let i = 0; i < calls; ++i) sink += call();
    times.push(Number(process.hrtime.bigint() - start) / 1000 / calls);
  }
  if (sink === -1) console.log(sink);
  return times.sort((a, b) => a - b)[Math.floor(rounds / 2)];
}

const decode = () => decodeFrame(bytes).lanes[15][1];
const target = new Uint8Array(bytes.length);
// A copy into a reused buffer, and one into a new buffer, as a decoder that copies would make.
const copy = () => (target.set(bytes), target[bytes.length - 1]);
const slice = () => bytes.slice()[bytes.length - 1];
for (const call of [decode, copy, slice]) measure(call, 200, 3);
const decodeUs = measure(decode);
const copyUs = measure(copy);
const sliceUs = measure(slice, 200);
console.log(`frame of ${bytes.length} bytes`);
console.log(`copy into a new buffer (slice) ${sliceUs.toFixed(2)} µs`);
console.log(
  `decodeFrame ${decodeUs.toFixed(2)} µs, copy ${copyUs.toFixed(2)} µs, ratio ${(decodeUs / copyUs).toFixed(3)}`,
);
