// The generator of the module's asset table: it takes a built folder only when the folder holds
// exactly the five files, and its source depends on the files' bytes alone.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { cp, mkdtemp, readFile, readdir, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { buildPage } from "../../build.mjs";

const script = fileURLToPath(new URL("../../tools/embed-assets.mjs", import.meta.url));
const scratch = await mkdtemp(join(tmpdir(), "vantorel-embed-"));
after(() => rm(scratch, { recursive: true, force: true }));

/** Runs the generator; resolves to its exit code, its error output and the source it wrote. */
async function embed(/** @type {string} */ dist, /** @type {string} */ out) {
  try {
    await promisify(execFile)(process.execPath, [script, dist, out]);
    return { code: 0, stderr: "", source: await readFile(out, "utf8") };
  } catch (error) {
    const { code, stderr } = /** @type {{code: number, stderr: string}} */ (error);
    return { code, stderr, source: undefined };
  }
}

describe("asset table generator", async () => {
  const dist = join(scratch, "dist");
  await buildPage(dist);
  const assets = await readdir(join(dist, "assets"));
  const style = assets.find((n) => n.endsWith(".css")) ?? "";
  const scriptFile = assets.find((n) => n.endsWith(".js")) ?? "";

  it("writes the same source from two copies of a build in different folders", async () => {
    const copy = join(scratch, "elsewhere", "dist");
    await cp(dist, copy, { recursive: true });
    const first = await embed(dist, join(scratch, "first.cpp"));
    const second = await embed(copy, join(scratch, "second.cpp"));
    assert.equal(first.code, 0, first.stderr);
    assert.equal(second.source, first.source);
    assert.doesNotMatch(first.source ?? "", /vantorel-embed|elsewhere/);
  });

  const faults = [
    {
      name: "a source map beside the script",
      doctor: (/** @type {string} */ dir) =>
        writeFile(join(dir, "assets", scriptFile + ".map"), "{}"),
      message: /unexpected file assets\/index-[A-Z2-7]{8}\.js\.map/,
    },
    {
      name: "a missing style sheet",
      doctor: (/** @type {string} */ dir) => rm(join(dir, "assets", style)),
      message: /0 files like .*css/,
    },
    {
      name: "a second script",
      doctor: (/** @type {string} */ dir) =>
        cp(join(dir, "assets", scriptFile), join(dir, "assets", "index-AAAAAAAA.js")),
      message: /2 files like .*js/,
    },
  ];
  for (const { name, doctor, message } of faults) {
    it(`fails on ${name}, writing nothing`, async () => {
      const dir = join(scratch, name.replaceAll(" ", "-"));
      await cp(dist, dir, { recursive: true });
      await doctor(dir);
      const out = join(scratch, name.replaceAll(" ", "-") + ".cpp");
      const result = await embed(dir, out);
      assert.equal(result.code, 1);
      assert.match(result.stderr, message);
      await assert.rejects(readFile(out), { code: "ENOENT" });
    });
  }
});
