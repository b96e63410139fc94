// Which panels the inspector column shows for the selected timeline item.
import type { BlueprintItem, TeacherVideoBlueprint } from "../blueprint";

export type InspectorContent = "overview" | "text-calibration" | "speech" | "se" | "bgm" | "visual" | "none";

export function findItem(document: TeacherVideoBlueprint, itemId: string | undefined): BlueprintItem | undefined {
  if (itemId === undefined) return undefined;
  for (const track of document.timeline) {
    const item = track.items.find((candidate) => candidate.id === itemId);
    if (item) return item;
  }
  return undefined;
}

/**
 * The kind's own panel: a text with a style gets the calibration, a speech item with speech data
 * its details, the audio and visual kinds their connector results; no selection and the main
 * video show the teacher video overview. A text without style or a speech item without speech
 * shows nothing beyond the period and template panels.
 */
export function inspectorContentFor(item: BlueprintItem | undefined): InspectorContent {
  if (item === undefined) return "overview";
  switch (item.kind) {
    case "main-video":
      return "overview";
    case "text":
      return item.text ? "text-calibration" : "none";
    case "speech":
      return item.speech ? "speech" : "none";
    case "se":
      return "se";
    case "bgm":
      return "bgm";
    case "sticker":
    case "effect":
    case "overlay":
    case "b-roll":
      return "visual";
  }
}
