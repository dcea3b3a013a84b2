// Every value format, one table each: the documented examples and edges, then what may reach a
// format from a frame or a setting: NaN, infinities, −0, tiny and huge values.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import * as f from "../../src/values/formats.js";

const M = "\u2212";
const D = "\u2014";

/**
 * @param {(...args: any[]) => string} format
 * @param {[any[], string][]} cases  arguments → text
 */
function table(format, cases) {
  for (const [args, text] of cases) {
    assert.equal(format(...args), text, `${format.name}(${args.map(String).join(", ")})`);
  }
}

describe("value formats", () => {
  it("significant", () => {
    table(f.significant, [
      [[0.5, 3], "0.5"],
      [[0, 3], "0"],
      [[-0, 3], "0"],
      [[123.456, 3], "123"],
      [[-0.0012345, 3], `${M}0.00123`],
      [[999.6, 3], "1000"],
      [[1e-120, 3], "0"],
      [[-1e-120, 3], "0"],
      [[1e300, 3], "1e+300"],
      [[1.5e30, 3], "1.5e+30"],
      [[NaN, 3], D],
      [[Infinity, 3], D],
    ]);
  });

  it("signed", () => {
    table(f.signed, [
      [[-1.25, 1], `${M}1.3`],
      [[2, 2], "+2.00"],
      [[0, 1], "0.0"],
      [[-0, 1], "0.0"],
      [[-0.04, 1], "0.0"],
      [[1e-300, 2], "0.00"],
      [[-Infinity, 1], D],
    ]);
  });

  it("seconds", () => {
    table(f.seconds, [
      [[0.0005], "0.5 ms"],
      [[1], "1 s"],
      [[0.02], "20 ms"],
      [[-0.02], `${M}20 ms`],
      [[0.01], "10 ms"],
      [[8], "8 s"],
      [[0.9996], "1 s"],
      [[0.12345], "123 ms"],
      [[0], "0 ms"],
      [[-0], "0 ms"],
      [[1e-200], "0 ms"],
      [[1e300], "1e+300 s"],
      [[NaN], D],
      [[Infinity], D],
    ]);
  });

  it("milliseconds", () => {
    table(f.milliseconds, [
      [[0], "0.0 ms"],
      [[-0], "0.0 ms"],
      [[2.25], "+2.3 ms"],
      [[-12.5], `${M}12.5 ms`],
      [[0.996], "+1.0 ms"],
      [[-0.0123], `${M}0.012 ms`],
      [[0.5], "+0.5 ms"],
      [[1e-200], "0.0 ms"],
      [[NaN], D],
    ]);
  });

  it("clock", () => {
    table(f.clock, [
      [[75.5], "1:15.500"],
      [[59.9996], "1:00.000"],
      [[0], "0:00.000"],
      [[-2.5], `${M}0:02.500`],
      [[-0.0004], "0:00.000"],
      [[-0], "0:00.000"],
      [[3600], "60:00.000"],
      [[Infinity], D],
    ]);
  });

  it("samples", () => {
    table(f.samples, [
      [[12.34], "12.3 samples"],
      [[9999.94], "9999.9 samples"],
      [[9999.96], "10000 samples"],
      [[48000], "48000 samples"],
      [[-0.01], "0.0 samples"],
      [[NaN], D],
    ]);
  });

  it("level dB", () => {
    table(f.levelDb, [
      [[0], `${M}\u221e`],
      [[-0], `${M}\u221e`],
      [[1], "0.0"],
      [[0.5], `${M}6.0`],
      [[-0.5], `${M}6.0`],
      [[2], "6.0"],
      [[1e-6], `${M}\u221e`],
      [[1.0000001e-6], `${M}\u221e`],
      [[1.2e-6], `${M}118.4`],
      [[1e-300], `${M}\u221e`],
      [[NaN], D],
      [[Infinity], D],
    ]);
  });

  it("dB change", () => {
    table(f.dbChange, [
      [[-6.02], `${M}6.0 dB`],
      [[3], "+3.0 dB"],
      [[0.04], "0.0 dB"],
      [[-140], `${M}\u221e dB`],
      [[-139.96], `${M}\u221e dB`],
      [[-139.9], `${M}139.9 dB`],
      [[-Infinity], `${M}\u221e dB`],
      [[Infinity], D],
      [[NaN], D],
    ]);
  });

  it("dB difference, LUFS, DC and correlation", () => {
    table(f.dbDifference, [
      [[-3.14], "3.1 dB"],
      [[0], "0.0 dB"],
      [[NaN], D],
    ]);
    table(f.lufs, [
      [[-23.04], `${M}23.0 LUFS`],
      [[-0.04], "0.0 LUFS"],
      [[-Infinity], D],
    ]);
    table(f.dcPercent, [
      [[0.0123], "+1.23 %"],
      [[-0.5], `${M}50.00 %`],
      [[-0.00001], "0.00 %"],
      [[NaN], D],
    ]);
    table(f.correlation, [
      [[1], "+1.00"],
      [[-0.996], `${M}1.00`],
      [[0.001], "0.00"],
      [[NaN], D],
    ]);
  });

  it("scale", () => {
    table(f.scale, [
      [[-12, true], `${M}12 dB`],
      [[-12], `${M}12`],
      [[6, true], "+6 dB"],
      [[0, true], "0 dB"],
      [[-0.04, true], "0 dB"],
      [[-1.5], `${M}1.5`],
      [[2.96], "+3"],
      [[NaN, true], D],
    ]);
  });

  it("percent", () => {
    table(f.percent, [
      [[0.1], "10%"],
      [[0], "0%"],
      [[1], "100%"],
      [[0.57], "57%"],
      [[-0.001], "0%"],
      [[NaN], D],
    ]);
  });

  it("frequency", () => {
    table(f.frequency, [
      [[1000], "\u2248 1000 Hz"],
      [[440], "\u2248 440.0 Hz"],
      [[999.94], "\u2248 999.9 Hz"],
      [[999.96], "\u2248 1000 Hz"],
      [[20], "\u2248 20.0 Hz"],
      [[20000], "\u2248 20000 Hz"],
      [[19.99], D],
      [[20001], D],
      [[NaN], D],
      [[Infinity], D],
    ]);
  });

  it("beats", () => {
    table(f.beats, [
      [[0.5, 4], "1/2 beat"],
      [[6, 4], "1.50 bars"],
      [[0, 4], "0 beats"],
      [[0.01, 4], "0 beats"],
      [[-0.75, 4], "3/4 beat"],
      [[1.5, 4], "1.50 beats"],
      [[3.999, 4], "1.00 bars"],
      [[4, 3], "1.33 bars"],
      [[0.5, 0], D],
      [[0.5, NaN], D],
      [[NaN, 4], D],
    ]);
  });
});
