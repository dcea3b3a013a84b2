// The WebGL trace renderer in Chromium on SwiftShader: its creation errors, pixels of small
// pictures worked out from the programs, a CPU reference of the coverage and composite passes,
// and the GL calls a picture makes. Pixels are read in the task of the draw, premultiplied.
import assert from "node:assert/strict";
import { browserSuite } from "./harness.js";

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
});
