// @vitest-environment node
import { describe, expect, it } from "vitest";
import { percentile, positiveGaps } from "./planStatistics";

describe("percentile", () => {
  it.each([
    [[], 0.5, 1800, 1800],
    [[5], 0.75, 0, 5],
    // Index floor((m − 1) × q) of the ascending list.
    [[4, 1, 3, 2], 0.5, 0, 2],
    [[4, 1, 3, 2], 0.75, 0, 3],
    [[4, 1, 3, 2], 1, 0, 4],
    [[4, 1, 3, 2], 0, 0, 1],
    [[400, 700, 2500, 2600, 2800, 4800, 4800, 13400], 0.75, 2400, 4800],
    [[400, 700, 2500, 2600, 2800, 4800, 4800, 13400], 0.5, 1800, 2600],
    // A share outside 0 to 1 stays within the list.
    [[1, 2, 3], 2, 0, 3],
    [[1, 2, 3], -1, 0, 1],
  ])("%j at %d (default %d) is %d", (values, q, fallback, expected) => {
    expect(percentile(values, q, fallback)).toBe(expected);
  });

  it("leaves its input in order", () => {
    const values = [3, 1, 2];
    percentile(values, 0.5, 0);
    expect(values).toEqual([3, 1, 2]);
  });
});

describe("positiveGaps", () => {
  it.each([
    [[], []],
    [[5], []],
    [
      [0, 700, 700, 1100, 900, 2000],
      [700, 400, 1100],
    ],
  ])("%j gives %j", (values, gaps) => {
    expect(positiveGaps(values)).toEqual(gaps);
  });
});
