// @vitest-environment node
// Pure functions: no document needed.
import { describe, expect, it } from "vitest";
import { applyItemDefaults } from "./itemDefaults";
import { templateForItem } from "./itemReading";
import { normalizeBlueprint, normalizeBlueprintTimeline } from "./normalize";
import { deepFreeze, documentOf, textStyle, timedItem } from "./testDocuments";
import { blueprintTracks, type BlueprintItem, type TeacherVideoBlueprintInput } from "./types";

describe("blueprintTracks", () => {
  it("fixes the nine tracks with their kinds and labels", () => {
    expect(blueprintTracks.map((track) => [track.id, track.kind, track.label])).toEqual([
      ["text", "text", "テキスト"],
      ["speech", "speech", "セリフ／音声"],
      ["sticker", "sticker", "ステッカー"],
      ["effect", "effect", "エフェクト"],
      ["overlay", "overlay", "全画面オーバーレイ"],
      ["main", "main-video", "メイン動画"],
      ["bgm", "bgm", "BGM"],
      ["se", "se", "SE"],
      ["broll", "b-roll", "B-roll"],
    ]);
    expect(Object.isFrozen(blueprintTracks) && Object.isFrozen(blueprintTracks[0])).toBe(true);
  });
});

describe("normalizeBlueprintTimeline", () => {
  it("moves every item to the track of its kind, keeping encounter order", () => {
    const input = deepFreeze({
      ...documentOf([]),
      timeline: [
        { id: "text", kind: "text", label: "Text", items: [timedItem("speech", "s1"), timedItem("text", "t1")] },
        { id: "extra", kind: "speech", label: "二本目", items: [timedItem("speech", "s2")] },
        { id: "empty", kind: "bgm", label: "空" },
      ],
    });
    const { timeline } = normalizeBlueprintTimeline(input);
    expect(timeline.map((track) => track.id)).toEqual(blueprintTracks.map((track) => track.id));
    expect(timeline[0]).toMatchObject({ id: "text", label: "テキスト", items: [{ id: "t1" }] });
    expect(timeline[1]?.items.map((item) => item.id)).toEqual(["s1", "s2"]);
    expect(timeline.filter((track) => track.items.length === 0)).toHaveLength(7);
  });

  it("gives a document without a timeline nine empty tracks and keeps its other members", () => {
    const input = { ...documentOf([]), timeline: undefined, sourceVideoPath: "/v.mp4", custom: { a: 1 } } as TeacherVideoBlueprintInput;
    const result = normalizeBlueprintTimeline(input);
    expect(result.timeline).toHaveLength(9);
    expect(result.timeline.every((track) => track.items.length === 0)).toBe(true);
    expect(result).toMatchObject({ sourceVideoPath: "/v.mp4", custom: { a: 1 }, templates: [] });
  });

  it.each<[string, TeacherVideoBlueprintInput["timeline"], string]>([
    ["a track kind outside the nine", [{ id: "music", kind: "music", items: [] }], "music"],
    ["an item kind outside the nine", [{ id: "text", kind: "text", items: [{ ...timedItem("text", "x"), kind: "caption" }] }], "caption"],
    ["an item without a kind", [{ id: "text", kind: "text", items: [{ ...timedItem("text", "x"), kind: undefined }] }], "undefined"],
    ["a track without a kind", [{ id: "text" }], "undefined"],
    [
      "the first fault in document order",
      [
        { kind: "text", items: [{ ...timedItem("text", "x"), kind: "first" }] },
        { kind: "second", items: [] },
      ],
      "first",
    ],
  ])("refuses %s", (_, timeline, kind) => {
    const input = { ...documentOf([]), timeline };
    expect(() => normalizeBlueprintTimeline(input)).toThrow(new Error(`teacher_blueprint_track_kind_not_allowed:${kind}`));
    expect(() => normalizeBlueprint(input)).toThrow(expect.objectContaining({ message: `teacher_blueprint_track_kind_not_allowed:${kind}` }));
  });

  it("completes the text and the calibration's values but adds no missing calibration value", () => {
    const item = timedItem("text", "t", {
      text: textStyle(),
      textCalibration: { detectedValue: textStyle({ fontSizePx: 60 }), iterations: [] },
    });
    const [normalized] = normalizeBlueprintTimeline(deepFreeze(documentOf([item]))).timeline[0]?.items ?? [];
    expect(normalized?.text).toMatchObject({ maxHeight: 1920, effectStack: [] });
    expect(normalized?.textCalibration?.detectedValue).toMatchObject({ fontSizePx: 60, scaleX: 100 });
    expect(normalized?.textCalibration).not.toHaveProperty("confirmedValue");
  });
});

describe("applyItemDefaults", () => {
  it.each<[string, Partial<BlueprintItem>, Partial<BlueprintItem>]>([
    ["a template id from the item id", { kind: "text" }, { templateId: "tpl-item" }],
    ["an own template id stays", { kind: "text", templateId: "shared" }, { templateId: "shared" }],
    [
      "effect presets in table order",
      { kind: "effect", label: "ブラーと紙吹雪のパンチ" },
      { effect: { presetIds: ["punch-zoom", "confetti", "blur"], target: "full-frame" } },
    ],
    ["a text effect", { kind: "effect", label: "文字ポップ" }, { effect: { presetIds: ["text-pop"], target: "text" } }],
    ["an effect without known words", { kind: "effect", label: "揺れ" }, { effect: { presetIds: ["custom"], target: "full-frame" } }],
    ["whip and hand wave", { kind: "effect", label: "ウィップ手振り" }, { effect: { presetIds: ["whip", "hand-wave"], target: "full-frame" } }],
    [
      "a close-up b-roll",
      { kind: "b-roll", label: "手元のウィップ" },
      {
        video: {
          sourceRole: "b-roll",
          shotType: "detail",
          transitionIn: "whip",
          transitionOut: "hard-cut",
          motion: "source",
          cropMode: "cover",
          playbackRate: 1,
          opacity: 100,
        },
      },
    ],
    [
      "a medium zoom talking head",
      { kind: "main-video", label: "ミディアムでズーム" },
      { video: expect.objectContaining({ sourceRole: "talking-head", shotType: "medium", motion: "zoom" }) },
    ],
    ["a voice-over", { kind: "speech", speech: { delivery: "voice-over" } }, { audio: { sourceRole: "voice-over", loop: false, playbackRate: 1, pan: 0 } }],
    ["dialogue", { kind: "speech", speech: { delivery: "on-camera" } }, { audio: expect.objectContaining({ sourceRole: "dialogue" }) }],
    ["a full-video bed loops", { kind: "bgm", durationMode: "full-video" }, { audio: expect.objectContaining({ sourceRole: "music-bed", loop: true }) }],
    ["a timed bed does not", { kind: "bgm" }, { audio: expect.objectContaining({ loop: false }) }],
    ["a sound effect", { kind: "se" }, { audio: expect.objectContaining({ sourceRole: "sound-effect" }) }],
    ["an own record is never touched", { kind: "se", audio: { gainDb: -4 } }, { audio: { gainDb: -4 } }],
  ])("%s", (_, overrides, expected) => {
    const item = deepFreeze(timedItem("text", "item", overrides));
    const result = applyItemDefaults(item);
    expect(result).toMatchObject(expected);
    expect(result).not.toBe(item);
  });

  it("adds no shot type where the label names none", () => {
    expect(applyItemDefaults(timedItem("main-video", "m", { label: "本人トーク" })).video).not.toHaveProperty("shotType");
  });
});

describe("normalizeBlueprint", () => {
  const hook = () => timedItem("text", "text-hook", { label: "フック文言", startMs: 700, endMs: 4800, text: textStyle() });

  it("derives one template per item, named after it, under its template id", () => {
    const result = normalizeBlueprint(deepFreeze(documentOf([hook(), timedItem("se", "se-01", { label: "類似SE" })])));
    expect(result.templates.map((template) => [template.id, template.name, template.kind, template.sourceItemIds])).toEqual([
      ["tpl-text-hook", "フック文言テンプレート", "text", ["text-hook"]],
      ["tpl-se-01", "類似SEテンプレート", "se", ["se-01"]],
    ]);
    const [text] = result.templates;
    expect(text?.defaults).toMatchObject({ durationMode: "timed", durationMs: 4100, textCapacity: { maxCharactersPerLine: 13 } });
    // The template's text is anchored (centre of the box at the canvas centre) while the item's is not.
    expect(text?.defaults.text).toMatchObject({ horizontalAnchor: "center", verticalAnchor: "center", x: 0, y: 280 });
    expect(result.timeline[0]?.items[0]?.text).toMatchObject({ x: 92, y: 280 });
    expect(result.timeline[0]?.items[0]?.text).not.toHaveProperty("horizontalAnchor");
  });

  it("leaves template texts unanchored in a document without a canvas", () => {
    const result = normalizeBlueprint({ ...documentOf([hook()]), canvas: undefined });
    expect(result.templates[0]?.defaults.text).not.toHaveProperty("horizontalAnchor");
    expect(result.templates[0]?.defaults.textCapacity?.maxCharacters).toBe(78);
  });

  it("keeps the user's name, usage, manual capacity and added properties", () => {
    const first = normalizeBlueprint(documentOf([hook()]));
    const [derived] = first.templates;
    if (derived === undefined) throw new Error("no template");
    const edited = {
      ...first,
      templates: [
        {
          ...derived,
          name: "冒頭フック",
          usage: { ...derived.usage, role: "brand" as const, whenToUse: "手入力" },
          defaults: { ...derived.defaults, textCapacity: { ...derived.defaults.textCapacity!, maxLines: 2, measurementBasis: "manual" as const } },
          adjustableProperties: ["custom.path", "timing.startMs", "custom.path"],
        },
      ],
    };
    const again = normalizeBlueprint(deepFreeze(edited));
    const [kept] = again.templates;
    expect(kept).toMatchObject({ name: "冒頭フック", usage: { role: "brand", whenToUse: "手入力" } });
    expect(kept?.defaults.textCapacity).toMatchObject({ maxLines: 2, measurementBasis: "manual" });
    expect(kept?.adjustableProperties).toEqual([...derived.adjustableProperties, "custom.path"]);
    expect(Object.keys(kept?.defaults ?? {})).toEqual(Object.keys(derived.defaults));
  });

  it("recomputes a capacity that was not set by hand from the current text", () => {
    const first = normalizeBlueprint(documentOf([hook()]));
    const stale = {
      ...first,
      templates: first.templates.map((template) => ({
        ...template,
        defaults: { ...template.defaults, textCapacity: { ...template.defaults.textCapacity!, maxCharacters: 3, measurementBasis: "geometry-estimate" as const } },
      })),
    };
    expect(normalizeBlueprint(stale).templates[0]?.defaults.textCapacity).toMatchObject({ maxCharacters: 78, measurementBasis: "calibrated-source" });
  });

  it("drops templates of removed items and gives items sharing a template id one template each", () => {
    const doc = documentOf([timedItem("text", "a", { templateId: "shared", label: "A" }), timedItem("text", "b", { templateId: "shared", label: "B" })], {
      templates: [{ ...normalizeBlueprint(documentOf([timedItem("text", "gone")])).templates[0]! }],
    });
    const result = normalizeBlueprint(doc);
    expect(result.templates.map((template) => [template.id, template.name])).toEqual([
      ["shared", "Aテンプレート"],
      ["shared", "Bテンプレート"],
    ]);
    expect(templateForItem(result, result.timeline[0]!.items[1]!)?.name).toBe("Aテンプレート");
  });

  it("copies settings into templates deeply, so a template edit never reaches its item", () => {
    const sticker = timedItem("sticker", "s", { sticker: { contentType: "shape", shape: "circle" } });
    const result = normalizeBlueprint(documentOf([sticker]));
    const template = result.templates[0]!;
    template.defaults.sticker!.shape = "star";
    expect(result.timeline[2]?.items[0]?.sticker?.shape).toBe("circle");
  });

  it("is stable: a normalized document normalizes to itself", () => {
    const once = normalizeBlueprint(documentOf([hook(), timedItem("effect", "e", { label: "ズーム" })]));
    expect(normalizeBlueprint(once)).toEqual(once);
  });

  it("writes no NaN for items with times or durations missing", () => {
    const item = { ...timedItem("text", "t"), startMs: undefined, endMs: undefined } as unknown as BlueprintItem;
    const result = normalizeBlueprint({ ...documentOf([item]), durationMs: undefined as unknown as number });
    expect(result.templates[0]).toMatchObject({ defaults: { durationMs: 1 }, usage: { stage: "opening" } });
  });
});
