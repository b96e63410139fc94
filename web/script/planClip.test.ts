// @vitest-environment node
import { describe, expect, it } from "vitest";
import { copyPlain, lineIdOf, planClip } from "./planClip";

describe("copyPlain", () => {
  it("copies plain data deeply, leaving out undefined members as JSON does", () => {
    const shared = { x: 1 };
    const value = { a: [1, "b", null, true, { c: shared }], d: undefined, e: shared };
    const copy = copyPlain(value);
    expect(copy).toEqual(JSON.parse(JSON.stringify(value)));
    expect(copy).not.toHaveProperty("d");
    expect(copy.e).not.toBe(shared);
    expect(copy.a[4]).not.toBe(value.a[4]);
  });
});

describe("planClip", () => {
  it("writes the members in record order and leaves out absent ones", () => {
    const clip = planClip({
      editPurpose: "proof",
      template: undefined,
      lineId: lineIdOf(11),
      timingMode: "free",
      invariance: "variable",
      endMs: 2,
      startMs: 1,
      label: "a",
      track: "b-roll",
      id: "x",
    });
    expect(Object.keys(clip)).toEqual(["id", "track", "label", "startMs", "endMs", "invariance", "timingMode", "lineId", "editPurpose"]);
    expect(clip.lineId).toBe("L012");
  });
});
