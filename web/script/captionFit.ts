// How a caption's text fits its template's capacity, and the font size that makes it fit. The
// builder's tidying and the quality loop's revision shrink captions by the same rule.
import { finiteNumber, finiteOr, type BlueprintTextStyle, type TextCapacity } from "../templates/blueprint";
import { countCaptionCharacters } from "./captionCharacters";
import { contentLines } from "./planGeometry";
import { longestProtectedToken } from "./protectedTokens";
import type { PlanClip } from "./planTypes";

// The capacity rule asks for the longest unbreakable token of the same few caption lines in
// every pass of the quality loop; a small cache keeps that to one scan a line.
const tokenCacheLimit = 1024;
const longestTokens = new Map<string, number>();

function longestTokenOf(line: string): number {
  const known = longestTokens.get(line);
  if (known !== undefined) return known;
  const length = longestProtectedToken(line);
  if (longestTokens.size >= tokenCacheLimit) longestTokens.clear();
  longestTokens.set(line, length);
  return length;
}

/** The caption characters of the content's longest line. */
export function longestLineCharacters(content: string): number {
  return Math.max(0, ...content.split("\n").map(countCaptionCharacters));
}

/** How far the content must shrink to fit the capacity: 1 when it fits, less when it holds too many characters. */
export function capacityFitRatio(content: string, capacity: Pick<TextCapacity, "maxCharacters" | "maxCharactersPerLine">): number {
  const ratio = Math.min(
    1,
    finiteOr(capacity.maxCharacters, Infinity) / Math.max(1, countCaptionCharacters(content)),
    finiteOr(capacity.maxCharactersPerLine, Infinity) / Math.max(1, longestLineCharacters(content)),
  );
  return Number.isNaN(ratio) ? 1 : ratio;
}

/** The font size at which the content fits: the base size scaled by the fit ratio (never below 45 %), at least 18 px. */
export function fittedFontSize(content: string, capacity: Pick<TextCapacity, "maxCharacters" | "maxCharactersPerLine">, baseSizePx: number): number {
  return Math.max(18, Math.floor(baseSizePx * Math.max(0.45, capacityFitRatio(content, capacity))));
}

/** The template's default font size, else the caption's current one. */
export function templateFontSize(clip: PlanClip, style: BlueprintTextStyle): number {
  return finiteNumber(clip.template?.sourceDefaults.text?.fontSizePx) ?? finiteOr(style.fontSizePx, 0);
}

/**
 * Whether the caption holds more than its template allows. A caption drawn smaller than the
 * template's size may hold proportionally more (up to 2.25 times); a line may always hold its
 * longest unbreakable token.
 */
export function isOverCapacity(clip: PlanClip, style: BlueprintTextStyle): boolean {
  const capacity = clip.template?.sourceDefaults.textCapacity;
  if (capacity == null) return false;
  const current = finiteOr(style.fontSizePx, 0);
  const allowance = Math.min(2.25, Math.max(1, templateFontSize(clip, style) / Math.max(1, current)));
  const lines = contentLines(style);
  const content = lines.join("\n");
  if (countCaptionCharacters(content) > Math.ceil(finiteOr(capacity.maxCharacters, Infinity) * allowance)) return true;
  if (lines.length > finiteOr(capacity.maxLines, Infinity)) return true;
  const perLine = Math.ceil(finiteOr(capacity.maxCharactersPerLine, Infinity) * allowance);
  return lines.some((line) => {
    const characters = countCaptionCharacters(line);
    return characters > perLine && characters > longestTokenOf(line);
  });
}
