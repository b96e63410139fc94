import { adjustablePropertiesFor } from "./adjustableProperties";
import { readCanvas } from "./canvas";
import { applyItemDefaults } from "./itemDefaults";
import { effectiveInvariance } from "./itemReading";
import { estimateTextCapacity } from "./textCapacity";
import { anchorTextStyle } from "./textGeometry";
import { withTextStyleDefaults } from "./textStyle";
import { inferTemplateUsage } from "./templateUsage";
import {
  blueprintTracks,
  isBlueprintKind,
  type BlueprintCanvas,
  type BlueprintItem,
  type BlueprintKind,
  type BlueprintTemplate,
  type BlueprintTextStyle,
  type BlueprintTrack,
  type TeacherVideoBlueprint,
  type TeacherVideoBlueprintInput,
  type TemplateDefaults,
  type TextCapacity,
} from "./types";
import { copyJson, finiteOr } from "./values";

/** The error a document with a track or item kind outside the nine fails with. */
export function trackKindNotAllowed(kind: unknown): Error {
  return new Error(`teacher_blueprint_track_kind_not_allowed:${String(kind)}`);
}

const listOf = <T>(value: readonly T[] | undefined): readonly T[] => (Array.isArray(value) ? value : []);

/** Completes the styles an item carries: its text and the calibration's recorded values. */
function completeItemStyles(item: BlueprintItem): BlueprintItem {
  if (item.text != null) item.text = withTextStyleDefaults(item.text);
  const calibration = item.textCalibration;
  if (calibration != null) {
    if (calibration.detectedValue != null) calibration.detectedValue = withTextStyleDefaults(calibration.detectedValue);
    if (calibration.confirmedValue != null) calibration.confirmedValue = withTextStyleDefaults(calibration.confirmedValue);
  }
  return item;
}

export type TimelineNormalized<B extends TeacherVideoBlueprintInput> = Omit<B, "timeline"> & { timeline: BlueprintTrack[] };

/**
 * A copy of the document with its timeline as the nine tracks in their fixed order, each item on
 * the track of its own kind whatever track it came in, and every text style completed. Throws on
 * the first track or item whose kind is not one of the nine.
 */
export function normalizeBlueprintTimeline<B extends TeacherVideoBlueprintInput>(blueprint: B): TimelineNormalized<B> {
  const copy = copyJson(blueprint);
  const itemsByKind = new Map<BlueprintKind, BlueprintItem[]>(blueprintTracks.map((track) => [track.kind, []]));
  for (const track of listOf(copy.timeline)) {
    if (!isBlueprintKind(track?.kind)) throw trackKindNotAllowed(track?.kind);
    for (const item of listOf(track.items)) {
      if (!isBlueprintKind(item?.kind)) throw trackKindNotAllowed(item?.kind);
      itemsByKind.get(item.kind)?.push(completeItemStyles(item as BlueprintItem));
    }
  }
  const timeline = blueprintTracks.map((track) => ({ id: track.id, kind: track.kind, label: track.label, items: itemsByKind.get(track.kind) ?? [] }));
  return { ...copy, timeline };
}

const defaultsMembers = ["durationMode", "durationMs", "text", "textCapacity", "sticker", "overlay", "speech", "effect", "video", "audio"] as const;

/** The defaults' members in record order, absent ones left out. */
function orderedDefaults(members: TemplateDefaults): TemplateDefaults {
  const entries = defaultsMembers.filter((member) => members[member] !== undefined).map((member) => [member, members[member]]);
  return Object.fromEntries(entries) as TemplateDefaults;
}

const copyPresent = <T>(value: T | null | undefined): T | undefined => (value == null ? undefined : copyJson(value));

/**
 * The template an item suggests. `canvas` is the document's own member: a document without one
 * gets unanchored template texts, while the capacity estimate falls back to 1080 by 1920.
 */
export function deriveItemTemplate(item: BlueprintItem, videoDurationMs: number, canvas?: BlueprintCanvas): BlueprintTemplate {
  const text: BlueprintTextStyle | undefined = item.text == null ? undefined : anchorTextStyle(item.text, canvas);
  const startMs = finiteOr(item.startMs, 0);
  return {
    id: item.templateId ?? `tpl-${item.id}`,
    kind: item.kind,
    name: `${item.label ?? ""}テンプレート`,
    usage: inferTemplateUsage(item, videoDurationMs, effectiveInvariance(item)?.level),
    sourceItemIds: [item.id],
    defaults: orderedDefaults({
      durationMode: item.durationMode ?? "timed",
      // The item's own span, also for a full-video item: it is what the template was cut from.
      durationMs: Math.max(1, finiteOr(item.endMs, startMs) - startMs),
      text,
      textCapacity: text === undefined ? undefined : estimateTextCapacity(text, canvas),
      sticker: copyPresent(item.sticker),
      overlay: copyPresent(item.overlay),
      speech: copyPresent(item.speech),
      effect: copyPresent(item.effect),
      video: copyPresent(item.video),
      audio: copyPresent(item.audio),
    }),
    adjustableProperties: adjustablePropertiesFor(item.kind),
  };
}

/**
 * What the user chose for a template survives its rebuilding: the name, the usage, a capacity set
 * by hand, and properties they added to the adjustable list.
 */
export function keepTemplateChoices(derived: BlueprintTemplate, current: BlueprintTemplate | undefined): BlueprintTemplate {
  if (current == null) return derived;
  const capacity: TextCapacity | undefined = current.defaults?.textCapacity;
  const adjustable = new Set([...derived.adjustableProperties, ...listOf(current.adjustableProperties)]);
  return {
    ...derived,
    name: typeof current.name === "string" ? current.name : derived.name,
    usage: current.usage == null ? derived.usage : copyJson(current.usage),
    defaults: capacity?.measurementBasis === "manual" ? orderedDefaults({ ...derived.defaults, textCapacity: copyJson(capacity) }) : derived.defaults,
    adjustableProperties: [...adjustable],
  };
}

/**
 * The canonical document: the normalized timeline, item defaults filled in, and one template per
 * item in timeline order, rebuilt from the item but keeping the user's choices of the template of
 * the same id. Templates of items that are gone disappear. Throws as `normalizeBlueprintTimeline`.
 */
export function normalizeBlueprint(blueprint: TeacherVideoBlueprintInput): TeacherVideoBlueprint {
  const normalized = normalizeBlueprintTimeline(blueprint);
  const current = new Map<unknown, BlueprintTemplate>();
  for (const template of listOf(normalized.templates)) if (!current.has(template?.id)) current.set(template?.id, template);
  const timeline = normalized.timeline.map((track) => ({ ...track, items: track.items.map(applyItemDefaults) }));
  const canvas = readCanvas(normalized.canvas);
  const templates = timeline.flatMap((track) =>
    track.items.map((item) => keepTemplateChoices(deriveItemTemplate(item, normalized.durationMs, canvas), current.get(item.templateId))),
  );
  return { ...normalized, timeline, templates };
}
