// Track colours: the palette for tracks the host gave no colour, and the shades that tell several
// instances of the plug-in on one track apart. Shades move only OKLab lightness, so the hue stays,
// and every shade stays readable on the screen's background.

/** In track-list order; a track at place r takes entry r mod 16. */
export const trackPalette = Object.freeze([
  0x6fb6fe, 0xe3636c, 0x13efe9, 0x8f7fed, 0xe7a203, 0x0bab83, 0xdcd848, 0xc76ac0, 0x98c244,
  0xfeb8e3, 0x8bec8b, 0xf485cd, 0x879f03, 0xe6c0fe, 0x42ce85, 0xe28bea,
]);

export const compareColour = 0xf5f5f7;
export const screenColour = 0x030307;
export const minimumContrast = 4.5;

/** @param {number} c  an sRGB channel in [0, 1] */
const decode = (c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
/** @param {number} c  a linear channel */
const encode = (c) => (c <= 0.0031308 ? 12.92 * c : 1.055 * c ** (1 / 2.4) - 0.055);

/** @param {number} rgb  0xRRGGBB @returns {[number, number, number]} linear channels */
function linear(rgb) {
  return [decode(((rgb >> 16) & 255) / 255), decode(((rgb >> 8) & 255) / 255), decode((rgb & 255) / 255)];
}

/** @param {number} rgb */
export function luminance(rgb) {
  const [r, g, b] = linear(rgb);
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

/** @param {number} a @param {number} b  0xRRGGBB */
export function contrast(a, b) {
  const [la, lb] = [luminance(a), luminance(b)];
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

/** @param {number} rgb @returns {[number, number, number]} L, a, b */
function toOklab(rgb) {
  const [r, g, b] = linear(rgb);
  const l = Math.cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const m = Math.cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const s = Math.cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  return [
    0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s,
    1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s,
    0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s,
  ];
}

/** @param {number} L @param {number} a @param {number} b @returns {number} 0xRRGGBB */
function fromOklab(L, a, b) {
  const l = (L + 0.3963377774 * a + 0.2158037573 * b) ** 3;
  const m = (L - 0.1055613458 * a - 0.0638541728 * b) ** 3;
  const s = (L - 0.0894841775 * a - 1.291485548 * b) ** 3;
  const channels = [
    4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
    -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
    -0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s,
  ];
  const bytes = channels.map((c) => Math.round(Math.min(1, Math.max(0, encode(c))) * 255));
  return (bytes[0] << 16) | (bytes[1] << 8) | bytes[2];
}

/**
 * The shades of a colour that keep its hue and read on the screen: lightness moved by ±0.1 k for
 * k = 1, 2, … (the lighter first), each at least 4.5 in contrast with the screen's background.
 * @param {number} rgb @param {number} [floor]  the contrast asked for
 */
export function shadeCandidates(rgb, floor = minimumContrast) {
  const [L, a, b] = toOklab(rgb);
  /** @type {number[]} */
  const found = [];
  for (let k = 1; k * 0.1 < 1; k++) {
    for (const candidate of [L + k * 0.1, L - k * 0.1]) {
      if (!(candidate > 0 && candidate < 1)) continue;
      const shade = fromOklab(candidate, a, b);
      if (contrast(shade, screenColour) >= floor) found.push(shade);
    }
  }
  return found;
}

/**
 * The colour of instance n of a track coloured rgb: instances 0 and 1 keep it, others take the
 * shades in turn; without any shade, the colour itself.
 * @param {number} rgb @param {number} instance @param {number} [floor]  the contrast asked for
 */
export function instanceShade(rgb, instance, floor = minimumContrast) {
  if (!(instance >= 2)) return rgb;
  const shades = shadeCandidates(rgb, floor);
  return shades.length === 0 ? rgb : shades[(instance - 2) % shades.length];
}

/** @param {number} rgb  as a CSS colour, six hexadecimal digits with their leading zeros */
export function swatchOf(rgb) {
  return "#" + (rgb & 0xffffff).toString(16).padStart(6, "0");
}
