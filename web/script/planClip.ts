// Small pieces every plan step shares: reading a teacher item's times, writing a clip with its
// members in record order, line ids and labels.
import { finiteOr, type BlueprintItem, type BlueprintKind, type TeacherVideoBlueprint } from "../templates/blueprint";
import { toCharacters } from "./captionCharacters";
import type { PlanClip } from "./planTypes";

/**
 * A deep copy of plain data (objects, lists, texts, numbers, booleans, null) that leaves out
 * undefined members as a JSON round trip does, at a fraction of its cost: the quality loop
 * copies whole plans, and a plan of a few hundred clips carries thousands of small records.
 */
export function copyPlain<T>(value: T): T {
  if (value === null || typeof value !== "object") return value;
  if (Array.isArray(value)) return value.map((entry: unknown) => copyPlain(entry)) as T;
  const copy: Record<string, unknown> = {};
  for (const [key, member] of Object.entries(value)) if (member !== undefined) copy[key] = copyPlain(member);
  return copy as T;
}

/** A teacher item's own start and end; a missing end is the start, a missing start 0. */
export function itemSpan(item: Pick<BlueprintItem, "startMs" | "endMs">): { startMs: number; endMs: number } {
  const startMs = finiteOr(item.startMs, 0);
  return { startMs, endMs: finiteOr(item.endMs, startMs) };
}

export function itemDuration(item: Pick<BlueprintItem, "startMs" | "endMs">): number {
  const { startMs, endMs } = itemSpan(item);
  return endMs - startMs;
}

/** The blueprint's items of one kind, in timeline order. */
export function itemsOfKind(blueprint: Pick<TeacherVideoBlueprint, "timeline">, kind: BlueprintKind): BlueprintItem[] {
  return blueprint.timeline.filter((track) => track.kind === kind).flatMap((track) => track.items);
}

/** "L" and the 1-based line number in three digits: the id the video pipeline joins lines on. */
export function lineIdOf(lineIndex: number): string {
  return `L${String(lineIndex + 1).padStart(3, "0")}`;
}

/** The text when it has at most `limit` characters (code points), else its first `limit` and "…". */
export function truncateLabel(text: string, limit: number): string {
  const characters = toCharacters(text);
  return characters.length <= limit ? text : `${characters.slice(0, limit).join("")}…`;
}

const clipMembers = [
  "id",
  "track",
  "label",
  "startMs",
  "endMs",
  "invariance",
  "timingMode",
  "sourceItemId",
  "lineId",
  "captionGroupId",
  "semanticRole",
  "placementHint",
  "durationRange",
  "template",
  "connectorAnalysis",
  "mediaPath",
  "mediaAlt",
  "displayMode",
  "shotInstruction",
  "editPurpose",
] as const satisfies readonly (keyof PlanClip)[];

/** The clip with its members in record order and absent optional members left out. */
export function planClip(clip: PlanClip): PlanClip {
  const entries = clipMembers.filter((member) => clip[member] !== undefined).map((member) => [member, clip[member]]);
  return Object.fromEntries(entries) as PlanClip;
}

/** Clips by start, then end; clips that tie keep their order. */
export function byStartThenEnd<C extends Pick<PlanClip, "startMs" | "endMs">>(clips: readonly C[]): C[] {
  return [...clips].sort((a, b) => a.startMs - b.startMs || a.endMs - b.endMs);
}

export function byStart<C extends Pick<PlanClip, "startMs">>(clips: readonly C[]): C[] {
  return [...clips].sort((a, b) => a.startMs - b.startMs);
}
