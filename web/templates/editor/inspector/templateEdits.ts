// Changes the template panel makes to an item's reusable template.
import type { BlueprintTemplate, ContentMode, TemplateRole, TemplateUsage, TextCapacity } from "../../blueprint";

export const templateRoles: readonly { id: TemplateRole; label: string }[] = [
  { id: "hook", label: "冒頭フック" },
  { id: "context", label: "前提・状況" },
  { id: "problem", label: "悩み・不安" },
  { id: "proof", label: "根拠・実績" },
  { id: "transition", label: "展開転換" },
  { id: "benefit", label: "価値・ベネフィット" },
  { id: "offer", label: "価格・オファー" },
  { id: "cta", label: "行動喚起" },
  { id: "brand", label: "ブランド" },
  { id: "support", label: "理解補助" },
  { id: "general", label: "本文・汎用" },
];

export const contentModes: readonly { id: ContentMode; label: string }[] = [
  { id: "preserve", label: "文言も固定" },
  { id: "adapt", label: "型を保持して調整" },
  { id: "replace", label: "文言を置換" },
];

export type UsageField = Pick<TemplateUsage, "whenToUse" | "role" | "contentMode">;

export function templateWithUsage(template: BlueprintTemplate, change: Partial<UsageField>): BlueprintTemplate {
  return { ...template, usage: { ...template.usage, ...change } };
}

/** A comma-separated list of labels: each piece trimmed, empty pieces dropped. */
export function parseTemplateLabels(text: string): string[] {
  return text
    .split(",")
    .map((piece) => piece.trim())
    .filter((piece) => piece !== "");
}

export function templateWithLabels(template: BlueprintTemplate, text: string): BlueprintTemplate {
  return { ...template, usage: { ...template.usage, labels: parseTemplateLabels(text) } };
}

export type CapacityField = "maxCharacters" | "maxCharactersPerLine" | "maxLines";

/**
 * A capacity set by hand: at least 1, and marked "manual" so that normalization keeps it instead
 * of estimating it again from the text. A template without a capacity is left as it is.
 */
export function templateWithCapacity(template: BlueprintTemplate, field: CapacityField, typed: number): BlueprintTemplate {
  const capacity = template.defaults.textCapacity;
  if (capacity === undefined) return template;
  const value = Math.max(1, Number.isFinite(typed) ? typed : 1);
  const textCapacity: TextCapacity = { ...capacity, [field]: value, measurementBasis: "manual" };
  return { ...template, defaults: { ...template.defaults, textCapacity } };
}
