// @vitest-environment node
import { describe, expect, it } from "vitest";
import { formatDurationRange, formatPlanTime, formatRulerTime, formatSpan } from "./scriptTimes";

describe("script time texts", () => {
  it.each([
    [0, "00:00.00"],
    [125, "00:00.12"],
    [1995, "00:01.99"],
    [1999.4, "00:01.99"],
    [1999.5, "00:02.00"],
    [59995, "00:59.99"],
    [60000, "01:00.00"],
    [-1, "00:00.00"],
  ])("a readout of %d ms is %s", (ms, text) => {
    expect(formatPlanTime(ms)).toBe(text);
  });

  it("joins a span's two readouts, and ticks and ranges keep their own rounding", () => {
    expect(formatSpan(125, 1995)).toBe("00:00.12–00:01.99");
    expect([1499, 1500, 65000].map(formatRulerTime)).toEqual(["0:01", "0:02", "1:05"]);
    expect(formatDurationRange({ minMs: 24550, maxMs: 36000 })).toBe("24.6〜36.0秒");
  });
});
