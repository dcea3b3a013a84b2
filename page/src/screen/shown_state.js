// ShownState: what the screen shows, recomputed from the newest frame, the lane descriptions and
// the settings asked for. Every part of the page compares its inputs by identity, so a list that
// did not change is handed on as the previous object, never as an equal copy.
import { ChannelView } from "../protocol/enums.js";
import { viewNames } from "../helpers.js";
import { laneRows, traceLaneRows } from "../geometry/trace_geometry.js";

/** @typedef {import("../protocol/frame.js").Frame} Frame */
/** @typedef {import("../shell/lane_set_cache.js").LaneSetCache} LaneSetCache */
/** @typedef {import("../shell/lane_set_cache.js").StyledLane} StyledLane */
/** @typedef {import("../shell/lane_set_cache.js").Label} Label */
/** @typedef {import("../geometry/trace_geometry.js").LaneRow} LaneRow */
/** @typedef {import("../geometry/trace_geometry.js").ViewLayout} ViewLayout */

/**
 * The settings that the shown state reads.
 * @typedef {object} Asked
 * @property {unknown} channelViews  the setting's JSON form
 * @property {unknown} triggerSource
 * @property {unknown} timeBase
 * @property {number} triggerSpan
 * @property {number} freeSpan
 * @property {number} triggerPosition
 * @property {unknown} viewLayout
 */

/**
 * @typedef {object} ShownState
 * @property {Frame | undefined} frame
 * @property {boolean} single
 * @property {boolean} laned
 * @property {boolean} compared
 * @property {"sum" | "difference" | undefined} compareLane
 * @property {readonly number[]} views  ChannelView numbers in view order
 * @property {number} viewsMask
 * @property {number} traceCount
 * @property {number} emptyLanes
 * @property {ViewLayout} layout
 * @property {readonly LaneRow[]} screenLanes
 * @property {readonly LaneRow[]} traceLanes
 * @property {readonly StyledLane[]} lanes
 * @property {readonly Label[]} labels
 * @property {number} ownLane
 * @property {StyledLane | undefined} ownStyle
 * @property {string | undefined} readChannel
 * @property {string} triggerView
 * @property {boolean} freeRunning
 * @property {boolean} synced
 * @property {boolean} noTempo
 * @property {boolean} frozen
 * @property {number} panReach  seconds, finite
 * @property {number} sampleRate
 * @property {number} spanSeconds
 * @property {number} samplesSpan  samples of the whole frame span
 * @property {number} triggerPoint  frame fraction, NaN when none
 */

/** @type {readonly never[]} */
const none = Object.freeze([]);

/** @param {readonly number[]} a @param {readonly number[]} b */
const sameList = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);

/** @param {unknown} channelViews @returns {number[]} */
export function askedViewsOf(channelViews) {
  if (!Array.isArray(channelViews)) return [];
  return viewNames.flatMap((name, view) => (channelViews.includes(name) ? [view] : []));
}

/** @param {unknown} x */
const finiteOr0 = (x) => (typeof x === "number" && Number.isFinite(x) ? x : 0);

/**
 * @param {ShownState | undefined} previous
 * @param {Frame | undefined} frame
 * @param {LaneSetCache} laneCache
 * @param {Asked} asked
 * @returns {ShownState}
 */
export function reshowState(previous, frame, laneCache, asked) {
  const askedViews = askedViewsOf(asked.channelViews);
  const layout = asked.viewLayout === "stacked" ? "stacked" : "overlaid";
  const laned = frame !== undefined && frame.lanes.length > 0;
  const withViews = frame !== undefined && frame.views.size > 0;
  const single = frame !== undefined && frame.laneSet === 0;
  const compared = frame?.comparison !== undefined;

  let views = withViews ? [...frame.views.keys()].sort((a, b) => a - b) : askedViews;
  if (previous && sameList(previous.views, views)) views = /** @type {number[]} */ (previous.views);
  let viewsMask = 0;
  if (frame) for (const view of frame.views.keys()) viewsMask |= 1 << view;

  const emptyLanes = layout === "stacked" ? Math.min(4, Math.max(1, askedViews.length)) : 1;
  const traceCount = laned
    ? frame.lanes.length
    : withViews
      ? Math.max(1, views.length)
      : emptyLanes;

  let screenLanes;
  let traceLanes;
  if (
    previous &&
    previous.traceCount === traceCount &&
    previous.layout === layout &&
    previous.compared === compared
  ) {
    screenLanes = previous.screenLanes;
    traceLanes = previous.traceLanes;
  } else {
    screenLanes = Object.freeze(laneRows(traceCount, layout, compared));
    traceLanes = Object.freeze(traceLaneRows(traceCount, layout, compared));
  }

  const lanes = frame ? laneCache.lanesOf(frame) : none;
  const labels = frame ? laneCache.labelsOf(frame) : none;
  const own = lanes.findIndex((lane) => lane.own);
  const ownLane = Math.max(0, own);

  const synced = frame?.synced === true;
  const frameSpan = frame?.spanSeconds ?? 0;
  const spanSeconds =
    frame && !synced && frameSpan > 0
      ? frameSpan
      : asked.timeBase === "free"
        ? asked.freeSpan
        : asked.triggerSpan;
  // A frame that covers no part of its window has no samples per span: the minimum view width
  // reads 0 as "no zoom".
  const width = frame ? frame.viewEnd - frame.viewStart : 0;
  const samplesSpan = frame && width > 0 ? finiteOr0(frame.visibleSamples / width) : 0;

  return {
    frame,
    single,
    laned,
    compared,
    compareLane: frame?.comparison?.lane,
    views,
    viewsMask,
    traceCount,
    emptyLanes,
    layout,
    screenLanes,
    traceLanes,
    lanes,
    labels,
    ownLane,
    ownStyle: own >= 0 ? lanes[own] : undefined,
    readChannel: frame && single ? viewNames[frame.readoutView] : undefined,
    triggerView:
      frame && single
        ? (viewNames[frame.triggerView] ?? "mid")
        : typeof asked.triggerSource === "string"
          ? asked.triggerSource
          : viewNames[ChannelView.mid],
    freeRunning: frame?.freeRunning === true,
    synced,
    noTempo: frame?.noTempo === true,
    frozen: frame?.frozen === true,
    panReach: Math.max(0, finiteOr0(frame?.panReach)),
    sampleRate: finiteOr0(frame?.sampleRate),
    spanSeconds,
    samplesSpan,
    triggerPoint: frame ? (frame.triggerPosition ?? NaN) : asked.triggerPosition,
  };
}
