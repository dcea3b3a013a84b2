// The world of the browser tests. Each test file gets one headless Chromium and each test a fresh
// context, in which the built page (or a fixture bundle built in memory) is served on a fixed
// https origin with the plug-in's headers and policy, a stand-in plays the WebView2 host, and
// every policy violation, console error or page error that the test does not take fails it.
import * as esbuild from "esbuild";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { readFile, readdir } from "node:fs/promises";
import { join, relative, sep } from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { bundleOptions } from "../../build.mjs";
import { launchChromium } from "../../tools/chromium.mjs";
import { mimeTypeOf, requestedFile, schemeHeaders } from "../../tools/scheme.js";

export const origin = "https://ui.kelmar.test";
const distDir = fileURLToPath(new URL("../../dist/", import.meta.url));
const reportBinding = "__kelmarTestReport";
const waitLimitMs = 5000;

/** @typedef {{kind: string, text: string, detail?: any}} Problem */
/** @typedef {Map<string, {body: Uint8Array, type: string}>} Site */

/** @param {string[]} [extraArgs] */
function launch(extraArgs = []) {
  // WebGL 2 on SwiftShader, so the tests draw the same with or without a GPU.
  return launchChromium(["--use-angle=swiftshader", "--enable-unsafe-swiftshader", ...extraArgs]);
}

/** @param {string} dir @returns {Promise<Site>} */
async function siteFromFolder(dir) {
  if (!existsSync(join(dir, "index.html"))) {
    throw new Error(`${dir} holds no build: run npm run build first`);
  }
  /** @type {Site} */
  const site = new Map();
  for (const path of await readdir(dir, { recursive: true })) {
    const name = path.split(sep).join("/");
    const type = mimeTypeOf(name);
    if (type) site.set(name, { body: await readFile(join(dir, path)), type });
  }
  return site;
}

/**
 * Bundles a fixture module as the page build would and serves it under a bare index.html.
 * @param {URL} entry
 * @returns {Promise<Site>}
 */
export async function fixtureSite(entry) {
  const outdir = "/fixture";
  const result = await esbuild.build({
    ...bundleOptions,
    entryPoints: { index: fileURLToPath(entry) },
    outdir,
    write: false,
  });
  /** @type {Site} */
  const site = new Map();
  for (const file of result.outputFiles) {
    const name = relative(outdir, file.path).split(sep).join("/");
    site.set(name, { body: file.contents, type: mimeTypeOf(name) ?? "application/octet-stream" });
  }
  const names = [...site.keys()];
  const head = [
    '<meta charset="utf-8">',
    ...names.filter((n) => n.endsWith(".css")).map((n) => `<link rel="stylesheet" href="/${n}">`),
    ...names.filter((n) => n.endsWith(".js")).map((n) => `<script defer src="/${n}"></script>`),
  ];
  const html = `<!doctype html><html><head>${head.join("")}</head><body></body></html>`;
  site.set("index.html", {
    body: new TextEncoder().encode(html),
    type: mimeTypeOf("index.html") ?? "",
  });
  return site;
}

/**
 * Lets the reports that are on their way from the page arrive: they travel on the same connection
 * as the answer to a round trip, ahead of it.
 * @param {import("playwright-core").Page} page
 */
export async function settle(page) {
  await page.evaluate(() => 0);
}

/**
 * Resolves with the first result of find that is not undefined, looking now and at every change;
 * fails after a while with the text of failure, rather than at the test's timeout without one.
 * @template T
 * @param {Set<() => void>} changes  the caller calls each member when its state changes
 * @param {() => T | undefined} find
 * @param {() => string} failure
 * @returns {Promise<T>}
 */
function whenFound(changes, find, failure) {
  return new Promise((resolve, reject) => {
    const look = () => {
      const found = find();
      if (found === undefined) return;
      stop();
      resolve(found);
    };
    const timer = setTimeout(() => {
      stop();
      reject(new Error(failure()));
    }, waitLimitMs);
    const stop = () => {
      clearTimeout(timer);
      changes.delete(look);
    };
    changes.add(look);
    look();
  });
}

/** The problems that one test's page reports; any left at the end fail the test. */
class Problems {
  /** @type {Problem[]} */
  #list = [];
  /** @type {Set<() => void>} */
  #changes = new Set();

  /** @param {Problem} problem */
  add(problem) {
    this.#list.push(problem);
    for (const change of this.#changes) change();
  }

  /**
   * Waits for a problem of the kind whose text matches, removes it and returns it.
   * @param {string} kind @param {RegExp} [pattern]
   * @returns {Promise<Problem>}
   */
  take(kind, pattern = /./s) {
    return whenFound(
      this.#changes,
      () => {
        const at = this.#list.findIndex((p) => p.kind === kind && pattern.test(p.text));
        return at < 0 ? undefined : this.#list.splice(at, 1)[0];
      },
      () => `no ${kind} matching ${pattern}; reported: ${this.#describe()}`,
    );
  }

  assertNone() {
    assert.equal(this.#list.length, 0, `the page reported ${this.#describe()}`);
  }

  #describe() {
    return this.#list.length === 0
      ? "nothing"
      : this.#list.map((p) => `${p.kind}: ${p.text}`).join("; ");
  }
}

/**
 * The test's side of the host stand-in: what the page posted, messages to deliver, and the frame
 * requests to answer.
 */
class Host {
  /** @type {string[]} */
  messages = [];
  /** @type {{id: number, url: string, cache: string}[]} */
  #frameRequests = [];
  /** @type {Set<() => void>} */
  #changes = new Set();
  #page;

  /** @param {import("playwright-core").Page} page */
  constructor(page) {
    this.#page = page;
  }

  /** @param {string} kind @param {any} detail */
  receive(kind, detail) {
    if (kind === "message") this.messages.push(detail);
    if (kind === "frame") this.#frameRequests.push(detail);
    for (const change of this.#changes) change();
  }

  /** Delivers text to the page's "message" listeners, on a later task of the page. */
  deliver(/** @type {string} */ text) {
    return this.#page.evaluate(
      (t) => /** @type {any} */ (window).__kelmarTestHost.deliver(t),
      text,
    );
  }

  /** Waits until the page has posted at least count messages; returns them all. */
  waitForMessages(count = 1) {
    return this.#until(() => this.messages.length >= count, `${count} posted messages`).then(
      () => this.messages,
    );
  }

  /** How many frame requests the page has made that the test has not taken yet. */
  get untakenFrameRequests() {
    return this.#frameRequests.length;
  }

  /** Waits for the page's next frame request, oldest first. */
  async nextFrameRequest() {
    await this.#until(() => this.#frameRequests.length > 0, "a frame request");
    const request = /** @type {{id: number, url: string, cache: string}} */ (
      this.#frameRequests.shift()
    );
    const page = this.#page;
    const call = (/** @type {string} */ how, /** @type {string} */ body) =>
      page.evaluate(
        ([h, id, b]) => /** @type {any} */ (window).__kelmarTestHost[h](id, b),
        /** @type {const} */ ([how, request.id, body]),
      );
    return {
      ...request,
      /** Answers with these bytes (an empty body when there are none). */
      answer: (/** @type {Uint8Array} */ bytes = new Uint8Array()) =>
        call("answer", Buffer.from(bytes).toString("base64")),
      /** Makes the fetch fail as a broken request does. */
      reject: () => call("reject", ""),
    };
  }

  /** @param {() => boolean} ready @param {string} what */
  #until(ready, what) {
    return whenFound(
      this.#changes,
      () => ready() || undefined,
      () => `the page made no ${what}`,
    );
  }
}

// Runs in every document of the page before the document's own scripts, so that page code finds the
// stand-in and cannot get ahead of the violation listener.
function installHostStub(/** @type {string} */ binding) {
  const w = /** @type {any} */ (window);
  const report = (/** @type {string} */ kind, /** @type {any} */ detail) =>
    w[binding](kind, detail);
  document.addEventListener(
    "securitypolicyviolation",
    (e) =>
      report("violation", {
        directive: e.effectiveDirective,
        blocked: e.blockedURI,
        sample: e.sample,
      }),
    true,
  );

  /** @type {Set<(event: {data: string}) => void>} */
  const listeners = new Set();
  // A message port, not a timer, makes the later task: a page that installs a fake clock still
  // gets its messages.
  const later = new MessageChannel();
  later.port1.onmessage = ({ data }) => {
    for (const listener of [...listeners]) listener({ data });
  };
  const webview = {
    postMessage(/** @type {unknown} */ message) {
      if (typeof message === "string") {
        report("message", message);
      } else {
        const kind = message === null ? "null" : typeof message;
        report("host", `postMessage got ${kind}, not a string`);
      }
    },
    addEventListener(/** @type {string} */ type, /** @type {any} */ listener) {
      if (type === "message") listeners.add(listener);
    },
    removeEventListener(/** @type {string} */ type, /** @type {any} */ listener) {
      if (type === "message") listeners.delete(listener);
    },
  };
  w.chrome = Object.assign(w.chrome ?? {}, { webview });

  // A real fetch of the custom scheme is refused, and page.route never sees it: the stand-in
  // answers frame requests, the test decides with what.
  const realFetch = window.fetch.bind(window);
  /** @type {Map<number, {resolve: (r: Response) => void, reject: (e: Error) => void}>} */
  const waiting = new Map();
  let nextId = 1;
  window.fetch = (input, init) => {
    const request = input instanceof Request ? input : undefined;
    const url = request ? request.url : String(input);
    if (!/^kelmar:\/\/ui\/frame([?#]|$)/.test(url)) return realFetch(input, init);
    const id = nextId++;
    return new Promise((resolve, reject) => {
      waiting.set(id, { resolve, reject });
      report("frame", { id, url, cache: init?.cache ?? request?.cache ?? "default" });
    });
  };
  const takeWaiting = (/** @type {number} */ id) => {
    const entry = waiting.get(id);
    if (!entry) throw new Error(`frame request ${id} is not waiting`);
    waiting.delete(id);
    return entry;
  };
  w.__kelmarTestHost = {
    deliver: (/** @type {string} */ text) => later.port2.postMessage(text),
    answer: (/** @type {number} */ id, /** @type {string} */ base64) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const headers = { "Content-Type": "application/octet-stream" };
      takeWaiting(id).resolve(new Response(bytes, { status: 200, headers }));
    },
    reject: (/** @type {number} */ id) => takeWaiting(id).reject(new TypeError("Failed to fetch")),
  };
}

/**
 * @typedef {object} PageWorld
 * @property {import("playwright-core").Page} page
 * @property {Host} host
 * @property {Problems} problems
 * @property {(path?: string) => Promise<void>} load  opens a path of the served site
 */

/**
 * @typedef {object} TestOptions
 * @property {number} [timeout]  milliseconds (default 30 s)
 * @property {URL} [fixture]  a module to serve instead of the built page
 * @property {import("playwright-core").BrowserContextOptions} [context]  e.g. the viewport
 */

/**
 * @callback PageTest  declares one test, which gets its own context
 * @param {string} name
 * @param {TestOptions} options
 * @param {(world: PageWorld) => Promise<void>} fn
 * @returns {void}
 */

/**
 * Declares a suite of browser tests sharing one browser. body receives pageTest, which declares one
 * test with its own context.
 * @param {string} title
 * @param {(pageTest: PageTest) => void} body
 * @param {{args?: string[]}} [suite]  further Chromium switches, such as a forced scale factor
 */
export function browserSuite(title, body, suite = {}) {
  describe(title, () => {
    /** @type {import("playwright-core").Browser | undefined} */
    let browser;
    /** @type {Promise<Site> | undefined} */
    let dist;
    before(
      async () => {
        browser = await launch(suite.args);
      },
      { timeout: 60000 },
    );
    after(async () => {
      await browser?.close();
    });

    body((name, options, fn) => {
      it(name, { timeout: options.timeout ?? 30000 }, async () => {
        assert.ok(browser, "no browser");
        const site = await (options.fixture
          ? fixtureSite(options.fixture)
          : (dist ??= siteFromFolder(distDir)));
        const context = await browser.newContext(options.context);
        try {
          const page = await context.newPage();
          const host = new Host(page);
          const problems = new Problems();
          page.on("pageerror", (error) => problems.add({ kind: "pageerror", text: String(error) }));
          page.on("console", (message) => {
            // A policy violation comes as an event and again as console errors that mention the
            // policy; the event says more, so it stands for them.
            const text = message.text();
            if (message.type() === "error" && !/Content Security Policy\b/.test(text)) {
              problems.add({ kind: "console", text });
            }
          });
          await page.exposeBinding(reportBinding, (_source, kind, detail) => {
            if (kind === "violation") {
              problems.add({ kind, text: `${detail.directive} ${detail.blocked}`, detail });
            } else if (kind === "host") {
              problems.add({ kind, text: detail });
            } else {
              host.receive(kind, detail);
            }
          });
          await page.addInitScript(installHostStub, reportBinding);
          await page.route("**/*", (route) => {
            const url = new URL(route.request().url());
            if (url.origin !== origin) return route.abort("blockedbyclient");
            const file = site.get(requestedFile(url.pathname));
            return file
              ? route.fulfill({
                  status: 200,
                  headers: schemeHeaders(file.type),
                  body: Buffer.from(file.body),
                })
              : route.fulfill({ status: 404, headers: schemeHeaders("text/plain"), body: "" });
          });
          const load = async (path = "/") => {
            await page.goto(origin + path, { waitUntil: "load" });
          };
          await fn({ page, host, problems, load });
          await settle(page);
          problems.assertNone();
        } finally {
          await context.close();
        }
      });
    });
  });
}
