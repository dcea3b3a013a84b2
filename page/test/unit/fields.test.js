// The field table: which setting each number field edits, where it sits, and how it writes its
// value.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { fieldTable } from "../../src/values/fields.js";

const M = "\u2212";

describe("field table", () => {
  it("one row per number field, in toolbar order", () => {
    assert.deepEqual(
      fieldTable.map((row) => [row.setting, row.element, row.label]),
      [
        ["triggerSpan", "span-field", "Time span"],
        ["freeSpan", "free-span-field", "Time span"],
        ["verticalScale", "scale-field", "Vertical scale"],
        ["triggerLevel", "level-field", "Trigger level"],
        ["triggerHysteresis", "hysteresis-field", "Trigger hysteresis"],
        ["triggerHoldOff", "hold-off-field", "Trigger hold-off"],
        ["triggerPosition", "position-field", "Trigger position"],
        ["concertPitch", "concert-pitch-field", "Concert pitch"],
      ],
    );
  });

  it("each row writes its value in its own format", () => {
    const cases = {
      triggerSpan: [[0.0005, "0.5 ms"], [1, "1 s"]],
      freeSpan: [[0.1, "100 ms"], [4, "4 s"]],
      verticalScale: [[-12, `${M}12 dB`], [0, "0 dB"], [6, "+6 dB"]],
      triggerLevel: [[0.25, "+0.250"], [-1, `${M}1.000`], [0, "0.000"], [-0.0001, "0.000"]],
      triggerHysteresis: [[0.01, "0.010"], [0.5, "0.500"]],
      triggerHoldOff: [[0, "0 ms"], [0.00106, "1.06 ms"]],
      triggerPosition: [[0.1, "10%"], [1, "100%"]],
      concertPitch: [[440, "440 Hz"], [440.5, "440.5 Hz"], [441.96, "442 Hz"]],
    };
    for (const row of fieldTable) {
      for (const [value, text] of cases[/** @type {keyof typeof cases} */ (row.setting)]) {
        assert.equal(row.format(+value), text, `${row.setting} ${value}`);
      }
    }
  });
});
