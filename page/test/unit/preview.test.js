// The preview server answers as the plug-in's scheme does: the built files by their exact paths
// with the scheme's headers, and 404 for anything else, however the path is spelled.
import assert from "node:assert/strict";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { request } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { contentSecurityPolicy } from "../../tools/scheme.js";
import { startPreview } from "../../tools/preview.mjs";

/** @param {number} port @param {string} path */
function get(port, path) {
  return new Promise((resolve, reject) => {
    const r = request({ host: "127.0.0.1", port, path }, (response) => {
      const chunks = /** @type {Buffer[]} */ ([]);
      response.on("data", (c) => chunks.push(c));
      response.on("end", () =>
        resolve({
          status: response.statusCode,
          headers: response.headers,
          body: Buffer.concat(chunks).toString(),
        }),
      );
    });
    r.on("error", reject);
    r.end();
  });
}

describe("preview server", () => {
  /** @type {import("node:http").Server} */
  let server;
  let port = 0;
  let root = "";
  before(async () => {
    root = await mkdtemp(join(tmpdir(), "vantorel-preview-"));
    const dist = join(root, "dist");
    await mkdir(join(dist, "assets"), { recursive: true });
    await writeFile(join(dist, "index.html"), "<!doctype html>");
    await writeFile(join(dist, "assets", "index-AAAAAAAA.js"), "run()");
    await writeFile(join(dist, "notes.txt"), "not a page file");
    await writeFile(join(root, "secret.html"), "outside");
    server = await startPreview({ dir: dist, port: 0 });
    port = /** @type {import("node:net").AddressInfo} */ (server.address()).port;
  });
  after(async () => {
    server?.close();
    await rm(root, { recursive: true, force: true });
  });

  const cases = [
    { path: "/", status: 200, type: "text/html; charset=utf-8", body: "<!doctype html>" },
    { path: "/?x=1#top", status: 200, type: "text/html; charset=utf-8", body: "<!doctype html>" },
    {
      path: "/assets/index-AAAAAAAA.js?v=2",
      status: 200,
      type: "text/javascript; charset=utf-8",
      body: "run()",
    },
    { path: "/missing.txt", status: 404, type: "text/plain", body: "" },
    { path: "/notes.txt", status: 404, type: "text/plain", body: "" },
    { path: "/../secret.html", status: 404, type: "text/plain", body: "" },
    { path: "/assets/../index.html", status: 404, type: "text/plain", body: "" },
    { path: "//index.html", status: 404, type: "text/plain", body: "" },
    { path: "/%69ndex.html", status: 404, type: "text/plain", body: "" },
    { path: "/INDEX.HTML", status: 404, type: "text/plain", body: "" },
  ];
  for (const { path, status, type, body } of cases) {
    it(`answers ${path} with ${status}`, async () => {
      const answer = /** @type {any} */ (await get(port, path));
      assert.equal(answer.status, status);
      assert.equal(answer.headers["content-type"], type);
      assert.equal(answer.headers["cache-control"], "no-store");
      assert.equal(answer.headers["content-security-policy"], contentSecurityPolicy);
      assert.equal(answer.body, body);
    });
  }
});
