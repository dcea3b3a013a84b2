// The built page's end of the protocol under the stand-in host: hello as text, one frame fetch at a
// time, what ends the fetches and what does not, text that is no message, the WKWebView variant and
// what window.kelmarDebug keeps.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { browserSuite } from "./harness.js";

const goldenFrames = JSON.parse(
  readFileSync(new URL("../../../tests/fixtures/golden_frames.json", import.meta.url), "utf8"),
);
const rawFrame = goldenFrames.find((/** @type {any} */ f) => f.name === "raw, left and mid");
const frameBytes = new Uint8Array(Buffer.from(rawFrame.hex, "hex"));
const snapshot = {
  type: "snapshot",
  protocolVersion: 23,
  settings: { meter: "on" },
  sampleRate: 48000,
  inputChannels: 2,
};

/** Lets a few animation frames and timers pass, in which a wrong request would be made. */
function idle(/** @type {import("playwright-core").Page} */ page) {
  return page.evaluate(
    () =>
      new Promise((done) => {
        let frames = 4;
        const step = () => (--frames > 0 ? requestAnimationFrame(step) : setTimeout(done, 100));
        requestAnimationFrame(step);
      }),
  );
}

/** @param {import("playwright-core").Page} page */
const debugCounts = (page) =>
  page.evaluate(() => {
    const d = /** @type {any} */ (window).kelmarDebug;
    return { frameCount: d.frameCount, framesReceived: d.perf.framesReceived };
  });

browserSuite("page protocol", (pageTest) => {
  pageTest(
    "says hello in text, then keeps one frame fetch open",
    {},
    async ({ page, host, load }) => {
      await load();
      const [, hello] = await host.waitForMessages(2);
      const width = await page.evaluate(() => document.getElementById("trace")?.getBoundingClientRect().width);
      assert.deepEqual(JSON.parse(hello), {
        type: "hello",
        protocolVersion: 23,
        viewWidth: width,
        pixelRatio: 1,
      });
      for (let n = 0; n < 3; ++n) {
        const request = await host.nextFrameRequest();
        assert.deepEqual([request.url, request.cache], ["kelmar://ui/frame", "no-store"]);
        await idle(page);
        assert.equal(host.untakenFrameRequests, 0, "a second fetch while one is open");
        await request.answer(frameBytes);
      }
      await host.nextFrameRequest();
      assert.deepEqual(await debugCounts(page), { frameCount: 3, framesReceived: 3 });
    },
  );

  pageTest(
    "asks again at once after a frame that does not decode, counting nothing",
    {},
    async ({ page, host, problems, load }) => {
      await load();
      await (await host.nextFrameRequest()).answer(frameBytes.subarray(0, 151));
      await problems.take("console", /Frame of 151 bytes is shorter than its header/);
      await host.nextFrameRequest();
      await idle(page);
      assert.equal(host.untakenFrameRequests, 0);
      assert.deepEqual(await debugCounts(page), { frameCount: 0, framesReceived: 0 });
    },
  );

  for (const end of ["empty", "rejected"]) {
    pageTest(`makes no new fetch after a ${end} one`, {}, async ({ page, host, load }) => {
      await load();
      const request = await host.nextFrameRequest();
      await (end === "empty" ? request.answer() : request.reject());
      await idle(page);
      assert.equal(host.untakenFrameRequests, 0);
    });
  }

  pageTest("ignores text that is no message", {}, async ({ page, host, load }) => {
    await load();
    await host.waitForMessages(1);
    for (const text of ["x", "null", "[]", '{"type":5}', "7"]) await host.deliver(text);
    await host.deliver(JSON.stringify(snapshot));
    await page.waitForFunction(() => /** @type {any} */ (window).kelmarDebug.snapshot);
    const kept = await page.evaluate(() => {
      const { snapshot, lastState, error } = /** @type {any} */ (window).kelmarDebug;
      return { snapshot, lastState, error };
    });
    assert.deepEqual(kept, { snapshot, lastState: undefined, error: undefined });
  });

  pageTest("keeps the snapshot, lastState and lastFrame", {}, async ({ page, host, load }) => {
    await load();
    const stateChanged = { type: "stateChanged", name: "timeBase", value: "free" };
    const error = { type: "error", code: "protocolMismatch", message: "no" };
    for (const m of [snapshot, stateChanged, error]) await host.deliver(JSON.stringify(m));
    await (await host.nextFrameRequest()).answer(frameBytes);
    await host.nextFrameRequest();
    const kept = await page.evaluate(() => {
      const d = /** @type {any} */ (window).kelmarDebug;
      const f = d.lastFrame;
      return {
        snapshot: d.snapshot,
        lastState: d.lastState,
        error: d.error,
        frame: { pointCount: f.pointCount, left: [...f.views.get(0)], mid: [...f.views.get(2)] },
        bytesReceived: d.perf.bytesReceived,
        requestFrame: typeof d.requestFrame,
      };
    });
    assert.deepEqual(kept, {
      snapshot,
      lastState: stateChanged,
      error,
      frame: { pointCount: 3, left: [0.5, -0.5, 0.25], mid: [0.125, Infinity, -0.375] },
      bytesReceived: frameBytes.length,
      requestFrame: "function",
    });
  });

  pageTest(
    "under WKWebView: in through kelmarBridge.receive, out through the kelmar handler",
    {},
    async ({ page, host, load }) => {
      await page.addInitScript(() => {
        const w = /** @type {any} */ (window);
        delete w.chrome.webview;
        const report = (/** @type {unknown} */ m) =>
          typeof m === "string"
            ? w.__kelmarTestReport("message", m)
            : w.__kelmarTestReport("host", `the kelmar handler got ${typeof m}, not a string`);
        w.webkit = { messageHandlers: { kelmar: { postMessage: report } } };
      });
      await load();
      const [, hello] = await host.waitForMessages(2);
      assert.equal(JSON.parse(hello).type, "hello");
      await page.evaluate(
        (text) => /** @type {any} */ (window).kelmarBridge.receive(text),
        JSON.stringify(snapshot),
      );
      const kept = await page.evaluate(() => /** @type {any} */ (window).kelmarDebug.snapshot);
      assert.deepEqual(kept, snapshot);
    },
  );
});
