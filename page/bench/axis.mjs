// The axis and status benchmark in headless Chromium, per frame of a steady stream and as a share
// of the 6.94 ms tick of a 144 Hz display. Run by hand:
//   node bench/axis.mjs
import { launchChromium } from "../tools/chromium.mjs";
import { bundleBench, printShares } from "./harness.mjs";

const bundle = await bundleBench(new URL("./axis_page.js", import.meta.url), "axisBench");
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.addScriptTag({ content: bundle.outputFiles[0].text });
  const results = await page.evaluate(() => /** @type {any} */ (window).axisBench.run());
  printShares(results);
} finally {
  await browser.close();
}
