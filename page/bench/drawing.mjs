// The drawing benchmarks in headless Chromium, each as a share of the 6.94 ms tick of a 144 Hz
// display. Run by hand:
//   node bench/drawing.mjs
import { launchChromium } from "../tools/chromium.mjs";
import { bundleBench, printShares } from "./harness.mjs";

const bundle = await bundleBench(new URL("./drawing_page.js", import.meta.url), "drawingBench");
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.addScriptTag({ content: bundle.outputFiles[0].text });
  const results = await page.evaluate(() => /** @type {any} */ (window).drawingBench.run());
  printShares(results);
} finally {
  await browser.close();
}
