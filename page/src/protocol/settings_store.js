// The page's settings: the defaults until the native side says otherwise, and then only what it
// says. Nothing in the page writes a value here but the native messages.
import { defaults } from "./settings.js";

/** @typedef {import("./settings.js").SettingJson} SettingJson */
/** @typedef {(key: string, value: unknown) => void} SettingListener */

export class SettingsStore {
  /** @type {Map<string, unknown>} */
  #values = new Map(Object.entries(defaults()));
  /** @type {Set<SettingListener>} */
  #listeners = new Set();

  /** @param {string} key @returns {unknown} the value in JSON form, as last received */
  get(key) {
    return this.#values.get(key);
  }

  /** @param {string} key  the value when it is a number, else NaN */
  number(key) {
    const value = this.#values.get(key);
    return typeof value === "number" ? value : NaN;
  }

  /**
   * @param {SettingListener} listener  called with key and value after each change
   * @returns {() => void} removes the listener
   */
  subscribe(listener) {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  /** @param {Record<string, unknown>} message  a "snapshot"; without a settings object, nothing */
  applySnapshot(message) {
    const settings = message.settings;
    if (settings === null || typeof settings !== "object" || Array.isArray(settings)) return;
    for (const [key, value] of Object.entries(settings)) this.applyState(key, value);
  }

  /**
   * Stores a value for a key the store knows and tells every listener; a value that the message
   * did not carry (undefined) changes nothing.
   * @param {unknown} key @param {unknown} value
   */
  applyState(key, value) {
    if (typeof key !== "string" || !this.#values.has(key) || value === undefined) return;
    this.#values.set(key, value);
    for (const listener of [...this.#listeners]) listener(key, value);
  }
}
