// What the editor page's browser tests share: the stand-in host's snapshot, frames written with
// the page's own encoder and answered through the frame fetch, and the messages the page posted.
import { encodeFrame } from "../../src/protocol/frame.js";
import { defaults } from "../../src/protocol/settings.js";

/** @typedef {import("./harness.js").PageWorld} PageWorld */

/** A snapshot of the defaults with these settings changed. @param {Record<string, unknown>} [settings] */
export function snapshotOf(settings = {}, extra = {}) {
  return {
    type: "snapshot",
    protocolVersion: 23,
    settings: { ...defaults(), ...settings },
    sampleRate: 48000,
    inputChannels: 2,
    ...extra,
  };
}

/**
 * A min/max frame of one mid view over pointCount columns, a sine of four cycles unless values are
 * given; the header fields as given.
 * @param {Record<string, any>} [fields]
 */
export function frameOf(fields = {}) {
  const pointCount = fields.pointCount ?? 1022;
  const mode = fields.mode ?? 0;
  const per = mode === 0 ? 2 : 1;
  const trace =
    fields.trace ??
    Array.from(
      { length: pointCount * per },
      (_, i) => 0.5 * Math.sin((2 * Math.PI * 4 * Math.floor(i / per)) / pointCount),
    );
  const { trace: _t, viewList, ...header } = fields;
  const views = new Map((viewList ?? [2]).map((/** @type {number} */ v) => [v, trace]));
  return encodeFrame({
    pointCount,
    mode,
    sampleRate: 48000,
    visibleSamples: 4800,
    spanSeconds: 0.1,
    readoutView: 2,
    triggerView: 2,
    views,
    ...header,
  });
}

/** The page's posted messages, parsed. @param {PageWorld["host"]} host */
export const posted = (host) => host.messages.map((text) => JSON.parse(text));

/** The posted messages of these types since a mark. @param {PageWorld["host"]} host */
export function postedSince(host, mark, types = ["view", "pan"]) {
  return posted(host)
    .slice(mark)
    .filter((m) => types.includes(m.type));
}

/** Lets a few animation frames and a timer pass. @param {import("playwright-core").Page} page */
export function idle(page, frames = 3) {
  return page.evaluate(
    (n) =>
      new Promise((done) => {
        let left = n;
        const step = () => (--left > 0 ? requestAnimationFrame(step) : setTimeout(done, 100));
        requestAnimationFrame(step);
      }),
    frames,
  );
}

/**
 * Loads the page, gives it a snapshot and answers its frame requests with the frame given, until
 * the page has taken that frame. Returns a function that answers the next request with another.
 * @param {PageWorld} world @param {Record<string, unknown>} [settings] @param {Uint8Array} [frame]
 */
export async function startPage(world, settings = {}, frame = frameOf(), extra = {}) {
  const { page, host, load } = world;
  await load();
  await host.waitForMessages(2);
  await host.deliver(JSON.stringify(snapshotOf(settings, extra)));
  const answer = async (/** @type {Uint8Array} */ bytes) => {
    const count = await page.evaluate(() => /** @type {any} */ (window).kelmarDebug.frameCount);
    await (await host.nextFrameRequest()).answer(bytes);
    await page.waitForFunction(
      (n) => /** @type {any} */ (window).kelmarDebug.frameCount > n,
      count,
    );
    await idle(page);
  };
  await answer(frame);
  return answer;
}

/**
 * Polls the page until test gives true, from the test's side: a page whose metrics were changed
 * through a session of its own does not always answer a waiting function of the page.
 * @template A
 * @param {import("playwright-core").Page} page
 * @param {(arg: A) => boolean | Promise<boolean>} test @param {A} [arg]
 */
export async function until(page, test, arg) {
  const end = Date.now() + 5000;
  while (!(await page.evaluate(test, /** @type {A} */ (arg)))) {
    if (Date.now() > end) throw new Error("the page never came to " + test);
    await new Promise((done) => setTimeout(done, 100));
  }
}
