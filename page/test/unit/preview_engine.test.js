// The preview engine's end of the page protocol, message by message, on a hand-moved clock: the
// replies as the page parses them, what the messages change in the frames, when frame requests
// are served, and that everything sent is a message that the native side could send.
import assert from "node:assert/strict";
import { after, describe, it } from "node:test";
import { decodeFrame } from "../../src/protocol/frame.js";
import { defaults } from "../../src/protocol/settings.js";
import { nativeMessageProblems } from "./preview_messages.js";
import { hello, previewRig, set } from "./preview_rig.js";

/** Every message that the engines of this file sent, validated at the end. */
const seen = /** @type {any[]} */ ([]);
function rig(/** @type {Parameters<typeof previewRig>[0]} */ settings) {
  const r = previewRig(settings);
  const exchange = r.exchange.bind(r);
  r.exchange = (sent) => {
    const replies = exchange(sent);
    seen.push(...replies);
    return replies;
  };
  return r;
}

const about = { type: "about", version: "preview", contact: true };
const snapshot = {
  type: "snapshot",
  protocolVersion: 23,
  settings: defaults(),
  sampleRate: 48000,
  inputChannels: 2,
};
const kick = { id: 1, name: "Kick", colour: 0xe0533d, own: true, instance: 0 };
const bass = { id: 2, name: "Bass", colour: 0x4f8fe6, own: false, instance: 0 };
const unnamed = { id: 3, name: "", colour: null, own: false, instance: 0 };
const kick2 = { id: 4, name: "Kick 2", colour: 0xe8a35a, own: false, instance: 0 };
const tracks = (/** @type {number[]} */ shownIds) => ({
  type: "tracks",
  tracks: [kick, bass, unnamed, kick2].map((t) => ({
    ...t,
    shown: t.own || shownIds.includes(t.id),
  })),
});
const lanes = (/** @type {number} */ laneSet, /** @type {object[]} */ list) => ({
  type: "lanes",
  laneSet,
  lanes: list,
});
const helloReplies = [about, snapshot, tracks([2, 3, 4]), lanes(1, [kick, bass, unnamed, kick2])];
const echo = (/** @type {string} */ name, /** @type {unknown} */ value) => ({
  type: "stateChanged",
  name,
  value,
});

describe("preview engine messages", () => {
  // Each case starts from a fresh engine that has had a hello (unless it says hello itself).
  const cases = [
    { name: "hello", noHello: true, send: [hello(800)], replies: helloReplies },
    {
      name: "hello with version 22",
      noHello: true,
      send: [hello(800, 1, 22)],
      replies: helloReplies,
    },
    {
      name: "a second hello sends the lists again, with a new lane set",
      send: [hello(800)],
      replies: [about, snapshot, tracks([2, 3, 4]), lanes(2, [kick, bass, unnamed, kick2])],
    },
    {
      name: "setSetting, valid",
      send: [set("timeBase", "free")],
      replies: [echo("timeBase", "free")],
    },
    {
      name: "setSetting, a number",
      send: [set("freeSpan", 0.25)],
      replies: [echo("freeSpan", 0.25)],
    },
    {
      name: "setSetting, out of range",
      send: [set("triggerLevel", 2)],
      replies: [echo("triggerLevel", 0)],
    },
    {
      name: "setSetting, NaN (null on the wire)",
      send: [set("triggerLevel", NaN)],
      replies: [echo("triggerLevel", 0)],
    },
    {
      name: "setSetting, a number as text",
      send: [set("freeSpan", "1")],
      replies: [echo("freeSpan", 4)],
    },
    {
      name: "setSetting, an enum by number",
      send: [set("beatSpan", 5)],
      replies: [echo("beatSpan", "oneBar")],
    },
    {
      name: "setSetting, an unknown name",
      send: [set("loudness", 1), set("__proto__", 1)],
      replies: [],
    },
    { name: "setSetting, no value", send: [set("meter")], replies: [echo("meter", "off")] },
    {
      name: "setSetting, flags come back in option order",
      send: [set("channelViews", ["side", "left"]), set("channelViews", ["mid", "mid"])],
      replies: [echo("channelViews", ["left", "side"]), echo("channelViews", ["mid"])],
    },
    {
      name: "setSetting, empty flags or an unknown option",
      send: [set("channelViews", []), set("channelViews", ["left", "Left"])],
      replies: [echo("channelViews", ["left", "right"]), echo("channelViews", ["left", "right"])],
    },
    {
      name: "showTracks [4, 1] shows 4 besides the own track",
      send: [{ type: "showTracks", ids: [4, 1] }],
      replies: [tracks([4]), lanes(2, [kick, kick2])],
    },
    {
      name: 'showTracks [] and then ["4"]: the own track alone, told once',
      send: [
        { type: "showTracks", ids: [] },
        { type: "showTracks", ids: ["4"] },
      ],
      replies: [tracks([]), lanes(2, [kick])],
    },
    {
      name: "showTracks without an array, or the same set again",
      send: [
        { type: "showTracks", ids: 4 },
        { type: "showTracks" },
        { type: "showTracks", ids: [2, 3, 4, 9] },
      ],
      replies: [],
    },
    {
      name: "messages with nothing to answer",
      send: [
        { type: "previewFix", on: true },
        { type: "arm" },
        { type: "resize", width: 1200, height: 700 },
        { type: "contact" },
        { type: "traceView", views: [] },
        { type: "snapshot" },
        { type: "bogus" },
        { type: 5 },
        { name: "meter" },
        [1],
        "hello",
      ],
      replies: [],
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const r = rig();
      if (!c.noHello) r.exchange([hello(800)]);
      assert.deepEqual(r.exchange(c.send), c.replies);
    });
  }

  it("does not let the page and the engine share objects", () => {
    const r = rig();
    const sent = set("channelViews", ["left", "mid"]);
    r.engine.send(sent);
    sent.value = ["side"];
    const [first] = r.exchange([]);
    assert.deepEqual(first, echo("channelViews", ["left", "mid"]));
    first.value.push("side");
    assert.deepEqual(r.exchange([set("meter", "bad")]), [echo("meter", "off")]);
    const [again] = r.exchange([set("channelViews", "bad")]);
    assert.deepEqual(again, echo("channelViews", ["left", "mid"]));
  });

  it("takes settings from the page's query, skipping what is not valid", () => {
    const r = rig({ timeBase: "free", freeSpan: 2, meter: "loud", triggerLevel: 5 });
    const replies = r.exchange([hello(800)]);
    const { settings } = replies.find((m) => m.type === "snapshot");
    assert.deepEqual([settings.timeBase, settings.freeSpan, settings.meter], ["free", 2, "off"]);
    assert.equal(settings.triggerLevel, 0);
  });
});

describe("preview engine state in frames", () => {
  /** A frame's header at a moment, after a hello of 1,000 columns and the messages. */
  function frameAfter(/** @type {object[]} */ sent, seconds = 1.25) {
    const r = rig();
    r.exchange([hello(1000), ...sent]);
    return decodeFrame(r.frameAt(seconds));
  }

  const viewports = [
    { name: "800.4 × 1.25 rounds its half up", viewport: [800.4, 1.25], columns: 1001 },
    { name: "0.3 × 1 gives one column", viewport: [0.3, 1], columns: 1 },
    { name: "20000 × 1 is not capped", viewport: [20000, 1], columns: 20000 },
    { name: "a width of 0", viewport: [0, 1], columns: 1000 },
    { name: "a negative ratio", viewport: [800, -1], columns: 1000 },
    { name: "NaN", viewport: [NaN, 1], columns: 1000 },
    { name: "strings", viewport: ["800", "1"], columns: 1000 },
    { name: "a missing ratio", viewport: [800], columns: 1000 },
  ];
  for (const { name, viewport, columns } of viewports) {
    it(`viewport: ${name}`, () => {
      const [viewWidth, pixelRatio] = viewport;
      const frame = frameAfter([{ type: "viewport", viewWidth, pixelRatio }]);
      assert.equal(frame.pointCount, columns);
    });
  }

  const views = [
    { view: [0.25, 0.5], shown: [0.25, 0.5] },
    { view: [0, 1], shown: [0, 1] },
    { view: [0.5, 0.5], shown: [0, 1] },
    { view: [0.6, 0.4], shown: [0, 1] },
    { view: [-0.1, 0.5], shown: [0, 1] },
    { view: [0.2, 1.1], shown: [0, 1] },
    { view: ["0", 0.5], shown: [0, 1] },
  ];
  for (const { view, shown } of views) {
    it(`view ${JSON.stringify(view)} shows ${shown}`, () => {
      const [start, end] = view;
      const frame = frameAfter([{ type: "view", start, end }]);
      assert.deepEqual([frame.viewStart, frame.viewEnd], shown);
      assert.equal(frame.visibleSamples, 96000 * (shown[1] - shown[0]));
    });
  }

  const trigger = [set("timeBase", "trigger"), set("triggerSpan", 1)];
  it("a second freeze keeps the first one's picture and pan", () => {
    const r = rig();
    r.exchange([hello(1000), ...trigger]);
    r.at(6);
    r.exchange([
      { type: "freeze", frozen: true },
      { type: "pan", seconds: 0.5 },
    ]);
    r.at(7);
    r.exchange([{ type: "freeze", frozen: true }]);
    const twice = r.frameAt(9);

    const once = rig();
    once.exchange([hello(1000), ...trigger]);
    once.at(6);
    once.exchange([
      { type: "freeze", frozen: true },
      { type: "pan", seconds: 0.5 },
    ]);
    assert.deepEqual(twice, once.frameAt(8));
    assert.ok(decodeFrame(twice).frozen);
  });

  it("unfreezes on false and on any other value, forgetting the pan", () => {
    for (const frozen of [false, 1, "true", undefined]) {
      const r = rig();
      r.exchange([hello(1000), ...trigger]);
      r.at(6);
      r.exchange([
        { type: "freeze", frozen: true },
        { type: "pan", seconds: 0.5 },
      ]);
      r.exchange([{ type: "freeze", frozen }]);
      const frame = decodeFrame(r.frameAt(8));
      assert.equal(frame.frozen, false, `frozen ${frozen}`);
      assert.equal(frame.panReach, 0);
      r.exchange([{ type: "freeze", frozen: true }]);
      const refrozen = decodeFrame(r.frameAt(8));
      assert.equal(refrozen.frozen, true);
      assert.deepEqual(refrozen.views.get(0), decodeFrame(r.frameAt(8)).views.get(0));
    }
  });

  it("pans a frozen 1 s span at most back to its reach", () => {
    const r = rig();
    r.exchange([hello(1000), ...trigger]);
    r.at(6.3);
    r.exchange([
      { type: "freeze", frozen: true },
      { type: "pan", seconds: 10 },
    ]);
    const frame = decodeFrame(r.frameAt(7));
    assert.ok(frame.panReach > 2.895 && frame.panReach <= Math.fround(2.9), `${frame.panReach}`);
    r.exchange([{ type: "pan", seconds: frame.panReach }]);
    assert.deepEqual(decodeFrame(r.frameAt(7)).views.get(0), frame.views.get(0));
    r.exchange([
      { type: "pan", seconds: -3 },
      { type: "pan", seconds: Infinity },
    ]);
    assert.notDeepEqual(decodeFrame(r.frameAt(7)).views.get(0), frame.views.get(0));
  });

  it("does not pan a live picture", () => {
    const live = frameAfter([...trigger, { type: "pan", seconds: 1 }], 6);
    assert.deepEqual(live, frameAfter(trigger, 6));
  });
});

describe("preview engine frame requests", () => {
  it("never answers within the call", () => {
    const r = rig();
    r.engine.send(hello(800));
    assert.equal(r.messages.length, 0);
    r.run();
    r.engine.requestFrame();
    assert.equal(r.frames.length, 0);
    r.run();
    assert.equal(r.frames.length, 1);
  });

  it("holds requests out of view and serves one on return", () => {
    const r = rig();
    r.exchange([hello(800)]);
    r.view(false);
    r.engine.requestFrame();
    r.run();
    r.engine.requestFrame();
    r.run();
    assert.equal(r.frames.length, 0);
    r.view(true);
    r.run();
    assert.equal(r.frames.length, 1);
    r.view(false);
    r.view(true);
    r.run();
    assert.equal(r.frames.length, 1, "a return without a held request renders nothing");
  });

  it("holds a request made before the page has columns, and serves it after a viewport", () => {
    const r = rig();
    r.exchange([hello(0)]);
    r.engine.requestFrame();
    r.run();
    assert.equal(r.frames.length, 0);
    r.exchange([{ type: "viewport", viewWidth: 800, pixelRatio: 1 }]);
    assert.equal(r.frames.length, 1);
    assert.equal(decodeFrame(r.frames[0]).pointCount, 800);
  });

  it("serves a request held before columns only once back in view", () => {
    const r = rig();
    r.engine.requestFrame();
    r.run();
    r.view(false);
    r.exchange([hello(800)]);
    assert.equal(r.frames.length, 0);
    r.view(true);
    r.run();
    assert.equal(r.frames.length, 1);
  });

  it("asks again at once after a frame that the page could not take", () => {
    const r = rig();
    r.exchange([hello(800)]);
    let calls = 0;
    const errors = /** @type {unknown[]} */ ([]);
    const error = console.error;
    console.error = (e) => errors.push(e);
    try {
      r.engine.onFrame(() => {
        if (++calls === 1) throw new Error("cannot draw");
      });
      r.engine.requestFrame();
      r.run();
    } finally {
      console.error = error;
    }
    assert.equal(calls, 2);
    assert.equal(errors.length, 1);
  });
});

describe("preview engine messages as the native side sends them", () => {
  after(() => {
    assert.ok(seen.length > 40, `only ${seen.length} messages seen`);
    for (const message of seen)
      assert.deepEqual(nativeMessageProblems(message), [], JSON.stringify(message));
  });

  it("the validator refuses what the native side never sends", () => {
    const bad = [
      { type: "about", version: 1, contact: true },
      { type: "stateChanged", name: "channelViews", value: [] },
      { type: "lanes", laneSet: -1, lanes: [] },
      { type: "tracks", tracks: [{ ...kick }] },
      { type: "lanes", laneSet: 1, lanes: [{ ...kick, colour: undefined }] },
      { type: "snapshot", ...snapshot, settings: { meter: "off" } },
      { type: "hello" },
    ];
    for (const message of bad) {
      assert.notDeepEqual(
        nativeMessageProblems(JSON.parse(JSON.stringify(message))),
        [],
        JSON.stringify(message),
      );
    }
    assert.deepEqual(
      nativeMessageProblems({ ...snapshot, nativeTraces: true, nativeGraphicsLost: false }),
      [],
    );
  });
});
