// Typed values read back, one table per unit family, through the fields that use them; and the
// beat span names.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { beatSpanIndexOf, beatSpanNames } from "../../src/values/beat_span_names.js";
import { fieldOf } from "../../src/values/fields.js";
import { parseTyped, unitFamilies } from "../../src/values/parse.js";

/**
 * @param {string} setting
 * @param {[string, number | undefined][]} cases  typed text → value, undefined when refused
 */
function table(setting, cases) {
  const field = fieldOf(setting);
  assert.ok(field, setting);
  for (const [text, value] of cases) {
    assert.equal(field.parse(text), value, `${setting} ${JSON.stringify(text)}`);
  }
}

describe("typed values", () => {
  it("time: a bare number is milliseconds", () => {
    table("triggerSpan", [
      ["20", 0.02],
      ["2 s", 1],
      ["2 m", undefined],
      ["1,5 ms", 0.0015],
      ["  3.5MS ", 0.0035],
      ["800 us", 0.0008],
      ["800 \u00b5s", 0.0008],
      ["800 \u03bcs", 0.0008],
      ["5e-1 s", 0.5],
      ["2 hz", undefined],
      ["0.1 ms", 0.0005],
    ]);
    table("freeSpan", [["2 s", 2]]);
    table("triggerHoldOff", [
      ["\u221210", 0],
      ["+10", 0.01],
    ]);
  });

  it("level: whole dB only", () => {
    table("verticalScale", [
      ["\u22123.5", undefined],
      ["-12", -12],
      ["\u221212 dB", -12],
      ["+6dB", 6],
      ["-70", -60],
      ["3.0000000001", 3],
      ["1 %", undefined],
    ]);
  });

  it("percent: a bare number is percent, whole percents only", () => {
    table("triggerPosition", [
      ["50", 0.5],
      ["57", 0.57],
      ["57 %", 0.57],
      ["12.5", undefined],
      ["150%", 1],
      ["\u22120", 0],
    ]);
  });

  it("pitch: Hz or kHz", () => {
    table("concertPitch", [
      ["442", 442],
      ["440,5 Hz", 440.5],
      ["0.44 kHz", 440],
      ["442 ms", undefined],
    ]);
  });

  it("plain numbers take no unit", () => {
    table("triggerLevel", [
      ["-0.25", -0.25],
      ["\u2212.5", -0.5],
      ["0.25 db", undefined],
      ["2", 1],
    ]);
  });

  it("gives nothing for what is no finite number", () => {
    for (const text of ["1e999", "", "ms", "--1", "+-1", "1.2.3", "1,5,3", "e5", ". ms", "0x10"]) {
      assert.equal(parseTyped(text, unitFamilies.time), undefined, JSON.stringify(text));
    }
  });

  it("beat span names, with or without bars and spaces", () => {
    const cases = [
      ["16", 11],
      ["1/8", 0],
      ["4 bars", 8],
      ["1 / 6 BAR", 1],
      [" 2bars ", 6],
      ["1 bar", 5],
      ["1", 5],
      ["5", undefined],
      ["bars", undefined],
      ["", undefined],
    ];
    for (const [text, index] of cases) assert.equal(beatSpanIndexOf(String(text)), index, `${text}`);
    beatSpanNames.forEach((name, index) => assert.equal(beatSpanIndexOf(name), index, name));
  });
});
