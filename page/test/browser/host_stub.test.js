// The stand-in for the WebView2 host: what the page posts, what the host delivers, and the frame
// long-poll, which the page's own tests lean on.
import assert from "node:assert/strict";
import { browserSuite } from "./harness.js";

/** Starts a frame fetch in the page, kept as window.frameResult; reports whether it settled. */
const startFrameFetch = () => {
  const w = /** @type {any} */ (window);
  w.frameSettled = false;
  w.frameResult = fetch("kelmar://ui/frame?n=1", { cache: "no-store" })
    .then(async (r) => ({ status: r.status, bytes: [...new Uint8Array(await r.arrayBuffer())] }))
    .catch((e) => ({ error: `${e.name}: ${e.message}` }))
    .finally(() => (w.frameSettled = true));
};

browserSuite("host stand-in", (pageTest) => {
  pageTest("records posted strings and fails on anything else", {}, async ({ page, host, problems, load }) => {
    await load();
    await page.evaluate(() => {
      const webview = /** @type {any} */ (window).chrome.webview;
      webview.postMessage('{"type":"hello"}');
      webview.postMessage({ type: "hello" });
    });
    assert.deepEqual(await host.waitForMessages(1), ['{"type":"hello"}']);
    await problems.take("host", /postMessage got object, not a string/);
  });

  pageTest("delivers messages on a later task, also under a paused clock", {}, async ({ page, host, load }) => {
    await page.clock.install({ time: new Date("2026-01-01T00:00:00Z") });
    await load();
    await page.clock.pauseAt(new Date("2026-01-01T00:00:01Z"));
    const heardAtOnce = await page.evaluate(() => {
      const w = /** @type {any} */ (window);
      w.heard = [];
      w.chrome.webview.addEventListener("message", (/** @type {{data: string}} */ e) => w.heard.push(e.data));
      w.__kelmarTestHost.deliver("one");
      return w.heard.length;
    });
    assert.equal(heardAtOnce, 0);
    await host.deliver("two");
    await page.waitForFunction(() => /** @type {any} */ (window).heard.length === 2, null, { timeout: 5000 });
    assert.deepEqual(await page.evaluate(() => /** @type {any} */ (window).heard), ["one", "two"]);
  });

  pageTest("holds a frame fetch until the test answers it", {}, async ({ page, host, load }) => {
    await load();
    await page.evaluate(startFrameFetch);
    const request = await host.nextFrameRequest();
    assert.equal(request.url, "kelmar://ui/frame?n=1");
    assert.equal(request.cache, "no-store");
    await page.waitForTimeout(100);
    assert.equal(await page.evaluate(() => /** @type {any} */ (window).frameSettled), false);
    await request.answer(new Uint8Array([1, 2, 254]));
    assert.deepEqual(await page.evaluate(() => /** @type {any} */ (window).frameResult), {
      status: 200,
      bytes: [1, 2, 254],
    });
  });

  pageTest("answers a frame fetch empty or makes it fail", {}, async ({ page, host, load }) => {
    await load();
    await page.evaluate(startFrameFetch);
    await (await host.nextFrameRequest()).answer();
    assert.deepEqual(await page.evaluate(() => /** @type {any} */ (window).frameResult), {
      status: 200,
      bytes: [],
    });
    await page.evaluate(startFrameFetch);
    await (await host.nextFrameRequest()).reject();
    assert.deepEqual(await page.evaluate(() => /** @type {any} */ (window).frameResult), {
      error: "TypeError: Failed to fetch",
    });
  });

  pageTest("passes other fetches to the served site", {}, async ({ page, load }) => {
    await load();
    const answer = await page.evaluate(async () => {
      const r = await fetch("/index.html");
      return { status: r.status, type: r.headers.get("Content-Type"), policy: r.headers.get("Content-Security-Policy") };
    });
    assert.equal(answer.status, 200);
    assert.equal(answer.type, "text/html; charset=utf-8");
    assert.match(answer.policy ?? "", /^default-src 'none'; /);
  });
});
