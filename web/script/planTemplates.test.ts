// @vitest-environment node
import { describe, expect, it } from "vitest";
import { normalizeBlueprint, type BlueprintItem, type TeacherVideoBlueprint } from "../templates/blueprint";
import { deepFreeze, documentOf, textStyle, timedItem } from "../templates/blueprint/testDocuments";
import { copyTeacherItem, lineStage, pickTemplateItem, templateInstance } from "./planTemplates";

// One-line texts: 300 px wide holds 4 characters, 600 px 8, 900 px 13 (68 px glyphs, 67 px advance).
const oneLine = (maxWidth: number) => textStyle({ maxWidth, maxHeight: 80 });
const text = (id: string, label: string, startMs: number, maxWidth: number): BlueprintItem =>
  timedItem("text", id, { label, startMs, endMs: startMs + 2000, text: oneLine(maxWidth) });

function texts(blueprint: TeacherVideoBlueprint): BlueprintItem[] {
  return blueprint.timeline.find((track) => track.kind === "text")?.items ?? [];
}

describe("lineStage", () => {
  it.each([
    [0, 5, "opening"],
    [4, 5, "closing"],
    [2, 5, "development"],
    // 3 / 4 = 0.75
    [3, 5, "resolution"],
    [0, 1, "opening"],
  ])("line %i of %i is %s", (index, count, stage) => {
    expect(lineStage(index, count)).toBe(stage);
  });
});

describe("pickTemplateItem", () => {
  // In a 32 s video: stage opening before 5.76 s, development before 18.56 s.
  const blueprint = normalizeBlueprint(
    documentOf([
      text("hook-open", "フック短", 0, 600),
      text("hook-late", "フック長", 10000, 900),
      text("general-open", "本文", 1000, 300),
      text("general-late", "本文長", 12000, 900),
      text("card-text", "フックカード", 20000, 900),
      timedItem("sticker", "card", { startMs: 19000, endMs: 23000, sticker: { contentType: "shape" } }),
    ]),
  );
  const items = texts(blueprint);
  const pick = (line: string, index: number, count: number, role?: string, cue = 0) => pickTemplateItem(blueprint, items, line, index, count, role, cue)?.id;

  it.each([["nothing to choose from", [], "あ", undefined]])("%s", (_, list, line, expected) => {
    expect(pickTemplateItem(blueprint, list, line, 0, 3)).toBe(expected);
  });

  it.each([
    ["the role and stage, holding the text", "あいうえお", 0, 3, undefined, "hook-open"],
    ["the role at another stage when the stage's is too small", "あいうえおかきくけ", 0, 3, undefined, "hook-late"],
    ["the role's stage in development", "あいう", 1, 3, "hook", "hook-late"],
    ["a related role (general) when the role has none", "あいう", 1, 3, "context", "general-late"],
    ["a related role at the stage first", "あいう", 0, 3, "context", "general-open"],
    // 12 characters: no related template holds them; 13 / 12 is near enough.
    ["near when none holds the text", "あいうえおかきくけこさし", 1, 3, "context", "general-late"],
    // 30 characters: 13 / 30 is not near; the largest of the role at the stage takes it.
    ["the largest when none comes near", "あ".repeat(30), 0, 3, undefined, "hook-open"],
    ["the largest of the role at any stage", "あ".repeat(30), 1, 3, "hook", "hook-late"],
    // A shape card's own text is never a template for a free caption.
    ["never a card's text", "あ".repeat(30), 2, 3, "hook", "hook-late"],
    ["a call to action on a general template, by start", "あいう", 2, 3, "cta", "general-open"],
  ])("%s", (_, line, index, count, role, expected) => {
    expect(pick(line, index, count, role)).toBe(expected);
  });

  it("rotates among fitting templates by cue index, ordered by start", () => {
    expect([0, 1, 2].map((cue) => pick("あいう", 2, 3, "context", cue))).toEqual(["general-open", "general-late", "general-open"]);
  });
});

describe("templateInstance", () => {
  const blueprint = deepFreeze(normalizeBlueprint(documentOf([text("hook", "フック", 0, 600)])));
  const [item] = texts(blueprint);

  it("lays the overrides over the defaults member by member, as deep copies", () => {
    const instance = templateInstance(blueprint, item!, { text: textStyle({ content: "新しい" }) }, [{ property: "text.content", reason: "理由" }]);
    expect(instance).toMatchObject({ id: "tpl-hook", name: "フックテンプレート", sourceItemId: "hook", adjustments: [{ property: "text.content", reason: "理由" }] });
    // The override replaces the whole default text: its anchors are gone.
    expect(instance?.properties.text).toEqual(textStyle({ content: "新しい" }));
    expect(instance?.sourceDefaults.text?.horizontalAnchor).toBe("center");
    instance!.properties.durationMs = 1;
    instance!.usage.labels.push("変更");
    expect(blueprint.templates[0]?.defaults.durationMs).toBe(2000);
  });

  it("gives nothing for an item without a template", () => {
    expect(templateInstance({ templates: [] }, item!)).toBeUndefined();
  });
});

describe("copyTeacherItem", () => {
  const fixed = { detected: { level: "fixed" as const } };
  const fixedTiming = { detected: { level: "semi-fixed" as const, timing: { mode: "fixed" as const } } };
  const blueprint = normalizeBlueprint(
    documentOf([
      timedItem("effect", "zoom", { label: "ズーム", startMs: 1000, endMs: 2000, connectorAnalysis: { query: "zoom", candidates: [] } }),
      timedItem("effect", "kept", { startMs: 1000, endMs: 2000, invariance: fixed }),
      timedItem("effect", "pinned", { startMs: 1000, endMs: 2000, invariance: fixedTiming }),
      timedItem("bgm", "music", { startMs: 0, endMs: 32000, durationMode: "full-video" }),
    ]),
  );
  const byId = (id: string) => blueprint.timeline.flatMap((track) => track.items).find((item) => item.id === id)!;

  it("scales a free item's times to the new length", () => {
    const copy = copyTeacherItem(byId("zoom"), "effect", 32000, 48000, blueprint);
    expect(copy).toMatchObject({
      id: "teacher-zoom",
      track: "effect",
      label: "ズーム",
      startMs: 1500,
      endMs: 3000,
      invariance: "variable",
      timingMode: "free",
      sourceItemId: "zoom",
      connectorAnalysis: { query: "zoom", candidates: [] },
    });
    expect(copy.template?.adjustments).toEqual([{ property: "timing", reason: "新しい動画尺に合わせて教師タイミングを比率調整" }]);
  });

  it.each([
    ["a fixed item", "kept", "fixed", "free"],
    ["an item of fixed timing", "pinned", "semi-fixed", "fixed"],
  ])("%s keeps its times", (_, id, invariance, timingMode) => {
    expect(copyTeacherItem(byId(id), "effect", 32000, 48000, blueprint)).toMatchObject({ startMs: 1000, endMs: 2000, invariance, timingMode });
  });

  it("a full-video item spans the new video", () => {
    expect(copyTeacherItem(byId("music"), "bgm", 32000, 48000, blueprint)).toMatchObject({ startMs: 0, endMs: 48000 });
  });

  it.each([
    ["the same length", 32000, 32000],
    ["a teacher of no length", 0, 48000],
  ])("no timing adjustment for %s", (_, teacherMs, durationMs) => {
    const copy = copyTeacherItem(byId("zoom"), "effect", teacherMs, durationMs, blueprint);
    expect(copy).toMatchObject({ startMs: 1000, endMs: 2000 });
    expect(copy.template?.adjustments).toEqual([]);
  });

  it("writes its members in record order", () => {
    expect(Object.keys(copyTeacherItem(byId("zoom"), "effect", 32000, 48000, blueprint))).toEqual([
      "id",
      "track",
      "label",
      "startMs",
      "endMs",
      "invariance",
      "timingMode",
      "sourceItemId",
      "template",
      "connectorAnalysis",
    ]);
  });
});

describe("templateInstance members", () => {
  it("stand in record order, with defaults and properties as separate copies", () => {
    const blueprint = normalizeBlueprint(documentOf([text("hook", "フック", 0, 600)]));
    const instance = templateInstance(blueprint, texts(blueprint)[0]!)!;
    expect(Object.keys(instance)).toEqual(["id", "name", "usage", "sourceItemId", "sourceDefaults", "properties", "adjustments"]);
    expect(instance.properties).toEqual(instance.sourceDefaults);
    expect(instance.properties.text).not.toBe(instance.sourceDefaults.text);
  });
});
