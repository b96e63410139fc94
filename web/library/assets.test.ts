// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  assetTypeLabelOf,
  classFormOf,
  effectClassOf,
  effectNameOf,
  fontFamilyOf,
  fontFormatOf,
  motionClassOf,
  pageFiguresOf,
  previewKindOf,
  technicalSummaryOf,
} from "./assets";
import { asset, page } from "./testLibrary";

const collection = { pattern: "frame-*.png", frameCount: 24, duplicateContentAllowed: false };

describe("previewKindOf", () => {
  it.each([
    ["a collection before its type", { type: "video", collection }, "collection-image"],
    ["font", { type: "font", technical: { mimeType: "image/png" } }, "font"],
    ["vfx", { type: "vfx", technical: { format: "json" } }, "vfx"],
    ["transition", { type: "transition" }, "transition"],
    ["font_effect", { type: "font_effect" }, "font-effect"],
    ["motion_element", { type: "motion_element", technical: { format: "png" } }, "motion-element"],
    ["soul with an MP4 file is still an image", { type: "soul", technical: { mimeType: "video/mp4", format: "mp4" } }, "image"],
    ["higgsfield_element", { type: "higgsfield_element" }, "image"],
    ["a video MIME type on an image asset", { type: "image", technical: { mimeType: "Video/WebM" } }, "video"],
    ["the video check comes before the image check", { type: "character", technical: { mimeType: "image/png", format: "MP4" } }, "video"],
    ["audio by format", { type: "character", technical: { format: "WAV" } }, "audio"],
    ["image by jpeg format", { type: "character", technical: { format: "jpeg" } }, "image"],
    ["music without technical data", { type: "music", technical: null }, "audio"],
    ["sfx", { type: "sfx", technical: {} }, "audio"],
    ["video by type", { type: "video", technical: { format: "mov" } }, "video"],
    ["image by type", { type: "image", technical: [] }, "image"],
    ["anything else", { type: "character", technical: { format: "psd" } }, "unsupported"],
  ] as const)("%s", (_, overrides, kind) => {
    expect(previewKindOf(asset("a", overrides as never))).toBe(kind);
  });
});

describe("effect names and classes", () => {
  it.each([
    ["technical.effect wins", { id: "vfx-x", technical: { effect: "Soft Glow" } }, "Soft Glow", "effect-soft-glow"],
    ["an empty effect falls back to the id", { id: "vfx-film-grain", technical: { effect: "" } }, "film-grain", "effect-film-grain"],
    ["one transition prefix is removed", { id: "transition-transition-x", technical: {} }, "transition-x", "effect-transition-x"],
    ["the font-effect prefix", { id: "font-effect-pop-in", technical: {} }, "pop-in", "effect-pop-in"],
    ["a prefix only at the start", { id: "my-vfx-glow", technical: {} }, "my-vfx-glow", "effect-my-vfx-glow"],
    ["unsafe characters become dashes", { id: "x", technical: { effect: 'Zoom_Blur.2 "x"' } }, 'Zoom_Blur.2 "x"', "effect-zoom-blur-2--x-"],
  ] as const)("%s", (_, overrides, name, className) => {
    const entry = asset(overrides.id, overrides as never);
    expect(effectNameOf(entry)).toBe(name);
    expect(effectClassOf(entry)).toBe(className);
  });

  it("forms classes from a-z, 0-9 and dashes only", () => {
    expect(classFormOf("Héllo World_9-ok")).toBe("h-llo-world-9-ok");
  });

  it.each([
    [{ motion: "Heart-Beat" }, "motion-heart-beat"],
    [{ motion: "" }, "motion-gentle-pop"],
    [{ motion: 3 }, "motion-gentle-pop"],
    [{}, "motion-gentle-pop"],
    [{ motion: "star spin!" }, "motion-star-spin-"],
  ])("motion class of %j is %s", (technical, className) => {
    expect(motionClassOf(asset("m", { technical }))).toBe(className);
  });
});

describe("font previews", () => {
  it("names the family after the id with unsafe characters replaced", () => {
    expect(fontFamilyOf(asset("font.noto_sans jp-2"))).toBe("asset-font-font-noto-sans-jp-2");
    expect(fontFamilyOf(asset("明朝-体"))).toBe("asset-font-明朝-体");
  });

  it.each([
    ["ttf", "truetype"],
    ["OTF", "opentype"],
    ["woff", "woff"],
    ["woff2", "woff2"],
    ["ttc", "opentype"],
    [undefined, "opentype"],
  ])("format %s is declared as %s", (format, declared) => {
    expect(fontFormatOf(asset("f", { technical: { format } }))).toBe(declared);
  });
});

describe("technicalSummaryOf", () => {
  it.each([
    ["image size", { technical: { width: 1920, height: 1080, format: "png" } }, "1920 × 1080"],
    ["audio below ten seconds rounds to one decimal", { technical: { durationSeconds: 9.96, sampleRate: 48000, channels: 2 } }, "10.0秒 / 48000 Hz / 2ch"],
    ["from ten seconds without decimals", { technical: { durationSeconds: 12.4 } }, "12秒"],
    ["video size and duration", { technical: { width: 1080, height: 1920, durationSeconds: 3.25 } }, "1080 × 1920 / 3.3秒"],
    ["preset frames", { technical: { durationFrames: 45, presetKind: "transition" } }, "45フレーム"],
    ["a size needs both numbers", { technical: { width: 640, format: "webm" } }, "WEBM"],
    ["numbers must be finite", { technical: { width: 640, height: Number.NaN, durationSeconds: Number.POSITIVE_INFINITY, format: "mp4" } }, "MP4"],
    ["numbers written as text do not count", { technical: { durationSeconds: "12" } }, "技術情報なし"],
    ["nothing at all", { technical: null }, "技術情報なし"],
    ["a collection with size", { collection, technical: { width: 320, height: 200, format: "png" } }, "320 × 200 / 24フレーム / png"],
    ["a collection without size or format", { collection, technical: {} }, "24フレーム / collection"],
  ] as const)("%s", (_, overrides, summary) => {
    expect(technicalSummaryOf(asset("t", overrides as never))).toBe(summary);
  });
});

describe("pageFiguresOf", () => {
  const items = (count: number) => Array.from({ length: count }, (_, index) => asset(`a${index}`));
  it.each([
    ["an empty result is page 1 of 1", page([], { total: 0 }), { pageCount: 1, first: 0, last: 0 }],
    ["a full first page", page(items(10), { total: 23 }), { pageCount: 3, first: 1, last: 10 }],
    ["the short last page", page(items(3), { total: 23, page: 3 }), { pageCount: 3, first: 21, last: 23 }],
    ["an exact multiple", page(items(10), { total: 20, page: 2 }), { pageCount: 2, first: 11, last: 20 }],
  ])("%s", (_, result, figures) => {
    expect(pageFiguresOf(result)).toEqual(figures);
  });
});

it("labels known types in Japanese and shows other types as they are", () => {
  expect(assetTypeLabelOf("higgsfield_element")).toBe("HiggsField Element");
  expect(assetTypeLabelOf("toString")).toBe("toString");
});
