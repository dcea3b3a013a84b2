// The built folder as the plug-in embeds it: five files with hashed names that reference each
// other, nothing inline that the policy would refuse, and the same bytes from every build.
import assert from "node:assert/strict";
import { mkdtemp, mkdir, readFile, readdir, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { buildPage } from "../../build.mjs";

const dist = fileURLToPath(new URL("../../dist/", import.meta.url));
const scratch = await mkdtemp(join(tmpdir(), "vantorel-page-"));
after(() => rm(scratch, { recursive: true, force: true }));

/** The files under dir by their paths relative to it, with "/" between folders. */
async function filesOf(/** @type {string} */ dir, prefix = "") {
  const files = new Map();
  for (const entry of await readdir(join(dir, prefix), { withFileTypes: true })) {
    const path = prefix + entry.name;
    if (entry.isDirectory()) {
      for (const [p, contents] of await filesOf(dir, path + "/")) files.set(p, contents);
    } else {
      files.set(path, await readFile(join(dir, path)));
    }
  }
  return files;
}

describe("built page", async () => {
  const files = await filesOf(dist);
  const text = (/** @type {string} */ name) => files.get(name)?.toString("utf8") ?? "";
  const html = text("index.html");

  it("is index.html and four hashed assets", () => {
    const names = [...files.keys()].sort();
    assert.equal(names.length, 5, names.join(", "));
    assert.equal(names.at(-1), "index.html");
    const patterns = [/^Geist-[A-Z2-7]{8}\.woff2$/, /^GeistMono-[A-Z2-7]{8}\.woff2$/];
    patterns.push(/^index-[A-Z2-7]{8}\.js$/, /^index-[A-Z2-7]{8}\.css$/);
    // The hashes decide the sorted order of the script and the style sheet, so each pattern is
    // matched by exactly one of the four, wherever it sorts.
    const assets = names.slice(0, 4).map((n) => n.replace(/^assets\//, ""));
    for (const p of patterns) assert.equal(assets.filter((n) => p.test(n)).length, 1, `${p}`);
    assert.ok(names.slice(0, 4).every((n) => n.startsWith("assets/")));
  });

  it("references its own files: script and style sheet from the HTML, fonts from the CSS", () => {
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    assert.equal(scripts.length, 1);
    const [, attributes, body] = scripts[0];
    assert.match(
      attributes,
      /^ defer src="\/assets\/index-[A-Z2-7]{8}\.js"$/,
      "a classic deferred script",
    );
    assert.equal(body, "");
    const script = /src="\/([^"]+)"/.exec(attributes)?.[1] ?? "";
    const style = /<link rel="stylesheet" href="\/([^"]+)">/.exec(html)?.[1] ?? "";
    assert.ok(files.has(script) && script.endsWith(".js"), script);
    assert.ok(files.has(style) && style.endsWith(".css"), style);
    const fonts = [...text(style).matchAll(/url\("?\/([^")]+)"?\)/g)].map((m) => m[1]).sort();
    assert.deepEqual(fonts, [...files.keys()].filter((n) => n.endsWith(".woff2")).sort());
  });

  it("has no source map and nothing inline in the HTML", () => {
    for (const name of ["index.html", ...[...files.keys()].filter((n) => /\.(js|css)$/.test(n))]) {
      assert.doesNotMatch(text(name), /sourceMappingURL/, name);
    }
    assert.doesNotMatch(html, /<style\b/);
    assert.doesNotMatch(html, /<[^>]*\s(style|on[a-z]+)\s*=/i);
    assert.doesNotMatch(html, /javascript:/i);
  });

  it("comes out byte for byte the same from a second build", async () => {
    const again = join(scratch, "again");
    await buildPage(again);
    assert.deepEqual(await filesOf(again), files);
  });

  it("replaces an earlier build but leaves a folder with other files alone", async () => {
    const dir = join(scratch, "reused");
    await buildPage(dir);
    await writeFile(join(dir, "assets", "index-OLD.js"), "stale");
    await buildPage(dir);
    assert.equal((await filesOf(dir)).size, 5);
    await mkdir(join(dir, "notes"));
    await assert.rejects(buildPage(dir), /holds notes; not an earlier build/);
    assert.ok((await readdir(dir)).includes("notes"));
  });
});
