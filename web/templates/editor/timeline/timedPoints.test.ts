// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { BlueprintTimedPoint } from "../../blueprint";
import { activeTimedPoint, popoverCentre, railContentWidth } from "./timedPoints";

const point = (id: string, atMs: number): BlueprintTimedPoint => ({ id, atMs, title: id, details: [] });
const points = [point("hook", 1400), point("broll", 8500), point("twin", 8500), point("cta", 28000)];

describe("active point", () => {
  it.each([
    [1400, "hook"],
    [4950, "hook"],
    [4951, "broll"],
    [8500, "broll"],
    [20000, undefined],
    [23000, "cta"],
  ])("at %i ms: %s", (ms, id) => {
    expect(activeTimedPoint(points, ms)?.id).toBe(id);
  });

  it("switches off more than 5 seconds from every point", () => {
    expect(activeTimedPoint(points, 28000 + 5001)).toBeUndefined();
    expect(activeTimedPoint([], 0)).toBeUndefined();
  });
});

describe("rail geometry", () => {
  it("is at least as wide as the scale", () => {
    expect(railContentWidth(0, 13)).toBe(8 + 13 * 116);
    expect(railContentWidth(5000, 13)).toBe(5000);
  });

  it("centres the popover under the point as scrolled, kept 142 px inside", () => {
    expect(popoverCentre(8500, 0, 900)).toBeCloseTo(8 + 8.5 * 29);
    expect(popoverCentre(8500, 100, 900)).toBeCloseTo(8 + 8.5 * 29 - 100);
    expect(popoverCentre(1400, 0, 900)).toBe(142);
    expect(popoverCentre(28000, 0, 600)).toBe(600 - 142);
    expect(popoverCentre(undefined, 0, 900)).toBe(450);
    expect(popoverCentre(8500, 0, 200)).toBe(142);
  });
});
