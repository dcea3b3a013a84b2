// The built page with no host at all: its preview engine answers the hello and frames flow on the
// page's own clock, and the page's query reaches the settings and the about record.
import assert from "node:assert/strict";
import { browserSuite } from "./harness.js";

/**
 * Takes the host stand-in away, so that the page finds no channel, and keeps every "about" that
 * the page parses (the page itself keeps none).
 * @param {import("playwright-core").Page} page
 */
async function withoutHost(page) {
  await page.addInitScript(() => {
    const w = /** @type {any} */ (window);
    delete w.chrome.webview;
    w.__abouts = [];
    const parse = JSON.parse;
    JSON.parse = (text, reviver) => {
      const value = parse(text, reviver);
      if (value?.type === "about") w.__abouts.push(value);
      return value;
    };
  });
  await page.clock.install();
}

/** @param {import("playwright-core").Page} page */
const seen = (page) =>
  page.evaluate(() => {
    const w = /** @type {any} */ (window);
    const { frameCount, snapshot, lastFrame } = w.kelmarDebug;
    return {
      frameCount,
      settings: snapshot?.settings,
      frame: lastFrame && {
        pointCount: lastFrame.pointCount,
        synced: lastFrame.synced,
        freeRunning: lastFrame.freeRunning,
        spanSeconds: lastFrame.spanSeconds,
      },
      abouts: w.__abouts,
    };
  });

browserSuite("page without a host", (pageTest) => {
  pageTest("its preview engine answers and frames flow", {}, async ({ page, host, load }) => {
    await withoutHost(page);
    await load();
    await page.clock.runFor(200);
    const first = await seen(page);
    assert.ok(first.frameCount > 0, "no frame in the first 200 ms");
    assert.equal(first.settings.timeBase, "beats");
    assert.deepEqual(first.abouts, [{ type: "about", version: "preview", contact: true }]);
    const width = await page.evaluate(() => document.getElementById("trace")?.getBoundingClientRect().width ?? 0);
    assert.deepEqual(first.frame, {
      pointCount: Math.round(width),
      synced: true,
      freeRunning: false,
      spanSeconds: 0,
    });
    await page.clock.runFor(500);
    const later = await seen(page);
    assert.ok(
      later.frameCount >= first.frameCount + 10,
      `${first.frameCount} → ${later.frameCount}`,
    );
    assert.equal(host.messages.length, 0, "the page posted to a host");
  });

  pageTest("the query reaches the snapshot and the about record", {}, async ({ page, load }) => {
    await withoutHost(page);
    await load("/?timeBase=free&freeSpan=2&version=1.2.3&meter=loud");
    await page.clock.runFor(100);
    const { settings, frame, abouts } = await seen(page);
    assert.deepEqual([settings.timeBase, settings.freeSpan, settings.meter], ["free", 2, "off"]);
    assert.deepEqual([frame?.freeRunning, frame?.spanSeconds], [true, 2]);
    assert.deepEqual(abouts, [{ type: "about", version: "1.2.3", contact: true }]);
  });
});
