// The screen's readouts in the page's own document under the plug-in's policy: the lane labels'
// boxes, names, compare readouts, buttons and notes; the hover box with Playwright's real mouse,
// its placement at the edges and what hides it; the highlight; the corner readout's sections; and
// a scan of the screen's texts for frames whose numbers are NaN, zero and infinite.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { browserSuite } from "./harness.js";

const fixture = new URL("./fixtures/readouts.js", import.meta.url);
const indexHtml = await readFile(new URL("../../index.html", import.meta.url), "utf8");
const body = indexHtml.slice(indexHtml.indexOf("<body>") + 6, indexHtml.indexOf("</body>"));

const M = "\u2212";
const D = "\u2014";

/** @typedef {import("playwright-core").Page} Page */

/** @param {Page} page */
async function open(page) {
  await page.evaluate((html) => /** @type {any} */ (window).start(html), body);
}

/** @param {Page} page @param {string} name @param {...any} args */
const call = (page, name, ...args) =>
  page.evaluate(
    ([n, a]) => /** @type {any} */ (window)[n](...a),
    /** @type {const} */ ([name, args]),
  );

/** n samples of a sine of the period in samples. @param {number} n @param {number} period */
const sine = (n, period, amplitude = 1) =>
  Array.from({ length: n }, (_, i) => amplitude * Math.sin((2 * Math.PI * i) / period));

/** The lane labels as the document shows them. @param {Page} page */
const laneLabels = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll("#lane-labels .lane-label")].map((box) => ({
      top: /** @type {HTMLElement} */ (box).style.top,
      entries: [...box.querySelectorAll(".lane-entry")].map((entry) => {
        const name = /** @type {HTMLElement} */ (entry.querySelector(".lane-name"));
        return {
          trace: name.dataset.trace,
          name: name.querySelector(".cut-shown")?.textContent,
          instance: name.querySelector(".instance")?.textContent,
          classes: name.className,
          swatch: name.style.getPropertyValue("--swatch"),
          readouts: [...entry.querySelectorAll(".readout")].map((r) => ({
            help: /** @type {HTMLElement} */ (r).dataset.help,
            text: r.textContent,
            classes: r.className,
          })),
          buttons: [...entry.querySelectorAll("button")].map((b) => [
            b.textContent,
            b.dataset.help,
            b.getAttribute("aria-pressed"),
          ]),
        };
      }),
      note: box.querySelector(".compare-note")?.textContent,
    })),
  );

const lanesOfTwo = [
  { id: 1, name: "Lead", colour: 0x112233, own: true, instance: 0 },
  { id: 2, name: "Double", colour: null, own: false, instance: 2 },
];
const own = { correlation: 1, related: true, offset: 0 };

/** A compare frame of two raw tracks of n points and their sum or difference. */
function compareFrame(/** @type {"sum" | "difference"} */ lane, /** @type {object} */ more = {}) {
  const n = 4800;
  const loud = sine(n, 48, 0.5);
  return {
    mode: 1,
    pointCount: n,
    visibleSamples: n,
    sampleRate: 48000,
    spanSeconds: 0.1,
    triggerPosition: 0.1,
    laneSet: 1,
    lanes: [loud, loud, loud.map((v) => 0.1 * v)],
    ...more,
    comparison: {
      lane,
      sumGain: -2.5,
      fixedGain: 0.4,
      nullDepth: -23.4,
      matches: [own, { correlation: 0.9, related: true, offset: 48, inverted: true }],
      .../** @type {any} */ (more).comparison,
    },
  };
}

browserSuite("screen readouts", (pageTest) => {
  pageTest(
    "lane labels: a box per screen lane, names as text, own, swatches, placement",
    { fixture },
    async ({ page, load }) => {
      await load();
      await open(page);
      await call(page, "setting", "viewLayout", "stacked");
      await call(page, "describe", 1, [
        { id: 5, name: "<b>x</b>", colour: 0x112233, own: true, instance: 0 },
        { id: 7, name: "Bass", colour: null, own: false, instance: 2 },
        { id: 9, name: "", colour: 0x0bab83, own: false, instance: 2 },
      ]);
      await call(page, "setFrame", {
        mode: 1,
        pointCount: 2,
        laneSet: 1,
        lanes: [
          [0, 0],
          [0, 0],
          [0, 0],
        ],
      });
      const height = await page.evaluate(
        () => /** @type {HTMLElement} */ (document.getElementById("screen")).clientHeight,
      );
      const stacked = await laneLabels(page);
      assert.deepEqual(
        stacked.map((box) => box.top),
        [0, 1, 2].map((r) => `${Math.round(((r * height) / 3 + 3) * 100) / 100}px`),
      );
      assert.deepEqual(
        stacked.map((box) =>
          box.entries.map((e) => [e.trace, e.name, e.instance, e.classes, e.swatch]),
        ),
        [
          [["5", "<b>x</b>", undefined, "lane-name own", "#112233"]],
          [["7", "Bass", "2", "lane-name", "#e3636c"]],
          // Unnamed: by its place; several instances of one colour are told apart by shades.
          [["9", "Track 3", "2", "lane-name", stacked[2].entries[0].swatch]],
        ],
      );
      assert.notEqual(stacked[2].entries[0].swatch, "#0bab83");
      assert.equal(await page.locator("#lane-labels b").count(), 0, "host text is no markup");

      // The box spans from 66 px to the corner's edge, and its names end at its right edge.
      const geometry = await page.evaluate(() => {
        const screen = /** @type {HTMLElement} */ (document.getElementById("screen"));
        const s = screen.getBoundingClientRect();
        const box = /** @type {HTMLElement} */ (
          document.querySelector(".lane-label")
        ).getBoundingClientRect();
        const name = /** @type {HTMLElement} */ (
          document.querySelector(".lane-entry")
        ).getBoundingClientRect();
        return {
          left: box.left - s.left - screen.clientLeft,
          right: s.left + screen.clientLeft + screen.clientWidth - box.right,
          nameRight: box.right - name.right,
        };
      });
      assert.deepEqual(geometry, { left: 66, right: 196 + 16, nameRight: 0 });

      await call(page, "setting", "viewLayout", "overlaid");
      const overlaid = await laneLabels(page);
      assert.equal(overlaid.length, 1);
      assert.deepEqual(
        overlaid[0].entries.map((e) => e.trace),
        ["5", "7", "9"],
      );
      await call(page, "setting", "laneLabels", "off");
      assert.deepEqual(await laneLabels(page), []);
    },
  );

  pageTest(
    "lane labels: the difference and the sum with their readouts and buttons",
    { fixture },
    async ({ page, load }) => {
      await load();
      await open(page);
      await call(page, "setting", "viewLayout", "overlaid");
      await call(page, "describe", 1, lanesOfTwo);
      await call(page, "setFrame", compareFrame("difference", { invalidLanes: 1 << 2 }));
      let boxes = await laneLabels(page);
      assert.equal(boxes.length, 2, "the tracks' row and the compare lane's");
      assert.deepEqual(
        boxes[0].entries.map((e) => [e.name, e.readouts]),
        [
          ["Lead", []],
          [
            "Double",
            [{ help: "matchDifference", text: "+1.0 ms \u00b7 \u00d8", classes: "readout match" }],
          ],
        ],
      );
      const difference = boxes[1].entries[0];
      assert.deepEqual(
        [difference.trace, difference.name, difference.classes],
        ["-100", "Difference", "lane-name invalid"],
      );
      assert.deepEqual(difference.readouts, [
        { help: "nullDepth", text: `${M}23.4 dB`, classes: "readout" },
      ]);
      assert.deepEqual(difference.buttons, [["Align", "align", "true"]]);

      // A press on Align asks for the other setting and reaches nothing else on the screen.
      await page.evaluate(() => {
        const w = /** @type {any} */ (window);
        w.screenEvents = [];
        for (const kind of ["pointerdown", "dblclick"]) {
          document
            .getElementById("screen")
            ?.addEventListener(kind, () => w.screenEvents.push(kind));
        }
      });
      await page.getByRole("button", { name: "Align" }).click();
      await page.getByRole("button", { name: "Align" }).dblclick();
      assert.deepEqual(await page.evaluate(() => /** @type {any} */ (window).requests), [
        ["align", "off"],
        ["align", "off"],
        ["align", "off"],
      ]);
      assert.deepEqual(await page.evaluate(() => /** @type {any} */ (window).screenEvents), []);
      boxes = await laneLabels(page);
      assert.deepEqual(boxes[1].entries[0].buttons, [["Align", "align", "true"]], "until the echo");
      await call(page, "setting", "align", "off");
      boxes = await laneLabels(page);
      assert.deepEqual(boxes[1].entries[0].buttons, [["Align", "align", "false"]]);

      // The sum: gain, deepest cancellation, Preview fix; an unrelated track shows its correlation.
      const unrelated = { correlation: 0.03, related: false, offset: 0 };
      await call(
        page,
        "setFrame",
        compareFrame("sum", { comparison: { matches: [own, unrelated] } }),
      );
      boxes = await laneLabels(page);
      assert.deepEqual(boxes[0].entries[1].readouts, [
        { help: "match", text: "unrelated \u00b7 +0.03", classes: "readout match" },
      ]);
      const sum = boxes[1].entries[0];
      assert.deepEqual([sum.name, sum.classes], ["Sum", "lane-name"]);
      assert.deepEqual(sum.readouts, [
        { help: "sumGain", text: `${M}2.5 dB`, classes: "readout cancels" },
        { help: "sumDepth", text: `deepest ${M}20.0 dB`, classes: "readout cancels" },
      ]);
      assert.deepEqual(sum.buttons, [["Preview fix", "previewFix", "false"]]);
      await page.getByRole("button", { name: "Preview fix" }).click();
      assert.deepEqual(await page.evaluate(() => /** @type {any} */ (window).previews), [true]);
      boxes = await laneLabels(page);
      assert.deepEqual(boxes[1].entries[0].readouts[0], {
        help: "sumGain",
        text: "+0.4 dB",
        classes: "readout",
      });
      assert.deepEqual(boxes[1].entries[0].buttons, [["Preview fix", "previewFix", "true"]]);
      await page.evaluate(() => {
        const w = /** @type {any} */ (window);
        w.labels.endPreviewFix();
        w.labels.endPreviewFix();
      });
      assert.deepEqual(await page.evaluate(() => /** @type {any} */ (window).previews), [
        true,
        false,
      ]);
      await call(
        page,
        "setFrame",
        compareFrame("sum", { comparison: { sumGain: 1.5, matches: [own, unrelated] } }),
      );
      assert.deepEqual((await laneLabels(page))[1].entries[0].readouts[0], {
        help: "sumGain",
        text: "+1.5 dB",
        classes: "readout reinforces",
      });
    },
  );

  pageTest(
    "lane labels: the compare notes and the invalid lanes up to bit 31",
    { fixture },
    async ({ page, load }) => {
      await load();
      await open(page);
      await call(page, "setPage", { compareMode: true });
      await call(page, "setTracks", [
        { id: 1, name: "Lead", colour: null, own: true, instance: 0 },
      ]);
      await call(page, "setFrame", { mode: 1, pointCount: 1, lanes: [[0]] });
      assert.equal(
        (await laneLabels(page))[0].note,
        "No other track to compare with. Insert Vantorel on another track.",
      );
      await call(page, "setTracks", [
        { id: 1, name: "Lead", colour: null, own: true, instance: 0 },
        { id: 2, name: "Pad", colour: null, own: false, instance: 0 },
      ]);
      assert.equal(
        (await laneLabels(page))[0].note,
        "No other track to compare with. Tick one under Channels, in Views.",
      );
      await call(page, "setPage", { compareMode: false });
      assert.equal((await laneLabels(page))[0].note, undefined);

      // Bit 31 of the lane set's word, and bit 0; the lanes between stay clear.
      await call(page, "setFrame", {
        mode: 1,
        pointCount: 1,
        lanes: Array.from({ length: 33 }, () => [0]),
        invalidLanes: 0x80000001,
      });
      const invalid = await page.evaluate(() =>
        [...document.querySelectorAll("#lane-labels .lane-name")].flatMap((name, i) =>
          name.classList.contains("invalid") ? [i] : [],
        ),
      );
      assert.deepEqual(invalid, [0, 31]);
    },
  );

  pageTest(
    "hover: the box at the pointer, its edges, and what hides it",
    { fixture },
    async ({ page, load }) => {
      await load();
      await open(page);
      await call(page, "setting", "hoverReadout", "on");
      // 0.1 s of a 1 kHz sine, read raw, the trigger at 10 %.
      await call(page, "setFrame", {
        mode: 1,
        pointCount: 4800,
        visibleSamples: 4800,
        sampleRate: 48000,
        spanSeconds: 0.1,
        triggerPosition: 0.1,
        readoutView: 2,
        views: [[2, sine(4800, 48)]],
      });
      const canvas = await page.locator("#trace").boundingBox();
      assert.ok(canvas);
      // Read after the next layout, when the box has been placed with its size.
      const state = () =>
        page.evaluate(async () => {
          await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
          const element = (/** @type {string} */ id) =>
            /** @type {HTMLElement} */ (document.getElementById(id));
          const box = element("hover-readout");
          const rect = box.getBoundingClientRect();
          const screen = element("trace").getBoundingClientRect();
          return {
            hidden: box.hidden,
            line: element("hover-line").hidden,
            band: element("hover-cycle").hidden,
            name: box.querySelector(".hover-name")?.textContent,
            rows: [...box.querySelectorAll(".cursor-row")].map((r) => [
              r.children[0].textContent,
              r.children[1].textContent,
            ]),
            left: rect.left - screen.left,
            top: rect.top - screen.top,
            width: rect.width,
            height: rect.height,
            bandWidth: element("hover-cycle").getBoundingClientRect().width,
          };
        });
      await page.mouse.move(canvas.x + 0.5 * canvas.width, canvas.y + 0.5 * canvas.height);
      let shown = await state();
      assert.equal(shown.hidden, false);
      assert.equal(shown.line, false);
      assert.equal(shown.name, "Mid");
      assert.deepEqual(
        shown.rows.map((r) => r[0]),
        ["Time", "Level", "Cycle", "f", "Note"],
      );
      assert.deepEqual(shown.rows.slice(2), [
        ["Cycle", "1 ms"],
        ["f", "\u2248 1000 Hz"],
        ["Note", "B5 +21 ct"],
      ]);
      assert.ok(Math.abs(shown.left - (0.5 * canvas.width + 14)) <= 1, `box at ${shown.left}`);
      assert.ok(Math.abs(shown.top - (0.5 * canvas.height + 14)) <= 1);
      assert.ok(Math.abs(shown.bandWidth - 0.01 * canvas.width) < 1, "the band spans 1 ms of 100");

      // At the right and bottom edges the box goes to the other side of the pointer.
      await page.mouse.move(canvas.x + canvas.width - 5, canvas.y + canvas.height - 5);
      shown = await state();
      assert.ok(
        Math.abs(shown.left + shown.width - (canvas.width - 5 - 14)) <= 1,
        "left of the pointer",
      );
      assert.ok(Math.abs(shown.top + shown.height - (canvas.height - 5 - 14)) <= 1, "above it");

      const hidden = async (/** @type {string} */ why) => {
        const s = await state();
        assert.deepEqual([s.hidden, s.line, s.band], [true, true, true], why);
      };
      await page.mouse.move(canvas.x + 100, canvas.y + 100);
      await page.mouse.down();
      await hidden("a button is down");
      await page.mouse.move(canvas.x + 110, canvas.y + 100);
      await hidden("a drag");
      await page.mouse.up();
      assert.equal((await state()).hidden, false, "released, it rests again");
      await page.mouse.wheel(0, 40);
      // The wheel reaches the page after the call returns.
      await page.waitForFunction(
        () => /** @type {HTMLElement} */ (document.getElementById("hover-readout")).hidden,
      );
      await hidden("a wheel");
      await page.mouse.move(canvas.x + 120, canvas.y + 100);
      assert.equal((await state()).hidden, false);
      await page.mouse.move(canvas.x + 120, canvas.y - 20);
      await hidden("off the screen");
      await page.mouse.move(canvas.x + 120, canvas.y + 100);
      await page.evaluate(() => {
        /** @type {HTMLElement} */ (document.getElementById("help-tip")).hidden = false;
        /** @type {any} */ (window).pass(true);
      });
      await hidden("a help tip is shown");
      await page.evaluate(() => {
        /** @type {HTMLElement} */ (document.getElementById("help-tip")).hidden = true;
      });
      await call(page, "setting", "hoverReadout", "off");
      await hidden("the setting is off");
    },
  );

  pageTest(
    "highlight: only a trace that shares its lane, never the compare lane",
    { fixture },
    async ({ page, load }) => {
      await load();
      await open(page);
      await call(page, "setting", "hoverReadout", "on");
      await call(page, "setting", "viewLayout", "overlaid");
      await call(page, "describe", 1, lanesOfTwo);
      await call(page, "setFrame", compareFrame("difference"));
      const canvas = await page.locator("#trace").boundingBox();
      assert.ok(canvas);
      const highlight = () =>
        page.evaluate(() => {
          const hover = /** @type {any} */ (window).hover;
          return [hover.highlight, hover.highlightIndex()];
        });
      // Overlaid: the tracks share the upper row, the compare lane has the lower one alone.
      await page.mouse.move(canvas.x + 300, canvas.y + 0.25 * canvas.height);
      assert.deepEqual(await highlight(), [1, { highlight: 0 }], "the own lane, read by the hover");
      await page.mouse.move(canvas.x + 300, canvas.y + 0.75 * canvas.height);
      assert.deepEqual(await highlight(), [null, {}], "the compare lane");
      await page.locator('#lane-labels [data-trace="2"]').hover();
      assert.deepEqual(await highlight(), [2, { highlight: 1 }], "the label under the pointer");
      await page.locator('#lane-labels [data-trace="-100"]').hover();
      assert.deepEqual(await highlight(), [null, {}]);
      // A rebuild of the labels under a resting pointer finds the new label.
      await page.locator('#lane-labels [data-trace="2"]').hover();
      await call(page, "setting", "align", "off");
      assert.deepEqual(await highlight(), [2, { highlight: 1 }]);
      await call(page, "setting", "viewLayout", "stacked");
      assert.deepEqual(await highlight(), [null, {}], "stacked, nothing shares a lane");
    },
  );

  pageTest(
    "corner readout: sections in order, rules between, values rewritten in place",
    { fixture },
    async ({ page, load }) => {
      await load();
      await open(page);
      const corner = () =>
        page.evaluate(() => {
          const element = /** @type {HTMLElement} */ (document.getElementById("cursor-readout"));
          return {
            hidden: element.hidden,
            nodes: [...element.children].map((c) =>
              c.className === "cursor-row"
                ? [c.children[0].textContent, c.children[1].tagName, c.children[1].textContent]
                : [c.tagName, c.className, c.textContent],
            ),
          };
        });
      await call(page, "pass");
      assert.deepEqual(await corner(), { hidden: true, nodes: [] });
      await call(page, "setFrame", {
        mode: 1,
        pointCount: 2,
        visibleSamples: 4800,
        sampleRate: 48000,
        spanSeconds: 0.1,
        triggerPosition: 0.1,
        peak: 0.5,
        rms: 0,
        views: [[2, [0, 0]]],
      });
      await call(page, "setting", "meter", "on");
      await call(page, "setCursors", {
        time: { a: 0.3, b: 0.31 },
        levels: { first: 0.5, second: 0.25 },
      });
      const { hidden, nodes } = await corner();
      assert.equal(hidden, false);
      assert.deepEqual(
        nodes.filter((n) => n[0] === "DIV" || n[0] === "HR"),
        [
          ["DIV", "cursor-title", "Meter"],
          ["HR", "cursor-rule", ""],
          ["DIV", "cursor-title", "Time cursors"],
          ["HR", "cursor-rule", ""],
          ["DIV", "cursor-title", "Level cursors"],
        ],
      );
      const values = Object.fromEntries(nodes.filter((n) => n[1] === "B").map((n) => [n[0], n[2]]));
      assert.equal(values.Source, "Mid");
      assert.equal(values.Peak, `${M}6.0 dBFS`);
      assert.equal(values.RMS, `${M}\u221e dBFS`);
      assert.equal(values["\u0394t"], "1 ms");
      assert.equal(values["\u0394"], "6.0 dB");
      // A pass with new numbers rewrites the values and keeps the nodes.
      await page.evaluate(() => {
        /** @type {any} */ (document.querySelector("#cursor-readout b")).marked = true;
      });
      await call(page, "setCursors", {
        time: { a: 0.3, b: 0.32 },
        levels: { first: 0.5, second: 0.25 },
      });
      assert.deepEqual(
        await page.evaluate(() => [
          /** @type {any} */ (document.querySelector("#cursor-readout b")).marked,
          [...document.querySelectorAll("#cursor-readout .cursor-row")].find(
            (r) => r.children[0].textContent === "\u0394t",
          )?.children[1].textContent,
        ]),
        [true, "2 ms"],
      );
      await call(page, "setting", "meter", "off");
      await call(page, "setCursors", {});
      assert.deepEqual(await corner(), { hidden: true, nodes: [] });
    },
  );

  pageTest(
    "no NaN, Infinity, undefined or null on the screen for broken numbers",
    { fixture },
    async ({ page, load }) => {
      await load();
      await open(page);
      for (const [key, value] of [
        ["hoverReadout", "on"],
        ["meter", "on"],
      ])
        await call(page, "setting", key, value);
      await call(page, "setCursors", {
        time: { a: 0.25, b: 0.75 },
        levels: { first: NaN, second: 0 },
      });
      await call(page, "describe", 1, lanesOfTwo);
      const canvas = await page.locator("#trace").boundingBox();
      assert.ok(canvas);
      await page.mouse.move(canvas.x + 0.4 * canvas.width, canvas.y + 0.75 * canvas.height);
      // NaN, zero and infinite numbers, and NaN numbers of a frame without a rate or samples.
      for (const [v, rate] of [
        [NaN, NaN],
        [0, 0],
        [Infinity, Infinity],
        [-Infinity, -Infinity],
        [NaN, 0],
      ]) {
        for (const synced of [false, true]) {
          const numbers = {
            startFraction: v,
            peak: v,
            rms: v,
            truePeak: v,
            dcOffset: v,
            loudness: v,
            correlation: v,
            cycleStart: v,
            cycleSeconds: v,
            panReach: v,
            sampleRate: rate,
            spanSeconds: v,
            spanQuarterNotes: v,
            barQuarterNotes: v,
            visibleSamples: rate,
            triggerPosition: v,
          };
          const trace = [v, v, v, v];
          const match = { correlation: v, offset: v, related: true, inverted: true };
          for (const frame of [
            {
              mode: 0,
              pointCount: 2,
              synced,
              ...numbers,
              views: [
                [0, trace],
                [2, trace],
              ],
            },
            {
              mode: 1,
              pointCount: 4,
              synced,
              ...numbers,
              laneSet: 1,
              lanes: [trace, trace, trace],
              comparison: {
                lane: "sum",
                sumGain: v,
                fixedGain: v,
                nullDepth: v,
                matches: [match, { ...match, related: false }],
              },
            },
            {
              mode: 1,
              pointCount: 4,
              synced,
              ...numbers,
              viewStart: 0,
              viewEnd: 1,
              laneSet: 1,
              lanes: [trace, trace, trace],
              comparison: {
                lane: "difference",
                sumGain: v,
                fixedGain: v,
                nullDepth: v,
                matches: [match, match],
              },
            },
          ]) {
            await call(page, "setFrame", frame);
            const text = await page.evaluate(
              () => document.getElementById("screen")?.textContent ?? "",
            );
            assert.doesNotMatch(
              text,
              /NaN|Infinity|undefined|null/,
              `${v}, ${JSON.stringify(Object.keys(frame))}: ${text}`,
            );
            const showing = await page.evaluate(
              () => !(/** @type {HTMLElement} */ (document.getElementById("hover-readout")).hidden),
            );
            assert.ok(showing, "the hover shows its dashes");
          }
        }
      }
    },
  );
});
