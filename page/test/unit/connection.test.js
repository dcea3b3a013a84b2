// connectToHost picks the host's channel once: the WKWebView handler "kelmar" before the WebView2
// object; WebView2 messages reach whatever kelmarBridge the window holds when they arrive.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { BridgeConnection, connectToHost } from "../../src/protocol/connection.js";
import { PreviewEngine } from "../../src/preview/engine.js";

const counters = () => ({
  frameCount: 0,
  perf: { framesReceived: 0, bytesReceived: 0, receiveMs: 0 },
});

/** A window with the hosts asked for; what each channel was given lands in posted. */
function fakeWindow({ webview = false, wk = false }) {
  /** @type {[string, unknown][]} */
  const posted = [];
  /** @type {((event: {data: unknown}) => void)[]} */
  const listeners = [];
  /** @type {any} */
  const win = {};
  if (webview) {
    win.chrome = {
      webview: {
        postMessage: (/** @type {unknown} */ m) => posted.push(["webview", m]),
        addEventListener: (/** @type {string} */ type, /** @type {any} */ l) =>
          type === "message" && listeners.push(l),
      },
    };
  }
  if (wk) {
    win.webkit = {
      messageHandlers: {
        kelmar: { postMessage: (/** @type {unknown} */ m) => posted.push(["kelmar", m]) },
      },
    };
  }
  const dispatch = (/** @type {unknown} */ data) => listeners.forEach((l) => l({ data }));
  return { win, posted, dispatch };
}

describe("connectToHost", () => {
  const cases = [
    { name: "WebView2", hosts: { webview: true }, channel: "webview" },
    { name: "WKWebView", hosts: { wk: true }, channel: "kelmar" },
    { name: "both", hosts: { webview: true, wk: true }, channel: "kelmar" },
  ];
  for (const { name, hosts, channel } of cases) {
    it(`${name}: sends JSON text on the ${channel} channel`, () => {
      const { win, posted } = fakeWindow(hosts);
      const connection = connectToHost(win, counters());
      assert.ok(connection instanceof BridgeConnection);
      connection.send({ type: "arm" });
      assert.deepEqual(posted, [[channel, '{"type":"arm"}']]);
    });
  }

  it("without a host gives the preview engine, which answers a hello", async () => {
    const { win } = fakeWindow({});
    const connection = connectToHost(win, counters());
    assert.ok(connection instanceof PreviewEngine);
    assert.equal(win.kelmarBridge, undefined);
    const about = await new Promise((done) => {
      connection.onMessage((m) => m.type === "about" && done(m));
      connection.send({ type: "hello", protocolVersion: 23, viewWidth: 800, pixelRatio: 1 });
    });
    assert.deepEqual(about, { type: "about", version: "preview", contact: true });
  });

  it("hands WebView2 string messages to the bridge of the moment", () => {
    const { win, dispatch } = fakeWindow({ webview: true });
    const connection = connectToHost(win, counters());
    /** @type {unknown[]} */
    const heard = [];
    connection.onMessage((m) => heard.push(m));
    dispatch('{"type":"about"}');
    dispatch({ type: "about" });
    /** @type {unknown[]} */
    const replaced = [];
    win.kelmarBridge = { receive: (/** @type {unknown} */ text) => replaced.push(text) };
    dispatch('{"type":"error"}');
    assert.deepEqual(heard, [{ type: "about" }]);
    assert.deepEqual(replaced, ['{"type":"error"}']);
  });

  it("takes WKWebView messages through kelmarBridge.receive", () => {
    const { win } = fakeWindow({ wk: true });
    const connection = connectToHost(win, counters());
    /** @type {unknown[]} */
    const heard = [];
    connection.onMessage((m) => heard.push(m));
    win.kelmarBridge.receive('{"type":"lanes","laneSet":2,"lanes":[]}');
    win.kelmarBridge.receive("null");
    assert.deepEqual(heard, [{ type: "lanes", laneSet: 2, lanes: [] }]);
  });
});
