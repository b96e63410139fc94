// @vitest-environment node
// Pure functions: no document needed.
import { describe, expect, it } from "vitest";
import { inferTemplateUsage } from "./templateUsage";
import { timedItem } from "./testDocuments";
import type { BlueprintItem, InvarianceLevel, TemplateRole, TemplateStage } from "./types";

describe("inferTemplateUsage role", () => {
  it.each<[string, Partial<BlueprintItem>, TemplateRole]>([
    ["speech role hook before any keyword", { kind: "speech", speech: { role: "hook", transcript: "月額の価格はLINEで" } }, "hook"],
    ["speech role transition", { kind: "speech", speech: { role: "transition", transcript: "実績" } }, "transition"],
    ["speech role cta", { kind: "speech", speech: { role: "cta" } }, "cta"],
    ["CTA word in the transcript", { kind: "speech", speech: { role: "body", transcript: "まずは見学へ" } }, "cta"],
    ["CTA before hook words", { label: "冒頭DM誘導" }, "cta"],
    ["matching is case-sensitive", { label: "line" }, "general"],
    ["hook word in the label", { label: "フック文言" }, "hook"],
    ["problem", { label: "不安の提示" }, "problem"],
    ["proof from the on-screen text", { kind: "text", text: { content: "店舗数No.1" } as BlueprintItem["text"] }, "proof"],
    ["benefit", { label: "無料体験" }, "benefit"],
    ["offer", { label: "980円" }, "offer"],
    ["transition word", { label: "場面切替" }, "transition"],
    ["brand from the logo", { kind: "sticker", label: "ロゴ" }, "brand"],
    ["brand name", { label: "KORVENA FIT 表示" }, "brand"],
    ["keywords in the id count too", { id: "brand-ロゴ-1", label: "マーク" }, "brand"],
    ["speech role body gives context", { kind: "speech", speech: { role: "body", transcript: "こんにちは" } }, "context"],
    ["nothing matches", { label: "軽いズーム衝撃" }, "general"],
  ])("%s", (_, overrides, role) => {
    expect(inferTemplateUsage(timedItem("text", "item-1", overrides), 32000, undefined).role).toBe(role);
  });
});

describe("inferTemplateUsage stage", () => {
  it.each<[number, number, Partial<BlueprintItem>, TemplateStage]>([
    [5759, 32000, {}, "opening"],
    [5760, 32000, {}, "development"],
    [18560, 32000, {}, "resolution"],
    [26240, 32000, {}, "closing"],
    [30000, 0, {}, "opening"],
    [30000, 32000, { durationMode: "full-video" }, "full-video"],
  ])("start %d of %d", (startMs, duration, overrides, stage) => {
    expect(inferTemplateUsage(timedItem("text", "t", { startMs, ...overrides }), duration, undefined).stage).toBe(stage);
  });
});

describe("inferTemplateUsage text", () => {
  it.each<[InvarianceLevel | undefined, string]>([
    ["fixed", "preserve"],
    ["semi-fixed", "adapt"],
    ["variable", "replace"],
    [undefined, "replace"],
  ])("content mode for %s", (level, mode) => {
    expect(inferTemplateUsage(timedItem("text", "t"), 32000, level).contentMode).toBe(mode);
  });

  it("says where, why and as what the template is used, and labels it once per value", () => {
    const usage = inferTemplateUsage(timedItem("text", "text-hook", { label: "フック文言", startMs: 700 }), 32000, "fixed");
    expect(usage).toEqual({
      role: "hook",
      stage: "opening",
      whenToUse: "冒頭で視聴を止める冒頭フックを行うテロップとして使用",
      labels: ["text", "hook", "opening", "区間", "preserve"],
      contentMode: "preserve",
    });
    const bed = inferTemplateUsage(timedItem("bgm", "bgm-01", { durationMode: "full-video", label: "ビート" }), 32000, undefined);
    expect(bed.whenToUse).toBe("動画全体で本文の編集を行うBGMとして使用");
    expect(bed.labels).toEqual(["bgm", "general", "full-video", "全尺", "replace"]);
    const transition = inferTemplateUsage(timedItem("b-roll", "b", { label: "導入", startMs: 20000 }), 32000, "semi-fixed");
    expect(transition.whenToUse).toBe("解決部で話題や場面の転換を行うB-rollとして使用");
  });
});
