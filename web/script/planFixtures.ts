// Small plans for the quality loop's and the builder's tests: clips on the ten tracks, captions
// with a measurable text style and a template, stickers with a style.
import type { BlueprintTextStyle, StickerStyle, TemplateRole, TextCapacity } from "../templates/blueprint";
export { deepFreeze } from "../templates/blueprint/testDocuments";
import { planTracks, type PlanClip, type PlanTemplate, type PlanTrack, type PlanTrackId } from "./planTypes";

export const portrait = { widthPx: 1080, heightPx: 1920 };
export const testRhythm = { maxVisualGapMs: 5000, maxEffectGapMs: 12000, maxRepeatedTemplateCount: 2 };
export const testCadence = { p75IntervalMs: 2400 };

export function clip(track: PlanTrackId, id: string, startMs: number, endMs: number, extra: Partial<PlanClip> = {}): PlanClip {
  return { id, track, label: id, startMs, endMs, invariance: "variable", timingMode: "free", ...extra };
}

/** A plain white caption box of 600 by 72 pixels at (240, 800), unanchored. */
export function captionStyle(overrides: Partial<BlueprintTextStyle> = {}): BlueprintTextStyle {
  return {
    content: "テスト",
    fontFamily: "Hiragino Sans",
    fontSizePx: 60,
    fontWeight: 800,
    x: 240,
    y: 800,
    maxWidth: 600,
    lineHeight: 1.2,
    letterSpacingPx: 0,
    rotationDeg: 0,
    color: "#ffffff",
    strokeColor: "#000000",
    strokeWidthPx: 0,
    shadowBlurPx: 0,
    ...overrides,
  };
}

export function capacity(maxCharacters: number, maxCharactersPerLine: number, maxLines: number): TextCapacity {
  return {
    maxCharacters,
    maxCharactersPerLine,
    maxLines,
    preferredCharacters: maxCharacters,
    overflowStrategy: "wrap-then-split",
    measurementBasis: "manual",
  };
}

export interface TemplateOptions {
  role?: TemplateRole;
  name?: string;
  textCapacity?: TextCapacity;
  /** The template's own text; the caption's style when absent. */
  defaultText?: BlueprintTextStyle;
}

export function textTemplate(style: BlueprintTextStyle, options: TemplateOptions = {}): PlanTemplate {
  const defaults = { durationMode: "timed" as const, durationMs: 2000, text: options.defaultText ?? style, textCapacity: options.textCapacity ?? capacity(40, 10, 4) };
  return {
    id: "tpl-text",
    name: options.name ?? "テロップテンプレート",
    usage: { role: options.role ?? "general", stage: "development", whenToUse: "", labels: [], contentMode: "replace" },
    sourceItemId: "text-item",
    sourceDefaults: structuredClone(defaults),
    properties: { ...structuredClone(defaults), text: style },
    adjustments: [],
  };
}

export function caption(
  id: string,
  startMs: number,
  endMs: number,
  style: Partial<BlueprintTextStyle> = {},
  extra: Partial<PlanClip> = {},
  options: TemplateOptions = {},
): PlanClip {
  const full = captionStyle(style);
  return clip("text", id, startMs, endMs, { label: full.content, template: textTemplate(full, options), ...extra });
}

export function sticker(id: string, startMs: number, endMs: number, style: StickerStyle): PlanClip {
  const defaults = { durationMode: "timed" as const, durationMs: endMs - startMs, sticker: style };
  return clip("sticker", id, startMs, endMs, {
    template: {
      id: `tpl-${id}`,
      name: `${id}テンプレート`,
      usage: { role: "general", stage: "development", whenToUse: "", labels: [], contentMode: "replace" },
      sourceItemId: id,
      sourceDefaults: structuredClone(defaults),
      properties: structuredClone(defaults),
      adjustments: [],
    },
  });
}

/** The ten tracks holding the clips, each on the track it names. */
export function tracksOf(clips: readonly PlanClip[]): PlanTrack[] {
  return planTracks.map((track) => ({ ...track, clips: clips.filter((entry) => entry.track === track.id) }));
}

/** Clips of a 10-second plan without any fault: cuts every four seconds, the talking head and music throughout. */
export function cleanClips(): PlanClip[] {
  return [
    clip("cut", "cut-1", 0, 4000),
    clip("cut", "cut-2", 4000, 8000),
    clip("cut", "cut-3", 8000, 10000),
    clip("main-video", "main", 0, 10000),
    clip("bgm", "bgm", 0, 10000),
  ];
}

export function withClips(...extra: PlanClip[]): PlanTrack[] {
  return tracksOf([...cleanClips(), ...extra]);
}
