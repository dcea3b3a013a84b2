// scripts/setup.sh as it treats the page, run in a copy of the repository's layout against
// stand-ins for dpkg, apt, node and npm: it installs only what is missing, leaves a node from
// elsewhere alone, refuses an old node and reinstalls the npm packages only after the lockfile
// changed.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import {
  chmod,
  copyFile,
  mkdir,
  mkdtemp,
  readFile,
  rm,
  symlink,
  writeFile,
} from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, it } from "node:test";
import { fileURLToPath } from "node:url";

const setupScript = fileURLToPath(new URL("../../../scripts/setup.sh", import.meta.url));

const stubs = {
  // Everything counts as installed except what is listed in state/missing.
  "dpkg-query": `for p; do :; done
if /bin/grep -qx -- "$p" "$STATE/missing"; then exit 1; fi
echo "install ok installed"`,
  "apt-get": `echo "apt-get $*" >>"$STATE/log"
if [[ " $* " == *" install "* ]]; then
  for p; do
    /bin/sed -i "/^$p\\$/d" "$STATE/missing"
    [[ $p == nodejs ]] && printf '#!/bin/bash\\necho v18.19.0\\n' >"$BIN/node"
    [[ $p == npm ]] && /bin/cp "$STATE/npm" "$BIN/npm"
  done
  /bin/chmod +x "$BIN"/*
fi
exit 0`,
};
const npmStub = `#!/bin/bash\necho "npm $*" >>"$STATE/log"; /bin/mkdir -p node_modules\n`;

/**
 * A scratch layout: scripts/setup.sh, page/package-lock.json, bin/ with the stand-ins and the few
 * tools the script calls, state/ with the missing packages and the log of calls.
 * @param {{missing: string[], node?: string}} world
 */
async function makeWorld({ missing, node }) {
  const root = await mkdtemp(join(tmpdir(), "vantorel-setup-"));
  const bin = join(root, "bin");
  const state = join(root, "state");
  await Promise.all(["scripts", "page", "bin", "state"].map((d) => mkdir(join(root, d))));
  await copyFile(setupScript, join(root, "scripts/setup.sh"));
  await writeFile(join(root, "page/package-lock.json"), '{"lockfileVersion": 3}\n');
  await writeFile(join(state, "missing"), missing.map((p) => p + "\n").join(""));
  await writeFile(join(state, "log"), "");
  await writeFile(join(state, "npm"), npmStub);
  // A node that is there comes with its npm, as one from outside Debian does.
  const scripts = { ...stubs, ...(node ? { node: `echo ${node}` } : {}) };
  for (const [name, body] of Object.entries(scripts)) {
    await writeFile(join(bin, name), `#!/bin/bash\n${body}\n`);
    await chmod(join(bin, name), 0o755);
  }
  if (node) {
    await copyFile(join(state, "npm"), join(bin, "npm"));
    await chmod(join(bin, "npm"), 0o755);
  }
  for (const tool of ["dirname", "id", "sha256sum"])
    await symlink(`/usr/bin/${tool}`, join(bin, tool));
  const run = async () => {
    await writeFile(join(state, "log"), "");
    const result = spawnSync("/bin/bash", [join(root, "scripts/setup.sh")], {
      env: { PATH: bin, STATE: state, BIN: bin },
      encoding: "utf8",
    });
    const calls = (await readFile(join(state, "log"), "utf8")).split("\n").filter(Boolean);
    return { status: result.status, stderr: result.stderr, calls };
  };
  return { root, run, cleanup: () => rm(root, { recursive: true, force: true }) };
}

const installOf = (/** @type {string[]} */ calls) =>
  calls.find((c) => c.startsWith("apt-get") && c.includes(" install "));

describe("setup script", () => {
  it("installs what is missing, then does nothing on a second run", async () => {
    const world = await makeWorld({ missing: ["chromium", "python3-fonttools"], node: "v20.20.2" });
    try {
      const first = await world.run();
      assert.equal(first.status, 0, first.stderr);
      assert.match(installOf(first.calls) ?? "", / chromium python3-fonttools$/);
      assert.ok(
        first.calls.includes("npm ci --ignore-scripts --no-audit --no-fund"),
        first.calls.join("\n"),
      );
      const second = await world.run();
      assert.equal(second.status, 0, second.stderr);
      assert.deepEqual(second.calls, []);
    } finally {
      await world.cleanup();
    }
  });

  const nodeCases = [
    { title: "a node from elsewhere gets no Debian node packages", node: "v20.20.2", wanted: [] },
    {
      title: "without node, Debian's nodejs and npm come",
      node: undefined,
      wanted: ["nodejs", "npm"],
    },
  ];
  for (const { title, node, wanted } of nodeCases) {
    it(title, async () => {
      const world = await makeWorld({ missing: ["chromium", "nodejs", "npm"], node });
      try {
        const { status, stderr, calls } = await world.run();
        assert.equal(status, 0, stderr);
        assert.deepEqual(installOf(calls)?.split(" install ")[1].split(" ").slice(3), [
          "chromium",
          ...wanted,
        ]);
      } finally {
        await world.cleanup();
      }
    });
  }

  it("stops with a message below node 18", async () => {
    const world = await makeWorld({ missing: [], node: "v16.20.2" });
    try {
      const { status, stderr, calls } = await world.run();
      assert.notEqual(status, 0);
      assert.match(stderr, /needs node 18 or newer, but node on PATH is v16\.20\.2/);
      assert.deepEqual(calls, []);
    } finally {
      await world.cleanup();
    }
  });

  it("runs npm ci again only after the lockfile changed", async () => {
    const world = await makeWorld({ missing: [], node: "v20.20.2" });
    try {
      const npmCalls = async () => (await world.run()).calls.filter((c) => c.startsWith("npm"));
      assert.equal((await npmCalls()).length, 1);
      assert.equal((await npmCalls()).length, 0);
      await writeFile(
        join(world.root, "page/package-lock.json"),
        '{"lockfileVersion": 3, "changed": 1}\n',
      );
      assert.equal((await npmCalls()).length, 1);
      assert.equal((await npmCalls()).length, 0);
    } finally {
      await world.cleanup();
    }
  });
});
