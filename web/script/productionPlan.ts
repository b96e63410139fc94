// The production plan of a script candidate on its teacher blueprint: what the teacher fixed is
// kept, what it did not is scaled to the new script, and captions, cuts, B-roll, stickers and
// effects are laid out for it, checked by the quality loop and audited against the teacher.
import {
  blueprintCanvas,
  effectiveInvariance,
  effectiveItemTiming,
  finiteOr,
  normalizeBlueprint,
  type BlueprintKind,
  type TeacherVideoBlueprint,
  type TeacherVideoBlueprintInput,
} from "../templates/blueprint";
import { lineRole } from "./captionRoles";
import { bRollProfileOf, coverageSubjectsOf } from "./coverage";
import { measureEditingRhythm, measureSpeechCadence, measureTextCadence } from "./planCadence";
import { designCaptions } from "./planCaptions";
import { byStart, copyPlain, itemsOfKind, lineIdOf, planClip, truncateLabel } from "./planClip";
import { auditBlueprintFidelity } from "./planFidelity";
import { distributeLineDurations, planPacing } from "./planPacing";
import { runPlanQualityLoop } from "./planQualityLoop";
import { copyTeacherItem, itemRules, pickTemplateItem, templateInstance } from "./planTemplates";
import { planTracks, type PlanClip, type PlanTrack, type PlanTrackId, type RuleSummary, type ScriptCandidate, type ScriptProductionPlan } from "./planTypes";
import { buildBRollClips, buildCutClips, fillEffectRhythm, placeStickerClips } from "./planVisuals";
import { buildStoryboardPanels } from "./storyboard";
import { subjectZones } from "./subjectZones";
import { webViewWordSegmenter, type WordSegmenter } from "./wordSegmenter";

/** The error of a plan asked for without a teacher blueprint. */
export const teacherBlueprintRequired = "teacher_blueprint_required";

/**
 * The latest end among the teacher's timed items it fixed: the new video must run at least that
 * long to keep them where the teacher put them.
 */
export function fixedTeacherEnd(blueprint: TeacherVideoBlueprint): number {
  const teacherMs = finiteOr(blueprint.durationMs, 0);
  return blueprint.timeline
    .flatMap((track) => track.items)
    .filter((item) => item.durationMode !== "full-video" && effectiveInvariance(item)?.level === "fixed")
    .reduce((latest, item) => Math.max(latest, effectiveItemTiming(item, teacherMs).endMs), 0);
}

/** The speech clips: one per line, the line's share of the duration, on the teacher's best-fitting speech (else text) template. */
export function buildDialogue(candidate: Pick<ScriptCandidate, "id" | "lines">, blueprint: TeacherVideoBlueprint, durationMs: number): PlanClip[] {
  const lines = candidate.lines ?? [];
  const durations = distributeLineDurations(lines, durationMs);
  const speechItems = itemsOfKind(blueprint, "speech");
  const textItems = itemsOfKind(blueprint, "text");
  let runningStart = 0;
  return lines.map((line, index) => {
    const share = durations[index] ?? 1000;
    const startMs = runningStart;
    const endMs = index === lines.length - 1 ? durationMs : startMs + share;
    runningStart = endMs;
    const item = pickTemplateItem(blueprint, speechItems, line, index, lines.length) ?? pickTemplateItem(blueprint, textItems, line, index, lines.length);
    const speech = item?.speech == null ? undefined : { ...copyPlain(item.speech), transcript: line };
    return planClip({
      id: `${candidate.id}-speech-${index + 1}`,
      track: "speech",
      label: line,
      startMs,
      endMs,
      ...(item === undefined ? { invariance: "variable", timingMode: "free" } : itemRules(item)),
      sourceItemId: item?.id,
      lineId: lineIdOf(index),
      semanticRole: lineRole(line, index, lines.length),
      durationRange: { minMs: Math.max(900, Math.round(share * 0.78)), preferredMs: share, maxMs: Math.max(1200, Math.round(share * 1.28)) },
      template:
        item === undefined
          ? undefined
          : templateInstance(blueprint, item, speech === undefined ? {} : { speech }, [{ property: "speech.transcript", reason: "新しい台本のセリフへ置換" }]),
    });
  });
}

const trackOfKind: Partial<Record<BlueprintKind, PlanTrackId>> = {
  effect: "effect",
  overlay: "overlay",
  "main-video": "main-video",
  bgm: "bgm",
  se: "se",
  "b-roll": "b-roll",
};

function ruleSummaryOf(tracks: readonly PlanTrack[]): RuleSummary {
  const clips = tracks.flatMap((track) => track.clips);
  const count = (level: string) => clips.filter((clip) => clip.invariance === level).length;
  return { fixed: count("fixed"), semiFixed: count("semi-fixed"), variable: count("variable") };
}

/**
 * The plan of one candidate on its teacher blueprint. Throws "teacher_blueprint_required"
 * without a blueprint; a blueprint the model refuses passes its error through. Pure: the same
 * candidate and blueprint give the same plan (for the same word segmenter).
 */
export function buildProductionPlan(
  candidate: ScriptCandidate,
  blueprint: TeacherVideoBlueprintInput | null | undefined,
  segmenter: WordSegmenter | null = webViewWordSegmenter,
): ScriptProductionPlan {
  if (blueprint == null) throw new Error(teacherBlueprintRequired);
  const teacher = normalizeBlueprint(blueprint);
  const canvas = blueprintCanvas(teacher);
  const lines = candidate.lines ?? [];

  const textCadence = measureTextCadence(teacher);
  const speechCadence = measureSpeechCadence(teacher);
  const { preferredDurationMs, ...pacing } = planPacing(candidate, teacher, textCadence, speechCadence);
  const durationMs = Math.max(preferredDurationMs, fixedTeacherEnd(teacher));
  const rhythm = measureEditingRhythm(teacher);
  const zones = subjectZones(candidate, durationMs, canvas);

  const dialogue = buildDialogue(candidate, teacher, durationMs);
  const textItems = itemsOfKind(teacher, "text");
  const captions =
    textItems.length > 0
      ? designCaptions(candidate, dialogue, teacher, textItems, durationMs, textCadence, segmenter)
      : dialogue.map((clip, index) =>
          planClip({ ...copyPlain(clip), id: `${candidate.id}-text-${index + 1}`, track: "text", label: truncateLabel(lines[index] ?? clip.label, 24) }),
        );

  const clips = new Map<PlanTrackId, PlanClip[]>(planTracks.map((track) => [track.id, []]));
  const append = (id: PlanTrackId, added: readonly PlanClip[]) => clips.set(id, [...(clips.get(id) ?? []), ...added]);
  append("cut", buildCutClips(candidate, dialogue));
  append("speech", copyPlain(dialogue));
  append("text", captions);
  const bRoll = buildBRollClips(candidate, dialogue, teacher);
  append("b-roll", bRoll);

  const teacherMs = finiteOr(teacher.durationMs, 0);
  for (const track of teacher.timeline) {
    if (track.kind === "speech" || track.kind === "text" || (track.kind === "b-roll" && bRoll.length > 0)) continue;
    if (track.kind === "sticker") {
      clips.set("sticker", placeStickerClips(teacher, captions, durationMs));
      continue;
    }
    const id = trackOfKind[track.kind];
    if (id !== undefined)
      append(
        id,
        track.items.map((item) => copyTeacherItem(item, id, teacherMs, durationMs, teacher)),
      );
  }
  if ((clips.get("main-video") ?? []).length === 0) {
    append("main-video", [
      planClip({
        id: `${candidate.id}-main-video`,
        track: "main-video",
        label: "撮影した本人トーク",
        startMs: 0,
        endMs: durationMs,
        invariance: "variable",
        timingMode: "free",
      }),
    ]);
  }
  const teacherEffects = itemsOfKind(teacher, "effect");
  if (teacherEffects.length > 0) clips.set("effect", fillEffectRhythm(clips.get("effect") ?? [], teacherEffects, teacher, durationMs, rhythm));

  const planned: PlanTrack[] = planTracks.map((track) => ({
    id: track.id,
    label: track.label,
    group: track.group,
    clips: byStart(clips.get(track.id) ?? []),
  }));
  const { tracks, quality } = runPlanQualityLoop(planned, canvas, textCadence, rhythm, durationMs, zones, segmenter);
  const fidelity = auditBlueprintFidelity(teacher, planned, tracks, zones);

  return {
    schemaVersion: 1,
    candidateId: candidate.id,
    title: candidate.title,
    durationMs,
    canvas: { widthPx: canvas.widthPx, heightPx: canvas.heightPx },
    durationRange: { minMs: Math.round(durationMs * 0.82), preferredMs: durationMs, maxMs: Math.round(durationMs * 1.2) },
    pacing,
    dialogue,
    tracks,
    generationFlow: ["script", "edit-plan", "storyboard"],
    storyboardPanels: buildStoryboardPanels(candidate, dialogue, tracks),
    bRollProfile: bRollProfileOf(teacher, tracks, durationMs),
    coverageSubjects: coverageSubjectsOf(candidate),
    teacherBlueprintId: teacher.id,
    teacherBlueprintTitle: teacher.title,
    quality,
    fidelity,
    ruleSummary: ruleSummaryOf(tracks),
  };
}
