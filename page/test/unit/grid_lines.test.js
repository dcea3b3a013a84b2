// The grid against the table of cases that the native grid reads too: level steps, the label
// steps, and whole grids in device pixels at several pixel ratios and densities.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { gridLevelSteps, gridLines, labelSteps, levelSteps } from "../../src/axis/grid_lines.js";
import { GridDensity, GridType } from "../../src/protocol/enums.js";
import { readFixture } from "./fixtures.js";

const cases = readFixture("grid_cases.json");

/** @param {string} name */
function rows(name) {
  const table = cases[name];
  assert.ok(Array.isArray(table) && table.length > 0, `no rows for ${name}`);
  return table;
}

/** @param {{x?: number, y?: number, strong: boolean}[]} lines */
const pairs = (lines) => lines.map((l) => [l.x ?? l.y, l.strong]);

describe("grid", () => {
  it("level steps keep their gap to the next line", () => {
    for (const c of rows("levelSteps")) {
      assert.deepEqual(levelSteps(c.pixels, c.gap, c.strides), c.steps, JSON.stringify(c));
    }
  });

  it("grid level steps by density, the fine 1 dB lines included", () => {
    for (const c of rows("gridLevelSteps")) {
      const got = gridLevelSteps(c.halfHeight, GridDensity[c.density]);
      assert.deepEqual(
        got.map((s) => [s.db, s.strong]),
        c.steps,
        `${c.halfHeight} px ${c.density}`,
      );
    }
  });

  it("label steps", () => {
    for (const c of rows("labelSteps")) {
      assert.deepEqual(
        labelSteps(c.halfHeight, GridDensity[c.density]),
        c.steps,
        `${c.halfHeight} px`,
      );
    }
  });

  it("grid lines in device pixels", () => {
    for (const c of rows("gridLines")) {
      const grid = gridLines(c.width, c.height, c.rows, c.ratio, {
        type: GridType[c.type],
        density: GridDensity[c.density],
        timeLines: c.musicalLines?.map((/** @type {[number, boolean]} */ [position, strong]) => ({
          position,
          strong,
        })),
      });
      assert.equal(grid.lineWidth, c.lineWidth, c.name);
      assert.deepEqual(pairs(grid.timeLines), c.timeLines, `${c.name}: time lines`);
      assert.deepEqual(pairs(grid.levelLines), c.levelLines, `${c.name}: level lines`);
    }
  });
});
