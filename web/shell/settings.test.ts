import { afterEach, describe, expect, test } from "vitest";
import { pollPeriodMs } from "./settings";

describe("pollPeriodMs", () => {
  afterEach(() => {
    delete window.__TOLMIRA_POLL_MS__;
  });

  test("without the automation build's value the shipped period stands", () => {
    expect(pollPeriodMs(5000)).toBe(5000);
  });

  test.each([
    ["a shorter whole period is taken", 100, 100],
    ["a longer period never lengthens the shipped one", 20000, 5000],
    ["zero is ignored", 0, 5000],
    ["a negative period is ignored", -5, 5000],
    ["a fraction is ignored", 12.5, 5000],
    ["text is ignored", "100", 5000],
  ])("%s", (_name, value, expected) => {
    (window as unknown as Record<string, unknown>).__TOLMIRA_POLL_MS__ = value;
    expect(pollPeriodMs(5000)).toBe(expected);
  });
});
