// The help cards, one per data-help key. Numbers in the texts are written from the settings table
// and from the constants they describe, so that a changed range or reach changes its card too;
// option names are the controls' own labels.
import { GridDensity } from "../protocol/enums.js";
import { optionNames, settingsTable } from "../protocol/settings.js";
import { fineMinimumPixels, timeDivisions } from "../grid/musical_grid.js";
import { beatSpanNames } from "../values/beat_span_names.js";
import { fieldOf } from "../values/fields.js";
import { fixed, minus, percent, scale, seconds, significant } from "../values/formats.js";
import { optionLabel, optionLabels } from "../values/option_labels.js";

/**
 * @typedef {object} HelpCard
 * @property {string} title
 * @property {string} lead
 * @property {{name: string, text: string}[]} [choices]
 * @property {{gesture: string, effect: string}[]} [actions]
 * @property {string[]} [notes]
 */

// What the other parts of the system do, as the cards describe it.
const maxShownTracks = 15;
const matchReachSeconds = 0.01;
const alignReachSeconds = 0.25;
const matchAudioSeconds = 8;
const harmlessGainDb = 1;
const cancelShadeDb = 3;
const cancelShadeSeconds = 0.025;
const measuringFloorDbfs = -90;
const dcNeedsSeconds = 0.2;
const loudnessNeedsSeconds = 0.4;
const zoomLimitSamples = 32;
// The level grid steps by 3 dB; coarse takes every other step, fine adds 1 dB lines between.
const levelStepDb = 3;
const fineLevelDb = 1;

/** @param {string} key */
function rangeOf(key) {
  const spec = /** @type {import("../protocol/settings.js").SettingSpec} */ (settingsTable.get(key));
  return {
    min: /** @type {number} */ (spec.minimum),
    max: /** @type {number} */ (spec.maximum),
    defaultValue: spec.defaultValue,
  };
}

/** The normal and the fine step of a field that steps by fixed amounts. */
function incrementsOf(/** @type {string} */ setting) {
  const increments = fieldOf(setting)?.increments;
  if (!increments) throw new Error(`${setting} has no fixed steps`);
  return increments;
}

/**
 * A field's steps as the cards say them, e.g. "step 5%, with Shift 1%".
 * @param {string} setting @param {(x: number) => string} write
 */
function stepsText(setting, write) {
  const { normal, fine } = incrementsOf(setting);
  return `step ${write(normal)}, with Shift ${write(fine)}`;
}

/** @param {number} db */
const db = (db) => significant(db, 3) + " dB";
/** @param {number} x */
const plain = (x) => significant(x, 3);

/**
 * The choices of a setting in the controls' order, each with its label as the name.
 * @param {string} key @param {Record<string, string>} texts  option name → text
 */
function choicesOf(key, texts) {
  return [...optionLabels[key]].map(([option, name]) => ({ name, text: texts[option] }));
}

/**
 * @param {string} gesture @param {string} effect
 */
const act = (gesture, effect) => ({ gesture, effect });

/**
 * All help cards by key, in the order of the page's controls.
 * @param {string} platform  navigator.platform or the like: on a Mac the modifier words are ⌘
 *   and ⌥, elsewhere Ctrl and Alt
 * @returns {ReadonlyMap<string, HelpCard>}
 */
export function buildHelpCards(platform) {
  const mac = /^mac/i.test(platform);
  const command = mac ? "\u2318" : "Ctrl";
  const option = mac ? "\u2325" : "Alt";

  const trig = optionLabel("timeBase", "trigger");
  const free = optionLabel("timeBase", "free");
  const beats = optionLabel("timeBase", "beats");
  const normal = optionLabel("triggerMode", "normal");
  const single = optionLabel("triggerMode", "single");
  const medium = optionLabel("gridDensity", "medium");
  const span = rangeOf("triggerSpan");
  const freeSpan = rangeOf("freeSpan");
  const position = rangeOf("triggerPosition");
  const vertical = rangeOf("verticalScale");
  const pitch = rangeOf("concertPitch");
  const typedBeatSpan = (/** @type {string} */ name) => name.replace(/ bars?$/, "");
  const firstSpan = beatSpanNames[0];
  const lastSpan = beatSpanNames[beatSpanNames.length - 1];
  const views = {
    left: "the left channel",
    right: "the right channel",
    mid: "(L+R)/2, what both channels share",
    side: `(L${minus}R)/2, what differs between them`,
  };

  /** @type {[string, HelpCard][]} */
  const cards = [
    [
      "help",
      {
        title: "Help",
        lead: "Turns help on or off: while on, resting on any control explains it.",
      },
    ],
    [
      "helpOn",
      {
        title: "Help is on",
        lead: "Rest the pointer on any control to see what it does.",
        actions: [act("Click ?", "turn help off")],
      },
    ],
    [
      "about",
      { title: "About", lead: "The plug-in's name and version, and where to learn more." },
    ],
    ["contact", { title: "About Us", lead: "Opens Kelmar Audio's page in your browser." }],
    [
      "displayMode",
      {
        title: "Mode",
        lead: "Shows this track alone, or this track beside others.",
        choices: choicesOf("displayMode", {
          single: "this track, one trace per channel",
          multi: "one lane per track: this one and those you tick",
        }),
        notes: [`At most ${maxShownTracks} tracks are shown.`],
      },
    ],
    [
      "compare",
      {
        title: "Compare",
        lead: "Adds a lane that sums the shown tracks or takes their difference.",
        choices: [
          { name: optionLabel("compare", "off"), text: "no compare lane" },
          {
            name: optionLabel("compareLane", "sum"),
            text: "the tracks added, to see where they cancel",
          },
          {
            name: optionLabel("compareLane", "difference"),
            text: "this track less the others, to see what differs",
          },
        ],
        notes: [
          `The matches look for delays of up to ${seconds(matchReachSeconds)} in the last ` +
            `${seconds(matchAudioSeconds)} of audio.`,
        ],
      },
    ],
    [
      "traceShape",
      {
        title: "Traces",
        lead: "How each trace is drawn.",
        choices: choicesOf("traceShape", {
          line: "the wave as a line",
          filled: "the area between the wave and zero, filled",
        }),
      },
    ],
    [
      "laneLabels",
      {
        title: "Labels",
        lead: "Names the tracks of each lane on the screen.",
        choices: choicesOf("laneLabels", {
          off: "only the compare lane is named",
          on: "every lane is named",
        }),
      },
    ],
    [
      "previewFix",
      {
        title: "Preview fix",
        lead: "Shows the sum as it would be with each track's delay and polarity put right.",
        notes: ["Only the picture changes: the audio passes untouched."],
      },
    ],
    [
      "sumGain",
      {
        title: "Sum gain",
        lead: "How much louder or quieter the sum is than its tracks.",
        notes: [
          `Within \u00b1${db(harmlessGainDb)} the tracks sum harmlessly; below ` +
            `${db(-harmlessGainDb)} they cancel, above +${db(harmlessGainDb)} they reinforce.`,
        ],
      },
    ],
    [
      "sumDepth",
      {
        title: "Deepest cancelling",
        lead: "How far the sum falls below its tracks where they cancel most.",
        notes: [
          `Shading marks where the sum is ${db(cancelShadeDb)} or more below the louder track ` +
            `for at least ${seconds(cancelShadeSeconds)}.`,
        ],
      },
    ],
    [
      "align",
      {
        title: "Align",
        lead: "Lines the other tracks up with this one before taking the difference.",
        notes: [`Finds delays of up to ${seconds(alignReachSeconds)} and inverted polarity.`],
      },
    ],
    [
      "nullDepth",
      {
        title: "Null depth",
        lead: "How far the difference lies below this track: the deeper, the more alike.",
        notes: [`Measured down to ${db(measuringFloorDbfs)}FS.`],
      },
    ],
    [
      "matchDifference",
      {
        title: "Match",
        lead: "The delay and polarity of this track against yours, as the difference uses them.",
        notes: ["\u00d8 marks inverted polarity; unrelated, no match found."],
      },
    ],
    [
      "match",
      {
        title: "Match",
        lead: "The delay of this track against yours, and how alike the two are.",
        notes: [
          `Delays of up to ${seconds(matchReachSeconds)}, over the last ` +
            `${seconds(matchAudioSeconds)} of audio; the number after the dot is the correlation.`,
        ],
      },
    ],
    [
      "tracks",
      {
        title: "Channels",
        lead: "Which tracks are shown as lanes; this track always is.",
        notes: [`At most ${maxShownTracks} tracks are shown.`],
      },
    ],
    [
      "laneChannel",
      {
        title: "Measure",
        lead: "Which channel of each track the lanes show and measure.",
        choices: choicesOf("laneChannel", views),
      },
    ],
    [
      "channelViews",
      {
        title: "Channels",
        lead: "Which channels of this track are drawn.",
        choices: choicesOf("readoutSource", views),
        notes: ["A mono track has one channel."],
      },
    ],
    [
      "status",
      {
        title: "Status",
        lead: "What the display is doing.",
        choices: [
          { name: "Trig\u2019d", text: "locked to a trigger" },
          { name: "Waiting", text: `${normal} or ${single} awaits a trigger` },
          { name: "Sync", text: "following the host's beats" },
          { name: "Filling", text: "a long sweep draws its first pass" },
          { name: "Partial", text: "frozen before it did" },
          { name: "Span limited", text: "shortened to what can be kept" },
          { name: "No tempo", text: "none from the host yet" },
          { name: "Invalid samples", text: "not numbers, or infinite" },
        ],
        notes: ["The Meter and Compare measure around them; lane labels name their lanes in yellow."],
      },
    ],
    [
      "meter",
      {
        title: "Meter",
        lead: "When on, shows the levels on screen.",
        choices: [
          { name: "Source", text: "the levels' channel, chosen in Measure" },
          { name: "Peak", text: "the highest sample" },
          { name: "True peak", text: "between samples too (BS.1770)" },
          { name: "Crest", text: "true peak over RMS" },
          { name: "DC", text: `the mean; needs ${seconds(dcNeedsSeconds)}` },
          {
            name: "Loudness (L+R)",
            text: `gated, BS.1770; needs ${seconds(loudnessNeedsSeconds)}`,
          },
          { name: "Correlation (L/R)", text: `+1 mono-safe, ${minus}1 cancels` },
        ],
        notes: [
          "Zoom in to read a passage; deeply zoomed, levels change as you pan.",
          "Loudness and Correlation read both channels, whatever the Source.",
        ],
      },
    ],
    [
      "screen",
      {
        title: "Screen",
        lead: "The signal over time.",
        actions: [
          act(`${command} + scroll or pinch`, "zoom around the pointer"),
          act("Drag across", "zoom to a region"),
          act("Swipe sideways", "pan"),
          act("Double-click", "reset"),
        ],
        notes: [
          `Zoom reaches ${zoomLimitSamples} samples at any span; the dots are samples, the ` +
            "curve the wave they make, which can overshoot them at sharp edges.",
          `In ${trig} and ${free}, frozen and not zoomed, swipe to look further back.`,
        ],
      },
    ],
    [
      "triggerMarker",
      {
        title: "Trigger level",
        lead: "Marks the trigger level on the trace the trigger watches.",
        actions: [act("Drag up or down", "set the level")],
      },
    ],
    [
      "timeCursor",
      {
        title: "Time cursor",
        lead: "One of the two time cursors; the readout measures between them.",
        actions: [
          act("Drag", "move it; it snaps to zero crossings and peaks"),
          act(`${option} + drag`, "move it without snapping"),
        ],
      },
    ],
    [
      "levelCursor",
      {
        title: "Level cursor",
        lead: "One of the two level cursors; the readout shows both levels and their difference.",
        actions: [
          act("Drag", "move it; it snaps to the lane's peaks and to zero"),
          act(`${option} + drag`, "move it without snapping"),
        ],
      },
    ],
    [
      "resizeGrip",
      {
        title: "Resize",
        lead: "Changes the size of the editor.",
        actions: [act("Drag", "resize")],
      },
    ],
    [
      "triggerSpan",
      {
        title: "Time span",
        lead: "How much time the screen shows around the trigger.",
        actions: [
          act("Drag or scroll", "step 1, 2, 5, with Shift finely"),
          act("Double-click", "type it; a bare number is in ms"),
        ],
        notes: [`From ${seconds(span.min)} to ${seconds(span.max)}.`],
      },
    ],
    [
      "freeSpan",
      {
        title: "Time span",
        lead: "How much time the free-running screen shows, up to now.",
        actions: [
          act("Drag or scroll", "step 1, 2, 5, with Shift finely"),
          act("Double-click", "type it; a bare number is in ms"),
        ],
        notes: [`From ${seconds(freeSpan.min)} to ${seconds(freeSpan.max)}.`],
      },
    ],
    [
      "beatSpan",
      {
        title: "Beat span",
        lead: "How many bars one sweep shows, locked to the host's beats.",
        actions: [
          act("Drag or scroll", "step"),
          act(
            "Double-click",
            `type it; ${typedBeatSpan(lastSpan)} or ${typedBeatSpan(firstSpan)} will do`,
          ),
        ],
        notes: [`From ${firstSpan} to ${lastSpan}.`],
      },
    ],
    [
      "timeBase",
      {
        title: "Time base",
        lead: "What the sweep follows.",
        choices: choicesOf("timeBase", {
          beats: "the host's bars and beats",
          free: "a free-running span that ends now",
          trigger: "a trigger in the signal",
        }),
      },
    ],
    [
      "verticalScale",
      {
        title: "Vertical scale",
        lead: "The level at the top of each lane.",
        actions: [
          act("Drag or scroll", stepsText("verticalScale", db)),
          act("Double-click", "type it in whole dB"),
        ],
        notes: [`From ${scale(vertical.min, true)} to ${scale(vertical.max, true)}.`],
      },
    ],
    ["viewLeft", { title: "Left", lead: "Draws the left channel." }],
    ["viewRight", { title: "Right", lead: "Draws the right channel." }],
    ["viewMid", { title: "Mid", lead: "Draws (L+R)/2, what both channels share." }],
    ["viewSide", { title: "Side", lead: `Draws (L${minus}R)/2, what differs between them.` }],
    [
      "layout",
      {
        title: "Layout",
        lead: "How lanes, traces and labels are laid out.",
        choices: choicesOf("viewLayout", {
          overlaid: "all traces in one lane",
          stacked: "one lane per trace",
        }),
      },
    ],
    [
      "trigger",
      {
        title: "Trigger",
        lead: "When the screen locks to the signal, and where the lock sits.",
      },
    ],
    [
      "modeAuto",
      {
        title: optionLabel("triggerMode", "auto"),
        lead: "Locks to a trigger when one comes, and runs free while none does.",
      },
    ],
    [
      "modeNormal",
      { title: normal, lead: "Draws only when a trigger comes, and waits otherwise." },
    ],
    [
      "modeSingle",
      { title: single, lead: "Waits for one trigger, then freezes the picture." },
    ],
    ["rearm", { title: "Re-arm", lead: "Waits for the next single trigger." }],
    [
      "triggerSource",
      {
        title: "Source",
        lead: "The channel that the trigger watches.",
        choices: choicesOf("triggerSource", views),
      },
    ],
    [
      "triggerSlope",
      {
        title: "Slope",
        lead: "Which way the signal must cross the level to trigger.",
        choices: choicesOf("triggerSlope", { rising: "upward", falling: "downward" }),
      },
    ],
    [
      "triggerLevel",
      {
        title: "Level",
        lead: "The sample value that the signal must cross to trigger.",
        actions: [act("Drag or scroll", stepsText("triggerLevel", plain)), act("Double-click", "type it")],
      },
    ],
    [
      "triggerHysteresis",
      {
        title: "Hysteresis",
        lead: "How far the signal must first move away from the level, so that noise does not trigger.",
        actions: [
          act("Drag or scroll", stepsText("triggerHysteresis", plain)),
          act("Double-click", "type it"),
        ],
      },
    ],
    [
      "triggerHoldOff",
      {
        title: "Hold-off",
        lead: "The least time from one trigger to the next.",
        actions: [
          act("Drag or scroll", "step 1, 2, 5, with Shift finely"),
          act("Double-click", "type it; a bare number is in ms"),
        ],
      },
    ],
    [
      "triggerPosition",
      {
        title: "Position",
        lead: "Where the trigger point sits; the dashed line marks it, and time counts from it.",
        actions: [
          act("Drag or scroll", stepsText("triggerPosition", percent)),
          act("Double-click", "type it"),
        ],
        notes: [
          `From ${percent(position.min)}, only what follows the trigger, to ` +
            `${percent(position.max)}, only what led up to it; ` +
            `${percent(position.defaultValue)} by default.`,
          "A low position waits longer on long spans, for audio after the trigger.",
          "Frozen, the trace follows, as far as the held audio allows.",
        ],
      },
    ],
    [
      "hoverReadout",
      {
        title: "Hover",
        lead: "When on, resting the pointer on a trace reads its time, level and cycle there.",
      },
    ],
    [
      "readoutSource",
      {
        title: "Measure",
        lead: "Which channel the Meter and the readouts measure.",
        choices: choicesOf("readoutSource", views),
      },
    ],
    ["grid", { title: "Grid", lead: "The lines and labels behind the traces." }],
    [
      "gridType",
      {
        title: "Type",
        lead: "What the grid draws.",
        choices: choicesOf("gridType", {
          none: "no lines or labels, only each lane's zero line",
          ticks: "labels and zero lines",
          grid: "lines and labels",
        }),
      },
    ],
    [
      "gridDensity",
      {
        title: "Density",
        lead: "How closely lines divide time and level.",
        choices: choicesOf("gridDensity", {
          coarse:
            `${timeDivisions(GridDensity.coarse)} divisions, or in ${beats} one coarser; ` +
            `lines every ${db(2 * levelStepDb)}`,
          medium:
            `${timeDivisions(GridDensity.medium)}, or in ${beats} as the zoom gives; ` +
            `every ${db(levelStepDb)}`,
          fine:
            `${timeDivisions(GridDensity.fine)}, or in ${beats} one finer where lines stay ` +
            `${fineMinimumPixels} pixels apart; ${medium}'s, with ${db(fineLevelDb)} lines ` +
            "between them",
        }),
        notes: [
          `Before the host reports a tempo, ${beats} divides equally.`,
          "Labels follow it; a short lane shows fewer.",
        ],
      },
    ],
    [
      "beatDivision",
      {
        title: "Beat division",
        lead: `How ${beats} divides a beat.`,
        choices: choicesOf("beatDivision", {
          regular: "halves, quarters and finer",
          triplets: "thirds, sixths and finer",
        }),
      },
    ],
    [
      "concertPitch",
      {
        title: "A4",
        lead: "The concert pitch that the note names are read against.",
        actions: [
          act("Drag or scroll", stepsText("concertPitch", (x) => plain(x) + " Hz")),
          act("Double-click", "type it"),
        ],
        notes: [`From ${fixed(pitch.min, 0)} Hz to ${fixed(pitch.max, 0)} Hz.`],
      },
    ],
    [
      "freeze",
      {
        title: "Freeze",
        lead: "Holds the picture to look at it; click again to go live.",
      },
    ],
    [
      "autoFreeze",
      {
        title: "Auto-freeze",
        lead: "Freezes the display when the host stops, and goes live again when it plays.",
        notes: [
          `${optionLabel("autoFreeze", settingOption("autoFreeze"))} by default.`,
          "While stopped it stays frozen even if you play an instrument through the track; " +
            "click Freeze to go live.",
          "Turning it off stops later freezes and keeps the current one.",
          "A freeze you make yourself is kept.",
        ],
      },
    ],
    [
      "timeCursors",
      {
        title: "Time cursors",
        lead: "Shows two time cursors, A and B, and measures the time between them.",
      },
    ],
    [
      "levelCursors",
      {
        title: "Level cursors",
        lead: "Shows two level cursors, and the levels and difference they mark.",
      },
    ],
  ];
  return new Map(cards.map(([key, card]) => [key, deepFreeze(card)]));
}

/** The option name of a choice setting's default. */
function settingOption(/** @type {string} */ key) {
  const spec = /** @type {import("../protocol/settings.js").SettingSpec} */ (settingsTable.get(key));
  return optionNames(spec)[spec.defaultValue];
}

/** @template T @param {T} value @returns {T} */
function deepFreeze(value) {
  if (value && typeof value === "object") {
    for (const inner of Object.values(value)) deepFreeze(inner);
    Object.freeze(value);
  }
  return value;
}
