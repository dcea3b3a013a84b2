// Writes the C++ source of the module's asset table from the page build's output folder: one
// constant byte array per file and the table of the five rows, in table order. The source depends
// on the folder's bytes alone (no paths of the build machine, no times), so equal builds give equal
// sources. Run by the CMake build after build.mjs, on the build machine, for every configuration.
//
//   node tools/embed-assets.mjs DIST OUT      (DIST: the folder build.mjs wrote; OUT: the .cpp)
import { mkdir, readFile, readdir, rename, writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { mimeTypeOf } from "./scheme.js";

// The rows in table order by kind; each is the one built file that its pattern matches. Sorting
// by path would not do: the hashes can put the style sheet before the script.
const rowPatterns = [
  /^assets\/Geist-[A-Z2-7]{8}\.woff2$/,
  /^assets\/GeistMono-[A-Z2-7]{8}\.woff2$/,
  /^assets\/index-[A-Z2-7]{8}\.js$/,
  /^assets\/index-[A-Z2-7]{8}\.css$/,
  /^index\.html$/,
];

/** The paths of the files under dir, relative to it with "/" between folders, sorted. */
async function filesUnder(/** @type {string} */ dir, prefix = "") {
  /** @type {string[]} */
  const paths = [];
  for (const entry of await readdir(join(dir, prefix), { withFileTypes: true })) {
    const path = prefix + entry.name;
    if (entry.isDirectory()) paths.push(...(await filesUnder(dir, path + "/")));
    else paths.push(path);
  }
  return paths.sort();
}

/**
 * The rows of the table from the built folder: exactly one file for each pattern and no other
 * file, each with its MIME type and bytes. Throws on anything else.
 * @param {string} dist
 */
async function assetRows(dist) {
  const paths = await filesUnder(dist);
  for (const path of paths) {
    if (!rowPatterns.some((p) => p.test(path))) throw new Error(`unexpected file ${path}`);
  }
  const rows = [];
  for (const pattern of rowPatterns) {
    const found = paths.filter((p) => pattern.test(p));
    if (found.length !== 1) throw new Error(`${found.length} files like ${pattern}, not one`);
    const path = found[0];
    const mimeType = mimeTypeOf(path);
    if (mimeType === undefined) throw new Error(`no MIME type for ${path}`);
    const body = await readFile(join(dist, path));
    if (body.length === 0) throw new Error(`${path} is empty`);
    rows.push({ path, mimeType, body });
  }
  return rows;
}

/** The C++ source of the table. @param {{path: string, mimeType: string, body: Buffer}[]} rows */
function tableSource(rows) {
  const perLine = 20;
  const out = [
    "// The module's asset table, made by page/tools/embed-assets.mjs from the page build's output.",
    "// Generated in the build tree; never edited or committed.",
    '#include "page/assets/embedded_assets.h"',
    "",
    "#include <cstdint>",
    "",
    "namespace kelmar::editor",
    "{",
    "namespace",
    "{",
    "",
  ];
  rows.forEach(({ path, body }, index) => {
    out.push(`// ${path}, ${body.length} bytes`, `constexpr std::uint8_t body${index}[] = {`);
    for (let at = 0; at < body.length; at += perLine) {
      const line = [...body.subarray(at, at + perLine)].map((b) => "0x" + b.toString(16));
      out.push("    " + line.join(",") + ",");
    }
    out.push("};", "");
  });
  // The patterns and the MIME table admit no character that a C++ string literal must escape.
  out.push("constexpr EmbeddedAsset assets[] = {");
  rows.forEach(({ path, mimeType }, index) => {
    out.push(`    {"${path}", "${mimeType}", body${index}},`);
  });
  out.push(
    "};",
    "",
    "} // namespace",
    "",
    "std::span<const EmbeddedAsset> embeddedAssets() noexcept",
    "{",
    "    return assets;",
    "}",
    "",
    "} // namespace kelmar::editor",
    "",
  );
  return out.join("\n");
}

const [dist, outFile] = process.argv.slice(2);
if (!dist || !outFile) {
  console.error("usage: node tools/embed-assets.mjs DIST OUT");
  process.exit(2);
}
try {
  const source = tableSource(await assetRows(dist));
  // Written beside and renamed, so that a failed run never leaves half a source behind.
  await mkdir(dirname(outFile), { recursive: true });
  await writeFile(outFile + ".part", source);
  await rename(outFile + ".part", outFile);
} catch (error) {
  console.error(`embed-assets: ${dist}: ${error instanceof Error ? error.message : error}`);
  process.exit(1);
}
