// The template of a teacher item, looked up once per blueprint. Planning one script asks for
// the templates of the same few hundred items thousands of times, and each plain lookup walks
// the whole template list. Blueprints are values: a list is never changed once made (the model
// returns a new one for every change), so what was found in it stays true.
import { templateForItem, type BlueprintItem, type BlueprintTemplate, type TeacherVideoBlueprint } from "../templates/blueprint";

const found = new WeakMap<readonly BlueprintTemplate[], Map<BlueprintItem, BlueprintTemplate | undefined>>();

/** `templateForItem`, remembered per template list and item. */
export function teacherTemplate(blueprint: Pick<TeacherVideoBlueprint, "templates">, item: BlueprintItem): BlueprintTemplate | undefined {
  const templates = blueprint.templates;
  if (!Array.isArray(templates)) return templateForItem(blueprint, item);
  let known = found.get(templates);
  if (known === undefined) {
    known = new Map();
    found.set(templates, known);
  }
  if (known.has(item)) return known.get(item);
  const template = templateForItem(blueprint, item);
  known.set(item, template);
  return template;
}
