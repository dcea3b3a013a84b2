// The committed fonts hold the weights and characters that the page writes, and the font tool's
// check, which guards every new subset, notices a character that went missing.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, it } from "node:test";
import { fileURLToPath } from "node:url";

const page = fileURLToPath(new URL("../../", import.meta.url));
const fonts = ["Geist.woff2", "GeistMono.woff2"].map((f) => join(page, "fonts", f));

/** @param {string[]} args */
function run(command, args) {
  return spawnSync(command, args, { cwd: page, encoding: "utf8" });
}

describe("page fonts", () => {
  it("cover weights 400 to 600 and the page's characters", () => {
    const check = run("bash", ["tools/subset-fonts.sh", "--check", ...fonts]);
    assert.equal(check.status, 0, check.stderr);
  });

  it("fail the check when a character is missing", async () => {
    const dir = await mkdtemp(join(tmpdir(), "vantorel-fonts-"));
    try {
      const cut = join(dir, "cut.woff2");
      const subset = run("/usr/bin/python3", [
        "-m",
        "fontTools.subset",
        fonts[0],
        "--unicodes=U+0020-007E,U+00A0-00FF,U+2013-2026,U+2212,U+221E",
        "--flavor=woff2",
        `--output-file=${cut}`,
      ]);
      assert.equal(subset.status, 0, subset.stderr);
      const check = run("bash", ["tools/subset-fonts.sh", "--check", fonts[1], cut]);
      assert.equal(check.status, 1);
      assert.equal(check.stderr.trim(), `${cut}: missing U+2248`);
    } finally {
      await rm(dir, { recursive: true, force: true });
    }
  });
});
