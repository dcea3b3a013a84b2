// Builds the editor page into one folder of exactly five files: index.html and, under assets/,
// the script, the style sheet and the two fonts, each named with its content hash. The module
// embeds that folder as it is, so a build depends on the sources alone: two give the same bytes.
//
//   node build.mjs [--outdir DIR]     (default: dist beside this file)
import * as esbuild from "esbuild";
import { mkdir, readFile, readdir, rm, writeFile } from "node:fs/promises";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const pageDir = dirname(fileURLToPath(import.meta.url));

// The source index.html names the two bundles by these paths; the build puts the hashed ones there.
const scriptSlot = 'src="/assets/index.js"';
const styleSlot = 'href="/assets/index.css"';

/** @type {import("esbuild").BuildOptions} */
export const bundleOptions = {
  bundle: true,
  format: "iife",
  target: "es2022",
  minify: true,
  sourcemap: false,
  legalComments: "none",
  charset: "utf8",
  entryNames: "assets/[name]-[hash]",
  assetNames: "assets/[name]-[hash]",
  publicPath: "/",
  loader: { ".woff2": "file" },
  logLevel: "silent",
};

/** Builds the page into outdir and returns the paths of the written files, relative to it. */
export async function buildPage(outdir = join(pageDir, "dist")) {
  const result = await esbuild.build({
    ...bundleOptions,
    entryPoints: [join(pageDir, "src/index.js")],
    outdir,
    write: false,
  });
  const files = new Map(result.outputFiles.map((f) => [relative(outdir, f.path), f.contents]));
  const named = (/** @type {RegExp} */ pattern) => {
    const found = [...files.keys()].filter((p) => pattern.test(p));
    if (found.length !== 1) throw new Error(`the build gave ${found.length} files like ${pattern}`);
    return found[0];
  };
  const script = named(/^assets\/index-[A-Z2-7]{8}\.js$/);
  const style = named(/^assets\/index-[A-Z2-7]{8}\.css$/);
  files.set("index.html", new TextEncoder().encode(await pageHtml(script, style)));

  await clearOutdir(outdir);
  for (const [path, contents] of files) {
    await mkdir(dirname(join(outdir, path)), { recursive: true });
    await writeFile(join(outdir, path), contents);
  }
  return [...files.keys()].sort();
}

/** @param {string} script @param {string} style */
async function pageHtml(script, style) {
  let html = await readFile(join(pageDir, "index.html"), "utf8");
  for (const [slot, path] of [
    [scriptSlot, script],
    [styleSlot, style],
  ]) {
    if (html.split(slot).length !== 2) throw new Error(`index.html must hold ${slot} exactly once`);
    html = html.replace(slot, slot.replace(/\/assets\/index\.\w+/, "/" + path));
  }
  return html;
}

// The folder is emptied before writing, so that no file of an older build stays in it. A folder
// that holds anything but an earlier build is left alone: --outdir might name the wrong one.
/** @param {string} outdir */
async function clearOutdir(outdir) {
  const entries = await readdir(outdir).catch(() => []);
  const stray = entries.filter((e) => e !== "index.html" && e !== "assets");
  if (stray.length > 0) {
    throw new Error(
      `${outdir} holds ${stray.join(", ")}; not an earlier build, so it is left alone`,
    );
  }
  await rm(join(outdir, "assets"), { recursive: true, force: true });
  await rm(join(outdir, "index.html"), { force: true });
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const at = process.argv.indexOf("--outdir");
  if (at >= 0 && !process.argv[at + 1]) throw new Error("--outdir needs a folder");
  const outdir = at >= 0 ? resolve(process.argv[at + 1]) : undefined;
  try {
    const written = await buildPage(outdir);
    console.log(`page: built ${written.join(", ")}`);
  } catch (error) {
    console.error(`page: ${error instanceof Error ? error.message : error}`);
    process.exit(1);
  }
}
