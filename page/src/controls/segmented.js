// Segmented buttons and choice summaries: a row of option buttons whose pressed one is the
// engine's value, and a summary that stacks every option's word in one cell so its width is the
// widest's. A press asks for the option; the row changes only with the echo.
import { setAttribute, setDisabled, setHidden } from "./dom.js";

/** @typedef {{value: string, label: string, help?: string}} SegmentOption */

export class Segmented {
  #buttons;
  /** @type {string | undefined} */
  #value;

  /**
   * @param {HTMLElement} element  the row's container
   * @param {readonly SegmentOption[]} options
   * @param {(value: string) => void} onChoose
   */
  constructor(element, options, onChoose) {
    const doc = element.ownerDocument;
    this.#buttons = options.map((option) => {
      const button = doc.createElement("button");
      button.type = "button";
      button.textContent = option.label;
      button.dataset.value = option.value;
      button.setAttribute("aria-pressed", "false");
      if (option.help) button.dataset.help = option.help;
      button.addEventListener("click", () => {
        if (!button.disabled) onChoose(option.value);
      });
      return button;
    });
    element.replaceChildren(...this.#buttons);
  }

  get value() {
    return this.#value;
  }

  /** @param {string | undefined} value */
  show(value) {
    this.#value = value;
    for (const button of this.#buttons) {
      setAttribute(button, "aria-pressed", String(button.dataset.value === value));
    }
  }

  /** @param {(value: string) => boolean} allowed */
  enable(allowed) {
    for (const button of this.#buttons) {
      setDisabled(button, !allowed(/** @type {string} */ (button.dataset.value)));
    }
  }
}

export class ChoiceSummary {
  #spans;

  /** @param {HTMLElement} element @param {readonly SegmentOption[]} options */
  constructor(element, options) {
    const doc = element.ownerDocument;
    this.#spans = options.map((option) => {
      const span = doc.createElement("span");
      span.textContent = option.label;
      span.dataset.value = option.value;
      span.hidden = true;
      return span;
    });
    element.replaceChildren(...this.#spans);
  }

  /** @param {string | undefined} value */
  show(value) {
    for (const span of this.#spans) setHidden(span, span.dataset.value !== value);
  }

  /** @param {string | undefined} value  the label of an option, for the button's name */
  labelOf(value) {
    return this.#spans.find((s) => s.dataset.value === value)?.textContent ?? "\u2014";
  }
}
