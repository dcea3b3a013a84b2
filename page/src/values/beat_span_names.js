// The names of the twelve beat spans as the beat span field shows them, and the reading of a
// typed name: "16", "1/8" and "4 bars" name spans as well as "16 bars" does.

/** In BeatSpan order. */
export const beatSpanNames = Object.freeze([
  "1/8 bar",
  "1/6 bar",
  "1/4 bar",
  "1/3 bar",
  "1/2 bar",
  "1 bar",
  "2 bars",
  "3 bars",
  "4 bars",
  "6 bars",
  "8 bars",
  "16 bars",
]);

/** A name as it is compared: trimmed, lower case, without a trailing "bars" or "bar", no spaces. */
function comparable(/** @type {string} */ text) {
  return text
    .trim()
    .toLowerCase()
    .replace(/bars?$/, "")
    .replace(/\s+/g, "");
}

const indexes = new Map(beatSpanNames.map((name, index) => [comparable(name), index]));

/**
 * The BeatSpan number of a typed name, or undefined when it names no span.
 * @param {string} text
 */
export function beatSpanIndexOf(text) {
  return indexes.get(comparable(text));
}
