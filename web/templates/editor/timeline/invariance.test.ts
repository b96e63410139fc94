// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { ItemInvariance } from "../../blueprint";
import { comparisonStatusLabel, invarianceBadge } from "./invariance";

describe("invarianceBadge", () => {
  it.each<[ItemInvariance, string, string, string]>([
    [{ level: "fixed", occurrence: { mode: "single" } }, "完全固定・1回", "×1", "lock-closed"],
    [{ level: "fixed", occurrence: { mode: "repeated", minCount: 3, maxCount: 3 } }, "完全固定・3回", "×3", "lock-closed"],
    [{ level: "semi-fixed", occurrence: { mode: "repeated", minCount: 1, maxCount: 3 } }, "半固定・1〜3回", "×1–3", "lock-half"],
    [{ level: "semi-fixed" }, "半固定・1回", "×1", "lock-half"],
  ])("%o", (invariance, label, visible, icon) => {
    expect(invarianceBadge(invariance)).toMatchObject({ label, visibleCount: visible, icon });
  });

  it("shows none for a variable item or one never compared", () => {
    expect(invarianceBadge({ level: "variable", occurrence: { mode: "single" } })).toBeUndefined();
    expect(invarianceBadge(undefined)).toBeUndefined();
  });

  it("labels the comparison status", () => {
    expect(["confirmed", "provisional", "not-compared", undefined].map(comparisonStatusLabel)).toEqual(["比較確定", "暫定比較", "未比較", "未比較"]);
  });
});
