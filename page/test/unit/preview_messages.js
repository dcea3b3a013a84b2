// A validator of the messages that the native side sends to the page: each type with exactly its
// members, each member of its JSON kind, setting values in their JSON form. The preview engine is
// held to it, so that the page meets nothing in the browser that the plug-in would not send.
import { settingsTable, valid } from "../../src/protocol/settings.js";

const isUnsigned = (/** @type {unknown} */ v) =>
  Number.isInteger(v) && /** @type {number} */ (v) >= 0;
const isObject = (/** @type {unknown} */ v) =>
  v !== null && typeof v === "object" && !Array.isArray(v);

/**
 * The problems of a track object; shown is required in "tracks" and absent in "lanes".
 * @param {any} track @param {boolean} withShown
 */
function trackProblems(track, withShown) {
  if (!isObject(track)) return ["a track is no object"];
  const members = ["colour", "id", "instance", "name", "own", ...(withShown ? ["shown"] : [])];
  const problems = [];
  if (Object.keys(track).sort().join() !== members.join()) {
    problems.push(`track members ${Object.keys(track).sort()} where ${members} belong`);
  }
  if (!isUnsigned(track.id)) problems.push("track id is no unsigned integer");
  if (typeof track.name !== "string") problems.push("track name is no string");
  if (track.colour !== null && !(isUnsigned(track.colour) && track.colour <= 0xffffff)) {
    problems.push("track colour is neither 0xRRGGBB nor null");
  }
  if (typeof track.own !== "boolean") problems.push("track own is no boolean");
  if (!isUnsigned(track.instance)) problems.push("track instance is no unsigned integer");
  if (withShown && typeof track.shown !== "boolean") problems.push("track shown is no boolean");
  return problems;
}

/**
 * Every way in which message differs from a native-to-page message; empty when it is one.
 * @param {any} message
 * @returns {string[]}
 */
export function nativeMessageProblems(message) {
  if (!isObject(message)) return ["no object"];
  const { type, ...members } = message;
  const names = Object.keys(members).sort();
  /** @param {string[]} required @param {string[]} [optional] */
  const exactly = (required, optional = []) => {
    const allowed = new Set([...required, ...optional]);
    return [
      ...required.filter((n) => !(n in members)).map((n) => `${type} lacks ${n}`),
      ...names.filter((n) => !allowed.has(n)).map((n) => `${type} has no member ${n}`),
    ];
  };
  switch (type) {
    case "about":
      return [
        ...exactly(["contact", "version"]),
        ...(typeof members.version === "string" ? [] : ["about version is no string"]),
        ...(typeof members.contact === "boolean" ? [] : ["about contact is no boolean"]),
      ];
    case "snapshot": {
      const problems = exactly(
        ["inputChannels", "protocolVersion", "sampleRate", "settings"],
        ["frameBarcode", "nativeGraphicsLost", "nativeTraces"],
      );
      if (members.protocolVersion !== 23) problems.push("snapshot protocolVersion is not 23");
      if (typeof members.sampleRate !== "number") problems.push("snapshot sampleRate is no number");
      if (!Number.isInteger(members.inputChannels)) problems.push("inputChannels is no integer");
      const settings = isObject(members.settings) ? members.settings : {};
      const keys = Object.keys(settings).sort().join();
      if (keys !== [...settingsTable.keys()].sort().join()) {
        problems.push("snapshot settings do not hold exactly the 29 keys");
      }
      for (const [key, value] of Object.entries(settings)) {
        if (!valid(key, value)) problems.push(`snapshot setting ${key} is not valid`);
      }
      if ("nativeTraces" in members && members.nativeTraces !== true) {
        problems.push("nativeTraces is not true");
      }
      if ("nativeGraphicsLost" in members && typeof members.nativeGraphicsLost !== "boolean") {
        problems.push("nativeGraphicsLost is no boolean");
      }
      if ("frameBarcode" in members && members.frameBarcode !== true) {
        problems.push("frameBarcode is not true");
      }
      return problems;
    }
    case "stateChanged":
      return [
        ...exactly(["name", "value"]),
        ...(valid(members.name, members.value) ? [] : ["stateChanged value is not valid"]),
      ];
    case "error":
      return [
        ...exactly(["code", "message"]),
        ...(["protocolMismatch", "engineUnavailable"].includes(members.code)
          ? []
          : ["error code is unknown"]),
        ...(typeof members.message === "string" ? [] : ["error message is no string"]),
      ];
    case "lanes":
      return [
        ...exactly(["laneSet", "lanes"]),
        ...(isUnsigned(members.laneSet) ? [] : ["laneSet is no unsigned integer"]),
        ...(Array.isArray(members.lanes)
          ? members.lanes.flatMap((/** @type {any} */ t) => trackProblems(t, false))
          : ["lanes is no array"]),
      ];
    case "tracks":
      return [
        ...exactly(["tracks"]),
        ...(Array.isArray(members.tracks)
          ? members.tracks.flatMap((/** @type {any} */ t) => trackProblems(t, true))
          : ["tracks is no array"]),
      ];
    case "nativeGraphicsLost":
      return exactly([]);
    default:
      return [`${JSON.stringify(type)} is no native-to-page type`];
  }
}
