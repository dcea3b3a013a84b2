// Writing to the document only where something changes, so that the controls, refreshed with
// every frame, leave the nodes alone while their inputs stay the same.

/**
 * @param {Element} element @param {string} name
 * @param {string | undefined} value  undefined removes the attribute
 */
export function setAttribute(element, name, value) {
  if (value === undefined) {
    if (element.hasAttribute(name)) element.removeAttribute(name);
  } else if (element.getAttribute(name) !== value) {
    element.setAttribute(name, value);
  }
}

/** @param {Element} element @param {string} name @param {boolean} on */
export function setClass(element, name, on) {
  if (element.classList.contains(name) !== on) element.classList.toggle(name, on);
}

/** @param {Node} node @param {string} text  set as text, never as markup */
export function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

/** @param {HTMLElement} element @param {boolean} hidden */
export function setHidden(element, hidden) {
  if (element.hidden !== hidden) element.hidden = hidden;
}

/** @param {HTMLButtonElement} button @param {boolean} disabled */
export function setDisabled(button, disabled) {
  if (button.disabled !== disabled) button.disabled = disabled;
}
