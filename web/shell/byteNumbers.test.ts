// @vitest-environment node
import { expect, test } from "vitest";
import { byteNumbers, bytesOf } from "./byteNumbers";

test("bytes and their numbers convert both ways, exactly", () => {
  const bytes = new Uint8Array([0, 1, 127, 128, 254, 255]);
  const list = byteNumbers(bytes);
  expect(Array.isArray(list)).toBe(true);
  expect(list).toEqual([0, 1, 127, 128, 254, 255]);
  expect(JSON.stringify(list)).toBe("[0,1,127,128,254,255]");
  expect(Array.from(bytesOf(list))).toEqual(list);
  expect(byteNumbers(new Uint8Array(0))).toEqual([]);
  // Like Uint8Array.from, with the same conversion of each element.
  expect(bytesOf([256, -1, 1.5])).toEqual(Uint8Array.from([256, -1, 1.5]));
});
