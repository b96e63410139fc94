// The compositing check of a plan: what a viewer would see as a fault, listed as issues and
// weighed into a score from 0.1 to 1.
import type { BlueprintCanvas, BlueprintTextStyle, StickerStyle } from "../templates/blueprint";
import { characterLength } from "./captionCharacters";
import { isRedundantCaption } from "./captionCues";
import { isOverCapacity } from "./captionFit";
import { isRoleCompatible } from "./captionRoles";
import { isForbiddenBreak, lineBreakIssues } from "./lineBreaks";
import { byStart, byStartThenEnd } from "./planClip";
import {
  clipMidpoint,
  clipStickerStyle,
  clipTextStyle,
  contentLines,
  coversDuration,
  isActiveAt,
  isInside,
  overlapRatio,
  overlapsInTime,
  safeAreaOf,
  spanLookup,
  stickerRect,
  textBoxRect,
  type SpanLookup,
} from "./planGeometry";
import { distinctSorted } from "./planStatistics";
import { isMatteSticker, isShapeSticker } from "./planStickers";
import type { EditingRhythm, PlanClip, PlanRect, PlanTrack, PlanTrackId, QualityIssue, SubjectZone, TextCadence } from "./planTypes";
import { webViewWordSegmenter, type WordSegmenter } from "./wordSegmenter";

export type QualityTextCadence = Pick<TextCadence, "p75IntervalMs">;
export type QualityRhythm = Pick<EditingRhythm, "maxVisualGapMs" | "maxEffectGapMs" | "maxRepeatedTemplateCount">;

/** The score a plan must reach to pass without review. */
export const qualityThreshold = 0.92;

const issueWeights: Readonly<Record<string, number>> = {
  "cut-coverage": 0.24,
  "visual-coverage": 0.24,
  "text-overlap": 0.18,
  "track-out-of-range": 0.18,
  "text-overflow": 0.16,
  "text-subject-overlap": 0.16,
  "sticker-overflow": 0.16,
  "sticker-matte": 0.16,
  "orphan-card": 0.16,
  "text-capacity": 0.14,
  "bgm-coverage": 0.14,
  "unnatural-line-break": 0.12,
  "redundant-caption": 0.12,
  "semantic-template-mismatch": 0.12,
  "visual-stagnation": 0.12,
  "effect-gap": 0.12,
  "caption-cadence": 0.1,
  "repeated-template": 0.1,
};

export function qualityIssueWeight(code: string): number {
  return Object.hasOwn(issueWeights, code) ? (issueWeights[code] ?? 0.08) : 0.08;
}

/** 1 less the issues' weights (at most 0.9 together), to three decimals. */
export function scoreFromIssues(issues: readonly Pick<QualityIssue, "code">[]): number {
  const weight = Math.min(
    0.9,
    issues.reduce((sum, issue) => sum + qualityIssueWeight(issue.code), 0),
  );
  return Math.max(0, Math.round((1 - weight) * 1000) / 1000);
}

interface Caption {
  clip: PlanClip;
  style: BlueprintTextStyle;
  box: PlanRect;
}

interface Sticker {
  clip: PlanClip;
  style: StickerStyle;
  rect: PlanRect;
}

interface QualityInput {
  tracks: readonly PlanTrack[];
  canvas: BlueprintCanvas;
  textCadence: QualityTextCadence;
  rhythm: QualityRhythm;
  durationMs: number;
  zones: readonly SubjectZone[];
  segmenter: WordSegmenter | null;
  /** Every clip of the text track. */
  texts: PlanClip[];
  /** The text clips with a measurable style, in track order. */
  captions: Caption[];
  stickers: Sticker[];
  effects: PlanClip[];
  captionsByTime: SpanLookup<Caption>;
  stickersByTime: SpanLookup<Sticker>;
}

const issue = (code: string, timeMs: number, clipIds: string[], message: string): QualityIssue => ({ code, timeMs, clipIds, message });

export function clipsOfTrack(tracks: readonly PlanTrack[], id: PlanTrackId): PlanClip[] {
  return tracks.find((track) => track.id === id)?.clips ?? [];
}

/** The caption's shown text: its text content, else its label. */
export function captionText(clip: PlanClip): string {
  const content = clip.template?.properties.text?.content;
  return typeof content === "string" ? content : clip.label;
}

export function captionsOf(texts: readonly PlanClip[], canvas: BlueprintCanvas): Caption[] {
  return texts.flatMap((clip) => {
    const style = clipTextStyle(clip);
    return style === undefined ? [] : [{ clip, style, box: textBoxRect(style, canvas) }];
  });
}

export function stickersOf(clips: readonly PlanClip[]): Sticker[] {
  return clips.flatMap((clip) => {
    const style = clipStickerStyle(clip);
    return style === undefined ? [] : [{ clip, style, rect: stickerRect(style) }];
  });
}

/** Whether a caption's template was made for another kind of line than the one it carries. */
export function hasTemplateMismatch(clip: PlanClip): boolean {
  if (clip.semanticRole === undefined || clip.template === undefined) return false;
  return !isRoleCompatible(clip.semanticRole, clip.template.usage?.role ?? "general");
}

/** Whether a zone active at the caption's midpoint covers more than 2 % of the smaller of the two. */
export function overlapsSubject(caption: Pick<Caption, "clip" | "box">, zones: readonly SubjectZone[]): boolean {
  const mid = clipMidpoint(caption.clip);
  return zones.some((zone) => isActiveAt(zone, mid) && overlapRatio(zone.rect, caption.box) > 0.02);
}

/** Whether a card has a caption laid over it at some time it is shown. */
export function cardHasCaption(card: Sticker, captions: readonly Caption[]): boolean {
  return captions.some((caption) => overlapsInTime(caption.clip, card.clip) && overlapRatio(card.rect, caption.box) > 0.42);
}

/** Neighbouring captions (by start, then end) where the first ends within 1 ms of the second's start. */
export function touchingCaptionPairs(texts: readonly PlanClip[]): [PlanClip, PlanClip][] {
  const ordered = byStartThenEnd(texts);
  const pairs: [PlanClip, PlanClip][] = [];
  for (let index = 0; index + 1 < ordered.length; index += 1) {
    const first = ordered[index];
    const second = ordered[index + 1];
    if (first !== undefined && second !== undefined && Math.abs(first.endMs - second.startMs) <= 1) pairs.push([first, second]);
  }
  return pairs;
}

const isRedundantPair = ([first, second]: [PlanClip, PlanClip]): boolean => isRedundantCaption(captionText(first), captionText(second));

/** Touching neighbours that say the same thing (by their text content, else their labels). */
export function redundantCaptionPairs(texts: readonly PlanClip[]): [PlanClip, PlanClip][] {
  return touchingCaptionPairs(texts).filter(isRedundantPair);
}

function consecutivePairs(values: readonly number[]): [number, number][] {
  const pairs: [number, number][] = [];
  for (let index = 0; index + 1 < values.length; index += 1) pairs.push([values[index] ?? 0, values[index + 1] ?? 0]);
  return pairs;
}

const seconds = (ms: number): string => (ms / 1000).toFixed(1);

function rangeIssues(input: QualityInput): QualityIssue[] {
  return input.tracks.flatMap((track) =>
    track.clips
      .filter((clip) => clip.startMs < 0 || clip.endMs <= clip.startMs || clip.endMs > input.durationMs)
      .map((clip) => issue("track-out-of-range", Math.max(0, clip.startMs), [clip.id], `${track.label}の${clip.label}が出力尺の範囲外です`)),
  );
}

function coverageIssues(input: QualityInput): QualityIssue[] {
  const issues: QualityIssue[] = [];
  const check = (clips: PlanClip[], code: string, message: string) => {
    if (clips.length > 0 && !coversDuration(clips, input.durationMs))
      issues.push(
        issue(
          code,
          0,
          clips.map((clip) => clip.id),
          message,
        ),
      );
  };
  check(clipsOfTrack(input.tracks, "cut"), "cut-coverage", "カットが出力尺を連続して覆っていません");
  check([...clipsOfTrack(input.tracks, "main-video"), ...clipsOfTrack(input.tracks, "b-roll")], "visual-coverage", "メイン動画とB-rollの間に映像の空白があります");
  check(clipsOfTrack(input.tracks, "bgm"), "bgm-coverage", "BGMが出力尺の全体を覆っていません");
  return issues;
}

// An asset drawn with a fill, an outline or a shadow shows as a box around the picture.
function isBoxedAsset(style: StickerStyle): boolean {
  const positive = (value: number | undefined) => typeof value === "number" && value > 0;
  return style.contentType === "asset" && (positive(style.fillOpacity) || positive(style.strokeWidthPx) || positive(style.shadowOpacity));
}

function stickerIssues(input: QualityInput): QualityIssue[] {
  const canvasRect = { x: 0, y: 0, width: input.canvas.widthPx, height: input.canvas.heightPx };
  const overflow = input.stickers
    .filter((sticker) => !isInside(sticker.rect, canvasRect))
    .map(({ clip }) => issue("sticker-overflow", clip.startMs, [clip.id], `${clip.label}がキャンバス外にはみ出しています`));
  const matte = input.stickers
    .filter((sticker) => isBoxedAsset(sticker.style) || isMatteSticker(sticker.style))
    .map(({ clip }) => issue("sticker-matte", clip.startMs, [clip.id], `${clip.label}は透過確認できない矩形背景付き素材です`));
  const orphans = input.stickers
    .filter((sticker) => isShapeSticker(sticker.style) && !cardHasCaption(sticker, input.captions))
    .map(({ clip }) => issue("orphan-card", clip.startMs, [clip.id], `${clip.label}に対応するテキストが入っていません`));
  return [...overflow, ...matte, ...orphans];
}

const changingTracks: readonly PlanTrackId[] = ["cut", "text", "sticker", "effect", "overlay", "b-roll"];

function rhythmIssues(input: QualityInput): QualityIssue[] {
  const issues: QualityIssue[] = [];
  const changing = changingTracks.flatMap((id) => clipsOfTrack(input.tracks, id)).filter((clip) => clip.endMs > clip.startMs);
  const changes = distinctSorted([0, ...changing.map((clip) => clip.startMs), input.durationMs]);
  for (const [from, to] of consecutivePairs(changes)) {
    if (to - from <= input.rhythm.maxVisualGapMs) continue;
    const active = changing.filter((clip) => isActiveAt(clip, from)).map((clip) => clip.id);
    issues.push(issue("visual-stagnation", from, active, `${seconds(to - from)}秒間、教師パターンを超えて画面変化がありません`));
  }
  if (input.effects.length > 0) {
    const times = distinctSorted([0, ...input.effects.map((clip) => clip.startMs), input.durationMs]);
    for (const [from, to] of consecutivePairs(times)) {
      if (to - from <= input.rhythm.maxEffectGapMs) continue;
      const starting = input.effects.filter((clip) => clip.startMs === from).map((clip) => clip.id);
      issues.push(issue("effect-gap", from, starting, `エフェクト間隔 ${seconds(to - from)}秒が教師データの上限を超えています`));
    }
  }
  return issues;
}

function captionIssues(input: QualityInput, caption: Caption): QualityIssue[] {
  const { clip, style, box } = caption;
  const issues: QualityIssue[] = [];
  const own = (code: string, message: string) => issues.push(issue(code, clip.startMs, [clip.id], message));
  if (!isInside(box, safeAreaOf(input.canvas))) own("text-overflow", `${clip.label}がセーフエリア外にはみ出しています`);
  if (isOverCapacity(clip, style)) own("text-capacity", `${clip.label}がテンプレートの表示容量を超えています`);
  if (lineBreakIssues(contentLines(style).join("\n"), input.segmenter).length > 0) {
    own("unnatural-line-break", `${clip.label}に1文字孤立または日本語として不自然な改行があります`);
  }
  const cadenceLimit = Math.max(3600, Math.round(input.textCadence.p75IntervalMs * 1.8));
  if (clip.lineId !== undefined && clip.endMs - clip.startMs > cadenceLimit) own("caption-cadence", `${clip.label}の表示が教師インターバルより長すぎます`);
  if (hasTemplateMismatch(clip)) own("semantic-template-mismatch", `${clip.label}に用途の異なる${clip.template?.name ?? ""}が適用されています`);

  const mid = clipMidpoint(clip);
  if (overlapsSubject(caption, input.zones)) issues.push(issue("text-subject-overlap", mid, [clip.id], `${clip.label}が人物の顔・主要被写体に重なっています`));
  for (const other of input.captionsByTime.activeAt(mid)) {
    if (other.clip.id > clip.id && overlapRatio(box, other.box) > 0.12) {
      issues.push(issue("text-overlap", mid, [clip.id, other.clip.id], `${clip.label}と${other.clip.label}が重なっています`));
    }
  }
  for (const sticker of input.stickersByTime.activeAt(mid)) {
    if (!isShapeSticker(sticker.style) && overlapRatio(sticker.rect, box) > 0.28) {
      issues.push(issue("text-sticker-overlap", mid, [clip.id, sticker.clip.id], `${clip.label}が${sticker.clip.label}を隠しています`));
    }
  }
  return issues;
}

function sequenceIssues(input: QualityInput): QualityIssue[] {
  const pairs = touchingCaptionPairs(input.texts);
  const redundant = pairs
    .filter(isRedundantPair)
    .map(([first, second]) => issue("redundant-caption", second.startMs, [first.id, second.id], `${first.label}と${second.label}の意味が重複しています`));
  const split = pairs
    .filter(([first, second]) => {
      if (first.captionGroupId === undefined || first.captionGroupId !== second.captionGroupId) return false;
      const head = captionText(first).replaceAll("\n", "");
      return isForbiddenBreak(head + captionText(second).replaceAll("\n", ""), characterLength(head), input.segmenter);
    })
    .map(([first, second]) =>
      issue("unnatural-line-break", second.startMs, [first.id, second.id], `${first.label}／${second.label}が語の途中で別テロップに分割されています`),
    );
  return [...redundant, ...split];
}

function repetitionIssues(input: QualityInput): QualityIssue[] {
  const sourced = byStart(input.texts.filter((clip) => clip.sourceItemId !== undefined));
  if (new Set(sourced.map((clip) => clip.sourceItemId)).size <= 1) return [];
  const issues: QualityIssue[] = [];
  let run: PlanClip[] = [];
  for (const clip of sourced) {
    if (run.length > 0 && run[0]?.sourceItemId !== clip.sourceItemId) run = [];
    run.push(clip);
    if (run.length > input.rhythm.maxRepeatedTemplateCount) {
      issues.push(
        issue(
          "repeated-template",
          run[0]?.startMs ?? clip.startMs,
          run.map((member) => member.id),
          `同じテロップテンプレートが${run.length}回連続しています`,
        ),
      );
      run = [];
    }
  }
  return issues;
}

/** Every issue of the plan, in the order of the rules, and the score they leave. */
export function scorePlanQuality(
  tracks: readonly PlanTrack[],
  canvas: BlueprintCanvas,
  textCadence: QualityTextCadence,
  rhythm: QualityRhythm,
  durationMs: number,
  zones: readonly SubjectZone[],
  segmenter: WordSegmenter | null = webViewWordSegmenter,
): { score: number; issues: QualityIssue[] } {
  const texts = clipsOfTrack(tracks, "text");
  const captions = captionsOf(texts, canvas);
  const stickers = stickersOf(clipsOfTrack(tracks, "sticker"));
  const input: QualityInput = {
    tracks,
    canvas,
    textCadence,
    rhythm,
    durationMs,
    zones,
    segmenter,
    texts,
    captions,
    stickers,
    effects: clipsOfTrack(tracks, "effect"),
    captionsByTime: spanLookup(captions, (caption) => caption.clip),
    stickersByTime: spanLookup(stickers, (sticker) => sticker.clip),
  };
  const issues = [
    ...rangeIssues(input),
    ...coverageIssues(input),
    ...stickerIssues(input),
    ...rhythmIssues(input),
    ...input.captions.flatMap((caption) => captionIssues(input, caption)),
    ...sequenceIssues(input),
    ...repetitionIssues(input),
  ];
  return { score: scoreFromIssues(issues), issues };
}
