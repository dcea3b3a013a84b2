// Memo: a change gate. A part of the page that redraws or rebuilds something holds the inputs it
// last used, and does its work only when one of them is another object or another number.

export class Memo {
  /** @type {unknown[] | undefined} */
  #held;

  /**
   * True, holding the new values, when there were none, their count differs or any differs by
   * identity (NaN equals NaN, as Object.is has it); else false.
   * @param {...unknown} values
   */
  changed(...values) {
    const held = this.#held;
    if (held && held.length === values.length && values.every((v, i) => Object.is(v, held[i]))) {
      return false;
    }
    this.#held = values;
    return true;
  }
}
