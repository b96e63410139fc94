// How the teacher video speaks, switches its captions and changes its picture. A blueprint's
// analysis may bring these records ready-made; one is used as it stands only when every member
// the planner reads from it is a finite number, otherwise the timeline is measured.
import { copyJson, finiteNumber, finiteOr, type BlueprintItem, type BlueprintKind, type TeacherVideoBlueprint } from "../templates/blueprint";
import { countSpokenCharacters } from "./captionCharacters";
import { byStartThenEnd, itemSpan, itemsOfKind } from "./planClip";
import { distinctSorted, percentile, positiveGaps, roundTo } from "./planStatistics";
import type { EditingRhythm, SpeechCadence, TextCadence } from "./planTypes";

type Analysed = Pick<TeacherVideoBlueprint, "timeline" | "analysis" | "durationMs">;

/** The analysis record when the members the planner reads from it are all finite numbers. */
function usableRecord<R>(record: unknown, members: readonly (keyof R & string)[]): R | undefined {
  if (record === null || typeof record !== "object") return undefined;
  const values = record as Record<string, unknown>;
  return members.every((member) => finiteNumber(values[member]) !== undefined) ? copyJson(record as R) : undefined;
}

function sum(values: readonly number[]): number {
  return values.reduce((total, value) => total + value, 0);
}

/** The teacher's speech measured from its speech items with a transcript; nothing without spoken characters. */
export function speechCadenceOfTimeline(blueprint: Pick<TeacherVideoBlueprint, "timeline">): SpeechCadence | undefined {
  const spoken = itemsOfKind(blueprint, "speech").filter((item) => typeof item.speech?.transcript === "string" && item.speech.transcript !== "");
  // A segment without an end lasts 1 ms.
  const segments = byStartThenEnd(
    spoken.map((item) => {
      const startMs = finiteOr(item.startMs, 0);
      return { startMs, endMs: finiteNumber(item.endMs) ?? startMs + 1, transcript: item.speech?.transcript ?? "" };
    }),
  );
  const first = segments[0];
  const last = segments[segments.length - 1];
  if (first === undefined || last === undefined) return undefined;
  const characterCount = sum(segments.map((segment) => countSpokenCharacters(segment.transcript)));
  if (characterCount === 0) return undefined;

  const spokenDurationMs = Math.max(1, last.endMs - first.startMs);
  const durations = segments.map((segment) => Math.max(1, segment.endMs - segment.startMs));
  const pauses = segments.slice(1).map((segment, index) => Math.max(0, segment.startMs - (segments[index]?.endMs ?? segment.startMs)));
  const activeSpeechDurationMs = sum(durations);
  const firstDuration = durations[0] ?? 1;
  return {
    segmentCount: segments.length,
    characterCount,
    spokenStartMs: first.startMs,
    spokenEndMs: last.endMs,
    spokenDurationMs,
    activeSpeechDurationMs,
    charactersPerSecond: roundTo(characterCount / (spokenDurationMs / 1000), 2),
    activeCharactersPerSecond: roundTo(characterCount / (activeSpeechDurationMs / 1000), 2),
    medianSegmentDurationMs: percentile(durations, 0.5, firstDuration),
    p75SegmentDurationMs: percentile(durations, 0.75, firstDuration),
    medianPauseMs: percentile(pauses, 0.5, 0),
    p75PauseMs: percentile(pauses, 0.75, 0),
    maxPauseMs: Math.max(0, ...pauses),
    measurementBasis: "teacher-timeline",
  };
}

export function measureSpeechCadence(blueprint: Analysed): SpeechCadence | undefined {
  return usableRecord<SpeechCadence>(blueprint.analysis?.speechCadence, ["charactersPerSecond", "spokenDurationMs"]) ?? speechCadenceOfTimeline(blueprint);
}

/** The cadence a planner assumes when the teacher shows no text. */
export const manualTextCadence: Readonly<TextCadence> = Object.freeze({
  itemCount: 1,
  uniqueStartCount: 1,
  medianIntervalMs: 1800,
  p75IntervalMs: 2400,
  medianDurationMs: 1800,
  p75DurationMs: 2400,
  maxSimultaneousLayers: 1,
  measurementBasis: "manual",
});

/** How often the teacher's texts switch and how long each stays, from its text items. */
export function textCadenceOfTimeline(blueprint: Pick<TeacherVideoBlueprint, "timeline">): TextCadence {
  const spans = itemsOfKind(blueprint, "text").map(itemSpan);
  if (spans.length === 0) return { ...manualTextCadence };
  const starts = distinctSorted(spans.map((span) => span.startMs));
  const intervals = positiveGaps(starts);
  const durations = spans.map((span) => span.endMs - span.startMs);
  const layers = Math.max(1, ...starts.map((start) => spans.filter((span) => span.startMs === start).length));
  return {
    itemCount: spans.length,
    uniqueStartCount: starts.length,
    medianIntervalMs: percentile(intervals, 0.5, 1800),
    p75IntervalMs: percentile(intervals, 0.75, 2400),
    medianDurationMs: percentile(durations, 0.5, 1800),
    p75DurationMs: percentile(durations, 0.75, 2400),
    maxSimultaneousLayers: layers,
    measurementBasis: "teacher-timeline",
  };
}

export function measureTextCadence(blueprint: Analysed): TextCadence {
  return usableRecord<TextCadence>(blueprint.analysis?.textCadence, ["p75IntervalMs", "medianIntervalMs"]) ?? textCadenceOfTimeline(blueprint);
}

const visualKinds: readonly BlueprintKind[] = ["text", "sticker", "effect", "overlay", "main-video", "b-roll"];

const isTimed = (item: BlueprintItem) => item.durationMode !== "full-video";

/**
 * How often the teacher's picture changes and how often an effect hits, from its timed visual
 * items, with the longest gaps a plan may leave derived from them.
 */
export function editingRhythmOfTimeline(blueprint: Pick<TeacherVideoBlueprint, "timeline" | "durationMs">): EditingRhythm {
  const visual = visualKinds.flatMap((kind) => itemsOfKind(blueprint, kind)).filter(isTimed);
  const videoMs = finiteOr(blueprint.durationMs, 40000);
  const visualTimes = distinctSorted([0, ...visual.map((item) => itemSpan(item).startMs), videoMs]);
  const effectTimes = distinctSorted(
    itemsOfKind(blueprint, "effect")
      .filter(isTimed)
      .map((item) => itemSpan(item).startMs),
  );
  const visualGaps = positiveGaps(visualTimes);
  const effectGaps = positiveGaps(effectTimes);
  const p75Visual = percentile(visualGaps, 0.75, 2400);
  const p75Effect = percentile(effectGaps, 0.75, 8000);
  return {
    visualEventCount: Math.max(1, visualTimes.length - 1),
    effectEventCount: effectTimes.length,
    medianVisualIntervalMs: percentile(visualGaps, 0.5, 1800),
    p75VisualIntervalMs: p75Visual,
    maxVisualGapMs: Math.max(2800, Math.min(5000, Math.round(2 * p75Visual))),
    medianEffectIntervalMs: percentile(effectGaps, 0.5, 6000),
    p75EffectIntervalMs: p75Effect,
    maxEffectGapMs: Math.max(7000, Math.min(12000, Math.round(1.5 * p75Effect))),
    maxRepeatedTemplateCount: 2,
    measurementBasis: visual.length > 0 ? "teacher-timeline" : "manual",
  };
}

export function measureEditingRhythm(blueprint: Analysed): EditingRhythm {
  return (
    usableRecord<EditingRhythm>(blueprint.analysis?.editingRhythm, ["maxVisualGapMs", "maxEffectGapMs", "maxRepeatedTemplateCount"]) ?? editingRhythmOfTimeline(blueprint)
  );
}
