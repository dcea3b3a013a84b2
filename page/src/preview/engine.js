// PreviewEngine: the host that the page talks to in an ordinary browser. It answers the page's
// messages as the plug-in's native side does and renders frames from simulated tracks. Messages
// travel both ways as JSON text, as over the bridge, and every answer and frame comes on a later
// task, never from inside the call that asked for it. The clock, the later-task scheduler and the
// in-view observer are handed in, so that the engine runs in node as it does in the browser.
import { protocolVersion } from "../protocol/backend.js";
import { TimeBase } from "../protocol/enums.js";
import { encodeFrame } from "../protocol/frame.js";
import { fromQuery, jsonForm, optionNames, settingsTable, valid } from "../protocol/settings.js";
import { renderFrame } from "./render.js";
import { demoTracks, inputChannels, sampleRate } from "./signals.js";
import { liveWindow, panReach } from "./window.js";

/** @typedef {import("../protocol/connection.js").HostConnection} HostConnection */
/** @typedef {import("../protocol/connection.js").FrameCounters} FrameCounters */
/** @typedef {import("../protocol/settings.js").SettingJson} SettingJson */
/** @typedef {import("./signals.js").DemoTrack} DemoTrack */
/** @typedef {{type: string} & Record<string, unknown>} Message */

/**
 * @typedef {object} PreviewOptions
 * @property {() => number} clock  milliseconds, as performance.now
 * @property {(task: () => void) => void} later  runs the task on a later task
 * @property {(onChange: (inView: boolean) => void) => void} [observeView]  pauses out of view
 * @property {Record<string, SettingJson>} [settings]  valid values that replace the defaults
 * @property {{version: string, contact: true}} [about]
 * @property {FrameCounters} [counters]  counts the frames that the page took
 */

const maxShownOthers = 14;

/**
 * The stored number of a setting's JSON form; undefined for a value the native side rejects.
 * Flags may name an option twice; the stored set holds it once.
 * @param {string} key @param {unknown} value
 */
function storedNumber(key, value) {
  const spec = settingsTable.get(key);
  if (!spec || !valid(key, value)) return undefined;
  if (spec.kind === "number") return /** @type {number} */ (value);
  const options = optionNames(spec);
  if (spec.kind === "enum") return options.indexOf(/** @type {string} */ (value));
  let bits = 0;
  for (const name of /** @type {string[]} */ (value)) bits |= 1 << options.indexOf(name);
  return bits;
}

/**
 * A message as the native side writes it: object keys in ascending order.
 * @param {unknown} message
 */
function nativeText(message) {
  return JSON.stringify(message, (_key, value) =>
    value !== null && typeof value === "object" && !Array.isArray(value)
      ? Object.fromEntries(Object.entries(value).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)))
      : value,
  );
}

/**
 * A track's instance: its place among the tracks of the same non-empty name, from 1; 0 when its
 * name is empty or no other track has it.
 * @param {readonly DemoTrack[]} tracks @param {DemoTrack} track
 */
function instanceOf(tracks, track) {
  if (track.name === "") return 0;
  const namesakes = tracks.filter((t) => t.name === track.name);
  return namesakes.length > 1 ? namesakes.indexOf(track) + 1 : 0;
}

/** @implements {HostConnection} */
export class PreviewEngine {
  #clock;
  #later;
  #counters;
  #startMs;
  /** @type {Record<string, number>} */
  #settings = {};
  #about;

  #columns = 0;
  /** @type {number | undefined} */
  #frozenAt;
  /** @type {import("./window.js").LiveWindow | undefined} */
  #lastLive;
  #panSeconds = 0;
  #view = { start: 0, end: 1 };
  #laneSet = 0;
  /** @type {readonly DemoTrack[]} */
  #tracks = demoTracks;
  /** @type {number[]} */
  #shown;
  /** @type {string | undefined} */
  #lastTracksText;
  /** @type {string | undefined} */
  #lastLanesText;
  #previewFix = false;

  #inView = true;
  #held = false;
  #scheduled = false;
  /** @type {(message: Message) => void} */
  #messageHandler = () => {};
  /** @type {(bytes: Uint8Array) => void} */
  #frameHandler = () => {};

  /** @param {PreviewOptions} options */
  constructor(options) {
    this.#clock = options.clock;
    this.#later = options.later;
    this.#counters = options.counters;
    this.#startMs = options.clock();
    for (const [key, spec] of settingsTable) this.#settings[key] = spec.defaultValue;
    for (const [key, value] of Object.entries(options.settings ?? {})) {
      const stored = storedNumber(key, value);
      if (stored !== undefined) this.#settings[key] = stored;
    }
    this.#about = options.about ?? { version: "preview", contact: true };
    this.#shown = this.#tracks
      .filter((t) => !t.own)
      .slice(0, maxShownOthers)
      .map((t) => t.id);
    options.observeView?.((inView) => {
      this.#inView = inView;
      this.#serveHeld();
    });
  }

  /** @param {object} message */
  send(message) {
    let text;
    try {
      text = JSON.stringify(message);
    } catch {
      return;
    }
    if (text === undefined) return;
    const sent = text;
    this.#later(() => this.#receive(sent));
  }

  // Requests made while one is waiting for its task are served by that one frame.
  requestFrame() {
    if (this.#scheduled) return;
    this.#scheduled = true;
    this.#later(() => {
      this.#scheduled = false;
      this.#serve();
    });
  }

  /** @param {(message: Message) => void} handler */
  onMessage(handler) {
    this.#messageHandler = handler;
  }

  /** @param {(bytes: Uint8Array) => void} handler */
  onFrame(handler) {
    this.#frameHandler = handler;
  }

  /** Seconds since the engine was made. */
  #now() {
    return (this.#clock() - this.#startMs) / 1000;
  }

  /** @param {string} text */
  #receive(text) {
    const message = JSON.parse(text);
    if (message === null || typeof message !== "object" || Array.isArray(message)) return;
    switch (message.type) {
      case "hello":
        return this.#hello(message);
      case "setSetting":
        return this.#setSetting(message);
      case "viewport":
        return this.#viewport(message);
      case "freeze":
        return this.#freeze(message.frozen);
      case "pan":
        return this.#pan(message.seconds);
      case "view":
        return this.#setView(message.start, message.end);
      case "showTracks":
        return this.#showTracks(message.ids);
      case "previewFix":
        this.#previewFix = message.on === true;
        return;
    }
  }

  /** @param {Message} message */
  #reply(message) {
    const copy = JSON.parse(nativeText(message));
    try {
      this.#messageHandler(copy);
    } catch (error) {
      console.error(error);
    }
  }

  /** @param {Record<string, unknown>} message */
  #hello(message) {
    this.#reply({ type: "about", ...this.#about });
    this.#viewport(message);
    /** @type {Record<string, SettingJson | undefined>} */
    const settings = {};
    for (const key of settingsTable.keys()) settings[key] = jsonForm(key, this.#settings[key]);
    this.#reply({ type: "snapshot", protocolVersion, settings, sampleRate, inputChannels });
    this.#lastTracksText = undefined;
    this.#lastLanesText = undefined;
    this.#sendLists();
  }

  /** @param {Record<string, unknown>} message */
  #setSetting({ name, value }) {
    if (typeof name !== "string" || !settingsTable.has(name)) return;
    const stored = storedNumber(name, value);
    if (stored !== undefined) this.#settings[name] = stored;
    this.#reply({ type: "stateChanged", name, value: jsonForm(name, this.#settings[name]) });
    this.#sendLists();
  }

  /** @param {Record<string, unknown>} message */
  #viewport({ viewWidth, pixelRatio }) {
    if (typeof viewWidth !== "number" || typeof pixelRatio !== "number") return;
    if (!(viewWidth > 0 && pixelRatio > 0) || !Number.isFinite(viewWidth * pixelRatio)) return;
    this.#columns = Math.max(1, Math.round(viewWidth * pixelRatio));
    this.#serveHeld();
  }

  // A second freeze keeps the picture that the first one froze, as the native side does.
  /** @param {unknown} frozen */
  #freeze(frozen) {
    if (frozen === true) {
      if (this.#frozenAt !== undefined) return;
      const now = this.#now();
      const s = this.#windowSettings();
      this.#frozenAt = now;
      this.#lastLive = s.timeBase === TimeBase.beats ? undefined : liveWindow(s, now);
    } else {
      this.#frozenAt = undefined;
      this.#lastLive = undefined;
    }
    this.#panSeconds = 0;
  }

  /** @param {unknown} seconds */
  #pan(seconds) {
    if (typeof seconds !== "number" || !Number.isFinite(seconds)) return;
    this.#panSeconds = Math.min(this.#reach(), Math.max(0, seconds));
  }

  /** @param {unknown} start @param {unknown} end */
  #setView(start, end) {
    if (typeof start !== "number" || typeof end !== "number") return;
    if (0 <= start && start < end && end <= 1) this.#view = { start, end };
  }

  /** @param {unknown} ids */
  #showTracks(ids) {
    if (!Array.isArray(ids)) return;
    this.#shown = this.#tracks
      .filter((t) => !t.own && ids.includes(t.id))
      .slice(0, maxShownOthers)
      .map((t) => t.id);
    this.#sendLists();
  }

  #laneTracks() {
    return this.#tracks.filter((t) => t.own || this.#shown.includes(t.id));
  }

  /** @param {DemoTrack} track */
  #record(track) {
    const { id, name, colour, own } = track;
    return { id, name, colour, own, instance: instanceOf(this.#tracks, track) };
  }

  // "tracks" and "lanes" go out only when their text changed; each new lane set is numbered.
  #sendLists() {
    const tracks = this.#tracks.map((t) => ({
      ...this.#record(t),
      shown: t.own || this.#shown.includes(t.id),
    }));
    const tracksText = JSON.stringify(tracks);
    if (tracksText !== this.#lastTracksText) {
      this.#lastTracksText = tracksText;
      this.#reply({ type: "tracks", tracks });
    }
    const lanes = this.#laneTracks().map((t) => this.#record(t));
    const lanesText = JSON.stringify(lanes);
    if (lanesText !== this.#lastLanesText) {
      this.#lastLanesText = lanesText;
      this.#laneSet += 1;
      this.#reply({ type: "lanes", laneSet: this.#laneSet, lanes });
    }
  }

  #windowSettings() {
    const s = this.#settings;
    return {
      timeBase: s.timeBase,
      triggerSpan: s.triggerSpan,
      freeSpan: s.freeSpan,
      triggerPosition: s.triggerPosition,
      beatSpan: s.beatSpan,
    };
  }

  #reach() {
    return panReach(this.#windowSettings(), {
      frozenAt: this.#frozenAt,
      lastLive: this.#lastLive,
      panSeconds: 0,
    });
  }

  // A request that cannot be served yet, out of view or before the page has columns, is held
  // and served as soon as both allow it.
  #serveHeld() {
    if (!this.#held || !this.#inView || this.#columns === 0) return;
    this.#held = false;
    this.requestFrame();
  }

  #serve() {
    if (!this.#inView || this.#columns === 0) {
      this.#held = true;
      return;
    }
    this.#panSeconds = Math.min(this.#reach(), Math.max(0, this.#panSeconds));
    const frame = renderFrame(
      this.#settings,
      {
        frozenAt: this.#frozenAt,
        lastLive: this.#lastLive,
        panSeconds: this.#panSeconds,
        columns: this.#columns,
        view: this.#view,
        lanes: this.#laneTracks(),
        laneSet: this.#laneSet,
        previewFix: this.#previewFix,
      },
      this.#now(),
    );
    const bytes = encodeFrame(frame);
    const started = this.#clock();
    try {
      this.#frameHandler(bytes);
    } catch (error) {
      // As with a frame from the native side that the page cannot take: skip it, ask again.
      console.error(error);
      this.requestFrame();
      return;
    }
    const counters = this.#counters;
    if (!counters) return;
    counters.frameCount += 1;
    counters.perf.framesReceived += 1;
    counters.perf.bytesReceived += bytes.byteLength;
    counters.perf.receiveMs += this.#clock() - started;
  }
}

/**
 * The preview of a browser window: settings and about record from the page's query, the page's
 * clock, zero-delay timers, and pausing while the document is out of view.
 * @param {any} win @param {FrameCounters} counters
 */
export function previewForWindow(win, counters) {
  const { settings, about } = fromQuery(win.location?.search ?? "");
  const Observer = win.IntersectionObserver;
  return new PreviewEngine({
    settings,
    about,
    counters,
    clock: () => performance.now(),
    later: (task) => setTimeout(task, 0),
    observeView: Observer
      ? (onChange) => {
          const observer = new Observer((/** @type {IntersectionObserverEntry[]} */ entries) => {
            const last = entries[entries.length - 1];
            if (last) onChange(last.isIntersecting);
          });
          observer.observe(win.document.documentElement);
        }
      : undefined,
  });
}
