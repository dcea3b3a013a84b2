// The help tooltip in the browser under the plug-in's policy, on a fake clock: the resting delay,
// what shows while help is off, the pinned "help is on" card, placement at the window's edges,
// and host names shown as text.
import assert from "node:assert/strict";
import { browserSuite } from "./harness.js";

const fixture = new URL("./fixtures/help_tips.js", import.meta.url);
const hostileName = "<img src=x onerror=alert(1)>";

/** @param {import("playwright-core").Page} page */
function tipState(page) {
  return page.evaluate(() => {
    const tip = /** @type {HTMLElement} */ (document.getElementById("help-tip"));
    const r = tip.getBoundingClientRect();
    return {
      hidden: tip.hidden,
      title: tip.querySelector(".help-title")?.textContent ?? null,
      text: tip.textContent,
      tags: [...tip.children].map((c) => c.tagName.toLowerCase() + "." + c.className),
      left: r.left,
      top: r.top,
      right: r.right,
      bottom: r.bottom,
      width: innerWidth,
      height: innerHeight,
    };
  });
}

/** @param {import("playwright-core").Page} page @param {string} id */
async function pointAt(page, id, dx = 0) {
  const box = await page.locator(`#${id}`).boundingBox();
  assert.ok(box, id);
  await page.mouse.move(box.x + box.width / 2 + dx, box.y + box.height / 2);
  return box;
}

browserSuite("help tips", (pageTest) => {
  /** @param {import("./harness.js").PageWorld} world */
  const open = async ({ page, load }, search = "") => {
    // Time stands still but for runFor, so that a delay is measured to the millisecond.
    await page.clock.install({ time: new Date("2026-01-01T00:00:00Z") });
    await page.clock.pauseAt(new Date("2026-01-01T00:00:01Z"));
    await load(`/${search}`);
  };

  pageTest("a card shows after the pointer rests 400 ms, with help on", { fixture }, async (world) => {
    const { page } = world;
    await open(world);
    await page.click("#help");
    await pointAt(page, "span");
    await page.clock.runFor(399);
    assert.equal((await tipState(page)).hidden, true);
    await page.clock.runFor(1);
    const tip = await tipState(page);
    assert.equal(tip.hidden, false);
    assert.equal(tip.title, "Time span");
    assert.deepEqual(tip.tags, [
      "strong.help-title",
      "p.help-lead",
      "dl.help-actions",
      "p.help-note",
    ]);
    // A move restarts the wait; a press or a wheel hides the tip.
    await pointAt(page, "span", 3);
    assert.equal((await tipState(page)).hidden, true);
    await page.clock.runFor(400);
    assert.equal((await tipState(page)).hidden, false);
    await page.mouse.down();
    assert.equal((await tipState(page)).hidden, true);
    await page.mouse.up();
    await pointAt(page, "span", 1);
    await page.clock.runFor(400);
    assert.equal((await tipState(page)).hidden, false);
    // The wheel reaches the page on its own time: the tip is looked at once it has.
    const wheeled = page.evaluate(
      () => new Promise((resolve) => addEventListener("wheel", resolve, { once: true })),
    );
    await page.mouse.wheel(0, 40);
    await wheeled;
    assert.equal((await tipState(page)).hidden, true);
  });

  pageTest("with help off only the help button's card shows", { fixture }, async (world) => {
    const { page } = world;
    await open(world);
    await pointAt(page, "span");
    await page.clock.runFor(2000);
    assert.equal((await tipState(page)).hidden, true);
    await pointAt(page, "plain");
    await page.clock.runFor(2000);
    assert.equal((await tipState(page)).hidden, true);
    await pointAt(page, "help");
    await page.clock.runFor(400);
    assert.equal((await tipState(page)).title, "Help");
  });

  pageTest("help on pins its card above the button until the pointer leaves it", { fixture }, async (world) => {
    const { page } = world;
    await open(world);
    const button = await pointAt(page, "help");
    await page.mouse.down();
    await page.mouse.up();
    const tip = await tipState(page);
    assert.equal(tip.title, "Help is on");
    assert.equal(tip.right, button.x + button.width);
    assert.equal(tip.bottom, button.y - 7);
    assert.ok(tip.left >= 6 && tip.top >= 6 && tip.right <= tip.width - 6);
    await pointAt(page, "help", 5);
    await page.clock.runFor(1000);
    assert.equal((await tipState(page)).title, "Help is on");
    await pointAt(page, "span");
    assert.equal((await tipState(page)).hidden, true);
    // Turning help off hides whatever shows.
    await page.clock.runFor(400);
    assert.equal((await tipState(page)).title, "Time span");
    await page.click("#help");
    assert.equal((await tipState(page)).hidden, true);
  });

  pageTest("place() flips at the window's edges and keeps 6 pixels from top and left", { fixture }, async (world) => {
    const { page } = world;
    await open(world);
    const at = (/** @type {number} */ x, /** @type {number} */ y, name = "a name") =>
      page.evaluate(([x, y, name]) => {
        /** @type {any} */ (window).helpTips.showName(name, x, y);
      }, /** @type {const} */ ([x, y, name]));
    await at(100, 100);
    let tip = await tipState(page);
    assert.deepEqual([tip.left, tip.top], [114, 114]);
    const w = tip.right - tip.left;
    const h = tip.bottom - tip.top;
    await at(tip.width - 20, tip.height - 20);
    tip = await tipState(page);
    assert.deepEqual([tip.right, tip.bottom], [tip.width - 34, tip.height - 34]);
    assert.deepEqual([tip.right - tip.left, tip.bottom - tip.top], [w, h]);
    // Too wide for either side: it keeps 6 pixels from the left edge.
    await page.setViewportSize({ width: 320, height: 240 });
    await at(150, 10, "a long name ".repeat(6));
    tip = await tipState(page);
    assert.equal(tip.left, 6);
    assert.equal(tip.top, 24);
  });

  pageTest("a host's name shows as text, on hover and on keyboard focus", { fixture }, async (world) => {
    const { page } = world;
    await open(world, "?name=" + encodeURIComponent(hostileName));
    await page.evaluate(() => {
      window.alert = () => console.error("alert ran");
    });
    await page.click("#help");
    await pointAt(page, "name-row", 20);
    await page.clock.runFor(400);
    let tip = await tipState(page);
    assert.equal(tip.text, hostileName);
    assert.deepEqual(tip.tags, []);
    await page.mouse.move(1, 1);
    await page.focus("#name-row input");
    tip = await tipState(page);
    assert.equal(tip.text, hostileName);
    const name = await page.locator("#name-row .cut-name").boundingBox();
    assert.ok(name && tip.top >= name.y + name.height);
    await page.evaluate(() => /** @type {HTMLElement} */ (document.activeElement).blur());
    assert.equal((await tipState(page)).hidden, true);
  });
});
