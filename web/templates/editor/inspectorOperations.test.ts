// @vitest-environment node
import { describe, expect, it } from "vitest";
import { normalizeBlueprint } from "../blueprint/normalize";
import { defaultStickerStyle } from "../blueprint/sticker";
import { deepFreeze, documentOf, textStyle, timedItem } from "../blueprint/testDocuments";
import type { BlueprintItem, TeacherVideoBlueprint } from "../blueprint";
import { documentEditOf, type InspectorDocumentOperation, type InspectorOperation, isDocumentOperation } from "./inspectorOperations";

const doc = deepFreeze(
  normalizeBlueprint(
    documentOf([
      timedItem("text", "t", { text: textStyle() }),
      timedItem("se", "se", {
        connectorAnalysis: {
          query: "impact",
          candidates: [
            { id: "c1", title: "Impact", tags: [] },
            { id: "c2", title: "Soft", tags: [] },
          ],
          selectedCandidateId: "c1",
        },
      }),
    ]),
  ),
);
const itemOf = (blueprint: TeacherVideoBlueprint, id: string): BlueprintItem | undefined =>
  blueprint.timeline.flatMap((track) => track.items).find((item) => item.id === id);
const text = itemOf(doc, "t")!;
const se = itemOf(doc, "se")!;
const sticker = defaultStickerStyle("shape", "circle");

describe("inspector operations", () => {
  const table: [string, InspectorDocumentOperation, boolean, (result: TeacherVideoBlueprint) => unknown, unknown][] = [
    ["a display period is set on its item", { kind: "durationMode", item: text, mode: "full-video" }, true, (result) => itemOf(result, "t")?.durationMode, "full-video"],
    ["a template is replaced by its id", { kind: "template", template: { ...doc.templates[0]!, name: "見出し" } }, true, (result) => result.templates[0]?.name, "見出し"],
    [
      "a text edit is a step of its own",
      { kind: "text", item: text, text: { ...text.text!, color: "#ff0000" }, record: true },
      true,
      (result) => itemOf(result, "t")?.text?.color,
      "#ff0000",
    ],
    [
      "a text drag in progress is no step",
      { kind: "text", item: text, text: { ...text.text!, color: "#00ff00" }, record: false },
      false,
      (result) => itemOf(result, "t")?.text?.color,
      "#00ff00",
    ],
    [
      "a calibration is confirmed on its item",
      { kind: "confirmCalibration", item: text },
      true,
      (result) => itemOf(result, "t")?.textCalibration?.confirmedValue !== undefined,
      true,
    ],
    ["a sticker is set on its item", { kind: "sticker", item: se, sticker }, true, (result) => itemOf(result, "se")?.sticker?.shape, "circle"],
    [
      "a candidate is selected on its item",
      { kind: "candidate", item: se, candidateId: "c2" },
      true,
      (result) => itemOf(result, "se")?.connectorAnalysis?.selectedCandidateId,
      "c2",
    ],
  ];

  it.each(table)("%s", (_name, operation, record, read, expected) => {
    const edit = documentEditOf(operation);
    expect(edit.record).toBe(record);
    expect(read(edit.change(doc))).toEqual(expected);
  });

  it("tells the view's operations from the document's", () => {
    const view: InspectorOperation[] = [{ kind: "back" }, { kind: "seek", ms: 1200 }, { kind: "chooseVideo", file: new Blob() as File }];
    expect(view.map(isDocumentOperation)).toEqual([false, false, false]);
    expect(table.map(([, operation]) => isDocumentOperation(operation))).toEqual(table.map(() => true));
  });
});
