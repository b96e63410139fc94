// @vitest-environment node
import { describe, expect, it } from "vitest";
import { normalizeBlueprint, type BlueprintItem, type TeacherVideoBlueprint } from "../templates/blueprint";
import { documentOf, timedItem } from "../templates/blueprint/testDocuments";
import { truncateLabel } from "./planClip";
import { clip } from "./planFixtures";
import { copyTeacherItem } from "./planTemplates";
import type { PlanClip, SupportingFootage } from "./planTypes";
import { buildBRollClips, buildCutClips, fillEffectRhythm, placeStickerClips } from "./planVisuals";
import { subjectZones } from "./subjectZones";

const line = (index: number, startMs: number, endMs: number): PlanClip => clip("speech", `c-speech-${index + 1}`, startMs, endMs, { lineId: `L00${index + 1}` });

const itemsOf = (blueprint: TeacherVideoBlueprint, kind: BlueprintItem["kind"]) =>
  blueprint.timeline.filter((track) => track.kind === kind).flatMap((track) => track.items);

describe("truncateLabel", () => {
  it.each([
    ["あいう", 3, "あいう"],
    ["あいうえ", 3, "あいう…"],
    // Code points, not UTF-16 units: "𠮷" counts once.
    ["𠮷野家の牛丼", 2, "𠮷野…"],
    ["", 0, ""],
  ])("%j at %i", (text, limit, label) => {
    expect(truncateLabel(text, limit)).toBe(label);
  });
});

describe("buildCutClips", () => {
  it("names each cut by its shooting instruction, else its line, else the concept", () => {
    const candidate = { id: "c", lines: ["一行目", "", ""], shotGuide: ["店舗入口で、来店した人へ笑顔で問いかけるように話す", "", ""], concept: "不安を和らげる" };
    const dialogue = [line(0, 0, 1000), line(1, 1000, 2000), line(2, 2000, 3000)];
    candidate.lines[1] = "二行目のセリフ";
    expect(buildCutClips(candidate, dialogue)).toEqual([
      {
        id: "c-cut-1",
        track: "cut",
        label: "カット 1｜店舗入口で、来店した人へ笑顔で問いか…",
        startMs: 0,
        endMs: 1000,
        invariance: "variable",
        timingMode: "free",
        lineId: "L001",
      },
      { id: "c-cut-2", track: "cut", label: "カット 2｜二行目のセリフ", startMs: 1000, endMs: 2000, invariance: "variable", timingMode: "free", lineId: "L002" },
      { id: "c-cut-3", track: "cut", label: "カット 3｜不安を和らげる", startMs: 2000, endMs: 3000, invariance: "variable", timingMode: "free", lineId: "L003" },
    ]);
  });
});

describe("buildBRollClips", () => {
  const footage = (id: string, lineIndex: number, extra: Partial<SupportingFootage> = {}): SupportingFootage => ({
    id,
    lineIndex,
    label: `素材${id}`,
    shotInstruction: "手元を撮る",
    editPurpose: "illustration",
    displayMode: "full-frame",
    assetPath: `footage/${id}.mp4`,
    assetAlt: `素材${id}の映像`,
    ...extra,
  });
  const dialogue = [line(0, 0, 10000), line(1, 10000, 11000)];
  const withoutTeacher = normalizeBlueprint(documentOf([]));

  it.each([
    // A 10 s line: 3 s shots (the default reference), at the lead, centre or tail.
    ["lead", 0, 700, 3700],
    ["center", 0, 3500, 6500],
    ["tail", 0, 6700, 9700],
    // A 1 s line: the shot is 900 ms at least and stays inside the line.
    ["lead", 1, 10100, 11000],
    ["tail", 1, 10050, 10950],
  ] as const)("anchored at the %s of line %i", (anchor, lineIndex, startMs, endMs) => {
    const [shot] = buildBRollClips({ id: "c", supportingFootage: [footage("a", lineIndex, { anchor })] }, dialogue, withoutTeacher);
    expect(shot).toMatchObject({ startMs, endMs });
  });

  it("makes a clip of the footage with its media and purpose", () => {
    const [shot] = buildBRollClips({ id: "c", supportingFootage: [footage("a", 0, { anchor: "center" })] }, dialogue, withoutTeacher);
    expect(shot).toEqual({
      id: "c-broll-a",
      track: "b-roll",
      label: "B-roll｜素材a",
      startMs: 3500,
      endMs: 6500,
      invariance: "variable",
      timingMode: "anchor-relative",
      lineId: "L001",
      semanticRole: "context",
      durationRange: { minMs: 2160, preferredMs: 3000, maxMs: 3750 },
      mediaPath: "footage/a.mp4",
      mediaAlt: "素材aの映像",
      displayMode: "full-frame",
      shotInstruction: "手元を撮る",
      editPurpose: "illustration",
    });
  });

  it("follows the teacher's B-roll: its count, typical length and template", () => {
    const teacher = normalizeBlueprint(
      documentOf([
        timedItem("b-roll", "shot-1", { startMs: 1000, endMs: 3000, invariance: { detected: { level: "semi-fixed", occurrence: { maxCount: 2 } } } }),
        timedItem("b-roll", "shot-2", { startMs: 5000, endMs: 9000 }),
      ]),
    );
    const entries = [footage("a", 0, { anchor: "lead", editPurpose: "proof" }), footage("late", 7), footage("b", 1), footage("c", 0)];
    const shots = buildBRollClips({ id: "c", supportingFootage: entries }, dialogue, teacher);
    // The entry beyond the last line is ignored; only two of the rest become clips.
    expect(shots.map((shot) => shot.id)).toEqual(["c-broll-a", "c-broll-b"]);
    // Teacher shots of 2 s and 4 s: the median (index 0 of two) is 2 s.
    expect(shots[0]).toMatchObject({ startMs: 700, endMs: 2700, invariance: "semi-fixed", sourceItemId: "shot-1", semanticRole: "proof" });
    expect(shots[0]?.template?.adjustments).toEqual([
      { property: "video.sourceRole", reason: "台本の意味に合う補助映像へ置換" },
      { property: "timing", reason: "対象セリフのアンカー位置へ同期" },
    ]);
  });

  it("a preferred length wins over the teacher's, within 82 % of the line", () => {
    const shots = buildBRollClips(
      { id: "c", supportingFootage: [footage("a", 0, { preferredDurationMs: 9500 }), footage("b", 0, { preferredDurationMs: 1500 })] },
      dialogue,
      withoutTeacher,
    );
    expect(shots.map((shot) => shot.endMs - shot.startMs)).toEqual([8200, 1500]);
  });

  it("no footage on a line gives no B-roll", () => {
    expect(buildBRollClips({ id: "c", supportingFootage: [footage("x", 2), footage("y", -1)] }, dialogue, withoutTeacher)).toEqual([]);
    expect(buildBRollClips({ id: "c" }, dialogue, withoutTeacher)).toEqual([]);
  });
});

describe("placeStickerClips", () => {
  const teacher = normalizeBlueprint(
    documentOf(
      [
        timedItem("text", "price", { startMs: 1000, endMs: 3000 }),
        timedItem("sticker", "card", { startMs: 1000, endMs: 3000, sticker: { contentType: "shape", shape: "rounded-rectangle" } }),
        timedItem("sticker", "lonely-card", { startMs: 20000, endMs: 22000, sticker: { contentType: "shape" } }),
        timedItem("sticker", "bell", { startMs: 5000, endMs: 6000, sticker: { contentType: "icon", iconName: "bell" } }),
        timedItem("sticker", "photo", { startMs: 1000, endMs: 3000, sticker: { contentType: "asset", assetRef: "photo.jpeg" } }),
        timedItem("sticker", "phone", { startMs: 8000, endMs: 12000, sticker: { contentType: "asset", assetRef: "phone.png" } }),
        timedItem("sticker", "logo", { startMs: 0, endMs: 32000, durationMode: "full-video", sticker: { contentType: "logo" } }),
      ],
      { durationMs: 32000 },
    ),
  );
  const captions = [
    clip("text", "new-price", 2000, 5000, { sourceItemId: "price" }),
    clip("text", "cta-1", 40000, 42000, { semanticRole: "cta" }),
    clip("text", "cta-2", 42000, 44000, { semanticRole: "cta" }),
    clip("text", "cta-3", 44000, 46000, { semanticRole: "cta" }),
  ];

  it("keeps cards and icons with their captions, drops empty cards and matte pictures", () => {
    const placed = placeStickerClips(teacher, captions, 48000);
    expect(placed.map((entry) => `${entry.id} ${entry.startMs}-${entry.endMs}`)).toEqual([
      "teacher-logo 0-48000",
      // The card framed the teacher text "price": it follows the caption that took its place.
      "teacher-card 2000-5000",
      // Scaled by 48 / 32.
      "teacher-phone 12000-18000",
      // An icon without a teacher text beside it marks the first two calls to action.
      "teacher-bell 40000-44000",
    ]);
    expect(placed[1]?.template?.adjustments.at(-1)).toEqual({ property: "timing", reason: "教師動画で同時に構成されていたテロップ区間へカード／アイコンを追従" });
  });

  it("an icon with nothing to mark is left out", () => {
    expect(placeStickerClips(teacher, captions.slice(0, 1), 48000).map((entry) => entry.id)).toEqual(["teacher-logo", "teacher-card", "teacher-phone"]);
  });
});

describe("fillEffectRhythm", () => {
  const teacher = normalizeBlueprint(
    documentOf(
      [timedItem("effect", "zoom", { label: "ズーム", startMs: 1000, endMs: 1500 }), timedItem("effect", "pop", { label: "ポップ", startMs: 5000, endMs: 5100 })],
      {
        durationMs: 24000,
      },
    ),
  );
  const effects = itemsOf(teacher, "effect");
  const late = [clip("effect", "late", 20000, 20500)];

  it("adds the teacher's effects in turn where the gap exceeds the limit", () => {
    const filled = fillEffectRhythm(late, effects, teacher, 24000, { maxEffectGapMs: 7000 });
    expect(filled.map((entry) => [entry.id, entry.label, entry.startMs, entry.endMs, entry.invariance, entry.timingMode])).toEqual([
      ["rhythm-zoom-7000", "編集リズム補助：ズーム", 7000, 7500, "variable", "free"],
      // A 100 ms effect lasts at least 300 ms.
      ["rhythm-pop-14000", "編集リズム補助：ポップ", 14000, 14300, "variable", "free"],
      ["late", "late", 20000, 20500, "variable", "free"],
    ]);
    expect(filled[0]?.template?.adjustments).toEqual([{ property: "timing", reason: "教師動画のエフェクト間隔上限を超えない位置へ追加" }]);
  });

  it.each([0, -5, 299, Number.NaN, Number.POSITIVE_INFINITY])("a limit of %d is measured from the teacher instead", (maxEffectGapMs) => {
    // The teacher's effects 4 s apart: 1.5 × 4000 = 6000, held at 7000.
    const filled = fillEffectRhythm(late, effects, teacher, 24000, { maxEffectGapMs });
    expect(filled.map((entry) => entry.startMs)).toEqual([7000, 14000, 20000]);
  });

  it("stops at the end of the video and keeps a track without teacher effects as it is", () => {
    const copies = effects.map((item) => copyTeacherItem(item, "effect", 24000, 24000, teacher));
    expect(fillEffectRhythm(copies, effects, teacher, 24000, { maxEffectGapMs: 12000 }).map((entry) => entry.startMs)).toEqual([1000, 5000, 17000]);
    expect(fillEffectRhythm(late, [], teacher, 24000, { maxEffectGapMs: 1000 })).toEqual(late);
  });
});

describe("subjectZones", () => {
  const bounds = { x: 0.25, y: 0.1, width: 0.5, height: 0.3 };
  it("places each preview's subjects, with a margin, over its share of the video", () => {
    const zones = subjectZones({ lines: ["一", "二"], cutPreviews: [{ path: "a.png", alt: "", subjectBounds: [bounds] }] }, 10000, { widthPx: 1080, heightPx: 1920 });
    expect(zones).toHaveLength(1);
    expect(zones[0]).toMatchObject({ startMs: 0, endMs: 5000 });
    // Margins 27 and 34.56: 270 − 27 to 810 + 27 across, 192 − 34.56 to 768 + 34.56 down.
    const rect = zones[0]!.rect;
    expect([rect.x, rect.y, rect.width, rect.height].map((value) => Math.round(value * 100) / 100)).toEqual([243, 157.44, 594, 645.12]);
  });

  it("the last of the parts ends with the video; bounds are held on the canvas", () => {
    const zones = subjectZones(
      {
        lines: ["一"],
        cutPreviews: [
          { path: "a", alt: "" },
          { path: "b", alt: "", subjectBounds: [{ x: 1.2, y: -0.5, width: 0.5, height: 2 }] },
        ],
      },
      10001,
      { widthPx: 1000, heightPx: 1000 },
    );
    expect(zones).toEqual([{ startMs: 5001, endMs: 10001, rect: { x: 975, y: 0, width: 25, height: 1000 } }]);
  });

  it("gives no zone for bounds that are not numbers, nor without previews", () => {
    const broken = { x: Number.NaN, y: 0, width: 1, height: 1 };
    expect(subjectZones({ lines: ["一"], cutPreviews: [{ path: "a", alt: "", subjectBounds: [broken] }] }, 1000, { widthPx: 1080, heightPx: 1920 })).toEqual([]);
    expect(subjectZones({ lines: ["一"] }, 1000, { widthPx: 1080, heightPx: 1920 })).toEqual([]);
  });
});
