// PageBackend over a stand-in transport (the exact text of every message the page sends, and how
// native messages and frames reach the handlers), and SettingsStore, which changes only by what
// the native side says.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { PageBackend } from "../../src/protocol/backend.js";
import { BridgeConnection } from "../../src/protocol/connection.js";
import { encodeFrame } from "../../src/protocol/frame.js";
import { SettingsStore } from "../../src/protocol/settings_store.js";
import { defaults } from "../../src/protocol/settings.js";

/** A backend over a BridgeConnection whose channel records the posted texts. */
function bridged() {
  /** @type {unknown[]} */
  const posted = [];
  /** @type {any} */
  const receiver = {};
  const counters = { frameCount: 0, perf: { framesReceived: 0, bytesReceived: 0, receiveMs: 0 } };
  const connection = new BridgeConnection(
    { channel: { postMessage: (m) => posted.push(m) }, receiver },
    counters,
  );
  /** @type {((bytes: Uint8Array) => void) | undefined} */
  let frameHandler;
  const onFrame = connection.onFrame.bind(connection);
  connection.onFrame = (handler) => {
    frameHandler = handler;
    onFrame(handler);
  };
  const backend = new PageBackend(connection);
  const deliver = (/** @type {unknown} */ text) => receiver.kelmarBridge.receive(text);
  const frame = (/** @type {Uint8Array} */ bytes) => frameHandler?.(bytes);
  return { backend, posted, deliver, frame };
}

describe("PageBackend sending", () => {
  const cases = [
    [
      (b) => b.hello(800.5, 1.25),
      '{"type":"hello","protocolVersion":23,"viewWidth":800.5,"pixelRatio":1.25}',
    ],
    [(b) => b.setViewport(1040, 2), '{"type":"viewport","viewWidth":1040,"pixelRatio":2}'],
    [
      (b) => b.setSetting("channelViews", ["left", "side"]),
      '{"type":"setSetting","name":"channelViews","value":["left","side"]}',
    ],
    [
      (b) => b.setSetting("concertPitch", 442),
      '{"type":"setSetting","name":"concertPitch","value":442}',
    ],
    [(b) => b.freeze(true), '{"type":"freeze","frozen":true}'],
    [(b) => b.pan(1.5), '{"type":"pan","seconds":1.5}'],
    [(b) => b.setView(0.25, 0.75), '{"type":"view","start":0.25,"end":0.75}'],
    [(b) => b.showTracks([3, 7]), '{"type":"showTracks","ids":[3,7]}'],
    [(b) => b.previewFix(false), '{"type":"previewFix","on":false}'],
    [(b) => b.arm(), '{"type":"arm"}'],
    [(b) => b.resize(1200, 640), '{"type":"resize","width":1200,"height":640}'],
    [(b) => b.contact(), '{"type":"contact"}'],
    [(b) => b.traceView({ type: "traceView", viewStart: 0 }), '{"type":"traceView","viewStart":0}'],
  ];
  for (const [send, text] of cases) {
    it(text, () => {
      const { backend, posted } = bridged();
      /** @type {(b: PageBackend) => void} */ (send)(backend);
      assert.deepEqual(posted, [text]);
    });
  }
});

describe("PageBackend receiving", () => {
  it("hands each message to its type's handlers in the order added", () => {
    const { backend, deliver } = bridged();
    /** @type {unknown[][]} */
    const heard = [];
    for (const type of ["snapshot", "stateChanged", "error", "lanes", "tracks", "about"]) {
      backend.on(type, (m) => heard.push([type, 1, m]));
      backend.on(type, (m) => heard.push([type, 2, m]));
    }
    backend.on("nativeGraphicsLost", (...args) => heard.push(["nativeGraphicsLost", args]));
    deliver('{"type":"stateChanged","name":"meter","value":"on"}');
    deliver('{"type":"nativeGraphicsLost"}');
    deliver('{"type":"about","version":"0.12.2","contact":true}');
    const state = { type: "stateChanged", name: "meter", value: "on" };
    const about = { type: "about", version: "0.12.2", contact: true };
    assert.deepEqual(heard, [
      ["stateChanged", 1, state],
      ["stateChanged", 2, state],
      ["nativeGraphicsLost", []],
      ["about", 1, about],
      ["about", 2, about],
    ]);
  });

  it("ignores what is no message of a known type", () => {
    const { backend, deliver } = bridged();
    /** @type {unknown[]} */
    const heard = [];
    for (const event of [
      "snapshot",
      "stateChanged",
      "error",
      "lanes",
      "tracks",
      "nativeGraphicsLost",
      "about",
    ]) {
      backend.on(event, () => heard.push(event));
    }
    backend.on("frame", () => heard.push("frame"));
    for (const text of [
      "x",
      "null",
      "[]",
      "5",
      '"snapshot"',
      '{"type":5}',
      "{}",
      '{"type":"frame"}',
      '{"type":"__proto__"}',
      '{"type":"constructor"}',
      '{"type":"toString"}',
      '{"type":"hello"}',
      '["snapshot"]',
      { type: "snapshot" },
      undefined,
    ]) {
      deliver(text);
    }
    assert.deepEqual(heard, []);
  });

  it("decodes a frame once for all its handlers", () => {
    const { backend, frame } = bridged();
    /** @type {unknown[]} */
    const got = [];
    backend.on("frame", (f) => got.push(f));
    backend.on("frame", (f) => got.push(f));
    frame(encodeFrame({ mode: 1, pointCount: 1, lanes: [[0.25]] }));
    assert.equal(got.length, 2);
    assert.equal(got[0], got[1]);
    assert.deepEqual([.../** @type {any} */ (got[0]).lanes[0]], [0.25]);
  });

  it("refuses a handler for an event it does not have", () => {
    const { backend } = bridged();
    assert.throws(() => backend.on("hello", () => {}), /no such event: hello/);
  });
});

describe("SettingsStore", () => {
  it("holds the defaults until told otherwise", () => {
    const store = new SettingsStore();
    assert.equal(store.get("beatSpan"), "oneBar");
    assert.deepEqual(store.get("channelViews"), ["left", "right"]);
    assert.equal(store.number("concertPitch"), 440);
    assert.ok(Number.isNaN(store.number("meter")));
    assert.equal(store.get("__proto__"), undefined);
  });

  it("stores what a known key receives and tells every listener until removed", () => {
    const store = new SettingsStore();
    /** @type {unknown[]} */
    const heard = [];
    const stop = store.subscribe((key, value) => heard.push(["a", key, value]));
    store.subscribe((key, value) => heard.push(["b", key, value]));
    store.applyState("concertPitch", 442);
    stop();
    store.applyState("meter", "on");
    assert.deepEqual(heard, [
      ["a", "concertPitch", 442],
      ["b", "concertPitch", 442],
      ["b", "meter", "on"],
    ]);
    assert.equal(store.number("concertPitch"), 442);
  });

  const ignored = [
    ["a key it does not know", (s) => s.applyState("loudness", 1)],
    ["__proto__", (s) => s.applyState("__proto__", { polluted: true })],
    ["constructor", (s) => s.applyState("constructor", 1)],
    ["toString", (s) => s.applyState("toString", 1)],
    ["a stateChanged without a value", (s) => s.applyState("meter", undefined)],
    ["a name that is no string", (s) => s.applyState(5, 1)],
    ["a snapshot without settings", (s) => s.applySnapshot({ type: "snapshot" })],
    ["a snapshot whose settings are null", (s) => s.applySnapshot({ settings: null })],
    ["a snapshot whose settings are an array", (s) => s.applySnapshot({ settings: ["on"] })],
    [
      "a snapshot whose settings hold only __proto__",
      (s) => s.applySnapshot(JSON.parse('{"settings":{"__proto__":{"meter":"on"}}}')),
    ],
  ];
  for (const [name, apply] of ignored) {
    it(`applies nothing for ${name}`, () => {
      const store = new SettingsStore();
      let calls = 0;
      store.subscribe(() => ++calls);
      /** @type {(s: any) => void} */ (apply)(store);
      assert.equal(calls, 0);
      for (const [key, value] of Object.entries(defaults()))
        assert.deepEqual(store.get(key), value);
      assert.equal(Object.getPrototypeOf(store), SettingsStore.prototype);
      assert.equal(/** @type {any} */ ({}).polluted, undefined);
    });
  }

  it("applies every known entry of a snapshot, in its order", () => {
    const store = new SettingsStore();
    /** @type {unknown[]} */
    const heard = [];
    store.subscribe((key, value) => heard.push([key, value]));
    store.applySnapshot({
      type: "snapshot",
      settings: { timeBase: "free", unknown: 1, channelViews: ["mid"] },
    });
    assert.deepEqual(heard, [
      ["timeBase", "free"],
      ["channelViews", ["mid"]],
    ]);
  });
});
