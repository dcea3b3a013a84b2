// The stand-in for the WebView2 host: what the page posts, what the host delivers, and the frame
// long-poll, which the page's own tests lean on.
import assert from "node:assert/strict";
import { browserSuite } from "./harness.js";

const fixture = new URL("./fixtures/blank.js", import.meta.url);

/** In the page: starts a frame fetch, whose outcome lands in window.frameResult. */
function startFrameFetch() {
  window.frameSettled = false;
  window.frameResult = fetch("kelmar://ui/frame?n=1", { cache: "no-store" })
    .then(async (r) => ({ status: r.status, bytes: [...new Uint8Array(await r.arrayBuffer())] }))
    .catch((e) => ({ error: `${e.name}: ${e.message}` }))
    .finally(() => (window.frameSettled = true));
}

browserSuite("host stand-in", (pageTest) => {
  pageTest("records posted strings and fails on anything else", { fixture }, async (world) => {
    await world.load();
    await world.page.evaluate(() => {
      window.chrome.webview.postMessage('{"type":"hello"}');
      window.chrome.webview.postMessage({ type: "hello" });
    });
    assert.deepEqual(await world.host.waitForMessages(1), ['{"type":"hello"}']);
    await world.problems.take("host", /^postMessage got object, not a string$/);
  });

  pageTest(
    "delivers on a later task, also under a paused clock",
    { fixture },
    async ({ page, host, load }) => {
      await page.clock.install({ time: new Date("2026-01-01T00:00:00Z") });
      await load();
      await page.clock.pauseAt(new Date("2026-01-01T00:00:01Z"));
      const heardAtOnce = await page.evaluate(() => {
        window.heard = [];
        window.chrome.webview.addEventListener("message", (e) => window.heard.push(e.data));
        window.__kelmarTestHost.deliver("one");
        return window.heard.length;
      });
      assert.equal(heardAtOnce, 0);
      await host.deliver("two");
      await page.waitForFunction(() => window.heard.length === 2, null, { timeout: 5000 });
      assert.deepEqual(await page.evaluate(() => window.heard), ["one", "two"]);
    },
  );

  pageTest(
    "holds a frame fetch until the test answers it",
    { fixture },
    async ({ page, host, load }) => {
      await load();
      await page.evaluate(startFrameFetch);
      const request = await host.nextFrameRequest();
      assert.equal(request.url, "kelmar://ui/frame?n=1");
      assert.equal(request.cache, "no-store");
      await page.evaluate(() => new Promise((done) => setTimeout(done, 100)));
      assert.equal(await page.evaluate(() => window.frameSettled), false);
      await request.answer(new Uint8Array([1, 2, 254]));
      const result = await page.evaluate(() => window.frameResult);
      assert.deepEqual(result, { status: 200, bytes: [1, 2, 254] });
    },
  );

  pageTest(
    "answers a frame fetch empty or makes it fail",
    { fixture },
    async ({ page, host, load }) => {
      await load();
      await page.evaluate(startFrameFetch);
      await (await host.nextFrameRequest()).answer();
      assert.deepEqual(await page.evaluate(() => window.frameResult), { status: 200, bytes: [] });
      await page.evaluate(startFrameFetch);
      await (await host.nextFrameRequest()).reject();
      const failed = await page.evaluate(() => window.frameResult);
      assert.deepEqual(failed, { error: "TypeError: Failed to fetch" });
    },
  );

  pageTest("passes other fetches to the served site", { fixture }, async ({ page, load }) => {
    await load();
    const answer = await page.evaluate(async () => {
      const r = await fetch("/?from=page");
      return { status: r.status, type: r.headers.get("Content-Type") };
    });
    assert.deepEqual(answer, { status: 200, type: "text/html; charset=utf-8" });
  });
});
