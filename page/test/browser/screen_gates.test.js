// The refresh pass's gates on the built page: a stream of identical frozen frames changes nothing
// in the document after the first, and on a live stream the readouts move only on the 100 ms beat.
import assert from "node:assert/strict";
import { browserSuite } from "./harness.js";
import { frameOf, startPage } from "./editor_screen.js";

const context = { viewport: { width: 1040, height: 580 } };
// The native layer draws: SwiftShader would pace the stream to its own speed.
const native = { nativeTraces: true, nativeGraphicsLost: false };

/**
 * Watches the document from now on: the time of every mutation and where it happened.
 * @param {import("playwright-core").Page} page
 */
const watch = (page) =>
  page.evaluate(() => {
    const w = /** @type {any} */ (window);
    w.__mutations = [];
    new MutationObserver((records) => {
      const now = performance.now();
      for (const r of records) {
        const target = /** @type {Element} */ (
          r.target.nodeType === 1 ? r.target : r.target.parentElement
        );
        w.__mutations.push({ time: now, in: target?.closest?.("[id]")?.id ?? "?", type: r.type });
      }
    }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  });

/** @param {import("playwright-core").Page} page @returns {Promise<{time: number, in: string}[]>} */
const mutations = (page) => page.evaluate(() => /** @type {any} */ (window).__mutations);

browserSuite("screen gates", (pageTest) => {
  pageTest("identical frozen frames change nothing after the first", { context }, async (world) => {
    const { page } = world;
    const frozen = frameOf({ frozen: true, peak: 0.5, rms: 0.35, panReach: 1 });
    const answer = await startPage(world, { meter: "on", timeBase: "free" }, frozen, native);
    await page.click("#time-cursors");
    await answer(frozen);
    await page.waitForTimeout(200);
    await watch(page);
    const end = Date.now() + 2000;
    let frames = 0;
    while (Date.now() < end) {
      await (await world.host.nextFrameRequest()).answer(frozen);
      frames++;
    }
    assert.ok(frames >= 20, `only ${frames} frames`);
    assert.deepEqual(await mutations(page), []);
  });

  pageTest(
    "on a live stream the readouts move only on the 100 ms beat",
    { context },
    async (world) => {
      const { page } = world;
      const answer = await startPage(world, { meter: "on" }, frameOf(), native);
      await page.waitForTimeout(200);
      await watch(page);
      const end = Date.now() + 1500;
      let n = 0;
      while (Date.now() < end) {
        await (
          await world.host.nextFrameRequest()
        ).answer(frameOf({ peak: 0.1 + (n++ % 50) / 100 }));
      }
      const times = (await mutations(page))
        .filter((m) => m.in === "cursor-readout")
        .map((m) => m.time);
      const changes = times.filter((t, i) => i === 0 || t - times[i - 1] > 1);
      // At most one change per beat (a late beat may be caught up just before the next one).
      const span = changes.at(-1) - changes[0];
      assert.ok(changes.length >= 3, `${changes.length} readout changes`);
      assert.ok(changes.length <= Math.ceil(span / 100) + 1, `${changes.length} in ${span} ms`);
      assert.ok(n > changes.length, `${n} frames, ${changes.length} readout changes`);
    },
  );
});
