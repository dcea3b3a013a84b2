// The WebGL trace renderer benchmarks in headless Chromium on SwiftShader: the script time of a
// draw as a share of the 6.94 ms tick of a 144 Hz display, and the whole picture beside a Canvas
// 2D baseline. Run by hand:
//   node bench/webgl.mjs
import { launchChromium } from "../tools/chromium.mjs";
import { bundleBench } from "./harness.mjs";

const tickMs = 1000 / 144;
const bundle = await bundleBench(new URL("./webgl_page.js", import.meta.url), "webglBench");
const browser = await launchChromium(["--use-angle=swiftshader", "--enable-unsafe-swiftshader"]);
try {
  const page = await browser.newPage();
  await page.addScriptTag({ content: bundle.outputFiles[0].text });
  const r = await page.evaluate(() => /** @type {any} */ (window).webglBench.run());
  const ms = (/** @type {number} */ v) => `${v.toFixed(3)} ms`;
  const drawOnly = r.script.median - r.shading.median;
  console.log(
    `draw script: median ${ms(r.script.median)}, fastest ${ms(r.script.fastest)}; of it the ` +
      `cancellation shading ${ms(r.shading.median)}; without it ${ms(drawOnly)} = ` +
      `${(drawOnly / tickMs).toFixed(4)} of a 144 Hz tick (goal ≤ 0.1)`,
  );
  console.log(
    `whole picture on SwiftShader: median ${ms(r.whole.median)}, fastest ${ms(r.whole.fastest)}; ` +
      `Canvas 2D polylines: median ${ms(r.canvas2d.median)}, fastest ${ms(r.canvas2d.fastest)}`,
  );
} finally {
  await browser.close();
}
