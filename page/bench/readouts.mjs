// The readouts' forced 100 ms pass in headless Chromium, in the page's document, style sheet and
// fonts, as a share of the 6.94 ms tick of a 144 Hz display. Run by hand:
//   node bench/readouts.mjs
import * as esbuild from "esbuild";
import { existsSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { delimiter, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const chromiumPath =
  (process.env.PATH ?? "")
    .split(delimiter)
    .map((dir) => join(dir, "chromium"))
    .find((path) => existsSync(path)) ?? "/usr/bin/chromium";

const bundle = await esbuild.build({
  entryPoints: [fileURLToPath(new URL("./readouts_page.js", import.meta.url))],
  bundle: true,
  format: "iife",
  globalName: "readoutsBench",
  target: "es2022",
  minify: true,
  write: false,
});
const html = await readFile(new URL("../index.html", import.meta.url), "utf8");
const body = html.slice(html.indexOf("<body>") + 6, html.indexOf("</body>"));
const css = await readFile(new URL("../src/style.css", import.meta.url));
const fonts = new URL("../fonts/", import.meta.url);
const browser = await chromium.launch({
  executablePath: chromiumPath,
  headless: true,
  chromiumSandbox: process.getuid?.() !== 0,
});
try {
  const page = await browser.newPage({ viewport: { width: 1040, height: 580 } });
  // The style sheet and its fonts from one origin, as the plug-in serves them.
  const origin = "https://bench.kelmar.test";
  await page.route(origin + "/**", async (route) => {
    const path = new URL(route.request().url()).pathname;
    if (path === "/style.css") return route.fulfill({ body: css, contentType: "text/css" });
    if (path.startsWith("/fonts/")) {
      const font = await readFile(new URL(path.slice("/fonts/".length), fonts));
      return route.fulfill({ body: font, contentType: "font/woff2" });
    }
    return route.fulfill({
      body: '<!doctype html><html><head><link rel="stylesheet" href="/style.css"></head></html>',
      contentType: "text/html",
    });
  });
  await page.goto(origin + "/");
  await page.addScriptTag({ content: bundle.outputFiles[0].text });
  const results = await page.evaluate(
    (b) => /** @type {any} */ (window).readoutsBench.run(b),
    body,
  );
  for (const r of results) {
    console.log(
      `${r.name}: median ${(r.median * 1000).toFixed(1)} µs (${r.share.toFixed(4)} of a 144 Hz ` +
        `tick), fastest ${(r.fastest * 1000).toFixed(1)} µs (${r.fastestShare.toFixed(4)})`,
    );
  }
} finally {
  await browser.close();
}
