// Teacher items as sources of plan clips: which teacher template carries a new line, the
// template as one clip uses it, and a teacher item copied onto the new timeline.
import { effectiveInvariance, finiteOr, type BlueprintItem, type InvarianceLevel, type TeacherVideoBlueprint, type TemplateDefaults } from "../templates/blueprint";
import { teacherTemplate } from "./teacherTemplates";
import { countCaptionCharacters } from "./captionCharacters";
import { compatibleRoles, lineRole } from "./captionRoles";
import { copyPlain, itemSpan, planClip } from "./planClip";
import { outsideShapeCards } from "./planStickers";
import type { PlanAdjustment, PlanClip, PlanTemplate, PlanTrackId, TimingMode } from "./planTypes";

type Blueprint = Pick<TeacherVideoBlueprint, "timeline" | "templates">;

/** The invariance level and timing mode a teacher item passes on ("variable" and "free" when it says nothing). */
export function itemRules(item: BlueprintItem): { invariance: InvarianceLevel; timingMode: TimingMode } {
  const invariance = effectiveInvariance(item);
  return { invariance: invariance?.level ?? "variable", timingMode: invariance?.timing?.mode ?? "free" };
}

/** Where a line stands in the script, as the template stages name it. */
export function lineStage(lineIndex: number, lineCount: number): string {
  if (lineIndex === 0) return "opening";
  if (lineIndex === lineCount - 1) return "closing";
  return lineIndex / Math.max(1, lineCount - 1) < 0.55 ? "development" : "resolution";
}

function maxCharactersOf(blueprint: Blueprint, item: BlueprintItem): number {
  return finiteOr(teacherTemplate(blueprint, item)?.defaults.textCapacity?.maxCharacters, 0);
}

/**
 * The teacher item whose template should carry a line (or one cue of it): the same role before a
 * related one, the same stage before any stage, one whose capacity holds the text before one
 * that nearly does, before the largest. Successive cues rotate among the first four candidates.
 */
export function pickTemplateItem(
  blueprint: Blueprint,
  items: readonly BlueprintItem[],
  text: string,
  lineIndex: number,
  lineCount: number,
  role?: string,
  cueIndex = 0,
): BlueprintItem | undefined {
  if (items.length === 0) return undefined;
  const wanted = role ?? lineRole(text, lineIndex, lineCount);
  const stage = lineStage(lineIndex, lineCount);
  const pool = outsideShapeCards(blueprint, items);
  const usage = (item: BlueprintItem) => teacherTemplate(blueprint, item)?.usage;
  const related = new Set(compatibleRoles(wanted).filter((candidate) => candidate !== wanted));
  const exact = pool.filter((item) => usage(item)?.role === wanted);
  const near = pool.filter((item) => related.has(usage(item)?.role ?? "general"));
  const atStage = (list: BlueprintItem[]) => list.filter((item) => usage(item)?.stage === stage);
  const lists = [atStage(exact), exact, atStage(near), near];
  const needed = countCaptionCharacters(text);
  const capacity = (item: BlueprintItem) => maxCharactersOf(blueprint, item);
  const rotate = (list: readonly BlueprintItem[]) => list[cueIndex % Math.max(1, Math.min(4, list.length))];

  const largest = (list: readonly BlueprintItem[]) => rotate([...list].sort((a, b) => capacity(b) - capacity(a) || itemSpan(a).startMs - itemSpan(b).startMs));
  const fits = (list: readonly BlueprintItem[]) =>
    rotate(list.filter((item) => capacity(item) >= needed).sort((a, b) => itemSpan(a).startMs - itemSpan(b).startMs || itemSpan(a).endMs - itemSpan(b).endMs));
  const nearly = (list: readonly BlueprintItem[]) => largest(list.filter((item) => capacity(item) / Math.max(1, needed) >= 0.55));
  for (const choose of [fits, nearly, largest]) {
    for (const list of lists) {
      const chosen = choose(list);
      if (chosen !== undefined) return chosen;
    }
  }
  return undefined;
}

/**
 * The item's template as one clip uses it, or nothing when the item has no template. The
 * overrides replace whole members of the defaults: an override `text` replaces the whole text.
 */
export function templateInstance(
  blueprint: Pick<TeacherVideoBlueprint, "templates">,
  item: BlueprintItem,
  overrides: Partial<TemplateDefaults> = {},
  adjustments: readonly PlanAdjustment[] = [],
): PlanTemplate | undefined {
  const template = teacherTemplate(blueprint, item);
  if (template === undefined) return undefined;
  const laid = Object.fromEntries(Object.entries(overrides).filter(([, value]) => value !== undefined));
  // One round trip copies everything: the defaults come out twice, as two separate objects.
  const copied = copyPlain({
    usage: template.usage,
    sourceDefaults: template.defaults,
    properties: { ...template.defaults, ...laid },
    adjustments: [...adjustments],
  });
  return {
    id: template.id,
    name: template.name,
    usage: copied.usage,
    sourceItemId: item.id,
    sourceDefaults: copied.sourceDefaults,
    properties: copied.properties,
    adjustments: copied.adjustments,
  };
}

const timingAdjustment: PlanAdjustment = { property: "timing", reason: "新しい動画尺に合わせて教師タイミングを比率調整" };

/**
 * A teacher item on the new timeline: a full-video item spans the new video, a fixed one keeps
 * its times, any other has its times scaled from the teacher's length to the new one.
 */
export function copyTeacherItem(
  item: BlueprintItem,
  track: PlanTrackId,
  teacherDurationMs: number,
  durationMs: number,
  blueprint: Pick<TeacherVideoBlueprint, "templates">,
): PlanClip {
  const rules = itemRules(item);
  const common = {
    id: `teacher-${item.id}`,
    track,
    label: item.label,
    ...rules,
    sourceItemId: item.id,
    connectorAnalysis: copyPlain(item.connectorAnalysis ?? undefined),
  };
  if (item.durationMode === "full-video") {
    return planClip({ ...common, startMs: 0, endMs: durationMs, template: templateInstance(blueprint, item) });
  }
  const { startMs, endMs } = itemSpan(item);
  if (rules.invariance === "fixed" || rules.timingMode === "fixed") {
    return planClip({ ...common, startMs, endMs, template: templateInstance(blueprint, item) });
  }
  const teacherMs = finiteOr(teacherDurationMs, 0);
  const factor = teacherMs === 0 ? 1 : durationMs / teacherMs;
  return planClip({
    ...common,
    startMs: Math.round(startMs * factor),
    endMs: Math.round(endMs * factor),
    template: templateInstance(blueprint, item, {}, factor === 1 ? [] : [timingAdjustment]),
  });
}
