// The table of cases shared with the native trace geometry helpers, and its frames built over the
// page's own frame field list, so that a field the two readers place differently fails here.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { frameFields, frameHeaderSize } from "../../src/protocol/frame.js";

export const cases = JSON.parse(
  readFileSync(
    new URL("../../../tests/editor/traces/trace_geometry_cases.json", import.meta.url),
    "utf8",
  ),
);

/** A table value as a number. @param {number | string} v */
export function num(v) {
  if (typeof v === "number") return v;
  const named = {
    NaN: NaN,
    inf: Infinity,
    Infinity: Infinity,
    "-inf": -Infinity,
    "-Infinity": -Infinity,
  };
  if (!(v in named)) throw new Error(`not a table value: ${v}`);
  return named[/** @type {keyof typeof named} */ (v)];
}

/** The rows of one helper; a table that lost them must not pass. @param {string} name */
export function rows(name) {
  const table = cases[name];
  assert.ok(Array.isArray(table) && table.length > 0, `no rows for ${name}`);
  return table;
}

/**
 * A row's frame as bytes: header fields over the defaults, the payload floats, pad zeros, and an
 * optional length that cuts the bytes.
 * @param {any} rowFrame  a frame or the name of a shared one
 */
export function frameBytes(rowFrame) {
  const frame = typeof rowFrame === "string" ? cases.frames[rowFrame] : rowFrame;
  const fields = { ...cases.frameDefaults };
  for (const [name, value] of Object.entries(frame.header)) {
    if (!(name in fields)) throw new Error(`no header field ${name}`);
    fields[name] = value;
  }
  const points = (frame.payload ?? []).map(num);
  const count = points.length + (frame.pad ?? 0);
  const bytes = new Uint8Array(frameHeaderSize + 4 * count);
  const view = new DataView(bytes.buffer);
  for (const field of frameFields) {
    const v = num(fields[field.name]);
    if (field.type === "u8") view.setUint8(field.offset, v);
    else if (field.type === "u32") view.setUint32(field.offset, v, true);
    else if (field.type === "f32") view.setFloat32(field.offset, v, true);
    else view.setFloat64(field.offset, v, true);
  }
  new Float32Array(bytes.buffer, frameHeaderSize, count).set(points);
  return frame.length === undefined ? bytes : bytes.slice(0, frame.length);
}

/**
 * Numbers against the table: NaN as NaN, infinities exactly, else within rounding; f32 results
 * against the table's value as f32.
 * @param {number} actual @param {number | string} expected @param {string} what
 */
export function near(actual, expected, what, f32 = false) {
  let e = num(expected);
  if (f32) e = Math.fround(e);
  if (Number.isNaN(e)) assert.ok(Number.isNaN(actual), `${what} = ${actual}, not NaN`);
  else if (!Number.isFinite(e) || f32) assert.ok(actual === e, `${what} = ${actual}, not ${e}`);
  else
    assert.ok(
      Math.abs(actual - e) <= 1e-9 * Math.max(1, Math.abs(e)),
      `${what} = ${actual}, not ${e}`,
    );
}

/** @param {ArrayLike<number>} actual @param {(number | string)[]} expected @param {string} what */
export function nearAll(actual, expected, what, f32 = false) {
  assert.equal(actual.length, expected.length, `${what}: length`);
  for (let i = 0; i < expected.length; ++i) near(actual[i], expected[i], `${what}[${i}]`, f32);
}
