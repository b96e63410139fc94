// One revision pass of the quality loop: drops stickers that cannot be shown, and rewraps,
// shrinks and moves the captions the last score found at fault.
import { finiteOr, placeTextBoxAt, type BlueprintCanvas, type BlueprintTextStyle } from "../templates/blueprint";
import { copyPlain } from "./planClip";
import { paginateCaption } from "./captionPages";
import { fittedFontSize, isOverCapacity, templateFontSize } from "./captionFit";
import { lineBreakIssues } from "./lineBreaks";
import {
  clampCoordinate,
  clipStickerStyle,
  clipTextStyle,
  contentLines,
  overlapRatio,
  safeAreaOf,
  spanLookup,
  stickerRect,
  textBoxRect,
  type SpanLookup,
} from "./planGeometry";
import { isShapeSticker } from "./planStickers";
import type { PlanClip, PlanRect, PlanTrack, QualityIssue, SubjectZone } from "./planTypes";
import { webViewWordSegmenter, type WordSegmenter } from "./wordSegmenter";

interface Corner {
  x: number;
  y: number;
}

/** Where a box of this size may have its corner inside the frame, nearest to the given corner. */
function clampCorner(corner: Corner, size: Pick<PlanRect, "width" | "height">, frame: PlanRect): Corner {
  return {
    x: clampCoordinate(corner.x, frame.x, frame.x + frame.width - size.width),
    y: clampCoordinate(corner.y, frame.y, frame.y + frame.height - size.height),
  };
}

const candidateCentres = [0.16, 0.32, 0.5, 0.66, 0.78];

/**
 * The corner, among the current one and five centred heights of the safe area, where the text
 * box covers the obstacles least; on a tie the one nearest the current corner, then the earlier.
 */
export function bestTextPosition(style: BlueprintTextStyle, canvas: BlueprintCanvas, safeArea: PlanRect, obstacles: readonly PlanRect[]): Corner {
  const box = textBoxRect(style, canvas);
  const candidates = [
    clampCorner(box, box, safeArea),
    ...candidateCentres.map((share) =>
      clampCorner({ x: safeArea.x + (safeArea.width - box.width) / 2, y: safeArea.y + safeArea.height * share - box.height / 2 }, box, safeArea),
    ),
  ];
  let best = candidates[0] ?? { x: box.x, y: box.y };
  let bestCover = Infinity;
  let bestDistance = Infinity;
  for (const candidate of candidates) {
    const rect = { ...candidate, width: box.width, height: box.height };
    const cover = obstacles.reduce((sum, obstacle) => sum + overlapRatio(rect, obstacle), 0);
    const distance = Math.hypot(candidate.x - box.x, candidate.y - box.y);
    if (cover < bestCover || (cover === bestCover && distance < bestDistance)) {
      best = candidate;
      bestCover = cover;
      bestDistance = distance;
    }
  }
  return best;
}

const moved = (from: number, to: number) => Math.abs(to - from) >= 1;

interface RevisionContext {
  canvas: BlueprintCanvas;
  safeArea: PlanRect;
  /** The issues of the last score by the clips they name. */
  issuesByClip: ReadonlyMap<string, readonly QualityIssue[]>;
  iteration: number;
  zones: SpanLookup<SubjectZone>;
  /** The stickers left after the matte ones were dropped. */
  stickers: SpanLookup<PlanClip>;
  segmenter: WordSegmenter | null;
}

function contentOf(style: BlueprintTextStyle): string {
  return contentLines(style).join("\n");
}

/** The caption after one revision, and the property paths it changed (without the clip id). */
export function reviseCaption(clip: PlanClip, context: RevisionContext): { clip: PlanClip; changed: string[] } {
  const style = clipTextStyle(clip);
  const template = clip.template;
  if (style === undefined || template === undefined) return { clip, changed: [] };
  const own = context.issuesByClip.get(clip.id) ?? [];
  const hasBreakIssues = lineBreakIssues(contentOf(style), context.segmenter).length > 0;
  if (own.length === 0 && !hasBreakIssues && !isOverCapacity(clip, style)) return { clip, changed: [] };

  const changed: string[] = [];
  let next: BlueprintTextStyle = copyPlain(style);
  const baseSize = templateFontSize(clip, style);
  const capacity = template.sourceDefaults.textCapacity;
  const hasIssue = (code: string) => own.some((issue) => issue.code === code);

  if (hasBreakIssues || hasIssue("unnatural-line-break")) {
    const joined = contentLines(next).join("");
    const pages = capacity === undefined ? [] : paginateCaption(joined, capacity, context.segmenter);
    const content = pages.length === 1 && pages[0] !== undefined ? pages[0] : joined;
    if (content !== contentOf(next)) {
      next.content = content;
      changed.push("text.content");
      if (capacity !== undefined) {
        next.fontSizePx = fittedFontSize(content, capacity, baseSize);
        changed.push("text.fontSizePx");
      }
    }
  }

  if (capacity !== undefined && (isOverCapacity(clip, next) || hasIssue("text-capacity"))) {
    const size = fittedFontSize(contentOf(next), capacity, baseSize);
    if (size < next.fontSizePx) {
      next.fontSizePx = size;
      changed.push("text.fontSizePx");
    }
  }

  const { safeArea, canvas } = context;
  const wide = textBoxRect(next, canvas);
  if (wide.width > safeArea.width) {
    next.fontSizePx = Math.max(18, Math.round(next.fontSizePx * Math.max(0.72, safeArea.width / wide.width)));
    next.maxWidth = safeArea.width;
    changed.push("text.fontSizePx", "text.maxWidth");
  } else {
    next.maxWidth = Math.min(next.maxWidth, safeArea.width);
  }

  const box = textBoxRect(next, canvas);
  const inside = clampCorner(box, box, safeArea);
  if (moved(box.x, inside.x)) changed.push("text.x");
  if (moved(box.y, inside.y)) changed.push("text.y");
  next = placeTextBoxAt(next, canvas, inside.x, inside.y, box.width, box.height);

  const obstacles = [
    ...context.stickers.overlapping(clip).flatMap((sticker) => {
      const sticky = clipStickerStyle(sticker);
      return sticky !== undefined && !isShapeSticker(sticky) ? [stickerRect(sticky)] : [];
    }),
    ...context.zones.overlapping(clip).map((zone) => zone.rect),
  ];
  const placed = textBoxRect(next, canvas);
  const best = bestTextPosition(next, canvas, safeArea, obstacles);
  if (moved(placed.x, best.x)) changed.push("text.x");
  if (moved(placed.y, best.y)) changed.push("text.y");
  next = placeTextBoxAt(next, canvas, best.x, best.y, placed.width, placed.height);

  const lines = contentLines(next).length;
  const needed = Math.ceil(next.fontSizePx * finiteOr(next.lineHeight, 1) * lines + 2 * finiteOr(next.backgroundPaddingY, 0) + 2 * finiteOr(next.strokeWidthPx, 0));
  next.maxHeight = Math.min(safeArea.height, Math.max(finiteOr(next.maxHeight, 0), needed));

  const adjustments = [...template.adjustments];
  if (changed.length > 0) {
    adjustments.push({ property: "text.position", reason: `合成品質検査${context.iteration}回目で枠内収まりと他レイヤーとの衝突を自動補正` });
  }
  return { clip: { ...clip, template: { ...template, properties: { ...template.properties, text: next }, adjustments } }, changed };
}

/**
 * One revision of the plan for the issues of its last score (pass number `iteration`). Returns
 * the revised tracks and what changed, each a clip id, "." and a property path, without repeats.
 */
export function revisePlanTextLayout(
  tracks: readonly PlanTrack[],
  canvas: BlueprintCanvas,
  issues: readonly QualityIssue[],
  iteration: number,
  zones: readonly SubjectZone[],
  segmenter: WordSegmenter | null = webViewWordSegmenter,
): { tracks: PlanTrack[]; changedProperties: string[] } {
  const changes: string[] = [];
  const matte = new Set(issues.filter((issue) => issue.code === "sticker-matte").flatMap((issue) => issue.clipIds));
  const stickers = (tracks.find((track) => track.id === "sticker")?.clips ?? []).filter((clip) => {
    const drop = matte.has(clip.id) && clipStickerStyle(clip)?.contentType === "asset";
    if (drop) changes.push(`${clip.id}.sticker.assetRef`);
    return !drop;
  });
  const issuesByClip = new Map<string, QualityIssue[]>();
  for (const issue of issues) {
    for (const id of new Set(issue.clipIds)) {
      const listed = issuesByClip.get(id);
      if (listed === undefined) issuesByClip.set(id, [issue]);
      else listed.push(issue);
    }
  }
  const context: RevisionContext = {
    canvas,
    safeArea: safeAreaOf(canvas),
    issuesByClip,
    iteration,
    zones: spanLookup(zones, (zone) => zone),
    stickers: spanLookup(stickers, (sticker) => sticker),
    segmenter,
  };
  const revised = tracks.map((track) => {
    if (track.id === "sticker") return { ...track, clips: stickers };
    if (track.id !== "text") return track;
    const clips = track.clips.map((clip) => {
      const result = reviseCaption(clip, context);
      changes.push(...result.changed.map((path) => `${clip.id}.${path}`));
      return result.clip;
    });
    return { ...track, clips };
  });
  return { tracks: revised, changedProperties: [...new Set(changes)] };
}
