// CheckList: the ticked rows of the Views popover (channels or tracks) with a head that counts
// them and offers None and All. A click never ticks a box itself: it asks through onToggle, and
// the box follows when the engine's answer is shown. Locked rows stay focusable and say why.
import { cutNames } from "../shell/names.js";
import { setAttribute, setClass, setText } from "./dom.js";

/**
 * @typedef {object} CheckItem
 * @property {number | string} id
 * @property {boolean} checked
 * @property {string} [locked]  the reason the row cannot be changed
 * @property {string} colour  a CSS colour for the swatch
 * @property {string} nameKey  the name is rebuilt only when this changes
 * @property {(row: HTMLElement) => Node[]} name
 * @property {string} [tag]
 * @property {string} [help]
 */

/**
 * @typedef {object} CheckListOptions
 * @property {string} labelledBy
 * @property {(id: number | string, checked: boolean) => void} onToggle
 * @property {() => void} onNone
 * @property {() => void} onAll
 */

/**
 * @typedef {object} Row
 * @property {HTMLLabelElement} label
 * @property {HTMLInputElement} box
 * @property {HTMLElement} swatch
 * @property {HTMLElement} name
 * @property {HTMLElement} tag
 * @property {CheckItem} item
 * @property {string | undefined} nameKey
 * @property {string | undefined} colour
 */

export class CheckList {
  #element;
  #options;
  #count;
  #rows;
  /** @type {Map<number | string, Row>} */
  #byId = new Map();

  /** @param {HTMLElement} element @param {CheckListOptions} options */
  constructor(element, options) {
    this.#element = element;
    this.#options = options;
    const doc = element.ownerDocument;
    const head = doc.createElement("div");
    head.className = "check-head";
    this.#count = doc.createElement("span");
    this.#count.className = "check-count";
    this.#count.setAttribute("role", "status");
    const actions = doc.createElement("span");
    const button = (/** @type {string} */ text, /** @type {() => void} */ act) => {
      const b = doc.createElement("button");
      b.type = "button";
      b.textContent = text;
      b.addEventListener("click", act);
      return b;
    };
    const bar = doc.createElement("span");
    bar.textContent = "|";
    bar.setAttribute("aria-hidden", "true");
    actions.append(button("None", () => options.onNone()), bar, button("All", () => options.onAll()));
    head.append(this.#count, actions);
    this.#rows = doc.createElement("div");
    this.#rows.className = "check-rows";
    this.#rows.setAttribute("role", "group");
    this.#rows.setAttribute("aria-labelledby", options.labelledBy);
    element.replaceChildren(head, this.#rows);
  }

  /** @param {number | string} id */
  row(id) {
    return this.#byId.get(id)?.label;
  }

  /** @param {readonly CheckItem[]} items */
  show(items) {
    const ids = new Set(items.map((item) => item.id));
    for (const [id, row] of this.#byId) {
      if (ids.has(id)) continue;
      row.label.remove();
      this.#byId.delete(id);
    }
    let checked = 0;
    items.forEach((item, index) => {
      const row = this.#byId.get(item.id) ?? this.#makeRow(item);
      row.item = item;
      if (this.#rows.children[index] !== row.label) {
        this.#rows.insertBefore(row.label, this.#rows.children[index] ?? null);
      }
      this.#fill(row, item);
      if (item.checked) checked++;
    });
    setText(this.#count, `${checked} of ${items.length} selected`);
    cutNames(this.#rows);
  }

  /** @param {CheckItem} item @returns {Row} */
  #makeRow(item) {
    const doc = this.#element.ownerDocument;
    const label = doc.createElement("label");
    label.className = "check-row";
    const box = doc.createElement("input");
    box.type = "checkbox";
    const mark = doc.createElement("span");
    mark.className = "check-box";
    mark.setAttribute("aria-hidden", "true");
    const swatch = doc.createElement("span");
    swatch.className = "swatch";
    swatch.setAttribute("aria-hidden", "true");
    const name = doc.createElement("span");
    name.className = "check-name";
    const tag = doc.createElement("span");
    tag.className = "check-tag";
    label.append(box, mark, swatch, name, tag);
    /** @type {Row} */
    const row = { label, box, swatch, name, tag, item, nameKey: undefined, colour: undefined };
    // A label click, or Space on the box, would tick the box: cancel that and ask instead. The
    // state asked for is the opposite of the one shown, which the click has already flipped.
    box.addEventListener("click", (e) => {
      e.preventDefault();
      if (row.item.locked === undefined) this.#options.onToggle(row.item.id, !row.item.checked);
    });
    this.#byId.set(item.id, row);
    return row;
  }

  /** @param {Row} row @param {CheckItem} item */
  #fill(row, item) {
    if (row.box.checked !== item.checked) row.box.checked = item.checked;
    setClass(row.label, "on", item.checked);
    const locked = item.locked !== undefined;
    setClass(row.label, "locked", locked);
    setAttribute(row.box, "aria-disabled", locked ? "true" : undefined);
    setAttribute(row.box, "aria-description", item.locked);
    if (row.colour !== item.colour) {
      row.colour = item.colour;
      row.swatch.style.backgroundColor = item.colour;
    }
    if (row.nameKey !== item.nameKey) {
      row.nameKey = item.nameKey;
      row.name.replaceChildren(...item.name(row.label));
    }
    setText(row.tag, item.tag ?? "");
    setAttribute(row.label, "data-help", item.help);
  }
}
