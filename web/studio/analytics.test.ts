// @vitest-environment node
import { describe, expect, it } from "vitest";
import { eachTestInTimeZone } from "../shell/testTimeZone";
import { analyticsFigures } from "./analytics";
import type { AnalyticsSnapshot } from "./types";

const snapshot = (id: string, platform: string, value?: Record<string, unknown>, kind = "history_import"): AnalyticsSnapshot => ({
  id,
  kind,
  platform,
  observedAt: "2026-09-04T00:30:00Z",
  facts: value === undefined ? {} : { value },
});

eachTestInTimeZone("Asia/Tokyo");

describe("analyticsFigures", () => {
  it("falls back to the published count and the first-sync note without data", () => {
    expect(analyticsFigures(null, 0)).toMatchObject({ count: 0, note: "企業側の初回同期後に表示", facts: [], suggestions: [] });
    expect(analyticsFigures({ snapshots: null, suggestions: null }, 3).count).toBe(3);
  });

  it("counts only imported history but dates the sync by the first snapshot of any kind", () => {
    const report = {
      snapshots: [
        { ...snapshot("a", "threads", {}, "insight"), observedAt: "2026-09-05T01:00:00Z" },
        snapshot("b", "facebook"),
        snapshot("c", "threads"),
        snapshot("d", "threads"),
      ],
    };
    const figures = analyticsFigures(report, 9);
    expect(figures.count).toBe(3);
    expect(figures.note).toBe("最終同期 2026/9/5 10:00:00");
    expect(figures.perPlatform).toEqual({ facebook: 1, instagram: 0, threads: 2 });
    expect(figures.facts.map((fact) => fact.id)).toEqual(["b", "c", "d"]);
  });

  it("counts 45 records and lists the first 30", () => {
    const snapshots = Array.from({ length: 45 }, (_, index) => snapshot(`s${index}`, "instagram"));
    const figures = analyticsFigures({ snapshots }, 0);
    expect(figures.count).toBe(45);
    expect(figures.perPlatform.instagram).toBe(45);
    expect(figures.facts).toHaveLength(30);
    expect(figures.facts.at(-1)?.id).toBe("s29");
  });

  it.each([
    ["message first", { message: "M", caption: "C", like_count: 4, comments_count: 0 }, "M", "いいね 4 · コメント 0"],
    ["caption when no message", { message: null, caption: "C" }, "C", "いいね — · コメント —"],
    ["text after caption", { text: "T", id: "I" }, "T", "いいね — · コメント —"],
    ["id as text", { id: 1789, like_count: null, comments_count: 2 }, "1789", "いいね — · コメント 2"],
    ["nothing known", { other: "x" }, "投稿", "いいね — · コメント —"],
    ["no value at all", undefined, "投稿", "いいね — · コメント —"],
  ])("value line: %s", (_case, value, line, figures) => {
    const [fact] = analyticsFigures({ snapshots: [snapshot("f", "facebook", value)] }, 0).facts;
    expect(fact).toMatchObject({ value: line, figures });
  });

  it("lists every suggestion with its summary or the fallback", () => {
    const figures = analyticsFigures(
      {
        suggestions: [
          { id: "x", generatedAt: "2026-09-04T00:00:00Z", inference: { summary: "朝の投稿が伸びています" } },
          { id: "y", generatedAt: "2026-09-04T00:00:00Z", inference: null },
        ],
      },
      0,
    );
    expect(figures.suggestions.map((suggestion) => suggestion.text)).toEqual(["朝の投稿が伸びています", "改善提案を生成しました"]);
  });
});
