// @vitest-environment node
// Pure functions: no document needed.
import { describe, expect, it } from "vitest";
import { countTextStyleDifferences } from "./textStyle";
import { normalizeBlueprint } from "./normalize";
import { createDefaultBlueprint } from "./sampleBlueprint";
import { templateForItem } from "./itemReading";

const sample = createDefaultBlueprint("korvena");
const items = sample.timeline.flatMap((track) => track.items);

describe("createDefaultBlueprint", () => {
  it("frames the 32-second vertical sample for the account", () => {
    expect(sample).toMatchObject({
      schemaVersion: 1,
      id: "default",
      accountSlug: "korvena",
      title: "教師動画タイムライン",
      durationMs: 32000,
      canvas: { widthPx: 1080, heightPx: 1920 },
      comparison: { status: "not-compared", subVideos: [] },
    });
    expect(Object.keys(sample)).toEqual([
      "schemaVersion",
      "id",
      "accountSlug",
      "title",
      "durationMs",
      "canvas",
      "comparison",
      "timeline",
      "flow",
      "analysis",
      "templates",
    ]);
  });

  it("places its 13 items on the nine tracks", () => {
    expect(sample.timeline.map((track) => [track.id, track.items.map((item) => `${item.id} ${item.startMs}-${item.endMs}`)])).toEqual([
      ["text", ["text-hook 700-4800"]],
      ["speech", ["speech-hook 700-4800"]],
      ["sticker", ["sticker-01 5900-7400", "sticker-smartphone 13800-18200"]],
      ["effect", ["effect-01 1100-1650"]],
      ["overlay", ["overlay-01 13800-18200"]],
      ["main", ["main-01 0-8400", "main-02 11200-32000"]],
      ["bgm", ["bgm-01 0-32000"]],
      ["se", ["se-01 1180-1700", "se-02 8360-8900"]],
      ["broll", ["broll-01 8400-11200", "broll-02 18600-21400"]],
    ]);
  });

  it("derives one template per item with its role and stage", () => {
    expect(sample.templates).toHaveLength(13);
    expect(sample.templates.map((template) => [template.id, template.name, template.usage.role, template.usage.stage])).toEqual([
      ["tpl-text-hook", "フック文言テンプレート", "hook", "opening"],
      ["tpl-speech-hook", "固定フックのセリフテンプレート", "hook", "opening"],
      ["tpl-sticker-01", "注意マークテンプレート", "general", "development"],
      ["tpl-sticker-smartphone", "スマホ画面テンプレート", "general", "development"],
      ["tpl-effect-01", "軽いズーム衝撃テンプレート", "general", "opening"],
      ["tpl-overlay-01", "全画面ビネットテンプレート", "general", "development"],
      ["tpl-main-01", "本人トークテンプレート", "general", "opening"],
      ["tpl-main-02", "本人トークテンプレート", "general", "development"],
      ["tpl-bgm-01", "軽快なミニマルビートテンプレート", "general", "full-video"],
      ["tpl-se-01", "類似SE: impact-soft-04テンプレート", "general", "opening"],
      ["tpl-se-02", "類似SE: swipe-air-02テンプレート", "general", "development"],
      ["tpl-broll-01", "操作の寄りテンプレート", "general", "development"],
      ["tpl-broll-02", "結果画面テンプレート", "general", "resolution"],
    ]);
    for (const item of items) expect(templateForItem(sample, item)?.sourceItemIds).toEqual([item.id]);
  });

  it("gives the hook its text, calibration snapshot and capacity", () => {
    const hook = templateForItem(sample, items[0]!);
    expect(hook?.usage).toMatchObject({ whenToUse: "冒頭で視聴を止める冒頭フックを行うテロップとして使用", labels: ["text", "hook", "opening", "区間", "replace"] });
    expect(hook?.defaults).toMatchObject({
      durationMs: 4100,
      text: { horizontalAnchor: "center", verticalAnchor: "center", x: 0, y: 280, effectStack: [{ id: "text-hook-pop", staggerMs: 42 }] },
      textCapacity: { maxCharacters: 78, maxCharactersPerLine: 13, maxLines: 6, preferredCharacters: 17, measurementBasis: "calibrated-source" },
    });
    expect(hook?.adjustableProperties).toHaveLength(46);
    const text = items[0]!;
    expect(countTextStyleDifferences(text.textCalibration!.detectedValue!, text.text!)).toBe(0);
    expect(text.textCalibration).not.toHaveProperty("confirmedValue");
  });

  it("fills in the defaults of the kinds", () => {
    const byId = Object.fromEntries(items.map((item) => [item.id, item]));
    expect(byId["effect-01"]?.effect).toEqual({ presetIds: ["punch-zoom"], target: "full-frame" });
    expect(byId["bgm-01"]?.audio).toEqual({ sourceRole: "music-bed", loop: true, playbackRate: 1, pan: 0 });
    expect(byId["speech-hook"]?.audio?.sourceRole).toBe("dialogue");
    expect(byId["broll-01"]?.video).toMatchObject({ sourceRole: "b-roll", shotType: "detail" });
    expect(byId["main-01"]?.video).toMatchObject({ sourceRole: "talking-head", transitionIn: "hard-cut" });
    expect(byId["sticker-01"]?.sticker).toMatchObject({ contentType: "icon", iconName: "warning", cornerRadiusPx: 48 });
    expect(byId["sticker-01"]?.sticker).not.toHaveProperty("shape");
    expect(byId["sticker-smartphone"]?.sticker).toMatchObject({ contentType: "asset", x: 650, y: 980, width: 320, height: 640 });
    expect(templateForItem(sample, byId["bgm-01"]!)?.defaults).toMatchObject({ durationMode: "full-video", durationMs: 32000 });
  });

  it("describes the production flow and the analysis", () => {
    expect(sample.flow?.nodes.map((node) => [node.id, node.lane, node.position.x, node.position.y])).toEqual([
      ["script", "script", 0, 230],
      ["camera", "source", 330, 20],
      ["existing-broll", "source", 330, 250],
      ["shoot-broll", "source", 330, 455],
      ["ai-edit", "edit", 730, 230],
      ["render", "output", 1090, 245],
    ]);
    expect(sample.flow?.nodes.find((node) => node.id === "ai-edit")?.steps).toHaveLength(5);
    expect(sample.flow?.edges.map((edge) => edge.id)).toEqual([
      "script-camera",
      "script-existing-broll",
      "script-shoot-broll",
      "camera-ai-edit",
      "existing-broll-ai-edit",
      "shoot-broll-ai-edit",
      "ai-edit-render",
    ]);
    expect(sample.analysis?.timedPoints.map((point) => [point.id, point.atMs])).toEqual([
      ["hook", 1400],
      ["broll", 8500],
      ["overlay", 15600],
      ["cta", 28000],
    ]);
    expect(sample.analysis?.overall.at(-1)).toEqual({ label: "BGM", value: "軽快なミニマルビート / 118 BPM" });
  });

  it("is already normalized and new on every call", () => {
    expect(normalizeBlueprint(sample)).toEqual(sample);
    const other = createDefaultBlueprint("korvena");
    expect(other).toEqual(sample);
    expect(other.timeline[0]).not.toBe(sample.timeline[0]);
  });
});
