// The toolbar and status bar in the page's own document under the plug-in's policy, over a real
// store and backend: the check lists' edge cases (a mono track, 15 tracks shown), Compare's order
// of requests, boxes that wait for the echo, popovers, the trigger tools, summaries, the buttons'
// messages, the grip's pace, refreshes that touch nothing, host text as text, and the bars at the
// minimum width. One test runs on the preview engine instead of the host stand-in.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { defaults } from "../../src/protocol/settings.js";
import { browserSuite } from "./harness.js";

const fixture = new URL("./fixtures/page_controls.js", import.meta.url);
const indexHtml = await readFile(new URL("../../index.html", import.meta.url), "utf8");
const body = indexHtml.slice(indexHtml.indexOf("<body>") + 6, indexHtml.indexOf("</body>"));

/** @typedef {import("./harness.js").PageWorld} World */

/** Waits until the page has run every task posted before this call. */
const drain = (/** @type {import("playwright-core").Page} */ page) =>
  page.evaluate(
    () =>
      new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => setTimeout(resolve, 0);
        channel.port2.postMessage(0);
      }),
  );

/**
 * Opens the controls; with settings, the host stand-in answers with a snapshot of them.
 * @param {World} world @param {{settings?: Record<string, unknown>, inputChannels?: number, preview?: boolean}} [options]
 */
async function open(world, { settings = {}, inputChannels = 2, preview = false } = {}) {
  const { page, host, load } = world;
  if (preview) {
    await page.addInitScript(() => {
      delete (/** @type {any} */ (window).chrome.webview);
    });
  }
  await load();
  await page.evaluate((html) => /** @type {any} */ (window).start(html), body);
  if (preview) return;
  await send(world, {
    type: "snapshot",
    protocolVersion: 23,
    settings: { ...defaults(), ...settings },
    sampleRate: 48000,
    inputChannels,
  });
  host.messages.length = 0;
}

/** @param {World} world @param {object} message */
async function send({ page, host }, message) {
  await host.deliver(JSON.stringify(message));
  await drain(page);
}

/** @param {World} world @param {string} name @param {unknown} value */
const echo = (world, name, value) => send(world, { type: "stateChanged", name, value });

/** The messages the page posted since the last call, parsed; frame requests are no messages. */
async function posted(/** @type {World} */ { page, host }) {
  await drain(page);
  return host.messages.splice(0).map((text) => JSON.parse(text));
}

/** @param {import("playwright-core").Page} page @param {string} list */
const rows = (page, list) =>
  page.evaluate((id) => {
    const element = /** @type {HTMLElement} */ (document.getElementById(id));
    return [...element.querySelectorAll(".check-row")].map((row) => {
      const box = /** @type {HTMLInputElement} */ (row.querySelector("input"));
      return {
        name: row.querySelector(".cut-name")?.getAttribute("data-name"),
        checked: box.checked,
        locked: box.getAttribute("aria-disabled") === "true" ? box.getAttribute("aria-description") : null,
        tag: row.querySelector(".check-tag")?.textContent ?? "",
      };
    });
  }, list);

/** @param {number} id @param {Record<string, unknown>} [rest] */
const track = (id, rest = {}) => ({ id, name: "Track " + id, colour: null, own: false, instance: 0, shown: false, ...rest });

browserSuite("page controls", (pageTest) => {
  pageTest("a mono track shows Left checked and locked; None and All send nothing", { fixture }, async (world) => {
    const { page } = world;
    await open(world, { settings: { channelViews: ["left"] }, inputChannels: 1 });
    await page.click("#views-details");
    const mono = "A mono track has one channel";
    assert.deepEqual(await rows(page, "channels"), [
      { name: "Left", checked: true, locked: mono, tag: "" },
      { name: "Right", checked: false, locked: mono, tag: "" },
      { name: "Mid", checked: false, locked: mono, tag: "" },
      { name: "Side", checked: false, locked: mono, tag: "" },
    ]);
    // A locked row is aria-disabled, which Playwright would wait on: the click is forced.
    await page.locator("#channels .check-row").nth(2).click({ force: true });
    await page.locator("#channels .check-row").first().click({ force: true });
    await page.locator("#channels button", { hasText: "None" }).click();
    await page.locator("#channels button", { hasText: "All" }).click();
    assert.deepEqual(await posted(world), []);
    // The only channel of a stereo track is locked for another reason; the rest ask.
    await send(world, { type: "snapshot", settings: { channelViews: ["mid"] }, inputChannels: 2 });
    assert.equal((await rows(page, "channels"))[2].locked, "One channel always shows");
    await page.locator("#channels button", { hasText: "None" }).click();
    await page.locator("#channels button", { hasText: "All" }).click();
    assert.deepEqual(
      (await posted(world)).map((m) => m.value),
      [["left"], ["left", "right", "mid", "side"]],
    );
  });

  pageTest("a click leaves the box as it was until the echo", { fixture }, async (world) => {
    const { page } = world;
    await open(world);
    await page.click("#views-details");
    const mid = page.locator("#channels .check-row").nth(2);
    await mid.click();
    assert.equal((await rows(page, "channels"))[2].checked, false);
    // Space on the focused box asks too, and leaves it alone.
    await page.locator("#channels .check-row input").nth(3).focus();
    await page.keyboard.press("Space");
    assert.deepEqual(await posted(world), [
      { type: "setSetting", name: "channelViews", value: ["left", "right", "mid"] },
      { type: "setSetting", name: "channelViews", value: ["left", "right", "side"] },
    ]);
    assert.deepEqual((await rows(page, "channels")).map((r) => r.checked), [true, true, false, false]);
    await echo(world, "channelViews", ["left", "mid"]);
    assert.deepEqual((await rows(page, "channels")).map((r) => r.checked), [true, false, true, false]);
    assert.equal(await page.locator("#views-shown").textContent(), "2 of 4");
  });

  pageTest("with 15 tracks shown the others lock, and no request carries more than 14", { fixture }, async (world) => {
    const { page } = world;
    await open(world, { settings: { displayMode: "multi" } });
    const tracks = [
      track(1, { own: true, name: "Mix" }),
      ...Array.from({ length: 16 }, (_, i) => track(10 + i, { shown: i < 14 })),
    ];
    await send(world, { type: "tracks", tracks });
    await page.click("#views-details");
    const shown = await rows(page, "tracks");
    assert.deepEqual(shown[0], { name: "Mix", checked: true, locked: "This track is always shown", tag: "this track" });
    assert.deepEqual(shown.slice(15).map((r) => r.locked), ["At most 15 tracks are shown", "At most 15 tracks are shown"]);
    assert.equal(await page.locator("#views-count").textContent(), "15 of 17");
    await page.locator("#tracks .check-row").nth(16).click({ force: true });
    await page.locator("#tracks button", { hasText: "All" }).click();
    await page.locator("#tracks .check-row").nth(1).click();
    await page.locator("#tracks button", { hasText: "None" }).click();
    const sent = await posted(world);
    const others = tracks.slice(1).map((t) => t.id);
    assert.deepEqual(sent, [
      { type: "showTracks", ids: others.slice(0, 14) },
      { type: "showTracks", ids: others.slice(1, 14) },
      { type: "showTracks", ids: [] },
    ]);
  });

  pageTest("Compare asks for the lane before turning on; the row and label follow the echoes", { fixture }, async (world) => {
    const { page } = world;
    await open(world, { settings: { displayMode: "multi", laneChannel: "side" } });
    await page.click("#views-details");
    await page.locator("#compare button", { hasText: "Diff" }).click();
    assert.deepEqual(await posted(world), [
      { type: "setSetting", name: "compareLane", value: "difference" },
      { type: "setSetting", name: "compare", value: "on" },
    ]);
    const pressed = () => page.locator('#compare [aria-pressed="true"]').textContent();
    assert.equal(await pressed(), "Off");
    const label = () => page.locator("#views-details").getAttribute("aria-label");
    assert.equal(await label(), "Views: 1 of 1 track, Side");
    await echo(world, "compareLane", "difference");
    assert.equal(await pressed(), "Off");
    await echo(world, "compare", "on");
    assert.equal(await pressed(), "Diff");
    assert.equal(await label(), "Views: 1 of 1 track, Side, Compare difference");
    await page.locator("#compare button", { hasText: "Off" }).click();
    assert.deepEqual(await posted(world), [{ type: "setSetting", name: "compare", value: "off" }]);
  });

  pageTest("summaries, labels and the trigger tools follow each echo", { fixture }, async (world) => {
    const { page } = world;
    await open(world);
    const state = () =>
      page.evaluate(() => {
        const $ = (/** @type {string} */ id) => /** @type {HTMLElement} */ (document.getElementById(id));
        const shown = (/** @type {string} */ id) => $(id).checkVisibility();
        return {
          mode: $("mode-details").getAttribute("aria-label"),
          time: $("time-base-details").getAttribute("aria-label"),
          trigger: $("trigger-details").getAttribute("aria-label"),
          grid: $("grid-details").getAttribute("aria-label"),
          summary: [...$("time-base-summary").children].filter((c) => !c.hasAttribute("hidden")).map((c) => c.textContent),
          tools: shown("trigger-tools"),
          arm: shown("arm"),
          span: ["span-field", "free-span-field", "beat-span-field"].filter(shown),
          help: $("time-group").dataset.help,
          density: /** @type {HTMLButtonElement} */ ($("grid-density").firstElementChild).disabled,
          division: /** @type {HTMLButtonElement} */ ($("beat-division").firstElementChild).disabled,
        };
      });
    assert.deepEqual(await state(), {
      mode: "Mode: Single", time: "Time: Beats", trigger: "Trigger: Auto", grid: "Grid: Grid",
      summary: ["Beats"], tools: false, arm: false, span: ["beat-span-field"], help: "beatSpan",
      density: false, division: false,
    });
    await page.click("#time-base-details");
    await page.locator("#time-base button", { hasText: "Trig" }).click();
    assert.deepEqual(await posted(world), [{ type: "setSetting", name: "timeBase", value: "trigger" }]);
    assert.equal((await state()).time, "Time: Beats", "nothing changes before the echo");
    await echo(world, "timeBase", "trigger");
    await echo(world, "triggerMode", "single");
    await echo(world, "displayMode", "multi");
    assert.deepEqual(await state(), {
      mode: "Mode: Multi", time: "Time: Trig", trigger: "Trigger: Single", grid: "Grid: Grid",
      summary: ["Trig"], tools: true, arm: true, span: ["span-field"], help: "triggerSpan",
      density: false, division: true,
    });
    // The trigger popover closes when its time base goes.
    await page.click("#trigger-details");
    assert.equal(await page.locator("#trigger-popover").isVisible(), true);
    await echo(world, "gridType", "none");
    await echo(world, "timeBase", "free");
    const last = await state();
    assert.deepEqual([last.tools, last.arm, last.span, last.grid, last.density], [false, false, ["free-span-field"], "Grid: None", true]);
    assert.equal(await page.locator("#trigger-popover").isVisible(), false);
    assert.equal(await page.locator("#trigger-details").getAttribute("aria-expanded"), "false");
  });

  pageTest("popovers open one at a time, close outside and stay 8 px inside the edges", { fixture }, async (world) => {
    const { page } = world;
    await page.setViewportSize({ width: 1040, height: 600 });
    await open(world, { settings: { timeBase: "trigger" } });
    for (const name of ["mode", "views", "layout", "time-base", "trigger", "grid", "about"]) {
      await page.click(`#${name}-details`);
      const open = await page.evaluate(() =>
        [...document.querySelectorAll(".popover")].filter((p) => !p.hasAttribute("hidden")).map((p) => {
          const r = p.getBoundingClientRect();
          return { id: p.id, left: r.left, right: r.right, top: r.top, bottom: r.bottom };
        }),
      );
      assert.deepEqual(open.map((p) => p.id), [`${name}-popover`]);
      assert.ok(open[0].left >= 8 && open[0].right <= 1040 - 8, `${name}: ${open[0].left}..${open[0].right}`);
      assert.ok(open[0].top >= 0 && open[0].bottom <= 600, `${name} inside the window`);
      assert.equal(await page.getAttribute(`#${name}-details`, "aria-expanded"), "true");
    }
    await page.click("#about-details");
    assert.equal(await page.locator("#about-popover").isVisible(), false, "its button closes it");
    await page.click("#mode-details");
    await page.mouse.click(500, 300);
    assert.equal(await page.locator("#mode-popover").isVisible(), false, "a press outside closes it");
    assert.equal(await page.getAttribute("#mode-details", "aria-expanded"), "false");
  });

  pageTest("freeze, arm, contact, the toggles and the grip send their messages", { fixture }, async (world) => {
    const { page } = world;
    await open(world, { settings: { timeBase: "trigger", triggerMode: "single", meter: "on" } });
    await page.evaluate(() => /** @type {any} */ (window).setFrame({ frozen: true, readoutView: 2, triggerView: 0 }));
    assert.equal(await page.locator("#freeze-label span:not([hidden])").textContent(), "Frozen");
    await page.click("#freeze");
    await page.evaluate(() => /** @type {any} */ (window).setFrame({ frozen: false, readoutView: 2, triggerView: 0 }));
    await page.click("#freeze");
    await page.click("#arm");
    await page.click("#meter-toggle");
    await page.click("#hover-toggle");
    // The About record of the host shows the contact row; here the test does.
    await page.evaluate(() => {
      /** @type {HTMLElement} */ (document.getElementById("contact-row")).hidden = false;
    });
    await page.click("#about-details");
    await page.click("#contact");
    assert.deepEqual(await posted(world), [
      { type: "freeze", frozen: false },
      { type: "freeze", frozen: true },
      { type: "arm" },
      { type: "freeze", frozen: false },
      { type: "setSetting", name: "meter", value: "off" },
      { type: "setSetting", name: "hoverReadout", value: "on" },
      { type: "contact" },
    ]);
    assert.equal(await page.evaluate(() => /** @type {any} */ (window).unpans), 3);
    assert.equal(await page.locator("#about-popover").isVisible(), false);
    // The grip: many moves within a frame send one size; the release sends the last.
    const size = await page.evaluate(() => [innerWidth, innerHeight]);
    const box = await page.locator("#resize-grip").boundingBox();
    assert.ok(box);
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.evaluate(() => {
      addEventListener("pointerdown", (e) => { /** @type {any} */ (window).press = [e.pointerId, e.screenX, e.screenY]; }, { once: true, capture: true });
    });
    await page.mouse.down();
    await page.evaluate(
      () =>
        new Promise((resolve) => {
          // Three moves of the pressed mouse in one task: one animation frame sends the newest.
          const [pointerId, sx, sy] = /** @type {any} */ (window).press;
          const grip = /** @type {HTMLElement} */ (document.getElementById("resize-grip"));
          for (const d of [5, 10, 20]) {
            const init = { pointerId, screenX: sx + d, screenY: sy + d / 2, bubbles: true };
            grip.dispatchEvent(new PointerEvent("pointermove", init));
          }
          requestAnimationFrame(() => requestAnimationFrame(resolve));
        }),
    );
    await page.mouse.move(x + 31, y + 7);
    await page.mouse.up();
    const sent = (await posted(world)).filter((m) => m.type === "resize");
    assert.deepEqual(sent.slice(0, 1), [{ type: "resize", width: size[0] + 20, height: size[1] + 10 }]);
    assert.deepEqual(sent.at(-1), { type: "resize", width: size[0] + 31, height: size[1] + 7 });
    assert.ok(sent.length <= 3, `${sent.length} resizes`);
  });

  pageTest("refreshes with unchanged inputs touch no node", { fixture }, async (world) => {
    const { page } = world;
    await open(world, { settings: { displayMode: "multi", compare: "on", timeBase: "trigger" } });
    await send(world, { type: "tracks", tracks: [track(1, { own: true }), track(2, { shown: true }), track(3)] });
    await page.click("#views-details");
    await page.evaluate(() => /** @type {any} */ (window).setFrame({ frozen: false, readoutView: 1, triggerView: 1 }));
    const mutations = await page.evaluate(async () => {
      const w = /** @type {any} */ (window);
      const records = [];
      const observer = new MutationObserver((list) => records.push(...list));
      observer.observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
      for (let i = 0; i < 3; i++) {
        w.controls.showFrameControls();
        for (const key of ["triggerSpan", "freeSpan", "verticalScale", "channelViews", "viewLayout", "traceShape",
          "triggerMode", "triggerSource", "readoutSource", "triggerSlope", "triggerLevel", "triggerHysteresis",
          "triggerHoldOff", "triggerPosition", "timeBase", "beatSpan", "autoFreeze", "displayMode", "compare",
          "compareLane", "align", "laneLabels", "laneChannel", "hoverReadout", "meter", "concertPitch", "gridType",
          "gridDensity", "beatDivision"]) {
          w.controls.showSetting(key, w.store.get(key));
        }
        w.controls.updateTrackList();
        w.controls.updateGroupSummary();
        w.controls.updateViewList();
      }
      await new Promise((resolve) => setTimeout(resolve, 0));
      records.push(...observer.takeRecords());
      observer.disconnect();
      return records.map((r) => `${r.type} ${/** @type {Element} */ (r.target).id || r.target.nodeName} ${r.attributeName ?? ""}`);
    });
    assert.deepEqual(mutations, []);
  });

  pageTest("host names are text, and the bars fit at 1040 px with their widest words", { fixture }, async (world) => {
    const { page } = world;
    await page.setViewportSize({ width: 1040, height: 600 });
    await open(world, {
      settings: {
        displayMode: "multi", timeBase: "trigger", triggerMode: "single", triggerSpan: 0.0005,
        verticalScale: -60, gridType: "ticks", compare: "on", compareLane: "difference",
      },
    });
    const hostile = '<b id="freeze">';
    const long = "Lead Vocal Double Tracked Through The Plate Reverb";
    await send(world, {
      type: "tracks",
      tracks: [track(1, { own: true, name: hostile, instance: 3 }), track(2, { shown: true, name: long })],
    });
    // Inside the closed popover the names have no width yet: none is cut to nothing.
    assert.equal(await page.locator("#tracks .cut-name.cut").count(), 0);
    await page.click("#views-details");
    assert.equal((await rows(page, "tracks"))[0].name, hostile);
    // Opening cut the long name in the middle; its full text stays for screen readers.
    const cut = page.locator("#tracks .check-row").nth(1).locator(".cut-name");
    assert.equal(await cut.getAttribute("data-full-name"), long);
    assert.match(/** @type {string} */ (await cut.locator(".cut-shown").textContent()), /^Lead Vocal.*\u2026.*Reverb$/);
    assert.equal(await cut.locator(".full-name").textContent(), long);
    assert.equal(await page.locator("#tracks .instance").textContent(), "3");
    assert.match(await page.locator("#tracks .check-row").first().innerText(), /<b id="freeze">/);
    assert.equal(await page.locator("#freeze").count(), 1);
    assert.equal(await page.evaluate(() => document.getElementById("freeze")?.tagName), "BUTTON");
    await page.click("#views-details");
    const overflow = await page.evaluate(() => {
      const out = [];
      for (const bar of [document.getElementById("toolbar"), document.getElementById("status-bar")]) {
        if (!bar) continue;
        const edge = bar.getBoundingClientRect();
        if (bar.scrollWidth > bar.clientWidth) out.push(`${bar.id} scrolls`);
        for (const child of bar.querySelectorAll("*")) {
          if (child.closest(".popover, [hidden]")) continue;
          const r = child.getBoundingClientRect();
          if (r.width > 0 && (r.right > edge.right + 0.5 || r.left < edge.left - 0.5)) out.push(child.id || child.className);
        }
      }
      const screen = /** @type {HTMLElement} */ (document.getElementById("screen")).getBoundingClientRect();
      const toolbar = /** @type {HTMLElement} */ (document.getElementById("toolbar")).getBoundingClientRect();
      const status = /** @type {HTMLElement} */ (document.getElementById("status-bar")).getBoundingClientRect();
      return { out, screen: [screen.left, screen.top, screen.right, screen.bottom], rows: [toolbar.bottom, status.top] };
    });
    assert.deepEqual(overflow.out, []);
    // The screen's border box fills the row between the bars, 8 px from the sides.
    assert.deepEqual(overflow.screen, [8, 48, 1032, 600 - 34]);
    assert.deepEqual(overflow.rows, [48, 600 - 34]);
  });

  pageTest("on the preview engine a tick comes back as its echo", { fixture }, async (world) => {
    const { page } = world;
    await page.clock.install();
    await open(world, { preview: true });
    await page.clock.runFor(300);
    await page.click("#views-details");
    const mid = page.locator("#channels .check-row input").nth(2);
    assert.equal(await mid.isChecked(), false);
    await page.locator("#channels .check-row").nth(2).click();
    await page.clock.runFor(50);
    assert.equal(await mid.isChecked(), true);
    // Multi display: the preview's tracks fill the list, this track first and locked.
    await page.click("#mode-details");
    await page.locator("#display-mode button", { hasText: "Multi" }).click();
    await page.clock.runFor(300);
    await page.click("#views-details");
    const tracks = await rows(page, "tracks");
    assert.ok(tracks.length > 1, "the preview's tracks");
    assert.equal(tracks.find((t) => t.tag === "this track")?.locked, "This track is always shown");
  });
});
