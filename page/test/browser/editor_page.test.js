// The built editor page on the stand-in host: the first messages, the screen's geometry and
// canvases at scale 1, how snapshots, errors, about, tracks and lanes reach their parts, and a
// missing element.
import assert from "node:assert/strict";
import { browserSuite } from "./harness.js";
import { frameOf, idle, posted, startPage, until } from "./editor_screen.js";

const viewport = { width: 1040, height: 580 };
const window1040 = { context: { viewport } };

/** @param {import("playwright-core").Page} page */
const geometry = (page) =>
  page.evaluate(() => {
    const trace = /** @type {HTMLCanvasElement} */ (document.getElementById("trace"));
    const grid = /** @type {HTMLCanvasElement} */ (document.getElementById("grid"));
    const r = trace.getBoundingClientRect();
    return {
      rect: [r.left, r.top, r.width, r.height],
      trace: [trace.width, trace.height],
      grid: [grid.width, grid.height],
    };
  });

browserSuite("editor page", (pageTest) => {
  pageTest("sends viewport, then hello, then asks for one frame", window1040, async (world) => {
    const { page, host, load } = world;
    await load();
    await host.nextFrameRequest();
    await idle(page);
    assert.equal(host.untakenFrameRequests, 0, "a second frame request");
    const [viewport, hello, ...rest] = posted(host);
    assert.deepEqual(viewport, { type: "viewport", viewWidth: 1022, pixelRatio: 1 });
    assert.deepEqual(hello, { type: "hello", protocolVersion: 23, viewWidth: 1022, pixelRatio: 1 });
    assert.deepEqual(rest, []);
  });

  pageTest("sizes the canvases as the screen, and again on a resize", window1040, async (world) => {
    const { page, host, load } = world;
    await load();
    await host.waitForMessages(2);
    assert.deepEqual(await geometry(page), {
      rect: [9, 49, 1022, 496],
      trace: [1022, 496],
      grid: [1022, 496],
    });
    const mark = host.messages.length;
    await page.setViewportSize({ width: 1200, height: 700 });
    await until(
      page,
      () => /** @type {HTMLCanvasElement} */ (document.getElementById("trace")).width === 1182,
    );
    const { trace, grid } = await geometry(page);
    assert.deepEqual(
      [trace, grid],
      [
        [1182, 616],
        [1182, 616],
      ],
    );
    const viewports = posted(host)
      .slice(mark)
      .filter((m) => m.type === "viewport");
    assert.deepEqual(viewports.at(-1), { type: "viewport", viewWidth: 1182, pixelRatio: 1 });
  });

  pageTest("follows a change of the pixel ratio", window1040, async (world) => {
    const { page, host, load } = world;
    // The queries the page arms, whose change the test makes: an emulated ratio fires none.
    await page.addInitScript(() => {
      const w = /** @type {any} */ (window);
      w.__queries = [];
      w.matchMedia = (/** @type {string} */ media) => {
        const listeners = new Set();
        w.__queries.push({ media, fire: () => listeners.forEach((l) => l()) });
        return { media, matches: true, addEventListener: (_t, l) => listeners.add(l) };
      };
    });
    await load();
    await host.waitForMessages(2);
    const mark = host.messages.length;
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Emulation.setDeviceMetricsOverride", {
      width: 1040,
      height: 580,
      deviceScaleFactor: 2,
      mobile: false,
    });
    const armed = await page.evaluate(() => {
      const queries = /** @type {any} */ (window).__queries;
      queries.at(-1).fire();
      return queries.map((/** @type {{media: string}} */ q) => q.media);
    });
    assert.deepEqual(armed, ["(resolution: 1dppx)", "(resolution: 2dppx)"]);
    const { trace, grid } = await geometry(page);
    assert.deepEqual(
      [trace, grid],
      [
        [2044, 992],
        [2044, 992],
      ],
    );
    const viewports = posted(host)
      .slice(mark)
      .filter((m) => m.type === "viewport");
    assert.deepEqual(viewports.at(-1), { type: "viewport", viewWidth: 1022, pixelRatio: 2 });
  });

  pageTest("a snapshot with native traces switches the page to them", window1040, async (world) => {
    const { page, host } = world;
    await startPage(world, { timeBase: "free" }, frameOf(), {
      nativeTraces: true,
      nativeGraphicsLost: false,
      frameBarcode: true,
    });
    const state = await page.evaluate(() => {
      const root = document.documentElement;
      const trace = /** @type {HTMLCanvasElement} */ (document.getElementById("trace"));
      return {
        native: root.classList.contains("native-traces"),
        barcode: root.classList.contains("frame-barcode"),
        // A canvas that WebGL drew on gives no 2D context.
        undrawn: trace.getContext("2d") !== null,
        canvas: getComputedStyle(trace).visibility,
        timeBase: document.getElementById("time-base-details")?.getAttribute("aria-label"),
      };
    });
    assert.deepEqual(state, {
      native: true,
      barcode: true,
      undrawn: true,
      canvas: "hidden",
      timeBase: "Time: Free",
    });
    const views = posted(host).filter((m) => m.type === "traceView");
    assert.equal(views.length, 1);
    assert.equal(views[0].emptyFrameLanes, 2);
    assert.deepEqual(views[0].viewColours[0], [0x5a / 255, 0xb0 / 255, 1, 1]);
  });

  pageTest("without native traces the page draws with WebGL", window1040, async (world) => {
    const { page, host } = world;
    await startPage(world);
    const undrawn = await page.evaluate(
      () =>
        /** @type {HTMLCanvasElement} */ (document.getElementById("trace")).getContext("2d") !==
        null,
    );
    assert.equal(undrawn, false);
    assert.equal(posted(host).filter((m) => m.type === "traceView").length, 0);
  });

  pageTest("error, about, tracks and lanes reach their parts", window1040, async (world) => {
    const { page, host } = world;
    await startPage(world, { displayMode: "multi" }, frameOf(), { nativeTraces: true });
    const tracks = [
      { id: 7, name: "Bass", colour: 0x336699, own: true, instance: 0, shown: true },
      { id: 9, name: "Keys", colour: null, own: false, instance: 0, shown: false },
    ];
    for (const message of [
      { type: "about", version: "0.12.2", contact: true },
      { type: "tracks", tracks },
      { type: "lanes", laneSet: 3, lanes: tracks.slice(0, 1) },
      { type: "error", code: "engineUnavailable", message: "x" },
    ]) {
      await host.deliver(JSON.stringify(message));
    }
    await page.waitForFunction(() => !document.getElementById("message")?.hidden);
    await idle(page);
    const shown = await page.evaluate(() => ({
      version: document.getElementById("about-version")?.textContent,
      contact: document.getElementById("contact-row")?.hidden,
      title: document.getElementById("message-title")?.textContent,
      rows: document.getElementById("tracks")?.querySelectorAll("label").length,
    }));
    assert.deepEqual(shown, {
      version: "0.12.2",
      contact: false,
      title: "Display unavailable",
      rows: 2,
    });
    const last = posted(host)
      .filter((m) => m.type === "traceView")
      .at(-1);
    assert.deepEqual(last.laneSets, [
      {
        laneSet: 3,
        lanes: [{ id: 7, colour: [0x33 / 255, 0x66 / 255, 0x99 / 255, 1], own: true }],
      },
    ]);
  });

  pageTest("a change away from the sum compare ends the preview fix", window1040, async (world) => {
    const { page, host } = world;
    const tracks = [7, 8, 9].map((id, i) => ({
      id,
      name: "T" + id,
      colour: null,
      own: i === 0,
      instance: 0,
      shown: true,
    }));
    const lanes = [0, 1, 2, 3].map(() => new Array(2044).fill(0.25));
    const frame = frameOf({
      laneSet: 2,
      viewList: [],
      lanes,
      comparison: { lane: "sum", sumGain: -3, fixedGain: -1, matches: [{}, {}, {}] },
    });
    const settings = { displayMode: "multi", compare: "on", compareLane: "sum" };
    const answer = await startPage(world, settings, frameOf(), { nativeTraces: true });
    await host.deliver(JSON.stringify({ type: "tracks", tracks }));
    await host.deliver(JSON.stringify({ type: "lanes", laneSet: 2, lanes: tracks }));
    await answer(frame);
    const fixes = () => posted(host).filter((m) => m.type === "previewFix");
    await page.getByRole("button", { name: "Preview fix" }).click();
    const echo = (/** @type {string} */ name, /** @type {string} */ value) =>
      host.deliver(JSON.stringify({ type: "stateChanged", name, value }));
    // Echoes of the same values leave the preview on.
    await echo("compareLane", "sum");
    await echo("compare", "on");
    await idle(page);
    assert.deepEqual(fixes(), [{ type: "previewFix", on: true }]);
    await echo("compareLane", "difference");
    await idle(page);
    assert.deepEqual(fixes().at(-1), { type: "previewFix", on: false });
  });

  pageTest(
    "on the preview engine a drawn selection zooms the frames",
    window1040,
    async (world) => {
      const { page, host, load } = world;
      await page.addInitScript(() => delete (/** @type {any} */ (window).chrome.webview));
      await load();
      await until(page, () => /** @type {any} */ (window).kelmarDebug.frameCount > 2);
      await page.mouse.move(9 + 0.25 * 1022, 200);
      await page.mouse.down();
      await page.mouse.move(9 + 0.75 * 1022, 200, { steps: 4 });
      await page.mouse.up();
      await until(page, () => {
        const frame = /** @type {any} */ (window).kelmarDebug.lastFrame;
        return Math.abs(frame.viewStart - 0.25) < 1e-3 && Math.abs(frame.viewEnd - 0.75) < 1e-3;
      });
      const zoom = await page.evaluate(() => document.getElementById("chips")?.textContent);
      assert.match(zoom ?? "", /Zoom \u00d72\.0/);
      assert.equal(host.messages.length, 0);
    },
  );

  pageTest("throws at a missing element", {}, async ({ page, problems, load }) => {
    await page.addInitScript(() => {
      new MutationObserver(() => document.getElementById("trigger-marker")?.remove()).observe(
        document,
        { childList: true, subtree: true },
      );
    });
    await load();
    await problems.take("pageerror", /Missing element #trigger-marker/);
  });
});

browserSuite(
  "editor page at scale 1.5",
  (pageTest) => {
    pageTest(
      "sizes the canvases as the native surface",
      { context: { viewport, deviceScaleFactor: 1.5 } },
      async ({ page, host, load }) => {
        await load();
        await host.waitForMessages(2);
        const box = await page.evaluate(
          () =>
            new Promise((done) => {
              const screen = /** @type {Element} */ (document.getElementById("screen"));
              new ResizeObserver((entries) => {
                const r = entries[0].contentRect;
                done([r.width, r.height, screen.clientWidth]);
              }).observe(screen);
            }),
        );
        // The border snaps to a device pixel; clientWidth would round the box up.
        assert.deepEqual(box, [1022.65625, 496.65625, 1023]);
        assert.deepEqual((await geometry(page)).trace, [1534, 745]);
        const hello = posted(host).find((m) => m.type === "hello");
        assert.deepEqual([hello.viewWidth, hello.pixelRatio], [1022.65625, 1.5]);
      },
    );
  },
  { args: ["--force-device-scale-factor=1.5"] },
);
