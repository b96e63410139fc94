// What the asset views show of one asset record: labels, the preview kind, the effect names that
// pick a CSS or WebGL preview, and the one-line technical summary.
import type { AssetRecord, AssetSearchPage } from "./types";

export const assetTypeLabels: Readonly<Record<string, string>> = Object.freeze({
  image: "画像",
  video: "動画",
  audio: "音声",
  music: "BGM",
  sfx: "効果音",
  character: "キャラクター",
  font: "フォント",
  vfx: "VFX",
  transition: "トランジション",
  font_effect: "文字エフェクト",
  motion_element: "エレメント",
  soul: "ソウル",
  higgsfield_element: "HiggsField Element",
});

/** The type filter's options after "all", in this order. */
export const assetTypeFilterOrder: readonly string[] = Object.freeze([
  "image",
  "video",
  "audio",
  "music",
  "sfx",
  "character",
  "font",
  "vfx",
  "transition",
  "font_effect",
  "motion_element",
  "soul",
  "higgsfield_element",
]);

export const licenseLabels: Readonly<Record<string, string>> = Object.freeze({
  verified: "権利確認済み",
  review_required: "権利要確認",
  restricted: "利用制限あり",
});

export function assetTypeLabelOf(type: string): string {
  return Object.hasOwn(assetTypeLabels, type) ? assetTypeLabels[type]! : type;
}

export function licenseLabelOf(status: string): string {
  return Object.hasOwn(licenseLabels, status) ? licenseLabels[status]! : status;
}

/** Lower case, and every character other than a-z, 0-9 and "-" as "-": safe in a class name. */
export function classFormOf(name: string): string {
  return name.toLowerCase().replace(/[^a-z0-9-]/g, "-");
}

export type TechnicalValues = Record<string, unknown>;

/** The `technical` member as an object; any other JSON value reads as empty. */
export function technicalOf(asset: Pick<AssetRecord, "technical">): TechnicalValues {
  const { technical } = asset;
  return typeof technical === "object" && technical !== null && !Array.isArray(technical) ? (technical as TechnicalValues) : {};
}

function nonEmptyText(value: unknown): string | undefined {
  return typeof value === "string" && value !== "" ? value : undefined;
}

function finiteNumber(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

export type PreviewKind = "collection-image" | "font" | "vfx" | "transition" | "font-effect" | "motion-element" | "image" | "video" | "audio" | "unsupported";

const kindByType: Readonly<Record<string, PreviewKind>> = {
  font: "font",
  vfx: "vfx",
  transition: "transition",
  font_effect: "font-effect",
  motion_element: "motion-element",
  // Reference pictures of people and places, whatever file backs them.
  soul: "image",
  higgsfield_element: "image",
};

function lowerText(value: unknown): string {
  return typeof value === "string" ? value.toLowerCase() : "";
}

export function previewKindOf(asset: Pick<AssetRecord, "type" | "technical" | "collection">): PreviewKind {
  if (asset.collection !== undefined) return "collection-image";
  if (Object.hasOwn(kindByType, asset.type)) return kindByType[asset.type]!;
  const technical = technicalOf(asset);
  const mime = lowerText(technical.mimeType);
  const format = lowerText(technical.format);
  if (mime.startsWith("video/") || format === "mp4" || format === "webm") return "video";
  if (mime.startsWith("audio/") || format === "mp3" || format === "wav") return "audio";
  if (mime.startsWith("image/") || format === "png" || format === "jpg" || format === "jpeg") return "image";
  if (asset.type === "video") return "video";
  if (asset.type === "audio" || asset.type === "music" || asset.type === "sfx") return "audio";
  if (asset.type === "image") return "image";
  return "unsupported";
}

/** `technical.effect`, else the id without its one type prefix. */
export function effectNameOf(asset: Pick<AssetRecord, "id" | "technical">): string {
  const effect = nonEmptyText(technicalOf(asset).effect);
  if (effect !== undefined) return effect;
  return asset.id.replace(/^(vfx-|transition-|font-effect-)/, "");
}

export function effectClassOf(asset: Pick<AssetRecord, "id" | "technical">): string {
  return `effect-${classFormOf(effectNameOf(asset))}`;
}

export function motionClassOf(asset: Pick<AssetRecord, "technical">): string {
  return `motion-${classFormOf(nonEmptyText(technicalOf(asset).motion) ?? "gentle-pop")}`;
}

export function fontFamilyOf(asset: Pick<AssetRecord, "id">): string {
  return `asset-font-${asset.id.replace(/[^\p{L}\p{Nd}-]/gu, "-")}`;
}

const fontFormats: Readonly<Record<string, string>> = { ttf: "truetype", otf: "opentype", woff: "woff", woff2: "woff2" };

export function fontFormatOf(asset: Pick<AssetRecord, "technical">): string {
  const key = lowerText(technicalOf(asset).format);
  return Object.hasOwn(fontFormats, key) ? fontFormats[key]! : "opentype";
}

/** Below ten seconds with one decimal, from ten on whole seconds. */
function secondsText(seconds: number): string {
  return seconds < 10 ? seconds.toFixed(1) : seconds.toFixed(0);
}

export function technicalSummaryOf(asset: Pick<AssetRecord, "technical" | "collection">): string {
  const technical = technicalOf(asset);
  const width = finiteNumber(technical.width);
  const height = finiteNumber(technical.height);
  const size = width !== undefined && height !== undefined ? `${width} × ${height}` : undefined;
  const format = nonEmptyText(technical.format);
  if (asset.collection !== undefined) {
    return `${size !== undefined ? `${size} / ` : ""}${asset.collection.frameCount}フレーム / ${format ?? "collection"}`;
  }
  const duration = finiteNumber(technical.durationSeconds);
  const sampleRate = finiteNumber(technical.sampleRate);
  const channels = finiteNumber(technical.channels);
  const frames = finiteNumber(technical.durationFrames);
  const parts = [
    size,
    duration !== undefined ? `${secondsText(duration)}秒` : undefined,
    sampleRate !== undefined ? `${sampleRate} Hz` : undefined,
    channels !== undefined ? `${channels}ch` : undefined,
    frames !== undefined ? `${frames}フレーム` : undefined,
  ].filter((part): part is string => part !== undefined);
  if (parts.length > 0) return parts.join(" / ");
  return format !== undefined ? format.toUpperCase() : "技術情報なし";
}

export interface PageFigures {
  pageCount: number;
  first: number;
  last: number;
}

export function pageFiguresOf(page: Pick<AssetSearchPage, "total" | "page" | "pageSize" | "items">): PageFigures {
  const pageSize = page.pageSize > 0 ? page.pageSize : 1;
  const pageCount = Math.max(1, Math.ceil(page.total / pageSize));
  const first = page.total > 0 ? (page.page - 1) * pageSize + 1 : 0;
  const last = page.total > 0 ? Math.min(page.total, first + page.items.length - 1) : 0;
  return { pageCount, first, last };
}
