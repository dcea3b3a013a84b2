// The number field in the browser under the plug-in's policy: drags with Playwright's real mouse
// (pointer capture refuses synthetic pointers), wheels dispatched with their delta modes and real
// gaps between gestures, the native pointer hold through a stand-in of its script, and typing.
import assert from "node:assert/strict";
import { browserSuite } from "./harness.js";

const fixture = new URL("./fixtures/number_field.js", import.meta.url);

/** @param {import("playwright-core").Page} page */
const requests = (page) => page.evaluate(() => /** @type {any} */ (window).requests.splice(0));

/** @param {import("playwright-core").Page} page @param {string} id */
async function centre(page, id) {
  const box = await page.locator("#" + id).boundingBox();
  assert.ok(box, id);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

/**
 * Dispatches wheel events on an element, each after the pause given (ms) on the page's clock.
 * @param {import("playwright-core").Page} page @param {string} id
 * @param {{pause?: number, deltaY?: number, deltaX?: number, deltaMode?: number, shiftKey?: boolean}[]} events
 */
function wheel(page, id, events) {
  return page.evaluate(
    async ([target, list]) => {
      const element = /** @type {HTMLElement} */ (document.getElementById(target));
      for (const { pause = 0, ...init } of list) {
        if (pause > 0) await new Promise((resolve) => setTimeout(resolve, pause));
        const event = new WheelEvent("wheel", { bubbles: true, cancelable: true, ...init });
        element.dispatchEvent(event);
        if (!event.defaultPrevented) throw new Error("the wheel scrolled the page");
      }
    },
    /** @type {const} */ ([id, events]),
  );
}

browserSuite("number field", (pageTest) => {
  pageTest("wheels: one step at once, then a step per 100 pixels", { fixture }, async ({ page, load }) => {
    await load();
    const level = "level-field";
    // name, events → the levels asked for (the shown value stays 0: no echo)
    /** @type {[string, Parameters<typeof wheel>[2], number[]][]} */
    const cases = [
      ["a large first event is one step; 250 more pixels two, 50 kept", [
        { deltaY: -500 }, { deltaY: -100 }, { deltaY: -150 }, { deltaY: -50 },
      ], [0.01, 0.02, 0.03, 0.04]],
      ["a small first event is one step too; down is negative", [{ deltaY: 3 }], [-0.01]],
      ["a sign change drops the pixels kept", [
        { deltaY: -1 }, { deltaY: -90 }, { deltaY: 20 }, { deltaY: 90 },
      ], [0.01, 0]],
      ["a gap over 80 ms starts a new gesture from the shown value", [
        { deltaY: -1 }, { pause: 150, deltaY: -1 },
      ], [0.01, 0.01]],
      ["Shift steps finely", [{ deltaY: -1, shiftKey: true }], [0.001]],
      ["lines are 40 pixels", [{ deltaY: -1, deltaMode: 1 }, { deltaY: -3, deltaMode: 1 }], [0.01, 0.02]],
      // The window is 720 pixels high: seven steps.
      ["a page is the window's height", [{ deltaY: -1, deltaMode: 2 }, { deltaY: -1, deltaMode: 2 }], [0.01, 0.08]],
      ["with Shift and no vertical delta the sideways one counts", [
        { deltaX: -1, shiftKey: true }, { deltaX: 5, deltaY: 0 },
      ], [0.001]],
      ["zero deltas make no step", [{ deltaY: 0 }, { deltaY: 0, deltaX: 40 }], []],
    ];
    for (const [name, events, levels] of cases) {
      await wheel(page, level, [{ pause: 120 }, ...events]);
      const got = (await requests(page)).map((/** @type {[string, number]} */ r) => r[1]);
      assert.deepEqual(got, levels, name);
    }
    // The pill around the field takes the wheel for it.
    await wheel(page, "level-field-pill", [{ pause: 120, deltaY: -1 }]);
    assert.deepEqual(await requests(page), [["triggerLevel", 0.01]]);
  });

  pageTest("a drag asks once for each step, however far the echo lags", { fixture }, async ({ page, load }) => {
    await load();
    const { x, y } = await centre(page, "level-field");
    await page.mouse.move(x, y);
    await page.mouse.down();
    // Five 8-pixel moves up, then 3 pixels that make no whole step, then back down past the start.
    for (let i = 1; i <= 5; i++) await page.mouse.move(x, y - 8 * i);
    await page.mouse.move(x, y - 43);
    await page.mouse.move(x, y + 9);
    await page.mouse.up();
    const got = (await requests(page)).map((/** @type {[string, number]} */ r) => r[1]);
    assert.deepEqual(got, [0.01, 0.02, 0.03, 0.04, 0.05, -0.01]);
    // The shown value did not move: only an echo moves it.
    assert.equal(await page.locator("#level-field").textContent(), "0.000");
  });

  pageTest("a mouse drag holds the pointer natively; its reports drive the steps", { fixture }, async ({ page, load }) => {
    await load("/?hold");
    const { x, y } = await centre(page, "level-field");
    await page.mouse.move(x, y);
    await page.mouse.down();
    const state = () =>
      page.evaluate(() => {
        const w = /** @type {any} */ (window);
        return { log: [...w.holdLog], travel: typeof w.kelmarPointerHold.onTravel };
      });
    assert.deepEqual(await state(), { log: ["start"], travel: "function" });
    // A page move counts until the first report.
    await page.mouse.move(x, y - 8);
    await page.evaluate(() => {
      const hold = /** @type {any} */ (window).kelmarPointerHold;
      hold.onTravel(-8.5, false);
      hold.onTravel(-24.25, false);
      // Two more steps, fine ones.
      hold.onTravel(-40, true);
    });
    // Now page moves are ignored.
    await page.mouse.move(x, y - 200);
    await page.mouse.up();
    const got = (await requests(page)).map((/** @type {[string, number]} */ r) => r[1]);
    assert.deepEqual(got, [0.01, 0.03, 0.032]);
    assert.deepEqual(await state(), { log: ["start", "end"], travel: "undefined" });
  });

  pageTest("a pen drag starts no hold", { fixture }, async ({ page, load }) => {
    await load("/?hold");
    const { x, y } = await centre(page, "level-field");
    // Playwright's mouse is a mouse: a pen comes as pointer events on the field.
    const started = await page.evaluate(([px, py]) => {
      const field = /** @type {HTMLElement} */ (document.getElementById("level-field"));
      const init = { bubbles: true, pointerId: 7, pointerType: "pen", button: 0, clientX: px, clientY: py };
      field.dispatchEvent(new PointerEvent("pointerdown", init));
      return [.../** @type {any} */ (window).holdLog];
    }, [x, y]);
    assert.deepEqual(started, []);
  });

  pageTest("typing commits once and reads units; Escape asks for nothing", { fixture }, async ({ page, load }) => {
    await load();
    /** @param {string} id @param {string} text @param {string} key */
    const type = async (id, text, key) => {
      await page.locator("#" + id).dblclick();
      const input = page.locator(`#${id} input`);
      await input.fill(text);
      await input.press(key);
      assert.equal(await page.locator(`#${id} input`).count(), 0, "the input is gone");
    };
    // text, field, key → what is asked for; the field shows the engine's value again after
    /** @type {[string, string, string, [string, number][]][]} */
    const cases = [
      ["20", "span-field", "Enter", [["triggerSpan", 0.02]]],
      ["2 m", "span-field", "Enter", []],
      ["\u22123.5 dB", "scale-field", "Enter", []],
      ["9 s", "span-field", "Enter", [["triggerSpan", 1]]],
      ["5", "span-field", "Escape", []],
    ];
    for (const [text, id, key, expected] of cases) {
      const before = await page.locator("#" + id).textContent();
      await type(id, text, key);
      assert.deepEqual(await requests(page), expected, `${text} ${key}`);
      assert.equal(await page.locator("#" + id).textContent(), before, `${text}: the engine's value`);
    }
    // Leaving commits too, once.
    await page.locator("#span-field").dblclick();
    await page.locator("#span-field input").fill("5");
    await page.locator("#level-field").click();
    assert.deepEqual(await requests(page), [["triggerSpan", 0.005]]);
  });
});
