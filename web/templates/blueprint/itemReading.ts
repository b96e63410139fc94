import type { BlueprintItem, BlueprintTemplate, ItemInvariance, TeacherVideoBlueprint } from "./types";
import { finiteOr } from "./values";

/** What the user confirmed about the item's invariance, else what the comparison detected. */
export function effectiveInvariance(item: BlueprintItem): ItemInvariance | undefined {
  return item.invariance?.confirmed ?? item.invariance?.detected ?? undefined;
}

/**
 * Where the item plays: a full-video item spans the whole video (at least 1 ms, so it stays
 * visible on an empty timeline); any other item keeps its own times.
 */
export function effectiveItemTiming(item: BlueprintItem, videoDurationMs: number): { startMs: number; endMs: number } {
  if (item.durationMode === "full-video") return { startMs: 0, endMs: Math.max(1, Math.round(finiteOr(videoDurationMs, 0))) };
  const startMs = finiteOr(item.startMs, 0);
  return { startMs, endMs: finiteOr(item.endMs, startMs) };
}

/** The first template of the item's template id ("tpl-" and its id when it has none). */
export function templateForItem(blueprint: Pick<TeacherVideoBlueprint, "templates">, item: BlueprintItem): BlueprintTemplate | undefined {
  const id = item.templateId ?? `tpl-${item.id}`;
  return blueprint.templates?.find((template) => template.id === id);
}
