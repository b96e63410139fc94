// Rectangles and time spans of plan clips, in canvas pixels and milliseconds. Every measure is
// read through `finiteOr`, so a style or clip with a missing member never puts a NaN into a box,
// an overlap or a score.
import { finiteNumber, finiteOr, textBoxTopLeft, type BlueprintCanvas, type BlueprintTextStyle, type StickerStyle } from "../templates/blueprint";
import type { PlanClip, PlanRect } from "./planTypes";

/** A rectangle's corner coordinate v held within [lo, hi]; lo wins when the range is empty. */
export function clampCoordinate(v: number, lo: number, hi: number): number {
  return Math.max(lo, Math.min(Math.max(lo, hi), v));
}

/** The part of the canvas where captions are read safely, clear of the platforms' own buttons. */
export function safeAreaOf(canvas: BlueprintCanvas): PlanRect {
  const side = Math.max(20, Math.round(canvas.widthPx * 0.045));
  const top = Math.max(32, Math.round(canvas.heightPx * 0.07));
  const bottom = Math.max(40, Math.round(canvas.heightPx * 0.1));
  return { x: side, y: top, width: canvas.widthPx - 2 * side, height: canvas.heightPx - top - bottom };
}

function area(rect: PlanRect): number {
  return rect.width * rect.height;
}

/** The shared area of two rectangles relative to the smaller one (at least 1 square pixel). */
export function overlapRatio(a: PlanRect, b: PlanRect): number {
  const across = Math.max(0, Math.min(a.x + a.width, b.x + b.width) - Math.max(a.x, b.x));
  const down = Math.max(0, Math.min(a.y + a.height, b.y + b.height) - Math.max(a.y, b.y));
  return (across * down) / Math.max(1, Math.min(area(a), area(b)));
}

/** Whether the rectangle lies wholly inside the frame. */
export function isInside(rect: PlanRect, frame: PlanRect): boolean {
  return rect.x >= frame.x && rect.y >= frame.y && rect.x + rect.width <= frame.x + frame.width && rect.y + rect.height <= frame.y + frame.height;
}

/**
 * A style the geometry can measure: one without a finite font size or box width is no text
 * style at all, so such a caption is left out of every layout rule.
 */
export function isMeasurableTextStyle(style: BlueprintTextStyle | undefined | null): style is BlueprintTextStyle {
  return style != null && finiteNumber(style.fontSizePx) !== undefined && finiteNumber(style.maxWidth) !== undefined;
}

/** The clip's text style when it has a measurable one. */
export function clipTextStyle(clip: PlanClip): BlueprintTextStyle | undefined {
  const style = clip.template?.properties.text;
  return isMeasurableTextStyle(style) ? style : undefined;
}

export function clipStickerStyle(clip: PlanClip): StickerStyle | undefined {
  return clip.template?.properties.sticker ?? undefined;
}

/** The lines of a caption's content, split at line feeds (one empty line for no content). */
export function contentLines(style: Pick<BlueprintTextStyle, "content">): string[] {
  return (typeof style.content === "string" ? style.content : "").split("\n");
}

/**
 * The box a text occupies: `maxWidth` across and the lines' height with padding and strokes
 * down (no taller than `maxHeight`), both scaled, at least 1 pixel each. A missing stroke counts 0.
 */
export function textBoxRect(style: BlueprintTextStyle, canvas: BlueprintCanvas): PlanRect {
  const lines = contentLines(style).length;
  const frame = 2 * finiteOr(style.backgroundPaddingY, 0) + 2 * (finiteOr(style.strokeWidthPx, 0) + finiteOr(style.outerStrokeWidthPx, 0));
  const width = Math.max(1, (finiteOr(style.maxWidth, 0) * finiteOr(style.scaleX, 100)) / 100);
  const natural = lines * finiteOr(style.fontSizePx, 0) * finiteOr(style.lineHeight, 1) + frame;
  const height = Math.max(1, (Math.min(finiteOr(style.maxHeight, natural), natural) * finiteOr(style.scaleY, 100)) / 100);
  const corner = textBoxTopLeft(style, canvas, width, height);
  return { x: corner.x, y: corner.y, width, height };
}

/** A sticker's rectangle as its style places it; missing members count 0. */
export function stickerRect(style: StickerStyle): PlanRect {
  return { x: finiteOr(style.x, 0), y: finiteOr(style.y, 0), width: finiteOr(style.width, 0), height: finiteOr(style.height, 0) };
}

/** A clip is active from its start up to, not including, its end. */
export function isActiveAt(clip: Pick<PlanClip, "startMs" | "endMs">, timeMs: number): boolean {
  return clip.startMs <= timeMs && timeMs < clip.endMs;
}

export function overlapsInTime(a: Pick<PlanClip, "startMs" | "endMs">, b: Pick<PlanClip, "startMs" | "endMs">): boolean {
  return a.startMs < b.endMs && b.startMs < a.endMs;
}

type Span = Pick<PlanClip, "startMs" | "endMs">;

export interface SpanLookup<T> {
  /** The items active at the time, in their given order. */
  activeAt(timeMs: number): T[];
  /** The items that overlap the span in time, in their given order. */
  overlapping(span: Span): T[];
}

/**
 * Items by time. They are held by start with the latest end so far, so a lookup walks back
 * only over the items that may still be running: the quality loop asks what is on screen at
 * every caption, and a plan holds hundreds of captions.
 */
export function spanLookup<T>(items: readonly T[], spanOf: (item: T) => Span): SpanLookup<T> {
  const ordered = items.map((item, index) => ({ item, index, span: spanOf(item) })).sort((a, b) => a.span.startMs - b.span.startMs);
  const latestEnd: number[] = [];
  let latest = -Infinity;
  for (const entry of ordered) {
    latest = Math.max(latest, entry.span.endMs);
    latestEnd.push(latest);
  }
  // The items starting before `startsBefore` (or at it, when `inclusive`) that end after `endsAfter` and pass `accept`.
  const collect = (startsBefore: number, inclusive: boolean, endsAfter: number, accept: (span: Span) => boolean): T[] => {
    let low = 0;
    let high = ordered.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      const start = ordered[middle]?.span.startMs ?? Infinity;
      if (start < startsBefore || (inclusive && start === startsBefore)) low = middle + 1;
      else high = middle;
    }
    const found: { item: T; index: number }[] = [];
    for (let index = low - 1; index >= 0 && (latestEnd[index] ?? -Infinity) > endsAfter; index -= 1) {
      const entry = ordered[index];
      if (entry !== undefined && accept(entry.span)) found.push(entry);
    }
    return found.sort((a, b) => a.index - b.index).map((entry) => entry.item);
  };
  return {
    activeAt: (timeMs) => collect(timeMs, true, timeMs, (span) => isActiveAt(span, timeMs)),
    overlapping: (span) => collect(span.endMs, false, span.startMs, (other) => overlapsInTime(other, span)),
  };
}

/** The middle of a clip, on a whole millisecond. */
export function clipMidpoint(clip: Pick<PlanClip, "startMs" | "endMs">): number {
  return clip.startMs + Math.floor((clip.endMs - clip.startMs) / 2);
}

/**
 * Whether the clips together cover 0 to D without a gap of more than 1 ms (anything covers an
 * empty duration).
 */
export function coversDuration(clips: readonly Pick<PlanClip, "startMs" | "endMs">[], durationMs: number): boolean {
  if (durationMs <= 0) return true;
  const ordered = [...clips].sort((a, b) => a.startMs - b.startMs || b.endMs - a.endMs);
  let coveredUntil = 0;
  for (const clip of ordered) {
    if (clip.startMs > coveredUntil + 1) return false;
    coveredUntil = Math.max(coveredUntil, clip.endMs);
    if (coveredUntil >= durationMs - 1) return true;
  }
  return coveredUntil >= durationMs - 1;
}
