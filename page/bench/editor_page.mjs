// The editor page benchmark in headless Chromium at a scale of 1.5 (1,534 columns in a 1040 × 580
// window), as shares of the 6.94 ms tick of a 144 Hz display. Run by hand:
//   node bench/editor_page.mjs
import { readFile } from "node:fs/promises";
import { launchChromium } from "../tools/chromium.mjs";
import { bundleBench } from "./harness.mjs";

const bundle = await bundleBench(new URL("./editor_page_page.js", import.meta.url), "editorPageBench", {
  outdir: "/bench",
  // The fonts stay out: the page falls back to the system's, which changes no pass.
  loader: { ".woff2": "empty" },
});
const script = bundle.outputFiles.find((f) => f.path.endsWith(".js"))?.text ?? "";
const style = bundle.outputFiles.find((f) => f.path.endsWith(".css"))?.text ?? "";
const html = await readFile(new URL("../index.html", import.meta.url), "utf8");
const body = /<body>([\s\S]*)<\/body>/.exec(html)?.[1] ?? "";

const browser = await launchChromium(["--force-device-scale-factor=1.5"]);
try {
  const page = await browser.newPage({
    viewport: { width: 1040, height: 580 },
    deviceScaleFactor: 1.5,
  });
  // A cross-origin isolated page gets the fine clock that single passes need.
  await page.route("https://bench.test/", (route) =>
    route.fulfill({
      status: 200,
      contentType: "text/html",
      headers: {
        "Cross-Origin-Opener-Policy": "same-origin",
        "Cross-Origin-Embedder-Policy": "require-corp",
      },
      body: "<!doctype html><html><head></head><body></body></html>",
    }),
  );
  await page.goto("https://bench.test/");
  if (!(await page.evaluate(() => crossOriginIsolated))) throw new Error("no fine clock");
  await page.addStyleTag({ content: style });
  await page.addScriptTag({ content: script });
  const { hoverShown, results } = await page.evaluate(
    (b) => /** @type {any} */ (window).editorPageBench.run(b),
    body,
  );
  console.log(`hover readout shown: ${hoverShown}`);
  for (const r of results) {
    console.log(
      `${r.name}: ${r.count} runs, median ${(r.median * 1000).toFixed(1)} µs ` +
        `(${(r.medianShare * 100).toFixed(2)} % of a 144 Hz tick), p99 ` +
        `${(r.p99 * 1000).toFixed(1)} µs (${(r.p99Share * 100).toFixed(2)} %)`,
    );
  }
} finally {
  await browser.close();
}
