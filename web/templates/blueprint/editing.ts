import { normalizeBlueprint } from "./normalize";
import { withTextStyleDefaults } from "./textStyle";
import type { BlueprintItem, BlueprintTemplate, TeacherVideoBlueprint, TextCalibration } from "./types";
import { copyJson } from "./values";

/**
 * A copy whose templates of this id are the updater's result. Templates are not rebuilt here, so
 * what the user sets on a template stands until the next normalization keeps or replaces it.
 */
export function updateTemplate(blueprint: TeacherVideoBlueprint, templateId: string, updater: (template: BlueprintTemplate) => BlueprintTemplate): TeacherVideoBlueprint {
  const copy = copyJson(blueprint);
  if (!Array.isArray(copy.templates)) return copy;
  return { ...copy, templates: copy.templates.map((template) => (template.id === templateId ? copyJson(updater(template)) : template)) };
}

/** A copy whose items of this id are the updater's result, normalized again (templates follow the item). */
export function updateBlueprintItem(blueprint: TeacherVideoBlueprint, itemId: string, updater: (item: BlueprintItem) => BlueprintItem): TeacherVideoBlueprint {
  const copy = copyJson(blueprint);
  const timeline = (Array.isArray(copy.timeline) ? copy.timeline : []).map((track) =>
    Array.isArray(track.items) ? { ...track, items: track.items.map((item) => (item.id === itemId ? updater(item) : item)) } : track,
  );
  return normalizeBlueprint({ ...copy, timeline });
}

/**
 * Records the item's current text style as the answer the user confirmed. The first detected
 * value is kept across confirmations, so the differences from the analysis stay countable; the
 * calibration keeps nothing else but its iterations.
 */
export function confirmTextCalibration(blueprint: TeacherVideoBlueprint, itemId: string, confirmedAt: string = new Date().toISOString()): TeacherVideoBlueprint {
  return updateBlueprintItem(blueprint, itemId, (item) => {
    if (item.text == null) return item;
    const previous = item.textCalibration;
    const calibration: TextCalibration = {
      detectedValue: withTextStyleDefaults(previous?.detectedValue ?? item.text),
      confirmedValue: withTextStyleDefaults(item.text),
      confirmedAt,
    };
    if (Array.isArray(previous?.iterations)) calibration.iterations = copyJson(previous.iterations);
    return { ...item, textCalibration: calibration };
  });
}

/** Chooses one of the item's connector candidates; an id that is not among them changes nothing. */
export function selectConnectorCandidate(blueprint: TeacherVideoBlueprint, itemId: string, candidateId: string): TeacherVideoBlueprint {
  return updateBlueprintItem(blueprint, itemId, (item) => {
    const analysis = item.connectorAnalysis;
    const candidates = Array.isArray(analysis?.candidates) ? analysis.candidates : [];
    if (analysis == null || !candidates.some((candidate) => candidate.id === candidateId)) return item;
    return { ...item, connectorAnalysis: { ...analysis, selectedCandidateId: candidateId } };
  });
}
