// @vitest-environment node
import { describe, expect, it } from "vitest";
import { normalizeBlueprint, type BlueprintItem, type EffectSettings } from "../templates/blueprint";
import { documentOf, textEffect, textStyle, timedItem } from "../templates/blueprint/testDocuments";
import { caption, clip, sticker, tracksOf } from "./planFixtures";
import { auditBlueprintFidelity } from "./planFidelity";
import type { FidelityCheck, PlanClip, SubjectZone } from "./planTypes";

const hookItem = timedItem("text", "hook", { label: "フック文言", startMs: 0, endMs: 2000, text: textStyle() });

function effect(id: string, settings: EffectSettings | undefined, label = "パンチズーム", startMs = 0, endMs = 600): PlanClip {
  const properties = { durationMode: "timed" as const, durationMs: 600, ...(settings === undefined ? {} : { effect: settings }) };
  return clip("effect", id, startMs, endMs, {
    label,
    template: {
      id: `tpl-${id}`,
      name: label,
      usage: { role: "general", stage: "opening", whenToUse: "", labels: [], contentMode: "replace" },
      sourceItemId: id,
      sourceDefaults: structuredClone(properties),
      properties,
      adjustments: [],
    },
  });
}

const renderable: EffectSettings = { presetIds: ["punch-zoom"], renderMode: "procedural", keyframes: [{ atMs: 0 }, { atMs: 300 }] };

// The teacher's hook carried over: same source, the pop kept, and a zoom on its first frame.
const planHook = (extra: Partial<PlanClip> = {}, style = {}) =>
  caption("hook-caption", 0, 2000, { effectStack: [textEffect("pop")], ...style }, { semanticRole: "hook", sourceItemId: "hook", ...extra }, { role: "hook" });

interface Case {
  teacher?: BlueprintItem[];
  after?: PlanClip[];
  before?: PlanClip[];
  zones?: SubjectZone[];
}

function audit({ teacher = [], after = [], before, zones = [] }: Case) {
  const blueprint = normalizeBlueprint(documentOf([hookItem, ...teacher]));
  const final = [planHook(), effect("fx", renderable), ...after];
  return auditBlueprintFidelity(blueprint, tracksOf(before ?? final), tracksOf(final), zones);
}

const checkOf = (result: ReturnType<typeof audit>, code: string): FidelityCheck | undefined => result.checks.find((entry) => entry.code === code);

describe("auditBlueprintFidelity", () => {
  it("without a blueprint the plan counts as matched", () => {
    expect(auditBlueprintFidelity(undefined, [], [], [])).toEqual({ score: 1, status: "matched", checks: [] });
  });

  it("a plan that keeps everything passes all eight checks", () => {
    const result = audit({});
    expect(result.checks.map((entry) => [entry.code, entry.status])).toEqual([
      ["opening-style", "corrected"],
      ["semantic-template", "matched"],
      ["caption-placement", "matched"],
      ["subject-clearance", "matched"],
      ["sticker-transparency", "matched"],
      ["card-composition", "matched"],
      ["caption-redundancy", "corrected"],
      ["effect-rendering", "corrected"],
    ]);
    expect(result).toMatchObject({ score: 1, status: "matched" });
    expect(checkOf(result, "opening-style")).toEqual({
      code: "opening-style",
      title: "冒頭フックの色・集中線・ズーム",
      status: "corrected",
      detail: "教師の地域フック用の赤文字・黄縁、集中線、拡大から定位置へ収束するポップを継承",
      timeMs: 0,
      clipIds: ["hook-caption", "fx"],
    });
  });

  it("scores the share of checks that need no review", () => {
    const result = audit({ after: [caption("odd", 3000, 5000, {}, { semanticRole: "cta" }, { role: "hook" })] });
    expect(result).toMatchObject({ score: 0.875, status: "needs-review" });
  });

  // Each row: the plan's change, the check, its status and detail, and (for review) its time and clips.
  const cases: [string, Case, string, FidelityCheck["status"], string, number?, string[]?][] = [
    [
      "a caption on a template for another role",
      { after: [caption("odd", 3000, 5000, {}, { semanticRole: "cta" }, { role: "hook", name: "フック" })] },
      "semantic-template",
      "needs-review",
      "1件で文意と教師テンプレートの用途が不一致です",
      3000,
      ["odd"],
    ],
    [
      "a teacher placement kept",
      { after: [caption("placed", 3000, 5000, { horizontalAnchor: "left" }, { placementHint: { horizontalAnchor: "left", x: 40 } })] },
      "caption-placement",
      "corrected",
      "1件で左下・中央下などの教師由来配置を継承し、X/Yだけ個別補正",
    ],
    [
      "a teacher placement lost",
      { after: [caption("placed", 3000, 5000, { horizontalAnchor: "center" }, { placementHint: { horizontalAnchor: "left", textAlign: "left" } })] },
      "caption-placement",
      "needs-review",
      "1件で教師由来のアンカー・整列指定が失われています",
      3000,
      ["placed"],
    ],
    [
      "a caption still over a face",
      { after: [caption("face", 3000, 5000)], zones: [{ startMs: 3000, endMs: 5000, rect: { x: 240, y: 800, width: 600, height: 72 } }] },
      "subject-clearance",
      "needs-review",
      "1件のテロップが人物領域に重なっています",
      3000,
      ["face"],
    ],
    [
      "a caption moved off a face by the loop",
      {
        before: [planHook(), effect("fx", renderable), caption("face", 3000, 5000)],
        after: [caption("face", 3000, 5000, { y: 300 })],
        zones: [{ startMs: 3000, endMs: 5000, rect: { x: 240, y: 800, width: 600, height: 72 } }],
      },
      "subject-clearance",
      "corrected",
      "カット画像の人物領域を避け、教師位置を起点に上下左右を微調整",
    ],
    [
      "a matte sticker in the plan",
      { after: [sticker("photo", 3000, 5000, { contentType: "asset", assetRef: "photo.jpg" })] },
      "sticker-transparency",
      "needs-review",
      "1件に未確認の矩形背景が残っています",
      3000,
      ["photo"],
    ],
    [
      "a matte teacher sticker left out",
      { teacher: [timedItem("sticker", "photo", { sticker: { contentType: "asset", backgroundTreatment: "multiply-matte" } })] },
      "sticker-transparency",
      "corrected",
      "透過未確認の候補1件は制作プレビューから除外",
    ],
    [
      "an empty card",
      { after: [sticker("card", 3000, 5000, { contentType: "shape", x: 100, y: 1200, width: 800, height: 300 })] },
      "card-composition",
      "needs-review",
      "1件の空カードがあります",
      3000,
      ["card"],
    ],
    [
      "a teacher card without its caption left out",
      { teacher: [timedItem("sticker", "card", { sticker: { contentType: "shape" } })] },
      "card-composition",
      "corrected",
      "対応テロップがある区間だけカードを配置し、空の四角形を抑止",
    ],
    [
      "two captions that say the same",
      {
        after: [
          caption("a", 3000, 4000, { content: "見守る" }),
          caption("b", 4000, 5000, { content: "見守るので" }),
          caption("c", 6000, 7000, { content: "無料です" }),
          caption("d", 7000, 8000, { content: "無料" }),
        ],
      },
      "caption-redundancy",
      "needs-review",
      "2組で同じ意味のテロップが連続しています",
      4000,
      ["a", "b", "c", "d"],
    ],
    [
      "an effect that is only a name",
      { after: [effect("named", { presetIds: ["custom"], renderMode: "procedural" }, "謎の演出", 3000, 3500)] },
      "effect-rendering",
      "needs-review",
      "1件が名前だけのエフェクトで、時間変化・中心位置・強度を描画できません",
      3000,
      ["named"],
    ],
  ];

  it.each(cases)("%s", (_, input, code, status, detail, timeMs = 0, clipIds = []) => {
    expect(checkOf(audit(input), code)).toMatchObject({ status, detail, timeMs, clipIds });
  });

  it.each([
    ["no effect settings", undefined, true],
    ["no render mode", { presetIds: ["punch-zoom"] }, true],
    ["a custom preset", { presetIds: ["custom"], renderMode: "asset" }, true],
    ["procedural with one keyframe", { presetIds: ["blur"], renderMode: "procedural", keyframes: [{}] }, true],
    ["hybrid confetti draws itself", { presetIds: ["confetti"], renderMode: "hybrid" }, false],
    ["an asset effect", { presetIds: ["blur"], renderMode: "asset" }, false],
  ] as const)("effect rendering: %s", (_, settings, needsReview) => {
    const result = audit({ after: [effect("named", settings as EffectSettings | undefined, "演出", 3000, 3500)] });
    expect(checkOf(result, "effect-rendering")?.status).toBe(needsReview ? "needs-review" : "corrected");
  });

  it.each([
    ["the effect neither punches nor zooms", [planHook(), effect("fx", { ...renderable, presetIds: ["blur"] }, "ブラー")]],
    ["the hook effect starts after the hook", [planHook(), effect("fx", renderable, "パンチズーム", 100, 600)]],
    ["the hook comes from another teacher text", [planHook({ sourceItemId: "other" }), effect("fx", renderable)]],
    ["the pop is switched off", [planHook({}, { effectStack: [{ ...textEffect("pop"), enabled: false }] }), effect("fx", renderable)]],
  ])("opening style needs review when %s", (_, final) => {
    const blueprint = normalizeBlueprint(documentOf([hookItem]));
    const result = auditBlueprintFidelity(blueprint, tracksOf(final), tracksOf(final), []);
    expect(result.checks[0]).toMatchObject({ code: "opening-style", status: "needs-review", detail: "冒頭フックが教師の色・集中線・ズーム構成と一致していません" });
  });

  it("an effect named for a zoom counts as one", () => {
    const blueprint = normalizeBlueprint(documentOf([hookItem]));
    const final = [planHook(), effect("fx", { ...renderable, presetIds: ["blur"] }, "軽いズーム衝撃")];
    expect(auditBlueprintFidelity(blueprint, tracksOf(final), tracksOf(final), []).checks[0]?.status).toBe("corrected");
  });
});
