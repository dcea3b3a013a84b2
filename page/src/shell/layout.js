// The page's fixed layout in page pixels. The native trace layer places its window by the same
// numbers, so the style sheet takes them from here rather than holding its own.

export const pageLayout = Object.freeze({
  minimumWidth: 1040,
  toolbarHeight: 48,
  statusBarHeight: 34,
  screenMargin: 8,
  screenBorder: 1,
  screenRadius: 10,
});

/**
 * Sets the six layout properties on an element (the document's root) as pixel lengths.
 * @param {HTMLElement} root
 * @param {typeof pageLayout} [layout]
 */
export function setLayoutProperties(root, layout = pageLayout) {
  const set = (/** @type {string} */ name, /** @type {number} */ px) =>
    root.style.setProperty(name, px + "px");
  set("--minimum-width", layout.minimumWidth);
  set("--toolbar-height", layout.toolbarHeight);
  set("--status-bar-height", layout.statusBarHeight);
  set("--screen-margin", layout.screenMargin);
  set("--screen-border", layout.screenBorder);
  set("--screen-radius", layout.screenRadius);
}
