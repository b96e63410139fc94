// @vitest-environment node
import { describe, expect, it } from "vitest";
import { createDefaultBlueprint, type BlueprintItem } from "../blueprint";
import { findItem, inspectorContentFor } from "./inspectorRoute";

const item = (kind: BlueprintItem["kind"], extra: Partial<BlueprintItem> = {}): BlueprintItem => ({ id: kind, kind, label: kind, startMs: 0, endMs: 1, ...extra });

describe("inspector routing", () => {
  it.each<[BlueprintItem | undefined, string]>([
    [undefined, "overview"],
    [item("main-video"), "overview"],
    [item("text", { text: createDefaultBlueprint("k").timeline[0]?.items[0]?.text }), "text-calibration"],
    [item("text"), "none"],
    [item("speech", { speech: { transcript: "x" } }), "speech"],
    [item("speech"), "none"],
    [item("se"), "se"],
    [item("bgm"), "bgm"],
    [item("sticker"), "visual"],
    [item("effect"), "visual"],
    [item("overlay"), "visual"],
    [item("b-roll"), "visual"],
  ])("%o → %s", (selected, content) => {
    expect(inspectorContentFor(selected)).toBe(content);
  });

  it("finds an item by id over all tracks", () => {
    const doc = createDefaultBlueprint("korvena");
    expect(findItem(doc, "broll-02")?.label).toBe("結果画面");
    expect(findItem(doc, "missing")).toBeUndefined();
    expect(findItem(doc, undefined)).toBeUndefined();
  });
});
