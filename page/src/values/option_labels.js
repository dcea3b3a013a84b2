// The words that the controls and the help cards show for the options of the choice settings, by
// setting key and option name, in the order the controls show them. Looked up by name, never by
// index: the time base's options are numbered trigger, beats, free but shown Beats, Free, Trig.

const channelLetters = "left L, right R, mid M, side S";
const toggle = "off Off, on On";

// Each entry: setting key → "option Label, option Label, …" in display order.
const table = {
  displayMode: "single Single, multi Multi",
  timeBase: "beats Beats, free Free, trigger Trig",
  viewLayout: "overlaid Overlay, stacked Stack",
  traceShape: "line Line, filled Filled",
  triggerMode: "auto Auto, normal Normal, single Single",
  triggerSlope: "rising Rising, falling Falling",
  triggerSource: channelLetters,
  readoutSource: channelLetters,
  laneChannel: channelLetters,
  gridType: "none None, ticks Ticks, grid Grid",
  gridDensity: "coarse Coarse, medium Medium, fine Fine",
  beatDivision: "regular Regular, triplets Triplets",
  compareLane: "sum Sum, difference Diff",
  laneLabels: toggle,
  autoFreeze: toggle,
  meter: toggle,
  hoverReadout: toggle,
  align: toggle,
  compare: toggle,
};

/** Setting key → (option name → label), each map in display order. */
export const optionLabels = Object.freeze(
  Object.assign(
    Object.create(null),
    Object.fromEntries(
      Object.entries(table).map(([key, text]) => [
        key,
        new Map(text.split(", ").map((pair) => /** @type {[string, string]} */ (pair.split(" ")))),
      ]),
    ),
  ),
);

/**
 * The label of a setting's option; throws for a pair the table does not hold, which is a fault of
 * the page's own code.
 * @param {string} key @param {string} option
 */
export function optionLabel(key, option) {
  const label = optionLabels[key]?.get(option);
  if (label === undefined) throw new Error(`no label for ${key} ${option}`);
  return label;
}
