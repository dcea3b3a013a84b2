// The trace drawing in Chromium over stand-in renderers on a real WebGL 2 canvas: the renderer
// choice, every graphics and engine message with its exact texts, lost and restored contexts, and
// host text shown as text.
import assert from "node:assert/strict";
import { browserSuite } from "./harness.js";

const fixture = new URL("./fixtures/trace_drawing.js", import.meta.url);
const graphics = "Graphics unavailable";
const texts = {
  contextLost: "The system's graphics stopped drawing the traces. They return when it recovers.",
  noWebGL2:
    "This system gives the editor no WebGL 2 graphics to draw the traces with. Updating the graphics driver may help. Audio still passes through unchanged.",
  memory:
    "The system's graphics could not give the editor the memory to draw the traces. Reopening the editor may help. Audio still passes through unchanged.",
  lost: "The system's graphics stopped drawing the traces. Close and reopen the editor to draw them again. Audio still passes through unchanged.",
};
const hidden = { hidden: true };

/** Calls a member of the fixture's driver. @param {import("playwright-core").Page} page @param {string} name @param {unknown[]} args */
const call = (page, name, ...args) =>
  page.evaluate(
    ([n, a]) => /** @type {any} */ (window).__drawing[n](...a),
    /** @type {const} */ ([name, args]),
  );

/** The overlay: hidden, or its title and text. @param {import("playwright-core").Page} page */
async function overlay(page) {
  const s = await call(page, "shown");
  assert.equal(s.markup, 0, "no markup in the overlay");
  return s.hidden ? hidden : { title: s.title, text: s.text };
}

browserSuite("trace drawing", (pageTest) => {
  pageTest("creation failures show their messages", { fixture }, async ({ page, load }) => {
    const table = [
      { kind: "fails", shown: { title: graphics, text: texts.noWebGL2 } },
      { kind: "coverageAtCreation", shown: { title: graphics, text: texts.memory } },
      { kind: "works", shown: hidden },
    ];
    for (const row of table) {
      await load("/");
      await call(page, "setKind", row.kind);
      assert.equal(await call(page, "choose", false), true);
      assert.deepEqual(await overlay(page), row.shown, row.kind);
      assert.equal(await call(page, "drawing"), row.kind === "works", row.kind);
      assert.equal(await call(page, "draw"), "drawn", "a draw without a renderer is no fault");
    }
    const log = await page.evaluate(() => /** @type {any} */ (window).__drawing.log);
    assert.deepEqual([log.made, log.draws, log.args], [1, 1, [{ style: 1 }, { view: 2 }]]);
  });

  pageTest(
    "the choice is made once; native traces make no renderer",
    { fixture },
    async ({ page, load }) => {
      await load("/");
      assert.equal(await call(page, "choose", true), true);
      assert.equal(await call(page, "choose", false), false);
      assert.equal(await call(page, "drawing"), false);
      assert.equal((await page.evaluate(() => /** @type {any} */ (window).__drawing.log)).made, 0);
    },
  );

  pageTest(
    "a coverage target failing at a draw drops the renderer for good",
    { fixture },
    async ({ page, load }) => {
      await load("/");
      await call(page, "choose", false);
      assert.equal(await call(page, "draw"), "drawn");
      await call(page, "setKind", "coverageAtDraw");
      assert.equal(await call(page, "draw"), "drawn", "the error does not leave the drawing");
      assert.equal(await call(page, "drawing"), false);
      assert.deepEqual(await overlay(page), { title: graphics, text: texts.memory });
      // A context restored later makes no renderer, and the memory message stays.
      await call(page, "setKind", "works");
      await call(page, "lose");
      assert.deepEqual(await overlay(page), { title: graphics, text: texts.memory });
      await call(page, "restore");
      assert.equal(await call(page, "drawing"), false);
      assert.deepEqual(await overlay(page), { title: graphics, text: texts.memory });
    },
  );

  pageTest("any other draw error goes on to the caller", { fixture }, async ({ page, load }) => {
    await load("/");
    await call(page, "choose", false);
    await call(page, "setKind", "throwsAtDraw");
    assert.equal(await call(page, "draw"), "RangeError: a fault in the renderer");
    assert.equal(await call(page, "drawing"), true);
    assert.deepEqual(await overlay(page), hidden);
  });

  pageTest(
    "a lost context shows the recoverable message until it is restored",
    { fixture },
    async ({ page, load }) => {
      await load("/");
      await call(page, "choose", false);
      await call(page, "lose");
      assert.equal(await call(page, "drawing"), false);
      assert.deepEqual(await overlay(page), { title: graphics, text: texts.contextLost });
      await call(page, "restore");
      assert.equal(await call(page, "drawing"), true);
      assert.deepEqual(await overlay(page), hidden);
      const log = await page.evaluate(() => /** @type {any} */ (window).__drawing.log);
      assert.deepEqual([log.made, log.restored], [2, 1]);
      assert.equal(await call(page, "draw"), "drawn");
    },
  );

  pageTest(
    "native graphics lost: kept across snapshots, never over an engine error",
    { fixture },
    async ({ page, load }) => {
      await load("/");
      await call(page, "choose", true);
      await call(page, "native", false);
      assert.deepEqual(await overlay(page), hidden);
      await call(page, "native", true);
      const lost = { title: graphics, text: texts.lost };
      assert.deepEqual(await overlay(page), lost);
      await call(page, "native", false);
      assert.deepEqual(await overlay(page), lost, "a later snapshot keeps it");
      assert.equal(await call(page, "drawing"), false, "the page does not take over");
      await call(page, "error", { code: "engineUnavailable", message: "x" });
      await call(page, "native", true);
      assert.equal((await overlay(page)).title, "Display unavailable");
      await call(page, "answered");
      assert.deepEqual(await overlay(page), lost);
    },
  );

  pageTest(
    "engine errors by code, and the engine answering again",
    { fixture },
    async ({ page, load }) => {
      await load("/");
      await call(page, "choose", false);
      const hostile = "<img src=x onerror=alert(1)>";
      const table = [
        {
          error: { code: "protocolMismatch", message: "Page 3, plugin 4." },
          shown: {
            title: "Version mismatch",
            text: "Page 3, plugin 4. Reinstall the plugin so both parts come from the same release.",
          },
        },
        {
          error: { code: "protocolMismatch", message: 7 },
          shown: {
            title: "Version mismatch",
            text: "Reinstall the plugin so both parts come from the same release.",
          },
        },
        {
          error: { code: "engineUnavailable", message: "ignored" },
          shown: {
            title: "Display unavailable",
            text: "The editor cannot reach the plugin's signal in this host. Audio still passes through unchanged.",
          },
        },
        {
          error: { code: "internal", message: hostile },
          shown: { title: "Display error", text: hostile },
        },
        { error: { code: "internal" }, shown: { title: "Display error", text: "" } },
        { error: { code: "internal", message: null }, shown: { title: "Display error", text: "" } },
      ];
      for (const row of table) {
        await call(page, "error", row.error);
        assert.deepEqual(await overlay(page), row.shown, JSON.stringify(row.error));
      }
      await call(page, "answered");
      assert.deepEqual(await overlay(page), hidden);
    },
  );

  pageTest("graphics messages wait behind an engine error", { fixture }, async ({ page, load }) => {
    await load("/");
    await call(page, "choose", false);
    await call(page, "error", { code: "internal", message: "Engine fault." });
    await call(page, "lose");
    assert.deepEqual(await overlay(page), { title: "Display error", text: "Engine fault." });
    await call(page, "answered");
    assert.deepEqual(await overlay(page), { title: graphics, text: texts.contextLost });
    // An engine error clears the graphics message: answering then leaves the overlay hidden.
    await call(page, "error", { code: "internal", message: "Again." });
    await call(page, "answered");
    assert.deepEqual(await overlay(page), hidden);
    await call(page, "restore");
    assert.deepEqual(await overlay(page), hidden);
    assert.equal(await call(page, "drawing"), true);
  });
});
