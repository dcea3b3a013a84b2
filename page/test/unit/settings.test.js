// The page's settings table against the native one (through the shared fixtures), and the helpers
// that turn values into their JSON form, check them and read them from a URL query.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import {
  defaults,
  fromQuery,
  jsonForm,
  optionNames,
  settingsTable,
  valid,
} from "../../src/protocol/settings.js";
import { BeatSpan, ChannelView, TimeBase, beatSpanQuarterNotes } from "../../src/protocol/enums.js";
import { readFixture } from "./fixtures.js";

describe("enumerations", () => {
  it("number their members in option order and know no prototype names", () => {
    assert.deepEqual([ChannelView.left, ChannelView.side, BeatSpan.sixteenBars], [0, 3, 11]);
    assert.deepEqual(
      [TimeBase.toString, TimeBase.constructor, TimeBase.__proto__],
      [undefined, undefined, undefined],
    );
  });

  it("give a beat span in quarter notes, one bar outside the table", () => {
    const cases = [
      [BeatSpan.eighthBar, 4, 0.5],
      [BeatSpan.sixteenBars, 3, 48],
      [12, 4, 4],
      [-1, 3.5, 3.5],
      [0.5, 4, 4],
    ];
    for (const [span, bar, quarters] of cases)
      assert.equal(beatSpanQuarterNotes(span, bar), quarters);
  });
});

describe("settings table", () => {
  it("is the native table, row for row", () => {
    const rows = [...settingsTable.values()].map((spec) => ({
      key: spec.key,
      kind: spec.kind,
      defaultValue: spec.defaultValue,
      options: [...optionNames(spec)],
      ...(spec.kind === "number"
        ? { minimum: spec.minimum, maximum: spec.maximum, logarithmic: spec.logarithmic }
        : {}),
    }));
    const native = readFixture("setting_schema.json").map((/** @type {any} */ row) => {
      const { minimum, maximum, logarithmic, ...rest } = row;
      return row.kind === "number" ? row : rest;
    });
    assert.deepEqual(rows, native);
  });

  it("has the defaults of a fresh engine's snapshot, in table order", () => {
    const native = readFixture("default_settings.json");
    assert.deepEqual(defaults(), native);
    assert.deepEqual(Object.keys(defaults()), [...settingsTable.keys()]);
  });
});

describe("JSON form", () => {
  const cases = [
    ["triggerPosition", 0.1, 0.1],
    ["meter", 1, "on"],
    ["beatSpan", 11, "sixteenBars"],
    ["beatSpan", 12, ""],
    ["beatSpan", 0.5, ""],
    ["channelViews", 9, ["left", "side"]],
    ["channelViews", 15, ["left", "right", "mid", "side"]],
    ["channelViews", 0, []],
    ["__proto__", 1, undefined],
    ["toString", 1, undefined],
  ];
  for (const [key, value, json] of cases) {
    it(`${String(key)} ${value} is ${JSON.stringify(json)}`, () => {
      assert.deepEqual(jsonForm(/** @type {string} */ (key), /** @type {number} */ (value)), json);
    });
  }
});

describe("valid", () => {
  const cases = [
    ["triggerSpan", 0.0005, true],
    ["triggerSpan", 0.0004, false],
    ["verticalScale", 6.5, false],
    ["verticalScale", -60, true],
    ["concertPitch", NaN, false],
    ["concertPitch", Infinity, false],
    ["concertPitch", "442", false],
    ["beatSpan", "oneBar", true],
    ["beatSpan", 5, false],
    ["beatSpan", "OneBar", false],
    ["meter", "toString", false],
    ["meter", "constructor", false],
    ["meter", "__proto__", false],
    ["channelViews", ["side", "left"], true],
    ["channelViews", ["left", "left"], true],
    ["channelViews", [], false],
    ["channelViews", ["left", "Left"], false],
    ["channelViews", "left", false],
    ["channelViews", ["constructor"], false],
    ["__proto__", 1, false],
    ["constructor", 1, false],
    ["toString", "on", false],
  ];
  for (const [key, value, expected] of cases) {
    it(`${String(key)} ${JSON.stringify(value) ?? String(value)} is ${expected ? "" : "not "}valid`, () => {
      assert.equal(valid(/** @type {string} */ (key), value), expected);
    });
  }
});

describe("settings from a URL query", () => {
  const cases = [
    {
      query: "?concertPitch=442&triggerLevel=-0.5",
      settings: { concertPitch: 442, triggerLevel: -0.5 },
    },
    { query: "?concertPitch=4.42e2", settings: {} },
    { query: "?triggerPosition=.5", settings: {} },
    { query: "?triggerPosition=0.5.", settings: {} },
    { query: "?concertPitch=600", settings: {} },
    {
      query: "?channelViews=left,side&meter=on",
      settings: { channelViews: ["left", "side"], meter: "on" },
    },
    { query: "?channelViews=left,,side", settings: {} },
    { query: "?timeBase=toString&beatSpan=constructor", settings: {} },
    { query: "?__proto__=1&constructor=1&toString=1", settings: {} },
    { query: "?version=1.2.3", settings: {}, about: { version: "1.2.3", contact: true } },
    { query: "?version=1.2", settings: {} },
    { query: "?version=1.2.3.4", settings: {} },
    {
      query: "version=0.12.2&displayMode=multi",
      settings: { displayMode: "multi" },
      about: { version: "0.12.2", contact: true },
    },
  ];
  for (const { query, settings, about } of cases) {
    it(query, () => {
      const result = fromQuery(query);
      assert.deepEqual(result, about ? { settings, about } : { settings });
      assert.equal(Object.getPrototypeOf(result.settings), Object.prototype);
    });
  }
});
