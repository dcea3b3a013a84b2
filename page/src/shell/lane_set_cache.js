// LaneSetCache: the lanes that the engine described, styled with names and colours, and the lane
// and label lists that each frame shows. The screen's gates compare these lists by identity, so
// equal results are always the very same objects. Used on the page's one thread.
import { viewLabels, viewNames } from "../helpers.js";
import { compareColour, instanceShade, swatchOf, trackPalette } from "./shades.js";

/**
 * @typedef {{id: number, name: string, colour: number | null, own: boolean, instance: number}} TrackObject
 *   as "lanes" and "tracks" carry them
 * @typedef {{id: number, name: string, colour: number, own: boolean, instance: number}} StyledLane
 * @typedef {StyledLane & {swatch: string}} Label
 * @typedef {{lanes: readonly unknown[], laneSet?: number, views: Map<number, unknown>,
 *   comparison?: {lane: "sum" | "difference"}}} LaneFrame
 */

export const compareLaneId = -100;
/** @param {number} view */
export const viewLabelId = (view) => -200 - view;
/** @param {number} index */
export const placeholderId = (index) => -1 - index;

// The number kept beside each lane set older than the newest: frames may still name them.
const keptBehind = 3;
// View colours as numbers, for labels that carry a colour beside their swatch.
const viewColours = [0x5ab0ff, 0xff5c8a, 0xf5f5f7, 0xb3f06b];

/** @type {readonly never[]} */
const none = Object.freeze([]);

/** @param {readonly StyledLane[]} a @param {readonly StyledLane[]} b */
function sameLanes(a, b) {
  return (
    a.length === b.length &&
    a.every((x, i) => {
      const y = b[i];
      return (
        x.id === y.id &&
        x.name === y.name &&
        x.colour === y.colour &&
        x.own === y.own &&
        x.instance === y.instance
      );
    })
  );
}

/** @param {StyledLane} lane @returns {Label} */
const labelOf = (lane) => Object.freeze({ ...lane, swatch: swatchOf(lane.colour) });

export class LaneSetCache {
  /** @type {Map<number, readonly TrackObject[]>} */
  #labelled = new Map();
  /** @type {Map<number, readonly StyledLane[]>} */
  #styled = new Map();
  #latest = 0;
  /** @type {Map<number, number>} */
  #places = new Map();
  #messages = 0;
  #changes = 0;
  /** @type {{set: unknown, compare: string, count: number, lanes: readonly StyledLane[]} | undefined} */
  #lastLanes;
  /** @type {{lanes: unknown, views: number, labels: readonly Label[]} | undefined} */
  #lastLabels;

  /** How many lane descriptions came. */
  get described() {
    return this.#messages;
  }

  /** Counts every change of a styled set, so that a part that shows them knows to rebuild. */
  get revision() {
    return this.#changes;
  }

  /** @param {readonly TrackObject[]} tracks  the last "tracks" list */
  setTracks(tracks) {
    this.#places = new Map(tracks.map((track, index) => [track.id, index]));
    this.#restyle();
  }

  /** @param {number} laneSet @param {readonly TrackObject[]} lanes */
  describe(laneSet, lanes) {
    this.#messages++;
    this.#labelled.set(laneSet, lanes);
    for (const id of [...this.#labelled.keys()]) {
      if (id >= laneSet - keptBehind) continue;
      this.#labelled.delete(id);
      this.#styled.delete(id);
      this.#changes++;
    }
    this.#restyle();
    this.#latest = laneSet;
  }

  /** The ids of the sets held, ascending. */
  sets() {
    return [...this.#styled.keys()].sort((a, b) => a - b);
  }

  /** @param {number} laneSet @returns {readonly StyledLane[] | undefined} */
  styledSet(laneSet) {
    return this.#styled.get(laneSet);
  }

  /** @param {TrackObject} lane @param {number} index */
  styleLane(lane, index) {
    const place = this.#places.get(lane.id) ?? index;
    const instance = Number.isInteger(lane.instance) ? lane.instance : 0;
    const hasColour = typeof lane.colour === "number" && Number.isFinite(lane.colour);
    return Object.freeze({
      id: lane.id,
      name: lane.name || "Track " + (place + 1),
      colour: hasColour
        ? instanceShade(/** @type {number} */ (lane.colour), instance)
        : trackPalette[place % trackPalette.length],
      own: lane.own === true,
      instance,
    });
  }

  #restyle() {
    for (const [id, lanes] of this.#labelled) {
      const styled = Object.freeze(lanes.map((lane, i) => this.styleLane(lane, i)));
      const old = this.#styled.get(id);
      if (old && sameLanes(old, styled)) continue;
      this.#styled.set(id, styled);
      this.#changes++;
    }
  }

  /** @param {LaneFrame} frame @returns {readonly StyledLane[]} */
  lanesOf(frame) {
    const count = frame.lanes.length;
    if (count === 0) return none;
    const set = this.#styled.get(frame.laneSet ?? 0) ?? this.#styled.get(this.#latest) ?? none;
    const compare = set.length > 0 ? (frame.comparison?.lane ?? "") : "";
    const last = this.#lastLanes;
    if (last && last.set === set && last.compare === compare && last.count === count) {
      return last.lanes;
    }
    /** @type {StyledLane[]} */
    let lanes = [...set];
    if (compare) {
      lanes.push({
        id: compareLaneId,
        name: compare === "sum" ? "Sum" : "Difference",
        colour: compareColour,
        own: false,
        instance: 0,
      });
    }
    if (lanes.length !== count) {
      lanes = Array.from({ length: count }, (_, i) => ({
        id: placeholderId(i),
        name: "Track " + (i + 1),
        colour: trackPalette[i % trackPalette.length],
        own: false,
        instance: 0,
      }));
    }
    const result =
      last && sameLanes(last.lanes, lanes)
        ? last.lanes
        : Object.freeze(lanes.map((lane) => Object.freeze(lane)));
    this.#lastLanes = { set, compare, count, lanes: result };
    return result;
  }

  /** @param {LaneFrame} frame @returns {readonly Label[]} */
  labelsOf(frame) {
    const lanes = this.lanesOf(frame);
    let views = 0;
    if (lanes.length === 0) for (const view of frame.views.keys()) views |= 1 << view;
    const last = this.#lastLabels;
    if (last && last.lanes === lanes && last.views === views) return last.labels;
    /** @type {readonly Label[]} */
    const labels =
      lanes.length > 0
        ? Object.freeze(lanes.map(labelOf))
        : Object.freeze(
            viewNames.flatMap((name, view) =>
              views & (1 << view)
                ? [
                    Object.freeze({
                      id: viewLabelId(view),
                      name: viewLabels[view],
                      colour: viewColours[view],
                      own: false,
                      instance: 0,
                      swatch: `var(--vt-${name})`,
                    }),
                  ]
                : [],
            ),
          );
    this.#lastLabels = { lanes, views, labels };
    return labels;
  }
}
