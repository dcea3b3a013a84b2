// Note names of audible frequencies for the readouts: the nearest equal-tempered note to the
// concert pitch and the cents it is off by.

// prettier-ignore
export const noteNames = Object.freeze(["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#",
  "B"]);
export const lowestNoteHz = 20;
export const highestNoteHz = 20000;

/**
 * The note of a frequency, e.g. "B5 +21 ct" for 1 kHz at A4 = 440 Hz; "—" outside 20–20,000 Hz
 * or for a concert pitch that is not a positive number. Halves round upward, in notes and cents.
 * @param {number} hz @param {number} [a4]  the concert pitch in Hz
 */
export function noteName(hz, a4 = 440) {
  if (!(hz >= lowestNoteHz && hz <= highestNoteHz) || !(a4 > 0 && a4 < Infinity)) return "\u2014";
  const n = 69 + 12 * Math.log2(hz / a4);
  const r = Math.round(n);
  const cents = Math.round((n - r) * 100);
  const name = noteNames[((r % 12) + 12) % 12] + String(Math.floor(r / 12) - 1);
  if (cents === 0) return name;
  return name + " " + (cents > 0 ? "+" : "\u2212") + Math.abs(cents) + " ct";
}
