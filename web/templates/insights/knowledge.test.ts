// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  analysisCountOf,
  insightViewOf,
  insightsErrorText,
  missionOf,
  newManualInsight,
  snapshotTilesOf,
  sourcesOf,
  textListOf,
  withInsightAdded,
  withInsightChanged,
  withInsightRemoved,
  withMission,
  withTextItem,
  withTextItemAdded,
  withTextItemRemoved,
} from "./knowledge";
import { knowledgeDocument } from "./testKnowledge";

describe("editing", () => {
  it("changes one member of a copy and keeps every other key", () => {
    const original = knowledgeDocument();
    const before = JSON.stringify(original);
    let edited = withTextItemAdded(original, "audiences");
    edited = withTextItem(edited, "audiences", 1, "子育て中の親");
    edited = withTextItemRemoved(edited, "principles", 0);
    edited = withMission(edited, "新しいミッション");
    expect(JSON.stringify(original)).toBe(before);
    expect(edited.brand).toEqual({
      mission: "新しいミッション",
      audiences: ["30代の共働き世帯", "子育て中の親"],
      principles: ["出典を示す"],
      strengths: ["専門家監修"],
      tone: "やわらかい",
    });
    expect(edited.notes).toEqual(["manual review pending"]);
    expect(edited.currentChallenges).toBe(original.currentChallenges);
  });

  it("adds a manual insight with a time id, medium confidence and manual evidence", () => {
    const edited = withInsightAdded(knowledgeDocument(), "currentChallenges", 1_767_000_000_123);
    expect(edited.currentChallenges!.at(-1)).toEqual({
      id: "manual-1767000000123",
      summary: "新しい知見",
      evidence: ["manual"],
      confidence: "medium",
    });
    expect(edited.contentLearnings).toHaveLength(1);
  });

  it("never repeats an insight id within the document, across both lists", () => {
    let edited = withInsightAdded(knowledgeDocument(), "currentChallenges", 5000);
    edited = withInsightAdded(edited, "contentLearnings", 5000);
    edited = withInsightAdded(edited, "currentChallenges", 5000);
    expect([...edited.currentChallenges!, ...edited.contentLearnings!].map((entry) => insightViewOf(entry).id)).toEqual([
      "ch-1",
      "manual-5000",
      "manual-5002",
      "le-1",
      "manual-5001",
    ]);
    expect(newManualInsight(7.9).id).toBe("manual-7");
  });

  it("changes and removes insights by position, keeping their other members", () => {
    const original = knowledgeDocument({
      contentLearnings: [{ id: "le-1", summary: "a", evidence: [], confidence: "low", source: "s1" }, { id: "le-2" }],
    });
    const changed = withInsightChanged(original, "contentLearnings", 0, { confidence: "high", summary: "b" });
    expect(changed.contentLearnings![0]).toEqual({ id: "le-1", summary: "b", evidence: [], confidence: "high", source: "s1" });
    expect(withInsightRemoved(changed, "contentLearnings", 0).contentLearnings).toEqual([{ id: "le-2" }]);
  });

  it("creates missing lists and the brand when a document lacks them", () => {
    const bare = { schemaVersion: 1, account: "norbia" };
    expect(textListOf(bare, "strengths")).toEqual([]);
    expect(missionOf(bare)).toBe("");
    expect(withTextItemAdded(bare, "strengths").brand).toEqual({ strengths: ["新しい項目"] });
    expect(withInsightAdded(bare, "contentLearnings", 1).contentLearnings).toHaveLength(1);
    expect(withMission({ ...bare, brand: null as never }, "m").brand).toEqual({ mission: "m" });
  });
});

describe("reading", () => {
  it("reads the snapshot's figures", () => {
    expect(snapshotTilesOf(knowledgeDocument())).toEqual({
      postCount: 128,
      capturedAt: "2026-08-30",
      reel: { medianLikes: 412, count: 40 },
      static: { medianLikes: 96, count: 88 },
      unavailableMetricCount: 3,
    });
  });

  it.each([
    ["no snapshot", undefined],
    ["an empty snapshot", { instagram: {} }],
    [
      "figures that are no finite numbers",
      {
        instagram: {
          postCount: "128",
          capturedAt: 20260830,
          formatBenchmarks: { reel: { medianLikes: Number.NaN, count: null }, static: "n/a" },
          unavailableMetrics: "saves",
        },
      },
    ],
  ])("leaves out what %s does not give", (_, researchSnapshot) => {
    expect(snapshotTilesOf(knowledgeDocument({ researchSnapshot: researchSnapshot as never }))).toEqual({
      reel: {},
      static: {},
      unavailableMetricCount: 0,
    });
  });

  it.each([
    [{ analyses: [1, 2, 3] }, 3],
    [{ analyses: {} }, 0],
    [[1, 2], 0],
    ["text", 0],
    [null, 0],
  ])("counts the analyses of %j as %d", (analyses, count) => {
    expect(analysisCountOf(analyses)).toBe(count);
  });

  it("reads odd entries as empty rather than failing", () => {
    expect(insightViewOf("text")).toEqual({ id: "", summary: "", evidence: [], confidence: "" });
    expect(insightViewOf({ id: "x", confidence: "certain", evidence: ["a", 2] })).toEqual({
      id: "x",
      summary: "",
      evidence: ["a", "2"],
      confidence: "",
    });
    expect(sourcesOf(knowledgeDocument({ sources: [{ id: "s9" }, 4] }))).toEqual([
      { status: "", title: "s9", url: undefined },
      { status: "", title: "", url: undefined },
    ]);
  });

  it.each([
    ["app.json で投稿分析が有効になっていません。", "app.json で投稿分析が有効になっていません。"],
    [{ code: "knowledge_invalid", message: "brandが見つかりません。", field: "brand" }, "brandが見つかりません。"],
    [{ code: "x" }, "処理に失敗しました。"],
  ])("shows the error %j as %j", (error, text) => {
    expect(insightsErrorText(error)).toBe(text);
  });
});
