// The axis and status benchmark in headless Chromium, per frame of a steady stream and as a share
// of the 6.94 ms tick of a 144 Hz display. Run by hand:
//   node bench/axis.mjs
import * as esbuild from "esbuild";
import { existsSync } from "node:fs";
import { delimiter, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const chromiumPath =
  (process.env.PATH ?? "")
    .split(delimiter)
    .map((dir) => join(dir, "chromium"))
    .find((path) => existsSync(path)) ?? "/usr/bin/chromium";

const bundle = await esbuild.build({
  entryPoints: [fileURLToPath(new URL("./axis_page.js", import.meta.url))],
  bundle: true,
  format: "iife",
  globalName: "axisBench",
  target: "es2022",
  minify: true,
  write: false,
});
const browser = await chromium.launch({
  executablePath: chromiumPath,
  headless: true,
  chromiumSandbox: process.getuid?.() !== 0,
});
try {
  const page = await browser.newPage();
  await page.addScriptTag({ content: bundle.outputFiles[0].text });
  const results = await page.evaluate(() => /** @type {any} */ (window).axisBench.run());
  for (const r of results) {
    console.log(
      `${r.name}: median ${(r.median * 1000).toFixed(2)} µs (${r.share.toFixed(4)} of a 144 Hz ` +
        `tick), fastest ${(r.fastest * 1000).toFixed(2)} µs (${r.fastestShare.toFixed(4)})`,
    );
  }
} finally {
  await browser.close();
}
