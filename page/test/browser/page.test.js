// The built page under the plug-in's policy: it loads without a violation or an error, its fonts
// load, and it gets the WebGL 2 context that its trace renderer needs.
import assert from "node:assert/strict";
import { browserSuite } from "./harness.js";

browserSuite("built page", (pageTest) => {
  pageTest("loads with both fonts under the policy", {}, async ({ page, load }) => {
    await load();
    const fonts = await page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts].map((f) => `${f.family} ${f.weight} ${f.status}`).sort();
    });
    assert.deepEqual(fonts, ["Geist 400 600 loaded", "Geist Mono 400 600 loaded"]);
    const ui = await page.evaluate(() => getComputedStyle(document.body).fontFamily);
    assert.match(ui, /^"?Geist"?,/);
  });

  pageTest("draws with WebGL 2 on SwiftShader", {}, async ({ page, load }) => {
    await load();
    const renderer = await page.evaluate(() => {
      const gl = document.createElement("canvas").getContext("webgl2");
      const info = gl?.getExtension("WEBGL_debug_renderer_info");
      return gl && info ? String(gl.getParameter(info.UNMASKED_RENDERER_WEBGL)) : "no WebGL 2";
    });
    assert.match(renderer, /SwiftShader/);
  });
});
