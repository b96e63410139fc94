// @vitest-environment node
import { describe, expect, it } from "vitest";
import { type AccountKnowledgeBundle, missionOf, withMission } from "./knowledge";
import { initialInsightsState, type InsightsAction, insightsReducer, type InsightsState } from "./insightsSteps";

const bundle: AccountKnowledgeBundle = { knowledge: { account: "shop", brand: { mission: "旧ミッション" } }, analyses: { analyses: [] } };
const stored = { account: "shop", brand: { mission: "保存済み" } };
const shown: InsightsState = { bundle, busy: null, notice: "", error: "" };
const saving: InsightsState = { ...shown, busy: "save", error: "前の失敗" };

describe("insights steps", () => {
  const table: [string, InsightsState, InsightsAction, Partial<InsightsState>][] = [
    [
      "a load starts from nothing",
      { ...shown, notice: "保存しました", error: "失敗" },
      { type: "loadStarted" },
      { bundle: undefined, busy: "load", notice: "", error: "" },
    ],
    ["a loaded bundle is shown, still busy until the load settles", initialInsightsState, { type: "loaded", bundle }, { bundle, busy: "load" }],
    ["a failed load is told", initialInsightsState, { type: "loadFailed", message: "読み込めません" }, { busy: "load", error: "読み込めません" }],
    ["a settled load ends the loading", { ...initialInsightsState, bundle }, { type: "loadSettled" }, { busy: null }],
    ["a settled load leaves a save running", saving, { type: "loadSettled" }, { busy: "save" }],
    [
      "an edit changes the knowledge and drops the saved notice",
      { ...shown, notice: "保存しました" },
      { type: "edited", change: (doc) => withMission(doc, "新ミッション") },
      { notice: "" },
    ],
    [
      "an edit before anything loaded changes nothing",
      initialInsightsState,
      { type: "edited", change: (doc) => withMission(doc, "新ミッション") },
      { bundle: undefined },
    ],
    ["a save starts without the old error", { ...shown, error: "前の失敗" }, { type: "saveStarted" }, { busy: "save", error: "" }],
    [
      "a save replaces the knowledge with the stored document",
      saving,
      { type: "saved", knowledge: stored, notice: "保存しました" },
      { bundle: { ...bundle, knowledge: stored }, notice: "保存しました" },
    ],
    ["a failed save is told", saving, { type: "saveFailed", message: "保存できません" }, { error: "保存できません", bundle }],
    ["a settled save ends the saving", saving, { type: "saveSettled" }, { busy: null }],
    ["a settled save leaves a new load running", { ...initialInsightsState }, { type: "saveSettled" }, { busy: "load" }],
  ];

  it.each(table)("%s", (_name, state, action, expected) => {
    expect(insightsReducer(state, action)).toMatchObject(expected);
  });

  it("edits the shown document, not a copy of the first", () => {
    const edited = insightsReducer(shown, { type: "edited", change: (doc) => withMission(doc, "新ミッション") });
    expect(missionOf(edited.bundle!.knowledge)).toBe("新ミッション");
    expect(edited.bundle!.analyses).toBe(bundle.analyses);
  });
});
