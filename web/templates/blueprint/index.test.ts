// @vitest-environment node
// Pure functions: no document needed.
import { describe, expect, it } from "vitest";
import * as model from "./index";

// What the template editor and the script planner import from the model's one import point.
const editorImports = [
  "normalizeBlueprintTimeline",
  "normalizeBlueprint",
  "effectiveItemTiming",
  "templateForItem",
  "updateTemplate",
  "updateBlueprintItem",
  "confirmTextCalibration",
  "selectConnectorCandidate",
  "countTextStyleDifferences",
  "blueprintCanvas",
  "withTextStyleDefaults",
  "defaultStickerStyle",
  "effectiveInvariance",
  "createDefaultBlueprint",
];
const plannerImports = ["textBoxTopLeft", "placeTextBoxAt", "textBoxHeight", "copyJson", "finiteNumber", "finiteOr"];
const namedSteps = ["applyItemDefaults", "deriveItemTemplate", "inferTemplateUsage", "estimateTextCapacity", "adjustablePropertiesFor", "anchorTextStyle"];

describe("blueprint model exports", () => {
  it.each([...editorImports, ...plannerImports, ...namedSteps])("%s", (name) => {
    expect(typeof (model as Record<string, unknown>)[name]).toBe("function");
  });

  it("the track table", () => {
    expect(model.blueprintTracks).toHaveLength(9);
  });
});
