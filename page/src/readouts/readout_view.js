// Readout sections and rows in the document: the corner readout (#cursor-readout) and the rows of
// the hover box. A readout that keeps its titles and labels only has its values rewritten, so the
// 100 ms beat touches no node whose text stays. Texts go in as text, never as markup.
import { setClass, setHidden, setText } from "../controls/dom.js";

/** @typedef {import("./readout_rows.js").ReadoutRow} ReadoutRow */
/** @typedef {import("./readout_rows.js").ReadoutSection} ReadoutSection */

/** The class of a flagged value. */
export const flaggedClass = "cancels";

/** @type {WeakMap<HTMLElement, {shape: string, values: HTMLElement[]}>} */
const built = new WeakMap();

/** @param {readonly ReadoutSection[]} sections */
const shapeOf = (sections) =>
  JSON.stringify(sections.map((s) => [s.title, s.rows.map((r) => r.label)]));

/**
 * A row: the label in a span, the value in a bold element.
 * @param {Document} doc @param {ReadoutRow} readout @param {HTMLElement[]} values  gets the value
 */
function rowElement(doc, readout, values) {
  const element = doc.createElement("div");
  element.className = "cursor-row";
  const label = doc.createElement("span");
  label.textContent = readout.label;
  const value = doc.createElement("b");
  element.append(label, value);
  values.push(value);
  return element;
}

/**
 * Shows sections in the element: each a title (div.cursor-title) and its rows (div.cursor-row), a
 * rule (hr.cursor-rule) before every section but the first; the element hides when there is none.
 * @param {HTMLElement} element @param {readonly ReadoutSection[]} sections
 */
export function showSections(element, sections) {
  const doc = element.ownerDocument;
  const shape = shapeOf(sections);
  let view = built.get(element);
  if (view?.shape !== shape) {
    /** @type {HTMLElement[]} */
    const values = [];
    /** @type {Node[]} */
    const nodes = [];
    sections.forEach((section, i) => {
      if (i > 0) {
        const rule = doc.createElement("hr");
        rule.className = "cursor-rule";
        nodes.push(rule);
      }
      const title = doc.createElement("div");
      title.className = "cursor-title";
      title.textContent = section.title;
      nodes.push(title, ...section.rows.map((r) => rowElement(doc, r, values)));
    });
    element.replaceChildren(...nodes);
    view = { shape, values };
    built.set(element, view);
  }
  writeValues(
    view.values,
    sections.flatMap((s) => s.rows),
  );
  setHidden(element, sections.length === 0);
}

/**
 * Shows rows without titles in the element, as showSections does.
 * @param {HTMLElement} element @param {readonly ReadoutRow[]} rows
 */
export function showRows(element, rows) {
  const shape = JSON.stringify(rows.map((r) => r.label));
  let view = built.get(element);
  if (view?.shape !== shape) {
    /** @type {HTMLElement[]} */
    const values = [];
    element.replaceChildren(...rows.map((r) => rowElement(element.ownerDocument, r, values)));
    view = { shape, values };
    built.set(element, view);
  }
  writeValues(view.values, rows);
}

/** @param {readonly HTMLElement[]} elements @param {readonly ReadoutRow[]} rows */
function writeValues(elements, rows) {
  rows.forEach((r, i) => {
    setText(elements[i], r.value);
    setClass(elements[i], flaggedClass, r.warn);
  });
}
