// The help cards: every key has one, the quoted ones are word for word, the modifier words follow
// the platform, and the numbers come from the settings table and the constants they describe.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { buildHelpCards } from "../../src/help/cards.js";
import { optionLabel, optionLabels } from "../../src/values/option_labels.js";

const keys = (
  "help helpOn about contact displayMode compare traceShape laneLabels previewFix sumGain " +
  "sumDepth align nullDepth matchDifference match tracks laneChannel channelViews status meter " +
  "screen triggerMarker timeCursor levelCursor resizeGrip triggerSpan freeSpan beatSpan timeBase " +
  "verticalScale viewLeft viewRight viewMid viewSide layout trigger modeAuto modeNormal modeSingle " +
  "rearm triggerSource triggerSlope triggerLevel triggerHysteresis triggerHoldOff triggerPosition " +
  "hoverReadout readoutSource grid gridType gridDensity beatDivision concertPitch freeze " +
  "autoFreeze timeCursors levelCursors"
).split(" ");

const windows = buildHelpCards("Win32");
const mac = buildHelpCards("MacIntel");

/** Every text of a card, for searching. */
const textsOf = (/** @type {import("../../src/help/cards.js").HelpCard} */ card) => [
  card.title,
  card.lead,
  ...(card.choices ?? []).flatMap((c) => [c.name, c.text]),
  ...(card.actions ?? []).flatMap((a) => [a.gesture, a.effect]),
  ...(card.notes ?? []),
];

describe("help cards", () => {
  it("57 cards in order, each with a title and a lead", () => {
    assert.equal(keys.length, 57);
    assert.deepEqual([...windows.keys()], keys);
    for (const [key, card] of windows) {
      assert.ok(card.title.length > 0 && card.lead.length > 0, key);
      for (const text of textsOf(card)) {
        assert.doesNotMatch(text, /-\d/, `${key}: a hyphen for a minus in ${text}`);
      }
    }
  });

  it("the quoted cards word for word", () => {
    const choices = (/** @type {string[][]} */ pairs) => pairs.map(([name, text]) => ({ name, text }));
    const actions = (/** @type {string[][]} */ pairs) =>
      pairs.map(([gesture, effect]) => ({ gesture, effect }));
    const quoted = {
      help: {
        title: "Help",
        lead: "Turns help on or off: while on, resting on any control explains it.",
      },
      helpOn: {
        title: "Help is on",
        lead: "Rest the pointer on any control to see what it does.",
        actions: actions([["Click ?", "turn help off"]]),
      },
      screen: {
        title: "Screen",
        lead: "The signal over time.",
        actions: actions([
          ["Ctrl + scroll or pinch", "zoom around the pointer"],
          ["Drag across", "zoom to a region"],
          ["Swipe sideways", "pan"],
          ["Double-click", "reset"],
        ]),
        notes: [
          "Zoom reaches 32 samples at any span; the dots are samples, the curve the wave they make, which can overshoot them at sharp edges.",
          "In Trig and Free, frozen and not zoomed, swipe to look further back.",
        ],
      },
      status: {
        title: "Status",
        lead: "What the display is doing.",
        choices: choices([
          ["Trig\u2019d", "locked to a trigger"],
          ["Waiting", "Normal or Single awaits a trigger"],
          ["Sync", "following the host's beats"],
          ["Filling", "a long sweep draws its first pass"],
          ["Partial", "frozen before it did"],
          ["Span limited", "shortened to what can be kept"],
          ["No tempo", "none from the host yet"],
          ["Invalid samples", "not numbers, or infinite"],
        ]),
        notes: ["The Meter and Compare measure around them; lane labels name their lanes in yellow."],
      },
      meter: {
        title: "Meter",
        lead: "When on, shows the levels on screen.",
        choices: choices([
          ["Source", "the levels' channel, chosen in Measure"],
          ["Peak", "the highest sample"],
          ["True peak", "between samples too (BS.1770)"],
          ["Crest", "true peak over RMS"],
          ["DC", "the mean; needs 200 ms"],
          ["Loudness (L+R)", "gated, BS.1770; needs 400 ms"],
          ["Correlation (L/R)", "+1 mono-safe, \u22121 cancels"],
        ]),
        notes: [
          "Zoom in to read a passage; deeply zoomed, levels change as you pan.",
          "Loudness and Correlation read both channels, whatever the Source.",
        ],
      },
      gridDensity: {
        title: "Density",
        lead: "How closely lines divide time and level.",
        choices: choices([
          ["Coarse", "5 divisions, or in Beats one coarser; lines every 6 dB"],
          ["Medium", "10, or in Beats as the zoom gives; every 3 dB"],
          [
            "Fine",
            "20, or in Beats one finer where lines stay 8 pixels apart; Medium's, with 1 dB lines between them",
          ],
        ]),
        notes: [
          "Before the host reports a tempo, Beats divides equally.",
          "Labels follow it; a short lane shows fewer.",
        ],
      },
      triggerPosition: {
        title: "Position",
        lead: "Where the trigger point sits; the dashed line marks it, and time counts from it.",
        actions: actions([
          ["Drag or scroll", "step 5%, with Shift 1%"],
          ["Double-click", "type it"],
        ]),
        notes: [
          "From 0%, only what follows the trigger, to 100%, only what led up to it; 10% by default.",
          "A low position waits longer on long spans, for audio after the trigger.",
          "Frozen, the trace follows, as far as the held audio allows.",
        ],
      },
      autoFreeze: {
        title: "Auto-freeze",
        lead: "Freezes the display when the host stops, and goes live again when it plays.",
        notes: [
          "On by default.",
          "While stopped it stays frozen even if you play an instrument through the track; click Freeze to go live.",
          "Turning it off stops later freezes and keeps the current one.",
          "A freeze you make yourself is kept.",
        ],
      },
    };
    for (const [key, card] of Object.entries(quoted)) assert.deepEqual(windows.get(key), card, key);
  });

  it("modifier words: Ctrl and Alt, on a Mac \u2318 and \u2325", () => {
    const gestures = (/** @type {typeof windows} */ cards, /** @type {string} */ key) =>
      cards.get(key)?.actions?.map((a) => a.gesture);
    assert.equal(gestures(windows, "screen")?.[0], "Ctrl + scroll or pinch");
    assert.equal(gestures(mac, "screen")?.[0], "\u2318 + scroll or pinch");
    for (const key of ["timeCursor", "levelCursor"]) {
      assert.ok(gestures(windows, key)?.includes("Alt + drag"), key);
      assert.ok(gestures(mac, key)?.includes("\u2325 + drag"), key);
    }
    const all = (/** @type {typeof windows} */ cards) => [...cards.values()].flatMap(textsOf).join("\n");
    assert.doesNotMatch(all(windows), /[\u2318\u2325]/);
    assert.doesNotMatch(all(mac), /\b(Ctrl|Alt)\b/);
  });

  it("the ranges read as the controls write them", () => {
    const notes = (/** @type {string} */ key) => windows.get(key)?.notes?.join(" ") ?? "";
    assert.equal(notes("triggerSpan"), "From 0.5 ms to 1 s.");
    assert.equal(notes("freeSpan"), "From 100 ms to 4 s.");
    assert.equal(notes("beatSpan"), "From 1/8 bar to 16 bars.");
    assert.match(textsOf(/** @type {any} */ (windows.get("beatSpan"))).join(" "), /16 or 1\/8/);
    assert.match(notes("triggerPosition"), /10% by default/);
    assert.match(notes("tracks"), /At most 15 tracks/);
  });

  it("choices take the controls' labels, in the controls' order", () => {
    assert.deepEqual([...optionLabels.timeBase.values()], ["Beats", "Free", "Trig"]);
    assert.equal(optionLabel("timeBase", "trigger"), "Trig");
    assert.throws(() => optionLabel("timeBase", "later"));
    const names = (/** @type {string} */ key) => windows.get(key)?.choices?.map((c) => c.name);
    assert.deepEqual(names("timeBase"), ["Beats", "Free", "Trig"]);
    assert.deepEqual(names("displayMode"), ["Single", "Multi"]);
    assert.deepEqual(names("layout"), ["Overlay", "Stack"]);
    assert.deepEqual(names("traceShape"), ["Line", "Filled"]);
    assert.deepEqual(names("gridType"), ["None", "Ticks", "Grid"]);
    assert.deepEqual(names("beatDivision"), ["Regular", "Triplets"]);
    assert.deepEqual(names("triggerSlope"), ["Rising", "Falling"]);
    assert.deepEqual(names("compare"), ["Off", "Sum", "Diff"]);
    assert.deepEqual(
      ["modeAuto", "modeNormal", "modeSingle"].map((key) => windows.get(key)?.title),
      ["Auto", "Normal", "Single"],
    );
  });
});
