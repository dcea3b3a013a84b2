// The protocol's enumerations (name to number), shared by the whole page, and their option names:
// the member names ordered by number, which are the words of the settings on the wire.

// Without a prototype, so that a name from outside ("toString", "__proto__") finds no member.
/** @param {readonly string[]} names @returns {Readonly<Record<string, number>>} */
function enumeration(names) {
  return Object.freeze(
    Object.assign(Object.create(null), Object.fromEntries(names.map((n, i) => [n, i]))),
  );
}

// Each list as the option names in number order, one space between them.
const lists = [
  ["ChannelView", "left right mid side"],
  ["ViewLayout", "overlaid stacked"],
  ["TriggerMode", "auto normal single"],
  ["TriggerSlope", "rising falling"],
  ["TimeBase", "trigger beats free"],
  [
    "BeatSpan",
    "eighthBar sixthBar quarterBar thirdBar halfBar oneBar twoBars threeBars fourBars sixBars " +
      "eightBars sixteenBars",
  ],
  ["Toggle", "off on"],
  ["DisplayMode", "single multi"],
  ["FrameMode", "minMax raw"],
  ["GridType", "none ticks grid"],
  ["GridDensity", "coarse medium fine"],
  ["BeatDivision", "regular triplets"],
  ["CompareLane", "sum difference"],
  ["TraceShape", "line filled"],
];

/** Option names of every enumeration, by the enumeration's name. */
export const optionLists = new Map(
  lists.map(([name, options]) => [name, Object.freeze(options.split(" "))]),
);

/** @param {string} name */
function optionsOf(name) {
  const options = optionLists.get(name);
  if (!options) throw new Error(`no enumeration ${name}`);
  return options;
}

export const ChannelView = enumeration(optionsOf("ChannelView"));
export const ViewLayout = enumeration(optionsOf("ViewLayout"));
export const TriggerMode = enumeration(optionsOf("TriggerMode"));
export const TriggerSlope = enumeration(optionsOf("TriggerSlope"));
export const TimeBase = enumeration(optionsOf("TimeBase"));
export const BeatSpan = enumeration(optionsOf("BeatSpan"));
export const Toggle = enumeration(optionsOf("Toggle"));
export const DisplayMode = enumeration(optionsOf("DisplayMode"));
export const FrameMode = enumeration(optionsOf("FrameMode"));
export const GridType = enumeration(optionsOf("GridType"));
export const GridDensity = enumeration(optionsOf("GridDensity"));
export const BeatDivision = enumeration(optionsOf("BeatDivision"));
export const CompareLane = enumeration(optionsOf("CompareLane"));
export const TraceShape = enumeration(optionsOf("TraceShape"));

/** Bars of each beat span, in BeatSpan order. */
// prettier-ignore
export const beatSpanBars = Object.freeze([
  1 / 8, 1 / 6, 1 / 4, 1 / 3, 1 / 2, 1, 2, 3, 4, 6, 8, 16,
]);

/**
 * The length of a beat span in quarter notes; an index outside the table counts as one bar.
 * @param {number} span  a BeatSpan number
 * @param {number} barQuarterNotes
 */
export function beatSpanQuarterNotes(span, barQuarterNotes) {
  const bars = Number.isInteger(span) ? beatSpanBars[span] : undefined;
  return (bars ?? 1) * barQuarterNotes;
}
