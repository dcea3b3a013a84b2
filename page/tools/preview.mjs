// Serves the built page on 127.0.0.1 with the plug-in's headers and policy, to open it in an
// ordinary browser, where it runs on its preview engine. Only the built files are served, each by
// its exact path, as the plug-in's asset table does; the folder is listed again for every request,
// so a new build shows on reload.
//
//   npm run preview [-- --port N] [--dir DIR]     (defaults: port 4173, dist beside this folder)
import { readFile, readdir } from "node:fs/promises";
import { createServer } from "node:http";
import { dirname, join, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { mimeTypeOf, requestedFile, schemeHeaders } from "./scheme.js";

/**
 * Starts the server; resolves once it listens.
 * @param {{dir: string, port?: number}} options
 */
export function startPreview({ dir, port = 4173 }) {
  const server = createServer(async (request, response) => {
    try {
      const file = requestedFile(request.url ?? "");
      const built = await readdir(dir, { recursive: true });
      const type = mimeTypeOf(file);
      if (type && built.map((p) => p.split(sep).join("/")).includes(file)) {
        response.writeHead(200, schemeHeaders(type)).end(await readFile(join(dir, file)));
      } else {
        response.writeHead(404, schemeHeaders("text/plain")).end();
      }
    } catch {
      response.writeHead(500, schemeHeaders("text/plain")).end();
    }
  });
  return new Promise((done, fail) => {
    server.once("error", fail);
    server.listen(port, "127.0.0.1", () => done(server));
  });
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const option = (/** @type {string} */ name) => {
    const at = process.argv.indexOf(name);
    return at < 0 ? undefined : process.argv[at + 1];
  };
  const dir = resolve(option("--dir") ?? join(dirname(fileURLToPath(import.meta.url)), "../dist"));
  const server = await startPreview({ dir, port: Number(option("--port") ?? 4173) });
  const address = server.address();
  const port = typeof address === "object" && address ? address.port : "?";
  console.log(`page: serving ${dir} at http://127.0.0.1:${port}/ (Ctrl+C stops)`);
}
