// The resize grip at the window's corner: a drag asks for the window size at the press plus the
// pointer's travel on the screen, at most once per animation frame and once more at the end.

export class ResizeGrip {
  /**
   * @param {HTMLElement} element
   * @param {(width: number, height: number) => void} resize  logical pixels
   */
  constructor(element, resize) {
    const win = /** @type {Window} */ (element.ownerDocument.defaultView);
    /** @type {{id: number, x: number, y: number, width: number, height: number} | undefined} */
    let drag;
    /** @type {{width: number, height: number} | undefined} */
    let pending;
    /** @type {{width: number, height: number} | undefined} */
    let latest;
    let frame = 0;
    const sizeAt = (/** @type {PointerEvent} */ e) => {
      const d = /** @type {NonNullable<typeof drag>} */ (drag);
      return {
        width: Math.round(d.width + e.screenX - d.x),
        height: Math.round(d.height + e.screenY - d.y),
      };
    };
    const flush = () => {
      frame = 0;
      if (!pending) return;
      const { width, height } = pending;
      pending = undefined;
      resize(width, height);
    };
    element.addEventListener("pointerdown", (e) => {
      if (e.button !== 0 || drag) return;
      try {
        element.setPointerCapture(e.pointerId);
      } catch {
        return;
      }
      e.preventDefault();
      drag = { id: e.pointerId, x: e.screenX, y: e.screenY, width: win.innerWidth, height: win.innerHeight };
      latest = undefined;
    });
    element.addEventListener("pointermove", (e) => {
      if (!drag || e.pointerId !== drag.id) return;
      pending = latest = sizeAt(e);
      if (frame === 0) frame = win.requestAnimationFrame(flush);
    });
    const end = (/** @type {PointerEvent} */ e) => {
      if (!drag || e.pointerId !== drag.id) return;
      // A cancelled pointer has no position to trust: the last move stands.
      if (e.type === "pointerup") latest = sizeAt(e);
      drag = undefined;
      if (frame !== 0) win.cancelAnimationFrame(frame);
      frame = 0;
      pending = undefined;
      if (latest) resize(latest.width, latest.height);
    };
    element.addEventListener("pointerup", end);
    element.addEventListener("pointercancel", end);
    element.addEventListener("lostpointercapture", end);
  }
}
