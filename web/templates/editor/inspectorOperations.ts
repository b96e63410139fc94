// What the inspector asks of the editor: one operation at a time, through one `onEdit`. The
// document operations are changes of the blueprint, each one undo step unless it says otherwise;
// the view operations move the editor without touching the document.
import {
  confirmTextCalibration,
  selectConnectorCandidate,
  updateBlueprintItem,
  updateTemplate,
  type BlueprintItem,
  type BlueprintTemplate,
  type BlueprintTextStyle,
  type DurationMode,
  type StickerStyle,
  type TeacherVideoBlueprint,
} from "../blueprint";

export type InspectorViewOperation =
  /** Back from the item to the teacher video's overview. */
  { kind: "back" } | { kind: "chooseVideo"; file: File } | { kind: "seek"; ms: number };

export type InspectorDocumentOperation =
  | { kind: "durationMode"; item: BlueprintItem; mode: DurationMode }
  | { kind: "template"; template: BlueprintTemplate }
  /** A text edit; a drag in progress passes `record: false` so that the whole drag is one step. */
  | { kind: "text"; item: BlueprintItem; text: BlueprintTextStyle; record: boolean }
  | { kind: "confirmCalibration"; item: BlueprintItem }
  | { kind: "sticker"; item: BlueprintItem; sticker: StickerStyle }
  | { kind: "candidate"; item: BlueprintItem; candidateId: string };

export type InspectorOperation = InspectorViewOperation | InspectorDocumentOperation;

export interface DocumentEdit {
  change: (present: TeacherVideoBlueprint) => TeacherVideoBlueprint;
  /** Whether the change is an undo step of its own. */
  record: boolean;
}

export function isDocumentOperation(operation: InspectorOperation): operation is InspectorDocumentOperation {
  return operation.kind !== "back" && operation.kind !== "chooseVideo" && operation.kind !== "seek";
}

const itemEdit = (target: BlueprintItem, change: (item: BlueprintItem) => BlueprintItem, record = true): DocumentEdit => ({
  change: (present) => updateBlueprintItem(present, target.id, change),
  record,
});

/** The change a document operation makes to the present document. */
export function documentEditOf(operation: InspectorDocumentOperation): DocumentEdit {
  switch (operation.kind) {
    case "durationMode":
      return itemEdit(operation.item, (current) => ({ ...current, durationMode: operation.mode }));
    case "template":
      return { change: (present) => updateTemplate(present, operation.template.id, () => operation.template), record: true };
    case "text":
      return itemEdit(operation.item, (current) => ({ ...current, text: operation.text }), operation.record);
    case "confirmCalibration":
      return { change: (present) => confirmTextCalibration(present, operation.item.id), record: true };
    case "sticker":
      return itemEdit(operation.item, (current) => ({ ...current, sticker: operation.sticker }));
    case "candidate":
      return { change: (present) => selectConnectorCandidate(present, operation.item.id, operation.candidateId), record: true };
  }
}
