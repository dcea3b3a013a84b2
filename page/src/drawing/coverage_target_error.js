// The error of a renderer whose coverage target cannot be completed: the graphics gave it too
// little memory. The trace drawing tells it from every other failure by its type.
export class CoverageTargetError extends Error {
  /** @param {string} [message] */
  constructor(message = "The coverage target could not be completed") {
    super(message);
    this.name = "CoverageTargetError";
  }
}
