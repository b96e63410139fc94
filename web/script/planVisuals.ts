// The picture side of a plan beside its captions: a cut per line, the script's supporting footage
// as B-roll, the teacher's stickers where they still frame a caption, and effects often enough
// to keep the teacher's rhythm.
import { effectiveInvariance, finiteNumber, finiteOr, type BlueprintItem, type TeacherVideoBlueprint } from "../templates/blueprint";
import { editingRhythmOfTimeline } from "./planCadence";
import { byStartThenEnd, itemDuration, itemSpan, itemsOfKind, planClip, truncateLabel } from "./planClip";
import { overlapsInTime } from "./planGeometry";
import { distinctSorted, percentile } from "./planStatistics";
import { isMatteSticker, teacherStickerStyle } from "./planStickers";
import { copyTeacherItem, templateInstance } from "./planTemplates";
import type { EditingRhythm, PlanAdjustment, PlanClip, ScriptCandidate } from "./planTypes";

type Blueprint = Pick<TeacherVideoBlueprint, "timeline" | "templates" | "durationMs">;

const present = (text: string | undefined): string | undefined => (typeof text === "string" && text !== "" ? text : undefined);

/** One cut per line, named by the line's shooting instruction, else the line, else the concept. */
export function buildCutClips(candidate: Pick<ScriptCandidate, "id" | "lines" | "shotGuide" | "concept">, dialogue: readonly PlanClip[]): PlanClip[] {
  return dialogue.map((line, index) => {
    const name = present(candidate.shotGuide?.[index]) ?? present(candidate.lines[index]) ?? candidate.concept ?? "";
    return planClip({
      id: `${candidate.id}-cut-${index + 1}`,
      track: "cut",
      label: `カット ${index + 1}｜${truncateLabel(name, 18)}`,
      startMs: line.startMs,
      endMs: line.endMs,
      invariance: "variable",
      timingMode: "free",
      lineId: line.lineId,
    });
  });
}

/** The typical length of the teacher's B-roll shots (each counted at least `floorMs`), 3 s without any. */
export function teacherBRollReference(items: readonly BlueprintItem[], floorMs: number): number {
  return percentile(
    items.map((item) => Math.max(floorMs, itemDuration(item))),
    0.5,
    3000,
  );
}

const bRollAdjustments: readonly PlanAdjustment[] = [
  { property: "video.sourceRole", reason: "台本の意味に合う補助映像へ置換" },
  { property: "timing", reason: "対象セリフのアンカー位置へ同期" },
];

/**
 * The script's supporting footage over its lines, as many shots as the teacher used at most,
 * each as long as asked (else as the teacher's typical shot) but within 82 % of its line, placed
 * at the line's lead, centre or tail.
 */
export function buildBRollClips(candidate: Pick<ScriptCandidate, "id" | "supportingFootage">, dialogue: readonly PlanClip[], blueprint: Blueprint): PlanClip[] {
  const footage = (candidate.supportingFootage ?? []).filter((entry) => Number.isInteger(entry.lineIndex) && entry.lineIndex >= 0 && entry.lineIndex < dialogue.length);
  if (footage.length === 0) return [];
  const teacher = itemsOfKind(blueprint, "b-roll");
  const first = teacher[0];
  const invariance = first === undefined ? undefined : effectiveInvariance(first);
  const limit = Math.max(0, finiteNumber(invariance?.occurrence?.maxCount) ?? footage.length);
  const reference = teacherBRollReference(teacher, 600);

  return footage.slice(0, limit).flatMap((entry) => {
    const line = dialogue[entry.lineIndex];
    if (line === undefined) return [];
    const span = Math.max(1, line.endMs - line.startMs);
    const length = Math.max(900, Math.min(finiteNumber(entry.preferredDurationMs) ?? reference, Math.round(span * 0.82)));
    const anchorMs =
      entry.anchor === "lead"
        ? line.startMs + Math.min(700, Math.round(span * 0.12))
        : entry.anchor === "tail"
          ? line.endMs - length - Math.min(300, Math.round(span * 0.05))
          : line.startMs + Math.round((span - length) / 2);
    const startMs = Math.max(line.startMs, Math.min(line.endMs - length, anchorMs));
    return [
      planClip({
        id: `${candidate.id}-broll-${entry.id}`,
        track: "b-roll",
        label: `B-roll｜${entry.label}`,
        startMs,
        endMs: startMs + length,
        invariance: invariance?.level ?? "variable",
        timingMode: invariance?.timing?.mode ?? "anchor-relative",
        sourceItemId: first?.id,
        lineId: line.lineId,
        semanticRole: entry.editPurpose === "illustration" ? "context" : entry.editPurpose,
        durationRange: { minMs: Math.max(700, Math.round(length * 0.72)), preferredMs: length, maxMs: Math.round(length * 1.25) },
        template: first === undefined ? undefined : templateInstance(blueprint, first, {}, bRollAdjustments),
        mediaPath: entry.assetPath,
        mediaAlt: entry.assetAlt,
        displayMode: entry.displayMode,
        shotInstruction: entry.shotInstruction,
        editPurpose: entry.editPurpose,
      }),
    ];
  });
}

const followAdjustment: PlanAdjustment = { property: "timing", reason: "教師動画で同時に構成されていたテロップ区間へカード／アイコンを追従" };

/**
 * The teacher's stickers on the new timeline. A card or icon goes with the captions that took
 * over the teacher texts shown beside it, and stretches over them; a card with none is dropped,
 * an icon with none marks the first calls to action. A picture with an opaque background is
 * never placed.
 */
export function placeStickerClips(blueprint: Blueprint, captions: readonly PlanClip[], durationMs: number): PlanClip[] {
  const teacherMs = finiteOr(blueprint.durationMs, 0);
  const teacherTexts = new Map(itemsOfKind(blueprint, "text").map((item) => [item.id, itemSpan(item)]));
  const placed: PlanClip[] = [];
  for (const item of itemsOfKind(blueprint, "sticker")) {
    const style = teacherStickerStyle(blueprint, item);
    const copy = copyTeacherItem(item, "sticker", teacherMs, durationMs, blueprint);
    if (style !== undefined && isMatteSticker(style)) continue;
    if (style === undefined || item.durationMode === "full-video") {
      placed.push(copy);
      continue;
    }
    const span = itemSpan(item);
    let partners = captions.filter((caption) => {
      const source = caption.sourceItemId === undefined ? undefined : teacherTexts.get(caption.sourceItemId);
      return source !== undefined && overlapsInTime(source, span);
    });
    if (partners.length === 0 && style.contentType === "shape") continue;
    if (partners.length === 0 && style.contentType === "icon") {
      partners = captions.filter((caption) => caption.semanticRole === "cta").slice(0, 2);
      if (partners.length === 0) continue;
    }
    if (partners.length === 0) {
      placed.push(copy);
      continue;
    }
    placed.push({
      ...copy,
      startMs: Math.min(...partners.map((partner) => partner.startMs)),
      endMs: Math.max(...partners.map((partner) => partner.endMs)),
      template: copy.template === undefined ? undefined : { ...copy.template, adjustments: [...copy.template.adjustments, followAdjustment] },
    });
  }
  return byStartThenEnd(placed.map(planClip));
}

const rhythmAdjustment: PlanAdjustment = { property: "timing", reason: "教師動画のエフェクト間隔上限を超えない位置へ追加" };

/** The shortest gap between effects the rhythm allows: the analysed one from 300 ms up, else the teacher timeline's. */
function effectGapLimit(blueprint: Blueprint, rhythm: Pick<EditingRhythm, "maxEffectGapMs">): number {
  const given = finiteNumber(rhythm.maxEffectGapMs);
  return given !== undefined && given >= 300 ? given : editingRhythmOfTimeline(blueprint).maxEffectGapMs;
}

/**
 * The effect track with the teacher's effects repeated (in turn) wherever two effects lie further
 * apart than the rhythm allows, one gap-length after the earlier. At most one insertion per
 * 300 ms of video, so no limit can make the filling run away.
 */
export function fillEffectRhythm(
  effects: readonly PlanClip[],
  teacherEffects: readonly BlueprintItem[],
  blueprint: Blueprint,
  durationMs: number,
  rhythm: Pick<EditingRhythm, "maxEffectGapMs">,
): PlanClip[] {
  if (teacherEffects.length === 0) return byStartThenEnd(effects);
  const gap = effectGapLimit(blueprint, rhythm);
  const times = distinctSorted([0, ...effects.map((effect) => effect.startMs), durationMs]);
  let budget = Math.max(0, Math.floor(durationMs / 300));
  let turn = 0;
  const added: PlanClip[] = [];
  for (let index = 0; index + 1 < times.length; index += 1) {
    let from = times[index] ?? 0;
    const to = times[index + 1] ?? from;
    while (to - from > gap && budget > 0) {
      budget -= 1;
      const at = from + gap;
      const item = teacherEffects[turn % teacherEffects.length] as BlueprintItem;
      const length = Math.min(1500, Math.max(300, itemDuration(item)));
      const copy = copyTeacherItem(item, "effect", finiteOr(blueprint.durationMs, 0), durationMs, blueprint);
      added.push(
        planClip({
          ...copy,
          id: `rhythm-${item.id}-${at}`,
          label: `編集リズム補助：${item.label}`,
          startMs: at,
          endMs: Math.min(durationMs, at + length),
          invariance: "variable",
          timingMode: "free",
          template: templateInstance(blueprint, item, {}, [rhythmAdjustment]),
        }),
      );
      from = at;
      turn += 1;
    }
  }
  return byStartThenEnd([...effects, ...added]);
}
