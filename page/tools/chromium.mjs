// Debian's Chromium for the page's tests and benchmarks: the first chromium on PATH, headless,
// with its sandbox off only where it cannot start (as root).
import { existsSync } from "node:fs";
import { delimiter, join } from "node:path";
import { chromium } from "playwright-core";

export function chromiumPath() {
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    if (dir && existsSync(join(dir, "chromium"))) return join(dir, "chromium");
  }
  return "/usr/bin/chromium";
}

/** @param {string[]} [args] */
export function launchChromium(args = []) {
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    // Playwright adds --no-sandbox when the sandbox is off.
    chromiumSandbox: process.getuid?.() !== 0,
    args,
  });
}
