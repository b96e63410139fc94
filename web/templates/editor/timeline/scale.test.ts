// @vitest-environment node
import { describe, expect, it } from "vitest";
import { formatScaleLabel, timelineHeight, timelineScaleCount, timelineX } from "./scale";
import { formatTimecode } from "../../../shell/timecode";

describe("timeline scale", () => {
  it.each([
    [32000, 13],
    [10000, 8],
    [0, 8],
    [60000, 20],
    [60001, 21],
    [Number.NaN, 8],
  ])("a video of %i ms gets %i units", (duration, units) => {
    expect(timelineScaleCount(duration)).toBe(units);
  });

  it("places times at 29 px a second after 8 px, rows 42 px under a 34 px header", () => {
    expect([0, 1000, 4000, 32000].map(timelineX)).toEqual([8, 37, 124, 936]);
    expect(timelineHeight(9)).toBe(412);
  });

  it.each([
    [7250, "00:07.25"],
    [0, "00:00.00"],
    [-500, "00:00.00"],
    [59999, "00:59.99"],
    [60000, "01:00.00"],
    [61499, "01:01.49"],
    [605004, "10:05.00"],
    // The hundredths come from the rounded milliseconds and are cut, never rounded up.
    [1995, "00:01.99"],
    [125, "00:00.12"],
    [129.4, "00:00.12"],
    [129.5, "00:00.13"],
    [9, "00:00.00"],
    [10, "00:00.01"],
    [999.6, "00:01.00"],
    [3599999, "59:59.99"],
    [3600000, "60:00.00"],
    [Number.NaN, "00:00.00"],
  ])("%d ms reads %s", (ms, text) => {
    expect(formatTimecode(ms)).toBe(text);
  });

  it("labels the scale in whole seconds without a minutes rollover", () => {
    expect([0, 4, 60, 64].map(formatScaleLabel)).toEqual(["0:00", "0:04", "0:60", "0:64"]);
  });
});
