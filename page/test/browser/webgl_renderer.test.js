// The WebGL trace renderer in Chromium on SwiftShader: its creation errors, pixels of small
// pictures worked out from the programs, a CPU reference of the coverage and composite passes,
// and the GL calls a picture makes. Pixels are read in the task of the draw, premultiplied.
import assert from "node:assert/strict";
import { barcodeCells } from "../../src/geometry/trace_geometry.js";
import { decodeFrame, encodeFrame } from "../../src/protocol/frame.js";
import { browserSuite } from "./harness.js";
import { referencePicture } from "./trace_reference.js";

const fixture = new URL("./fixtures/webgl_renderer.js", import.meta.url);
const raw = 1;
const minMax = 0;

/** @param {import("playwright-core").Page} page @param {string} name @param {unknown[]} args */
const call = (page, name, ...args) =>
  page.evaluate(
    ([n, a]) => /** @type {any} */ (window).__webgl[n](...a),
    /** @type {const} */ ([name, args]),
  );

// Wraps the context's methods so that a test can make creation fail in each way it can.
function installFaults() {
  const w = /** @type {any} */ (window);
  const proto = WebGL2RenderingContext.prototype;
  const getContext = HTMLCanvasElement.prototype.getContext;
  /** @type {any} */ (HTMLCanvasElement.prototype).getContext = function (
    /** @type {string} */ kind,
    /** @type {any} */ options,
  ) {
    if (w.__fault === "noContext" && kind === "webgl2") return null;
    return getContext.call(this, kind, options);
  };
  const wrap = (/** @type {string} */ name, /** @type {(real: any, args: any[]) => any} */ fn) => {
    const real = /** @type {any} */ (proto)[name];
    /** @type {any} */ (proto)[name] = function (/** @type {any[]} */ ...args) {
      return fn((/** @type {any[]} */ ...a) => real.apply(this, a), args);
    };
  };
  wrap("createShader", (real, args) => (w.__fault === "noShader" ? null : real(...args)));
  wrap("getShaderParameter", (real, args) =>
    w.__fault === "compile" && args[1] === proto.COMPILE_STATUS ? false : real(...args),
  );
  wrap("getShaderInfoLog", (real, args) =>
    w.__fault === "compile" ? "ERROR: 0:7: 'x' : undeclared identifier" : real(...args),
  );
  wrap("getProgramParameter", (real, args) =>
    w.__fault === "link" && args[1] === proto.LINK_STATUS ? false : real(...args),
  );
  wrap("getProgramInfoLog", (real, args) =>
    w.__fault === "link" ? "varying part not written" : real(...args),
  );
  wrap("checkFramebufferStatus", (real, args) =>
    w.__fault === "incomplete" ? proto.FRAMEBUFFER_INCOMPLETE_ATTACHMENT : real(...args),
  );
}

// Counts the context's calls that a picture's cost rests on.
function installCounters() {
  const w = /** @type {any} */ (window);
  w.__calls = {};
  const proto = /** @type {any} */ (WebGL2RenderingContext.prototype);
  for (const name of ["bufferSubData", "drawArraysInstanced", "getUniformLocation", "drawArrays"]) {
    const real = proto[name];
    proto[name] = function (/** @type {any[]} */ ...args) {
      // The composite is the one draw of a single triangle.
      const key = name === "drawArrays" && args[2] === 3 ? "composite" : name;
      w.__calls[key] = (w.__calls[key] ?? 0) + 1;
      return real.apply(this, args);
    };
  }
}

/** @param {import("playwright-core").Page} page */
const takeCalls = (page) =>
  page.evaluate(() => {
    const w = /** @type {any} */ (window);
    const { drawArrays, ...calls } = w.__calls;
    w.__calls = {};
    return calls;
  });

/** @param {import("playwright-core").Page} page @param {string | undefined} fault */
const setFault = (page, fault) =>
  page.evaluate((f) => {
    /** @type {any} */ (window).__fault = f;
  }, fault);

/**
 * A frame of lanes on the whole window.
 * @param {number} mode @param {number[][]} lanes @param {object} [more]
 */
function laneFrame(mode, lanes, more = {}) {
  const pointCount = mode === raw ? lanes[0].length : lanes[0].length / 2;
  return {
    mode,
    pointCount,
    viewStart: 0,
    viewEnd: 1,
    visibleSamples: mode === raw ? pointCount : 0,
    pointsPerSample: 1,
    startFraction: 0,
    lanes,
    ...more,
  };
}

/** @param {{width: number, data: number[]}} picture @param {number} x @param {number} y */
const pixelAt = (picture, x, y) => picture.data.slice(4 * (y * picture.width + x), 4 * (y * picture.width + x) + 4);

/**
 * Fails unless each channel lies within 2 of the expected RGBA in [0, 1] (premultiplied).
 * @param {number[]} got @param {number[]} want @param {string} what
 */
function assertNear(got, want, what) {
  const ok = want.every((v, c) => Math.abs(got[c] - v * 255) <= 2);
  assert.ok(ok, `${what}: got ${got}, want ${want.map((v) => Math.round(v * 255))}`);
}

/** A seeded generator of numbers in [0, 1). @param {number} seed */
function seeded(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/**
 * Lanes of a wandering wave with NaN gaps; min/max lanes get a random spread around it.
 * @param {() => number} random @param {number} mode @param {number} lanes @param {number} points
 */
function randomLanes(random, mode, lanes, points) {
  return Array.from({ length: lanes }, () => {
    let v = random() * 1.6 - 0.8;
    const values = [];
    for (let i = 0; i < points; ++i) {
      v = Math.max(-1.2, Math.min(1.2, v + (random() - 0.5) * 0.5));
      const gap = random() < 0.08;
      const spread = random() * 0.3;
      if (mode === raw) values.push(gap ? NaN : v);
      else values.push(gap ? NaN : v - spread, gap ? NaN : v + spread);
    }
    return values;
  });
}

const incomplete = "A coverage target for the traces is incomplete (36054)";

browserSuite("WebGL trace renderer", (pageTest) => {
  pageTest("creation fails with its texts", { fixture }, async ({ page, load }) => {
    await page.addInitScript(installFaults);
    await load("/");
    const table = [
      { fault: "noContext", message: "WebGL2 is not available", coverage: false },
      { fault: "noShader", message: "Could not create a WebGL shader", coverage: false },
      {
        fault: "compile",
        message: "Shader compilation failed: ERROR: 0:7: 'x' : undeclared identifier",
        coverage: false,
      },
      { fault: "link", message: "Shader linking failed: varying part not written", coverage: false },
      { fault: "incomplete", message: incomplete, coverage: true },
    ];
    for (const { fault, message, coverage } of table) {
      await setFault(page, fault);
      const made = await call(page, "make", 8, 8);
      assert.deepEqual([made.made, made.message, made.coverage], [false, message, coverage], fault);
    }
    // Targets follow the drawing buffer: a grown canvas makes them again, and that can fail.
    await setFault(page, undefined);
    assert.deepEqual(await call(page, "make", 8, 8), { made: true });
    const frame = laneFrame(raw, [[0, 0, 0, 0]]);
    assert.ok((await call(page, "draw", frame)).data, "a draw at the first size");
    await setFault(page, "incomplete");
    assert.ok((await call(page, "draw", frame)).data, "the same size needs no new target");
    await call(page, "resize", 16, 8);
    const drawn = await call(page, "draw", frame);
    assert.deepEqual(drawn.error, {
      name: "CoverageTargetError",
      message: incomplete,
      coverage: true,
    });
  });

  pageTest("a flat line covers the rows beside it", { fixture }, async ({ page, load }) => {
    await load("/");
    await call(page, "make", 16, 12);
    const picture = await call(page, "draw", laneFrame(raw, [new Array(8).fill(0)]));
    // The line lies on y = 6; rows 5 and 6 have centres 0.5 away: 0.5 + 0.5 − 0.5 of white.
    for (const x of [2, 8, 13]) {
      assertNear(pixelAt(picture, x, 5), [0.5, 0.5, 0.5, 0.5], `x ${x} below`);
      assertNear(pixelAt(picture, x, 6), [0.5, 0.5, 0.5, 0.5], `x ${x} above`);
      assertNear(pixelAt(picture, x, 4), [0, 0, 0, 0], `x ${x} two below`);
    }
  });

  pageTest("pixels of small pictures", { fixture }, async ({ page, load }) => {
    await load("/");
    const zeros = new Array(8).fill(0);
    const grey = (/** @type {number} */ v) => [v, v, v, 1];
    const half = [0.5, 0.5, 0.5, 0.5];
    const none = [0, 0, 0, 0];
    const white = [1, 1, 1, 1];
    const rgb = [
      [1, 0, 0, 1],
      [0, 1, 0, 1],
      [0, 0, 1, 1],
    ];
    const difference = { lane: "difference", matches: [{}, {}] };
    const lanes17 = Array.from({ length: 17 }, () => zeros);
    const lanes5 = Array.from({ length: 5 }, () => zeros);
    /** @type {{name: string, size: number[], options?: any, frame: any, at: [number, number, number[]][], blank?: number[]}[]} */
    const table = [
      {
        // Lane from y 0 to 12, zero at 6, the wave at 9; the area ends in an edge at x 14.
        name: "filled area",
        size: [16, 12],
        options: { view: { traceShape: "filled" } },
        frame: laneFrame(raw, [new Array(8).fill(0.5)]),
        at: [
          [8, 7, white],
          [8, 9, half],
          [8, 5, half],
          [8, 4, none],
          [14, 7, half],
          [15, 7, none],
        ],
      },
      {
        // Points at x = 2i; 3 and 4 missing: the line ends at x 4 and starts again at x 10.
        name: "NaN gap",
        size: [16, 12],
        frame: laneFrame(raw, [[0, 0, 0, NaN, NaN, 0, 0, 0]]),
        at: [
          [3, 6, half],
          [4, 6, [0.293, 0.293, 0.293, 0.293]],
          [7, 6, none],
          [11, 6, half],
        ],
      },
      {
        // Two points per sample, 4 pixels per sample ≥ 3 line widths: dots on even points.
        name: "dots at samples",
        size: [16, 12],
        frame: laneFrame(raw, [new Array(9).fill(0)], { pointsPerSample: 2, visibleSamples: 4 }),
        at: [
          [4, 7, [0.42, 0.42, 0.42, 0.42]],
          [2, 7, none],
          [6, 7, none],
        ],
      },
      {
        name: "no dots below 3 line widths per sample",
        size: [16, 12],
        options: { style: { lineWidthPixels: 2 } },
        frame: laneFrame(raw, [new Array(9).fill(0)], { pointsPerSample: 2, visibleSamples: 4 }),
        at: [[4, 7, none]],
      },
      {
        // At −40 dB the spike at x 4 runs off the top lane, almost vertically.
        name: "a huge value stays in its lane",
        size: [16, 12],
        options: { view: { verticalScaleDb: -40 } },
        frame: laneFrame(raw, [[0, 0, 1e30, 0, 0, 0, 0, 0], new Array(8).fill(NaN)]),
        at: [[2, 11, half]],
        blank: [0, 3],
      },
      { name: "NaN view start", size: [16, 12], frame: laneFrame(raw, [zeros], { viewStart: NaN }), at: [], blank: [0, 11] },
      { name: "no points per sample", size: [16, 12], frame: laneFrame(raw, [zeros], { pointsPerSample: 0 }), at: [], blank: [0, 11] },
      {
        // Points at x = 2i + 1 from y 3 to 9.
        name: "min/max band",
        size: [16, 12],
        frame: laneFrame(minMax, [new Array(8).fill([-0.5, 0.5]).flat()]),
        at: [
          [8, 6, white],
          [8, 9, half],
          [8, 10, none],
          [0, 6, half],
        ],
      },
      {
        // Lane 1 highlighted: drawn last over lane 2 at the same place; lane 0 dimmed and translucent.
        name: "overlaid highlight",
        size: [16, 12],
        options: {
          style: { laneColors: rgb, lineWidthPixels: 2 },
          view: { layout: "overlaid", highlight: 1 },
        },
        frame: laneFrame(raw, [new Array(8).fill(0.5), zeros, zeros]),
        at: [
          [8, 5, [0, 1, 0, 1]],
          [8, 8, [0.35 * 0.65, 0, 0, 0.65]],
        ],
      },
      {
        // Rows of 4 pixels; lines on the rows' middles. The 17th lane is not drawn.
        name: "17 lanes on four targets",
        size: [8, 68],
        options: { style: { lineWidthPixels: 2 } },
        frame: laneFrame(raw, lanes17),
        at: [
          [4, 65, white],
          [4, 5, white],
          [4, 1, none],
        ],
      },
      {
        // After the 17 lanes: nothing stale of the third and fourth targets shows.
        name: "five lanes on two targets",
        size: [8, 68],
        options: { style: { lineWidthPixels: 2 } },
        frame: laneFrame(raw, lanes5),
        at: [
          [4, 6, white],
          [4, 65, none],
        ],
      },
      {
        // The compare row is the bottom 12 pixels: shared band 6..9 in 0.4 grey, gained 9..10.8.
        name: "difference compare",
        size: [16, 36],
        options: { style: { laneColors: [white, rgb[0], white] } },
        frame: laneFrame(raw, [new Array(8).fill(0.5), zeros, new Array(8).fill(-0.3)], {
          comparison: difference,
        }),
        at: [
          [8, 7, grey(0.4)],
          [8, 10, [0, 1, 0, 1]],
          [8, 4, none],
          [8, 33, half],
          [8, 17, [0.5, 0, 0, 0.5]],
        ],
      },
      {
        name: "cancellation shading",
        size: [16, 36],
        frame: laneFrame(raw, [new Array(8).fill(0.5), new Array(8).fill(-0.5), zeros], {
          comparison: { lane: "sum", matches: [{}, {}] },
        }),
        at: [[8, 1, [0, 0, 0.5, 0.5]]],
      },
      {
        name: "dimmed right of the cursor, the sweep",
        size: [16, 12],
        options: { style: { lineWidthPixels: 2, screenColor: [0.2, 0.2, 0.2] } },
        frame: laneFrame(raw, [zeros], { synced: true, cursor: 0.5 }),
        at: [
          [4, 5, white],
          [12, 5, grey(0.6)],
          [8, 2, [1, 1, 0, 1]],
          [7, 2, none],
          [9, 2, none],
        ],
      },
      {
        name: "a cursor at the end dims nothing",
        size: [16, 12],
        options: { style: { lineWidthPixels: 2, screenColor: [0.2, 0.2, 0.2] } },
        frame: laneFrame(raw, [zeros], { synced: true, cursor: 1 }),
        at: [[12, 5, white]],
      },
      {
        // The shown range starts after the cursor: all of the picture lies behind the sweep.
        name: "a cursor before the shown range",
        size: [16, 12],
        options: {
          style: { lineWidthPixels: 2, screenColor: [0.2, 0.2, 0.2] },
          view: { view: { start: 0.5, end: 1 } },
        },
        frame: laneFrame(raw, [zeros], { synced: true, cursor: 0.25 }),
        at: [[4, 5, grey(0.6)]],
      },
      {
        name: "dim",
        size: [16, 12],
        options: { style: { lineWidthPixels: 2, screenColor: [0.2, 0.2, 0.2] }, view: { dim: true } },
        frame: laneFrame(raw, [zeros]),
        at: [[4, 5, grey(0.56)]],
      },
    ];
    for (const row of table) {
      await call(page, "make", row.size[0], row.size[1], row.options);
      const picture = await call(page, "draw", row.frame);
      assert.ok(picture.data, `${row.name}: ${JSON.stringify(picture.error)}`);
      for (const [x, y, want] of row.at) assertNear(pixelAt(picture, x, y), want, `${row.name} (${x}, ${y})`);
      if (row.blank) {
        const [from, to] = row.blank;
        const lit = picture.data.slice(4 * from * row.size[0], 4 * (to + 1) * row.size[0]);
        assert.ok(lit.every((/** @type {number} */ v) => v === 0), `${row.name}: rows ${from}..${to} blank`);
      }
    }
  });

  pageTest("the barcode counts pictures and codes the tick time", { fixture }, async ({ page, load }) => {
    await load("/");
    await call(page, "make", 96, 24, { style: { frameBarcode: true } });
    const empty = { mode: raw, pointCount: 0, lanes: [] };
    // Placed at left 4, top 12: row 0 covers GL rows 8..11, row 1 rows 4..7.
    const read = (/** @type {any} */ picture, /** @type {number} */ y) =>
      Array.from({ length: 20 }, (_, c) => {
        const [r, g, b, a] = pixelAt(picture, 4 + 4 * c + 2, y);
        assert.ok(a === 255 && r === g && g === b && (r === 0 || r === 255), `cell ${c}: ${[r, g, b, a]}`);
        return r === 255;
      });
    for (const [picture, tick, code] of [
      [0, 1000.1, 4000],
      [1, 1000.1, 4000],
      [2, 0, 0],
    ]) {
      const drawn = await call(page, "draw", empty, tick);
      assert.deepEqual(read(drawn, 10), barcodeCells(picture), `picture ${picture}`);
      assert.deepEqual(read(drawn, 6), barcodeCells(code), `time code of ${tick}`);
      assert.deepEqual(pixelAt(drawn, 2, 10), [0, 0, 0, 0], "left of the barcode");
    }
  });

  pageTest("the GL calls of a picture", { fixture }, async ({ page, load }) => {
    await page.addInitScript(installCounters);
    await load("/");
    await call(page, "make", 32, 24);
    const made = await takeCalls(page);
    assert.ok(made.getUniformLocation >= 30, "the uniforms are looked up at creation");
    const zeros = new Array(8).fill(0);
    const lanes = (/** @type {number} */ n) => Array.from({ length: n }, () => zeros);
    const table = [
      { name: "three lanes", frame: laneFrame(raw, lanes(3)), uploads: 1, traces: 3, passes: 1 },
      { name: "17 lanes", frame: laneFrame(raw, lanes(17)), uploads: 1, traces: 16, passes: 1 },
      {
        // The five bands are a pass of their own; the difference lane is not drawn.
        name: "difference compare",
        frame: laneFrame(minMax, lanes(3).map((l) => [...l, ...l]), {
          comparison: { lane: "difference", matches: [{}, {}] },
        }),
        uploads: 2,
        traces: 5 + 2,
        passes: 2,
      },
    ];
    for (const { name, frame, uploads, traces, passes } of table) {
      await call(page, "drawOnly", frame);
      assert.deepEqual(
        await takeCalls(page),
        { bufferSubData: uploads, drawArraysInstanced: traces, composite: passes },
        name,
      );
    }
  });

  pageTest("pictures match the CPU reference", { fixture }, async ({ page, load }) => {
    await load("/");
    const laneColors = [
      [1, 1, 1, 1],
      [1, 0.3, 0.2, 0.8],
      [0.2, 0.6, 1, 1],
    ];
    const table = [
      { mode: raw, lanes: 3, layout: "stacked", shape: "line", lineWidth: 2, db: 0 },
      { mode: raw, lanes: 2, layout: "overlaid", shape: "filled", lineWidth: 1, db: -6 },
      { mode: minMax, lanes: 3, layout: "overlaid", shape: "line", lineWidth: 1, highlight: 1 },
      { mode: minMax, lanes: 2, layout: "stacked", shape: "filled", lineWidth: 2, db: -6 },
      // Dots: 8 samples of 4 points each over 64 pixels.
      { mode: raw, lanes: 1, layout: "stacked", shape: "line", lineWidth: 2, perSample: 4 },
    ];
    let seed = 7;
    for (const row of table) {
      const { mode, layout, shape, lineWidth, db = 0, highlight, perSample = 1 } = row;
      const random = seeded(seed++);
      const points = mode === raw ? 8 * perSample + 1 : 40;
      const spec = laneFrame(mode, randomLanes(random, mode, row.lanes, points), {
        pointsPerSample: perSample,
        visibleSamples: mode === raw ? points / perSample : 0,
        startFraction: 0,
      });
      const options = { layout, traceShape: shape, verticalScaleDb: db, highlight };
      await call(page, "make", 64, 48, {
        style: { laneColors, lineWidthPixels: lineWidth },
        view: options,
      });
      const got = await call(page, "draw", spec);
      const frame = decodeFrame(encodeFrame(spec));
      const want = referencePicture(frame, {
        width: 64,
        height: 48,
        lineWidth,
        laneColors,
        screen: [0, 0, 0],
        layout: /** @type {any} */ (layout),
        shape: /** @type {any} */ (shape),
        verticalScaleDb: db,
        highlight,
      });
      let worst = { diff: 0, at: -1 };
      let lit = 0;
      for (let k = 0; k < want.data.length; ++k) {
        const diff = Math.abs(got.data[k] - want.data[k]);
        if (diff > worst.diff) worst = { diff, at: k };
        if (k % 4 === 3 && want.data[k] > 0) ++lit;
      }
      const what = JSON.stringify(row);
      assert.ok(lit > 100, `${what}: the picture shows traces`);
      const k = worst.at - (worst.at % 4);
      const where = `pixel ${(k / 4) % 64}, ${Math.floor(k / 256)}`;
      assert.ok(
        worst.diff <= 2,
        `${what}: ${where} got ${got.data.slice(k, k + 4)} want ${want.data.slice(k, k + 4)}`,
      );
    }
  });
});
