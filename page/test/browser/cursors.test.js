// Time and level cursors and the trigger marker on the built page: where they start, how drags
// snap (in raw and min/max frames, never with Alt), hiding outside the view, the marker's place
// and requests, and that no press on them reaches the screen's selection, zoom or reset.
import assert from "node:assert/strict";
import { browserSuite } from "./harness.js";
import { frameOf, idle, postedSince, startPage } from "./editor_screen.js";

const context = { viewport: { width: 1040, height: 580 } };
const left = 9;
const top = 49;
const width = 1022;
const height = 496;

// A raw trace that crosses zero between points 300 and 301 (at 300.4) and nowhere else; its
// extremes lie at the ends.
const raw = frameOf({
  mode: 1,
  visibleSamples: 1022,
  trace: Array.from({ length: 1022 }, (_, i) => (i - 300.4) / 1200),
});
// Min/max columns below zero up to 299, across zero at 300, above from 301: the crossing sits at
// the centre of column 300; the extremes lie at the ends.
const minMax = frameOf({
  trace: Array.from({ length: 2044 }, (_, k) => {
    const i = k >> 1;
    if (i === 300) return k % 2 === 0 ? -0.1 : 0.1;
    if (i < 300) return k % 2 === 0 ? -0.2 - (300 - i) / 10000 : -0.2;
    return k % 2 === 0 ? 0.2 : 0.2 + i / 10000;
  }),
});

/** @param {import("playwright-core").Page} page @param {string} selector */
const centreOf = (page, selector) =>
  page.evaluate((s) => {
    const r = /** @type {Element} */ (document.querySelector(s)).getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, selector);

/**
 * Drags from the centre of an element to a point, wobbling on the way.
 * @param {import("playwright-core").Page} page @param {string} selector
 * @param {{x?: number, y?: number, dx?: number, dy?: number, alt?: boolean}} to
 */
async function dragFrom(page, selector, to) {
  const from = await centreOf(page, selector);
  const x = to.x ?? from.x + (to.dx ?? 0);
  const y = to.y ?? from.y + (to.dy ?? 0);
  if (to.alt) await page.keyboard.down("Alt");
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move((from.x + x) / 2 + 3, (from.y + y) / 2, { steps: 3 });
  await page.mouse.move(x, y, { steps: 3 });
  await page.mouse.up();
  if (to.alt) await page.keyboard.up("Alt");
  await idle(page, 2);
}

/** A cursor's place as a fraction of the screen, NaN while hidden. */
const placeOf = (
  /** @type {import("playwright-core").Page} */ page,
  /** @type {string} */ selector,
) =>
  page.evaluate((s) => {
    const e = /** @type {HTMLElement} */ (document.querySelector(s));
    return e.hidden ? NaN : parseFloat(e.style.left || e.style.top) / 100;
  }, selector);

const near = (/** @type {number} */ a, /** @type {number} */ b, what = "", within = 1e-6) =>
  assert.ok(Math.abs(a - b) < within, `${what} ${a} is not ${b}`);

browserSuite("cursors and trigger marker", (pageTest) => {
  pageTest(
    "cursors start at their places and hide outside the view",
    { context },
    async (world) => {
      const { page } = world;
      await startPage(world, { viewLayout: "stacked", channelViews: ["mid"] });
      await page.click("#time-cursors");
      await page.click("#level-cursors");
      await idle(page);
      near(await placeOf(page, "#cursor-a"), 1 / 3, "A");
      near(await placeOf(page, "#cursor-b"), 2 / 3, "B");
      const levels = await page.evaluate(() =>
        [...document.querySelectorAll("#level-cursor-lines .level-cursor")].map((e) => [
          /** @type {HTMLElement} */ (e).dataset.key,
          e.textContent,
          parseFloat(/** @type {HTMLElement} */ (e).style.top),
        ]),
      );
      assert.deepEqual(levels, [
        ["first", "1", 25],
        ["second", "2", 37.5],
      ]);
      await page.mouse.move(left + 0.5 * width, top + 100);
      await page.mouse.down();
      await page.mouse.move(left + 0.9 * width, top + 100, { steps: 4 });
      await page.mouse.up();
      await idle(page);
      assert.ok(Number.isNaN(await placeOf(page, "#cursor-a")), "A at 1/3 is left of the view");
      near(await placeOf(page, "#cursor-b"), (2 / 3 - 0.5) / 0.4, "B");
    },
  );

  for (const [name, frame, crossing] of /** @type {const} */ ([
    ["raw", raw, 300.4],
    ["min/max", minMax, 300.5],
  ])) {
    pageTest(
      `time cursors snap to a zero crossing in a ${name} frame`,
      { context },
      async (world) => {
        const { page } = world;
        await startPage(world, {}, frame);
        await page.click("#time-cursors");
        await idle(page);
        const at = crossing / 1022;
        // 8 pixels away: snaps; with Alt it stays where the pointer is.
        await dragFrom(page, "#cursor-a", { x: left + at * width + 8, y: top + 200 });
        near(await placeOf(page, "#cursor-a"), at, "snapped");
        await dragFrom(page, "#cursor-a", { x: left + at * width + 8, y: top + 200, alt: true });
        near(await placeOf(page, "#cursor-a"), at + 8 / width, "with Alt");
        // 12 pixels from the crossing and far from the extremes: nothing in reach.
        await dragFrom(page, "#cursor-b", { x: left + at * width - 12, y: top + 200 });
        near(await placeOf(page, "#cursor-b"), at - 12 / width, "out of reach");
      },
    );
  }

  pageTest("level cursors snap to the peak", { context }, async (world) => {
    const { page } = world;
    await startPage(world, { viewLayout: "overlaid" });
    await page.click("#level-cursors");
    await idle(page);
    // The sine's peak is 0.5 of the scale: 124 pixels above the middle; 6 pixels short of it.
    await dragFrom(page, ".level-cursor[data-key=first]", {
      x: left + 500,
      y: top + height / 2 - 118,
    });
    // The sampled sine's peak is within 1e-4 of 0.5.
    near(await placeOf(page, ".level-cursor[data-key=first]"), 0.25, "snapped to 0.5", 1e-4);
    await dragFrom(page, ".level-cursor[data-key=second]", {
      x: left + 500,
      y: top + height / 2 + 118,
    });
    near(await placeOf(page, ".level-cursor[data-key=second]"), 0.75, "snapped to −0.5", 1e-4);
  });

  pageTest(
    "presses on cursors and the marker never reach the screen",
    { context },
    async (world) => {
      const { page, host } = world;
      await startPage(world, { timeBase: "trigger", viewLayout: "overlaid" });
      await page.click("#time-cursors");
      await page.click("#level-cursors");
      await idle(page);
      const mark = host.messages.length;
      for (const selector of ["#cursor-a", ".level-cursor[data-key=first]", "#trigger-marker"]) {
        await dragFrom(page, selector, { dx: -6, dy: -60 });
        await dragFrom(page, selector, { dx: 60, dy: 6 });
        const at = await centreOf(page, selector);
        await page.mouse.dblclick(at.x, at.y);
        const selection = await page.evaluate(() => document.getElementById("selection")?.hidden);
        assert.equal(selection, true, selector);
      }
      assert.deepEqual(postedSince(world.host, mark), []);
      const levels = postedSince(host, mark, ["setSetting"]);
      assert.ok(levels.length > 0 && levels.every((m) => m.name === "triggerLevel"));
    },
  );

  pageTest("the trigger marker's place, and the levels it asks for", { context }, async (world) => {
    const { page, host } = world;
    const answer = await startPage(world, {
      timeBase: "trigger",
      triggerLevel: 0.25,
      viewLayout: "overlaid",
    });
    const marker = await centreOf(page, "#trigger-marker");
    assert.ok(
      Math.abs(marker.y - (top + height / 2 - 0.25 * (height / 2))) < 0.5,
      String(marker.y),
    );
    await host.deliver(JSON.stringify({ type: "stateChanged", name: "verticalScale", value: -6 }));
    await idle(page);
    const scaled = await centreOf(page, "#trigger-marker");
    assert.ok(Math.abs(scaled.y - (top + height / 2 - 0.25 * 1.9953 * (height / 2))) < 0.5);

    const mark = host.messages.length;
    await dragFrom(page, "#trigger-marker", { dy: -37 });
    // At +6 dB the lane's top edge reads 2, beyond the setting's range.
    await host.deliver(JSON.stringify({ type: "stateChanged", name: "verticalScale", value: 6 }));
    await idle(page);
    await dragFrom(page, "#trigger-marker", { y: top + 1 });
    const asked = postedSince(host, mark, ["setSetting"]).map((m) => m.value);
    assert.ok(
      asked.every((v) => Math.round(v * 1000) / 1000 === v),
      String(asked),
    );
    assert.equal(asked.at(-1), 1);

    for (const [settings, fields] of /** @type {const} */ ([
      [{ timeBase: "beats" }, {}],
      [{ timeBase: "trigger" }, { freeRunning: true }],
    ])) {
      for (const [name, value] of Object.entries(settings)) {
        await host.deliver(JSON.stringify({ type: "stateChanged", name, value }));
      }
      await answer(frameOf(fields));
      const hidden = await page.evaluate(() => document.getElementById("trigger-marker")?.hidden);
      assert.equal(hidden, true, JSON.stringify([settings, fields]));
    }
  });
});
