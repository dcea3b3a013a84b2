// The screen's axis and the status chips in Chromium, in the page's own document under its policy:
// the grid's pixels against the shared table, an empty canvas under native traces, the gates (a
// steady stream of frames touches nothing, each input redraws once), the labels on the screen with
// those under the time labels removed, the trigger line, and the chips behind the more button.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { browserSuite } from "./harness.js";

const fixture = new URL("./fixtures/axis.js", import.meta.url);
const indexHtml = await readFile(new URL("../../index.html", import.meta.url), "utf8");
const body = indexHtml.slice(indexHtml.indexOf("<body>") + 6, indexHtml.indexOf("</body>"));
const gridCases = JSON.parse(
  await readFile(new URL("../../../tests/fixtures/grid_cases.json", import.meta.url), "utf8"),
);
const m = "\u2212";

/** @typedef {import("playwright-core").Page} Page */

/** Opens the fixture with a screen of 1022 × 400 CSS pixels. @param {import("./harness.js").PageWorld} world */
async function open({ page, load }) {
  await page.setViewportSize({ width: 1040, height: 484 });
  await load();
  await page.evaluate(async (html) => {
    const w = /** @type {any} */ (window);
    await w.start(html);
    w.axis.set({ timeBase: "trigger" });
  }, body);
  const sized = await page.evaluate(() => /** @type {any} */ (window).axis.page.sized);
  assert.deepEqual(sized, { width: 1022, height: 400, ratio: 1 }, "the screen's size");
}

/** Sets page inputs, shows, and returns what the show did. @param {Page} page @param {Record<string, unknown>} changes */
const showWith = (page, changes) =>
  page.evaluate((c) => {
    const a = /** @type {any} */ (window).axis;
    const before = { ...a.counts };
    a.set(c);
    a.show();
    return {
      grid: a.counts.gridDraws - before.gridDraws,
      labels: a.counts.labelBuilds - before.labelBuilds,
    };
  }, changes);

browserSuite("axis and status", (pageTest) => {
  pageTest(
    "the grid's pixels follow the table: lines, the strong zero line, else transparent",
    { fixture },
    async (world) => {
      const { page } = world;
      await open(world);
      const c = gridCases.gridLines.find(
        (/** @type {any} */ g) => g.name === "200 × 100 at ratio 1, medium",
      );
      const pixels = await page.evaluate(() => {
        const a = /** @type {any} */ (window).axis;
        a.size(200, 100, 1);
        a.set({ lanes: 1, gridType: "grid", gridDensity: "medium" });
        a.show();
        return a.pixels();
      });
      const rowsOf = (/** @type {boolean} */ strong) =>
        new Set(
          c.levelLines
            .filter((/** @type {any} */ l) => l[1] === strong)
            .map((/** @type {any} */ l) => Math.floor(l[0])),
        );
      const strongRows = rowsOf(true);
      const gridRows = rowsOf(false);
      const gridColumns = new Set(c.timeLines.map((/** @type {any} */ l) => Math.floor(l[0])));
      const colours = {
        strong: [0x1d, 0x1d, 0x21, 255],
        grid: [0x12, 0x12, 0x16, 255],
        none: [0, 0, 0, 0],
      };
      let wrong = 0;
      let first = "";
      for (let y = 0; y < 100; y++) {
        for (let x = 0; x < 200; x++) {
          const kind = strongRows.has(y)
            ? "strong"
            : gridRows.has(y) || gridColumns.has(x)
              ? "grid"
              : "none";
          const got = pixels.slice(4 * (200 * y + x), 4 * (200 * y + x) + 4);
          if (got.join() !== colours[kind].join()) {
            if (wrong++ === 0) first = `(${x}, ${y}) is ${got} not ${kind}`;
          }
        }
      }
      assert.equal(wrong, 0, `${wrong} pixels wrong, first ${first}`);
    },
  );

  pageTest("with native traces the grid canvas stays empty", { fixture }, async (world) => {
    const { page } = world;
    await open(world);
    const result = await page.evaluate(() => {
      const a = /** @type {any} */ (window).axis;
      a.size(200, 100, 1);
      a.show();
      const drawn = a.pixels().some((/** @type {number} */ v) => v !== 0);
      a.set({ nativeTraces: true });
      a.show();
      const calls = a.counts.canvasCalls;
      for (const changes of [
        { gridType: "grid", gridDensity: "fine" },
        { lanes: 3 },
        { palette: 5 },
      ]) {
        a.set(changes);
        a.show();
      }
      return {
        drawn,
        empty: a.pixels().every((/** @type {number} */ v) => v === 0),
        calls: a.counts.canvasCalls - calls,
      };
    });
    assert.deepEqual(result, { drawn: true, empty: true, calls: 0 });
  });

  pageTest(
    "a steady stream of frames draws and writes nothing; each gate input redraws once",
    { fixture },
    async (world) => {
      const { page } = world;
      await open(world);
      await showWith(page, {});
      const steady = await page.evaluate(async () => {
        const a = /** @type {any} */ (window).axis;
        const calls = a.counts.canvasCalls;
        const mutations = await a.mutations(() => {
          for (let i = 0; i < 20; i++) {
            const frame = { synced: false, triggered: true, cycleStart: 0, cycleSeconds: 0 };
            a.set({
              frame,
              spanSeconds: 0.01 * (1 + (i % 2) * 0.0009),
              triggerPoint: 0.1 + (i % 2) * 9e-7,
            });
            a.show();
            a.sweep(frame);
          }
        });
        return { mutations, calls: a.counts.canvasCalls - calls };
      });
      assert.deepEqual(steady, { mutations: [], calls: 0 });

      /** @type {[Record<string, unknown>, number, number][]} change, grid draws, label rebuilds */
      const table = [
        [{ gridType: "ticks" }, 1, 1],
        [{ gridDensity: "fine" }, 1, 1],
        [{ beatDivision: "triplets" }, 1, 1],
        [{ lanes: 2 }, 1, 1],
        [{ timeBase: "free" }, 1, 1],
        [{ synced: true }, 1, 1],
        [{ noTempo: true }, 1, 1],
        [{ view: { start: 0.25, end: 0.75 } }, 1, 1],
        [{ sized: { width: 1022, height: 399, ratio: 1 } }, 1, 1],
        [{ palette: 2 }, 1, 0],
        [{ nativeTraces: true }, 1, 0],
        [{ nativeTraces: false }, 1, 0],
        [{ fonts: 2 }, 0, 1],
        [{ verticalScale: -12 }, 0, 1],
        [{ freeRunning: true }, 0, 1],
        [{ spanSeconds: 0.010009 }, 0, 0],
        [{ spanSeconds: 0.01003 }, 0, 1],
        [{ triggerPoint: 0.1000005 }, 0, 0],
        [{ triggerPoint: 0.100003 }, 0, 1],
        [{ triggerPoint: NaN }, 0, 1],
        [{ triggerPoint: NaN }, 0, 0],
        [{ triggerPoint: 0.3 }, 0, 1],
      ];
      for (const [change, grid, labels] of table) {
        const what = JSON.stringify(change, (_k, v) => (Number.isNaN(v) ? "NaN" : v));
        assert.deepEqual(await showWith(page, change), { grid, labels }, what);
        assert.deepEqual(await showWith(page, {}), { grid: 0, labels: 0 }, `${what}, shown again`);
      }
    },
  );

  pageTest(
    "a new sweep cycle redraws once; the same cycle, a frame without a cursor or a live one do not",
    { fixture },
    async (world) => {
      const { page } = world;
      await open(world);
      await showWith(page, { timeBase: "beats", synced: true, samplesSpan: 96000 });
      const sweeps = await page.evaluate(() => {
        const a = /** @type {any} */ (window).axis;
        const cycle = {
          synced: true,
          cursor: 0.5,
          cycleStart: 0,
          spanQuarterNotes: 4,
          barQuarterNotes: 4,
          cycleSeconds: 10,
        };
        const frames = [
          cycle,
          { ...cycle, cursor: 0.7 },
          { ...cycle, cycleSeconds: 10.0004 },
          { ...cycle, cycleStart: 4, cycleSeconds: 12 },
          { ...cycle, cycleStart: 8, cursor: undefined },
          { ...cycle, cycleStart: 12, synced: false },
          { ...cycle, cycleStart: 4, cycleSeconds: 12.002 },
        ];
        return frames.map((frame) => {
          const before = { ...a.counts };
          a.set({ frame });
          a.sweep(frame);
          return [a.counts.gridDraws - before.gridDraws, a.counts.labelBuilds - before.labelBuilds];
        });
      });
      assert.deepEqual(sweeps, [
        [1, 1],
        [0, 0],
        [0, 0],
        [1, 1],
        [0, 0],
        [0, 0],
        [1, 1],
      ]);
      const labels = await page.evaluate(() => /** @type {any} */ (window).axis.labels());
      const times = labels.filter((/** @type {any} */ l) => l.bottom === "3px");
      assert.deepEqual(
        times.map((/** @type {any} */ l) => [l.text, l.detail, l.className]),
        [
          ["2.2", "0:12.502", "axis-label"],
          ["2.3", "0:13.002", "axis-label"],
          ["2.4", "0:13.502", "axis-label"],
        ],
      );
    },
  );

  pageTest(
    "level labels read from the scale and those under the time labels go",
    { fixture },
    async (world) => {
      const { page } = world;
      await open(world);
      await showWith(page, { verticalScale: -12, triggerPoint: 0.5, spanSeconds: 0.01 });
      const labels = await page.evaluate(() => /** @type {any} */ (window).axis.labels());
      const levels = labels.filter((/** @type {any} */ l) => l.top !== "");
      assert.deepEqual(
        levels.map((/** @type {any} */ l) => [l.text, l.left, Math.round(parseFloat(l.top))]),
        [
          [`${m}12 dB`, "13px", 2],
          [`${m}15`, "13px", 52],
          [`${m}18`, "13px", 94],
          [`${m}21`, "13px", 123],
          [`${m}24`, "13px", 144],
          [`${m}\u221e`, "13px", 194],
          [`${m}24`, "13px", 244],
          [`${m}21`, "13px", 265],
          [`${m}18`, "13px", 294],
          [`${m}15`, "13px", 336],
        ],
        "the lowest label, at 386 px, sits under the time labels",
      );
      const times = labels.filter((/** @type {any} */ l) => l.bottom === "3px");
      assert.deepEqual(
        times.map((/** @type {any} */ l) => [l.text, parseFloat(l.left)]),
        [
          [`${m}3 ms`, 208.4],
          [`${m}1 ms`, 412.8],
          ["1 ms", 617.2],
          ["3 ms", 821.6],
        ],
      );
    },
  );

  pageTest(
    "the trigger line sits at the trigger point and hides where it has none",
    { fixture },
    async (world) => {
      const { page } = world;
      await open(world);
      /** @type {[Record<string, unknown>, string | null][]} */
      const table = [
        [{ triggerPoint: 0.25 }, "25%"],
        [{ view: { start: 0.2, end: 0.7 } }, "10%"],
        [{ freeRunning: true }, null],
        [{ freeRunning: false, timeBase: "beats" }, null],
        [{ timeBase: "trigger", triggerPoint: 0.8 }, null],
        [{ triggerPoint: NaN }, null],
        [{ view: { start: 0, end: 1 }, triggerPoint: 1 }, "100%"],
      ];
      for (const [change, left] of table) {
        const got = await page.evaluate((c) => {
          const a = /** @type {any} */ (window).axis;
          a.set(c);
          a.show();
          const line = /** @type {HTMLElement} */ (document.getElementById("trigger-line"));
          return line.hidden ? null : line.style.left;
        }, change);
        assert.equal(got, left, JSON.stringify(change));
      }
    },
  );

  pageTest(
    "chips: rebuilt on a change of text; those that do not fit go behind the more button",
    { fixture },
    async (world) => {
      const { page } = world;
      await open(world);
      const chips = () =>
        page.evaluate(() =>
          [.../** @type {HTMLElement} */ (document.getElementById("chips")).children].map(
            (node) => ({
              tag: node.tagName.toLowerCase(),
              className: node.className,
              text: node.firstChild?.textContent,
              label: node.getAttribute("aria-label"),
              list: [...node.querySelectorAll(".chip-list > .chip")].map(
                (chip) => chip.textContent,
              ),
            }),
          ),
        );
      const frame = {
        synced: true,
        limited: true,
        partial: true,
        invalidSamples: 0,
        invalidLanes: 0,
      };
      const first = await page.evaluate(async (f) => {
        const a = /** @type {any} */ (window).axis;
        a.set({ frame: f });
        a.sample();
        return a.mutations(() => {
          a.set({ frame: { ...f } });
          for (let i = 0; i < 5; i++) a.sample();
        });
      }, frame);
      assert.deepEqual(first, [], "the same chips write nothing");
      assert.deepEqual(
        (await chips()).map((c) => c.text),
        ["Sync", "Span limited", "Filling"],
      );

      // A box that holds the first chip and the button but not the second chip.
      await page.evaluate(() => {
        const a = /** @type {any} */ (window).axis;
        const host = /** @type {HTMLElement} */ (document.getElementById("chips"));
        const [sync, limited] = [...host.children].map((c) => c.getBoundingClientRect().width);
        host.style.width = `${sync + 4 + Math.min(limited, 40)}px`;
        a.set({ fonts: 2 });
        a.sample();
      });
      assert.deepEqual(await chips(), [
        { tag: "span", className: "chip", text: "Sync", label: null, list: [] },
        {
          tag: "button",
          className: "chip-more",
          text: "+2",
          label: "2 more: Span limited, Filling",
          list: ["Span limited", "Filling"],
        },
      ]);
      await page.hover("#chips .chip-more");
      const listShown = await page.evaluate(() => {
        const list = /** @type {HTMLElement} */ (document.querySelector(".chip-list"));
        const rect = list.getBoundingClientRect();
        const host = /** @type {HTMLElement} */ (document.getElementById("chips"));
        return (
          getComputedStyle(list).display !== "none" &&
          rect.width > 0 &&
          rect.bottom <= host.getBoundingClientRect().top
        );
      });
      assert.ok(listShown, "the hidden chips show above the status bar on hover");
    },
  );

  pageTest(
    "the status waits for a frame older than 0.25 s in normal mode; the meter takes the frame",
    { fixture },
    async (world) => {
      const { page } = world;
      await open(world);
      const steps = await page.evaluate(() => {
        const a = /** @type {any} */ (window).axis;
        const texts = () =>
          [.../** @type {HTMLElement} */ (document.getElementById("chips")).children].map(
            (c) => c.textContent,
          );
        const frame = {
          triggered: true,
          invalidSamples: 0,
          invalidLanes: 0,
          readoutView: 1,
          laneSet: 0,
          peak: 0.5,
          truePeak: 0.6,
          rms: 0.25,
          dcOffset: 0,
          loudness: -20,
          correlation: 1,
        };
        a.store.applyState("triggerMode", "normal");
        const out = [];
        a.sample();
        out.push([a.status().waiting, texts()]);
        a.set({ frame });
        a.frameArrived();
        a.advance(250);
        a.sample();
        out.push([a.status().waiting, texts(), a.status().meter]);
        a.advance(1);
        a.sample();
        out.push([a.status().waiting, texts()]);
        return out;
      });
      assert.deepEqual(steps, [
        [true, ["Waiting", "Normal"]],
        [
          false,
          ["Trig\u2019d", "Normal"],
          {
            values: {
              peak: 0.5,
              truePeak: 0.6,
              rms: 0.25,
              dcOffset: 0,
              loudness: -20,
              correlation: 1,
            },
            source: "Right",
          },
        ],
        [true, ["Waiting", "Normal"]],
      ]);
    },
  );
});
