// Small documents for the model's tests.
import { hookTextStyle } from "./sampleBlueprint";
import type { BlueprintItem, BlueprintTextStyle, TeacherVideoBlueprint, TextEffect } from "./types";

/** Freezes a value and everything inside it, so a function that changes its argument throws. */
export function deepFreeze<T>(value: T): T {
  if (value !== null && typeof value === "object") {
    for (const inner of Object.values(value)) deepFreeze(inner);
    Object.freeze(value);
  }
  return value;
}

/** The sample's hook style without its effect. */
export function textStyle(overrides: Partial<BlueprintTextStyle> = {}): BlueprintTextStyle {
  const { effectStack, ...plain } = hookTextStyle();
  void effectStack;
  return { ...plain, ...overrides };
}

/** The sample hook's effect under another id. */
export function textEffect(id: string): TextEffect {
  const [effect] = hookTextStyle().effectStack ?? [];
  if (effect === undefined) throw new Error("the sample hook has no effect");
  return { ...effect, id };
}

export function timedItem(kind: BlueprintItem["kind"], id: string, overrides: Partial<BlueprintItem> = {}): BlueprintItem {
  return { id, kind, label: id, startMs: 1000, endMs: 3000, ...overrides };
}

/** A document of the given items, all on one track, as a stored file might hold them. */
export function documentOf(items: BlueprintItem[], overrides: Partial<TeacherVideoBlueprint> = {}): TeacherVideoBlueprint {
  return {
    schemaVersion: 1,
    id: "default",
    accountSlug: "korvena",
    title: "テスト",
    durationMs: 32000,
    canvas: { widthPx: 1080, heightPx: 1920 },
    timeline: [{ id: "text", kind: "text", label: "テキスト", items }],
    templates: [],
    ...overrides,
  };
}
