// @vitest-environment node
// Pure functions: no document needed.
import { describe, expect, it } from "vitest";
import { blueprintCanvas } from "./canvas";
import { confirmTextCalibration, selectConnectorCandidate, updateBlueprintItem, updateTemplate } from "./editing";
import { effectiveInvariance, effectiveItemTiming } from "./itemReading";
import { normalizeBlueprint } from "./normalize";
import { defaultStickerStyle } from "./sticker";
import { deepFreeze, documentOf, textStyle, timedItem } from "./testDocuments";
import type { BlueprintItem, ItemInvariance, StickerStyle, TeacherVideoBlueprint } from "./types";

const itemOf = (blueprint: TeacherVideoBlueprint, id: string) => blueprint.timeline.flatMap((track) => track.items).find((item) => item.id === id);

describe("updateTemplate", () => {
  it("replaces every template of the id without normalizing", () => {
    const doc = deepFreeze(normalizeBlueprint(documentOf([timedItem("text", "a"), timedItem("se", "b")])));
    const result = updateTemplate(doc, "tpl-a", (template) => ({ ...template, name: "見出し", kind: "se" }));
    expect(result.templates.map((template) => template.name)).toEqual(["見出し", "bテンプレート"]);
    expect(result.templates[0]?.kind).toBe("se");
    expect(result.templates[1]).toEqual(doc.templates[1]);
    expect(updateTemplate(doc, "tpl-none", () => ({}) as never)).toEqual(doc);
  });
});

describe("updateBlueprintItem", () => {
  it("replaces the item and rebuilds its template", () => {
    const doc = deepFreeze(normalizeBlueprint(documentOf([timedItem("text", "a", { label: "本文", text: textStyle() })])));
    const result = updateBlueprintItem(doc, "a", (item) => ({ ...item, label: "冒頭の価格", startMs: 100, endMs: 2100 }));
    expect(itemOf(result, "a")).toMatchObject({ label: "冒頭の価格", startMs: 100 });
    expect(result.templates[0]).toMatchObject({ name: "本文テンプレート", defaults: { durationMs: 2000 } });
    // The usage the user kept stays; the name is the template's, not the item's.
    expect(result.templates[0]?.usage).toEqual(doc.templates[0]?.usage);
  });

  it("normalizes a moved kind onto its own track and hands the updater a copy", () => {
    const doc = deepFreeze(normalizeBlueprint(documentOf([timedItem("text", "a")])));
    const result = updateBlueprintItem(doc, "a", (item) => {
      item.label = "変更";
      return { ...item, kind: "speech" };
    });
    expect(result.timeline[1]?.items.map((item) => item.label)).toEqual(["変更"]);
    expect(result.timeline[0]?.items).toEqual([]);
  });

  it("throws for a kind outside the nine", () => {
    const doc = normalizeBlueprint(documentOf([timedItem("text", "a")]));
    expect(() => updateBlueprintItem(doc, "a", (item) => ({ ...item, kind: "music" as never }))).toThrow(
      expect.objectContaining({ message: "teacher_blueprint_track_kind_not_allowed:music" }),
    );
  });
});

describe("confirmTextCalibration", () => {
  const iterations = [{ iteration: 1, similarity: 0.91, remainingIssues: ["色"], sampleTimesMs: [900], changedProperties: ["color"] }];
  const calibrated = () =>
    normalizeBlueprint(
      documentOf([
        timedItem("text", "t", {
          text: textStyle({ fontSizePx: 72 }),
          textCalibration: { detectedValue: textStyle(), iterations, stray: true } as BlueprintItem["textCalibration"],
        }),
        timedItem("sticker", "s"),
      ]),
    );

  it("records the current style as confirmed, keeping the detected value and the iterations", () => {
    const doc = deepFreeze(calibrated());
    const result = confirmTextCalibration(doc, "t", "2026-05-01T10:00:00.000Z");
    const calibration = itemOf(result, "t")?.textCalibration;
    expect(Object.keys(calibration ?? {})).toEqual(["detectedValue", "confirmedValue", "confirmedAt", "iterations"]);
    expect(calibration).toMatchObject({
      detectedValue: { fontSizePx: 68, maxHeight: 1920 },
      confirmedValue: { fontSizePx: 72, effectStack: [] },
      confirmedAt: "2026-05-01T10:00:00.000Z",
      iterations,
    });
    expect(calibration?.iterations?.[0]?.sampleTimesMs).not.toBe(doc.timeline[0]?.items[0]?.textCalibration?.iterations?.[0]?.sampleTimesMs);
  });

  it("keeps the first detected value when confirming twice and moves the date", () => {
    const once = confirmTextCalibration(calibrated(), "t", "2026-05-01T10:00:00.000Z");
    const changed = updateBlueprintItem(once, "t", (item) => ({ ...item, text: { ...item.text!, color: "#ff0000" } }));
    const twice = confirmTextCalibration(changed, "t", "2026-05-02T10:00:00.000Z");
    expect(itemOf(twice, "t")?.textCalibration).toMatchObject({
      detectedValue: { fontSizePx: 68, color: "#ffffff" },
      confirmedValue: { color: "#ff0000" },
      confirmedAt: "2026-05-02T10:00:00.000Z",
    });
  });

  it("takes the current text as detected value when there was none, and the current time by default", () => {
    const doc = normalizeBlueprint(documentOf([timedItem("text", "t", { text: textStyle() })]));
    const before = Date.now();
    const calibration = itemOf(confirmTextCalibration(doc, "t"), "t")?.textCalibration;
    expect(calibration?.detectedValue).toEqual(calibration?.confirmedValue);
    expect(calibration).not.toHaveProperty("iterations");
    expect(calibration?.confirmedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(Date.parse(calibration?.confirmedAt ?? "")).toBeGreaterThanOrEqual(before - 1);
  });

  it("returns an equal normalized document for an item without text", () => {
    const doc = calibrated();
    expect(confirmTextCalibration(doc, "s", "2026-05-01T10:00:00.000Z")).toEqual(doc);
  });
});

describe("selectConnectorCandidate", () => {
  const doc = () =>
    normalizeBlueprint(
      documentOf([
        timedItem("se", "se-01", {
          connectorAnalysis: {
            query: "impact",
            candidates: [
              { id: "c1", title: "Impact", tags: [] },
              { id: "c2", title: "Soft", tags: [] },
            ],
            selectedCandidateId: "c1",
          },
        }),
        timedItem("se", "se-02"),
      ]),
    );

  it.each<[string, string, string, string | undefined]>([
    ["a listed candidate", "se-01", "c2", "c2"],
    ["an unknown id keeps the earlier choice", "se-01", "c9", "c1"],
    ["an item without analysis stays without", "se-02", "c2", undefined],
  ])("%s", (_, itemId, candidateId, selected) => {
    const result = selectConnectorCandidate(deepFreeze(doc()), itemId, candidateId);
    expect(itemOf(result, itemId)?.connectorAnalysis?.selectedCandidateId).toBe(selected);
  });
});

describe("defaultStickerStyle", () => {
  it.each<[string, Parameters<typeof defaultStickerStyle>, Partial<StickerStyle>, string[]]>([
    ["a rounded rectangle by default", [], { contentType: "shape", shape: "rounded-rectangle", cornerRadiusPx: 48 }, ["sides"]],
    ["a polygon", ["shape", "polygon"], { shape: "polygon", sides: 6, cornerRadiusPx: 0 }, []],
    ["an icon keeps the default shape's radius", ["icon"], { contentType: "icon", cornerRadiusPx: 48 }, ["shape", "sides"]],
    ["an asset with another shape", ["asset", "circle"], { cornerRadiusPx: 0 }, ["shape", "sides"]],
  ])("%s", (_, args, expected, absent) => {
    const style = defaultStickerStyle(...args);
    expect(style).toMatchObject({ x: 140, y: 620, width: 800, height: 360, zIndex: 10, shadowOffsetY: 12, blendMode: "normal", ...expected });
    for (const member of absent) expect(style).not.toHaveProperty(member);
  });
});

describe("item reading", () => {
  const invariance = (level: ItemInvariance["level"]): ItemInvariance => ({ level, confidence: 0.8 });

  it.each<[string, BlueprintItem["invariance"], string | undefined]>([
    ["confirmed first", { detected: invariance("variable"), confirmed: invariance("fixed") }, "fixed"],
    ["else detected", { detected: invariance("semi-fixed") }, "semi-fixed"],
    ["else nothing", {}, undefined],
    ["no record", undefined, undefined],
  ])("effectiveInvariance: %s", (_, record, level) => {
    expect(effectiveInvariance(timedItem("text", "t", { invariance: record }))?.level).toBe(level);
  });

  it.each<[string, Partial<BlueprintItem>, number, { startMs: number; endMs: number }]>([
    ["a timed item keeps its times", { startMs: 700, endMs: 4800 }, 32000, { startMs: 700, endMs: 4800 }],
    ["a full-video item spans the video", { durationMode: "full-video", startMs: 5, endMs: 6 }, 31999.6, { startMs: 0, endMs: 32000 }],
    ["a full-video item of an empty video lasts 1 ms", { durationMode: "full-video" }, 0, { startMs: 0, endMs: 1 }],
    ["missing times read as an empty span at 0", { startMs: undefined, endMs: undefined } as never, 32000, { startMs: 0, endMs: 0 }],
  ])("effectiveItemTiming: %s", (_, overrides, duration, timing) => {
    expect(effectiveItemTiming(timedItem("bgm", "b", overrides), duration)).toEqual(timing);
  });

  it("blueprintCanvas gives the document's canvas, else 1080 by 1920", () => {
    expect(blueprintCanvas({ canvas: { widthPx: 720, heightPx: 1280 } })).toEqual({ widthPx: 720, heightPx: 1280 });
    expect(blueprintCanvas({})).toEqual({ widthPx: 1080, heightPx: 1920 });
    expect(blueprintCanvas({ canvas: { widthPx: 720 } as never })).toEqual({ widthPx: 720, heightPx: 1920 });
  });
});
