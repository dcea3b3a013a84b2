// The status chips for each state of the display, the chips that fit beside the more button, and
// the readout beat on a scripted clock.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { chipsThatFit, PageStatus, statusChips } from "../../src/axis/page_status.js";
import { TriggerMode } from "../../src/protocol/enums.js";

const m = "\u2212";
const whole = { start: 0, end: 1 };
const live = {
  frozen: false,
  synced: false,
  noTempo: false,
  freeRunning: false,
  limited: false,
  partial: false,
  triggered: false,
  invalidSamples: 0,
  invalidLanes: 0,
};

/** @param {Record<string, unknown>} flags */
const frameWith = (flags) =>
  /** @type {import("../../src/protocol/frame.js").Frame} */ (
    /** @type {unknown} */ ({ ...live, ...flags })
  );

describe("status chips", () => {
  it("a chip set for each state", () => {
    const { normal, single, auto } = TriggerMode;
    const cases = [
      {
        name: "invalid samples first",
        frame: frameWith({ invalidSamples: 3, triggered: true }),
        chips: ["Invalid samples:problem", "Trig\u2019d", "Auto"],
      },
      {
        name: "an invalid lane",
        frame: frameWith({ invalidLanes: 0x80000000, freeRunning: true }),
        chips: ["Invalid samples:problem"],
      },
      {
        name: "frozen with a pan",
        frame: frameWith({ frozen: true, limited: true, partial: true }),
        mode: normal,
        age: 9,
        pan: 0.5,
        chips: ["Frozen:frozen", `${m}500 ms`, "Span limited", "Partial"],
      },
      {
        name: "frozen without tempo",
        frame: frameWith({ frozen: true, synced: true, noTempo: true }),
        chips: ["Frozen:frozen", "No tempo"],
      },
      {
        name: "synced without tempo",
        frame: frameWith({ synced: true, noTempo: true, limited: true }),
        chips: ["No tempo"],
      },
      {
        name: "sync, span limited and filling",
        frame: frameWith({ synced: true, limited: true, partial: true }),
        chips: ["Sync", "Span limited", "Filling"],
      },
      {
        name: "free-running, limited",
        frame: frameWith({ freeRunning: true, limited: true }),
        mode: single,
        age: 9,
        chips: ["Span limited"],
      },
      { name: "free-running", frame: frameWith({ freeRunning: true }), chips: [] },
      { name: "normal without a frame", mode: normal, waiting: true, chips: ["Waiting", "Normal"] },
      {
        name: "single, frame too old",
        frame: frameWith({ triggered: true }),
        mode: single,
        age: 0.3,
        waiting: true,
        chips: ["Waiting", "Single"],
      },
      {
        name: "normal, triggered",
        frame: frameWith({ triggered: true }),
        mode: normal,
        age: 0.25,
        chips: ["Trig\u2019d", "Normal"],
      },
      { name: "auto never waits", mode: auto, age: Infinity, chips: ["Auto"] },
      {
        name: "zoom comes last",
        frame: frameWith({ synced: true }),
        view: { start: 0.25, end: 0.5 },
        chips: ["Sync", "Zoom \u00d74.0"],
      },
      {
        name: "zoomed while waiting",
        mode: normal,
        view: { start: 0.1, end: 0.4 },
        waiting: true,
        chips: ["Waiting", "Normal", "Zoom \u00d73.3"],
      },
    ];
    for (const c of cases) {
      const got = statusChips({
        frame: c.frame,
        triggerMode: c.mode ?? auto,
        age: c.age ?? 0,
        panSeconds: c.pan ?? 0,
        view: c.view ?? whole,
      });
      const texts = got.chips.map((chip) => (chip.kind ? `${chip.text}:${chip.kind}` : chip.text));
      assert.deepEqual(texts, c.chips, c.name);
      assert.equal(got.waiting, c.waiting ?? false, `${c.name}: waiting`);
    }
  });

  it("chips that fit beside the more button", () => {
    const cases = [
      { name: "only the first fits beside the button", widths: [50, 60, 70], shown: 1 },
      { name: "all fit without the button", widths: [48, 48], shown: 2 },
      { name: "two of four", widths: [30, 30, 30, 30], shown: 2 },
      { name: "at least one, even too wide", widths: [120, 10], shown: 1 },
      { name: "a single chip is never hidden", widths: [300], shown: 1 },
      { name: "none", widths: [], shown: 0 },
    ];
    for (const c of cases) assert.equal(chipsThatFit(c.widths, 4, 30, 100), c.shown, c.name);
  });
});

describe("readout beat", () => {
  it("moves on a steady 100 ms beat that starts again after a stall", () => {
    let now = 0;
    const doc = /** @type {Document} */ (/** @type {unknown} */ ({ getElementById: () => ({}) }));
    const page = {
      document: doc,
      store: { get: () => "auto" },
      shown: { frame: undefined },
      view: whole,
      panSeconds: 0,
      fonts: 0,
    };
    const status = new PageStatus(page, () => now);
    const script = [
      [0, true],
      [50, false],
      [99.5, true],
      [150, false],
      [205, true],
      [290, false],
      // A late beat keeps the beat's phase; a stall starts it again from now.
      [310, true],
      [395, false],
      [700, true],
      [750, false],
      [799, true],
      [801, false],
      [900, true],
    ];
    const got = script.map(([t]) => ((now = t), status.due()));
    assert.deepEqual(
      got,
      script.map(([, due]) => due),
    );
  });
});
