// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { ConnectorAnalysis, EffectSettings } from "../templates/blueprint";
import { clip } from "./planFixtures";
import { effectCardFacts, libraryEffects, searchEffects } from "./effectLibrary";
import type { PlanClip } from "./planTypes";

function effect(id: string, label: string, settings: EffectSettings, extra: Partial<PlanClip> = {}, templateId = `tpl-${id}`): PlanClip {
  return clip("effect", id, 0, 1000, {
    label,
    sourceItemId: id,
    template: {
      id: templateId,
      name: label,
      usage: { role: "general", stage: "development", whenToUse: "", labels: [], contentMode: "preserve" },
      sourceItemId: id,
      sourceDefaults: { durationMode: "timed", durationMs: 1000, effect: settings },
      properties: { durationMode: "timed", durationMs: 1000, effect: settings },
      adjustments: [],
    },
    ...extra,
  });
}

const stock: ConnectorAnalysis = {
  query: "impact zoom",
  selectedCandidateId: "c2",
  candidates: [
    { id: "c1", title: "Punch In Pack", tags: ["Zoom", "Impact"], pageUrl: "https://elements.example/c1" },
    { id: "c2", title: "Camera Shake", tags: ["Shake"], pageUrl: "javascript:alert(1)" },
  ],
};

const library = [
  effect("fx-1", "軽いズーム衝撃", { presetIds: ["punch"], searchableTags: ["インパクト"] }, { connectorAnalysis: stock }),
  effect("fx-2", "集中線", { presetIds: ["focus-lines"], renderMode: "procedural", intensity: 70 }),
  effect("fx-3", "紙吹雪", { presetIds: ["confetti"], renderMode: "hybrid", keyframes: [{ offset: 0 }, { offset: 1 }] }),
];

describe("searchEffects", () => {
  it.each([
    ["a stock candidate's tag, in any case", "zoom", ["fx-1"]],
    ["a stock candidate's title", "camera", ["fx-1"]],
    ["a preset id", "CONFETTI", ["fx-3"]],
    ["a searchable tag", "インパクト", ["fx-1"]],
    ["the label, trimmed", "  集中  ", ["fx-2"]],
    ["nothing for a blank query", "   ", ["fx-1", "fx-2", "fx-3"]],
    ["no match", "ウィップ", []],
  ])("finds by %s", (_, query, ids) => {
    expect(searchEffects(library, query).map((entry) => entry.id)).toEqual(ids);
  });
});

describe("the effect library", () => {
  it("keeps the first clip of each template", () => {
    const repeated = effect("fx-1b", "軽いズーム衝撃", { presetIds: ["punch"] }, {}, "tpl-fx-1");
    expect(libraryEffects([library[0]!, repeated, library[1]!]).map((entry) => entry.id)).toEqual(["fx-1", "fx-2"]);
  });

  it("links only an http(s) stock page: the chosen candidate's, else none", () => {
    expect(effectCardFacts(library[0]!)).toMatchObject({ badge: "素材候補", candidateCount: 2, candidatePage: null, intensity: "—" });
    const firstChosen = effect("fx-4", "ズーム", {}, { connectorAnalysis: { ...stock, selectedCandidateId: undefined } });
    expect(effectCardFacts(firstChosen).candidatePage).toBe("https://elements.example/c1");
    expect(effectCardFacts(library[1]!)).toMatchObject({ badge: "教師から生成", intensity: "70", candidatePage: null });
    expect(effectCardFacts(library[2]!)).toMatchObject({ badge: "生成＋素材", keyframeCount: 2, tags: ["confetti"] });
  });
});
