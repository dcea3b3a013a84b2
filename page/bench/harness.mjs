// What the Chromium benchmarks share: their page script bundled in memory, and the lines that
// report each result as a share of the 6.94 ms tick of a 144 Hz display.
import * as esbuild from "esbuild";
import { fileURLToPath } from "node:url";

/**
 * The script of entry (a URL beside the caller) as one IIFE that sets window[globalName].
 * @param {URL} entry @param {string} globalName @param {object} [options]
 */
export async function bundleBench(entry, globalName, options = {}) {
  return esbuild.build({
    entryPoints: [fileURLToPath(entry)],
    bundle: true,
    format: "iife",
    globalName,
    target: "es2022",
    minify: true,
    write: false,
    ...options,
  });
}

/**
 * @param {{name: string, median: number, share: number, fastest: number, fastestShare: number}[]} results
 * @param {number} [digits] decimals of the µs figures
 */
export function printShares(results, digits = 2) {
  for (const r of results) {
    console.log(
      `${r.name}: median ${(r.median * 1000).toFixed(digits)} µs (${r.share.toFixed(4)} of a ` +
        `144 Hz tick), fastest ${(r.fastest * 1000).toFixed(digits)} µs ` +
        `(${r.fastestShare.toFixed(4)})`,
    );
  }
}
