// The page shell's pure parts: the change gate, names cut in the middle to a width, and the shades
// that tell several instances on one track apart.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { Memo } from "../../src/shell/memo.js";
import { graphemes, shortened } from "../../src/shell/names.js";
import {
  contrast,
  instanceShade,
  screenColour,
  shadeCandidates,
  swatchOf,
  trackPalette,
} from "../../src/shell/shades.js";

describe("Memo", () => {
  it("passes the first values, a different count and a different identity, and holds NaN equal", () => {
    const memo = new Memo();
    const a = {};
    assert.equal(memo.changed(1, NaN, a), true);
    assert.equal(memo.changed(1, NaN, a), false);
    assert.equal(memo.changed(1, NaN, {}), true, "an equal object is another one");
    assert.equal(memo.changed(1, NaN), true, "one value fewer");
    assert.equal(memo.changed(1, NaN), false);
    assert.equal(memo.changed(-0, NaN), true, "-0 is not 0 by identity");
    assert.equal(new Memo().changed(), true, "nothing held yet");
  });
});

describe("names cut in the middle", () => {
  // Every grapheme is one unit wide, so that a box of w units holds w graphemes.
  const widthOf = (/** @type {string} */ text) => graphemes(text).length;
  const family = "\u{1F468}\u200D\u{1F469}\u200D\u{1F467}";
  // name, box width → shown text
  /** @type {[string, number, string][]} */
  const cases = [
    ["Bass", 4, "Bass"],
    // 11 kept: ⌈0.55 × 11⌉ = 7 from the start, 4 from the end.
    ["Lead Vocal Double", 12, "Lead Vo…uble"],
    // 9 kept: the head "Lead " loses its space at the cut, which leaves room for the ninth.
    ["Lead Vocal Double", 9, "Lead…uble"],
    ["Drum Bus Left", 8, "Drum…eft"],
    ["Kick In", 4, "Ki…n"],
    // The family is one grapheme: it is kept whole or not at all.
    [family + "Choir" + family, 4, family + "C…" + family],
    [family + family + family, 2, family + "…"],
    ["Pad", 1, "…"],
    ["Pad", 0, "…"],
  ];
  it("keeps the longest cut that fits, cut at grapheme boundaries", () => {
    for (const [name, width, expected] of cases) {
      const got = shortened(name, (text) => widthOf(text) <= width);
      assert.equal(got, expected, `${name} in ${width}`);
      if (width >= 1) assert.ok(widthOf(got) <= width, `${name} fits ${width}`);
    }
  });
});

describe("instance shades", () => {
  const left = 0x5ab0ff;
  it("leaves instances 0 and 1 as they are", () => {
    assert.equal(instanceShade(left, 0), left);
    assert.equal(instanceShade(left, 1), left);
  });
  it("gives later instances shades that differ and read on the screen", () => {
    for (const colour of [left, ...trackPalette]) {
      const shades = shadeCandidates(colour);
      assert.ok(shades.length > 0, swatchOf(colour));
      for (const shade of shades) {
        assert.ok(contrast(shade, screenColour) >= 4.5, `${swatchOf(shade)} of ${swatchOf(colour)}`);
        assert.notEqual(shade, colour);
      }
      assert.equal(instanceShade(colour, 2), shades[0]);
      assert.equal(instanceShade(colour, 2 + shades.length), shades[0], "they go round");
    }
    // The lighter shade comes first; the hue stays (blue stays the largest channel).
    const two = instanceShade(left, 2);
    assert.ok(contrast(two, screenColour) > contrast(left, screenColour));
    assert.ok((two & 255) >= ((two >> 8) & 255) && (two & 255) >= two >> 16);
  });
  it("keeps the colour when no shade reaches the contrast asked for", () => {
    // No two colours differ by more than 21: a floor above it leaves no candidate.
    assert.deepEqual(shadeCandidates(left, 22), []);
    assert.equal(instanceShade(left, 3, 22), left);
  });
  it("writes swatches with their leading zeros", () => {
    assert.equal(swatchOf(0x0bab83), "#0bab83");
    assert.equal(swatchOf(0x000001), "#000001");
  });
});
