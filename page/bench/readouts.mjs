// The readouts' forced 100 ms pass in headless Chromium, in the page's document, style sheet and
// fonts, as a share of the 6.94 ms tick of a 144 Hz display. Run by hand:
//   node bench/readouts.mjs
import { readFile } from "node:fs/promises";
import { launchChromium } from "../tools/chromium.mjs";
import { bundleBench, printShares } from "./harness.mjs";

const bundle = await bundleBench(new URL("./readouts_page.js", import.meta.url), "readoutsBench");
const html = await readFile(new URL("../index.html", import.meta.url), "utf8");
const body = html.slice(html.indexOf("<body>") + 6, html.indexOf("</body>"));
const css = await readFile(new URL("../src/style.css", import.meta.url));
const fonts = new URL("../fonts/", import.meta.url);
const browser = await launchChromium();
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
  printShares(results, 1);
} finally {
  await browser.close();
}
