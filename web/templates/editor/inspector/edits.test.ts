// @vitest-environment node
import { describe, expect, it } from "vitest";
import { createDefaultBlueprint, defaultStickerStyle, normalizeBlueprint, templateForItem, type BlueprintTemplate } from "../../blueprint";
import { polygonClipPath, stickerPreviewStyle, stickerWithShape } from "./stickerEdits";
import { parseTemplateLabels, templateWithCapacity, templateWithLabels, templateWithUsage } from "./templateEdits";

function hookTemplate(): BlueprintTemplate {
  const doc = createDefaultBlueprint("korvena");
  const item = doc.timeline[0]?.items[0];
  const template = item && templateForItem(doc, item);
  if (!template) throw new Error("the sample's text has no template");
  return template;
}

describe("template edits", () => {
  it("merge one usage member into the usage", () => {
    const template = hookTemplate();
    const changed = templateWithUsage(template, { role: "cta" });
    expect(changed.usage).toEqual({ ...template.usage, role: "cta" });
    expect(template.usage.role).toBe("hook");
  });

  it("read labels as a comma-separated list, empty pieces dropped", () => {
    expect(parseTemplateLabels("hook, intro ,, cta")).toEqual(["hook", "intro", "cta"]);
    expect(parseTemplateLabels(" , ")).toEqual([]);
    expect(templateWithLabels(hookTemplate(), "a,b").usage.labels).toEqual(["a", "b"]);
  });

  it("set a capacity by hand to at least 1, which normalization then keeps", () => {
    const template = templateWithCapacity(hookTemplate(), "maxLines", 0);
    expect(template.defaults.textCapacity).toMatchObject({ maxLines: 1, measurementBasis: "manual" });
    const doc = createDefaultBlueprint("korvena");
    const kept = normalizeBlueprint({ ...doc, templates: doc.templates.map((entry) => (entry.id === template.id ? template : entry)) });
    expect(kept.templates.find((entry) => entry.id === template.id)?.defaults.textCapacity?.maxLines).toBe(1);
  });

  it("leave a template without a capacity alone", () => {
    const doc = createDefaultBlueprint("korvena");
    const se = doc.templates.find((entry) => entry.kind === "se");
    if (!se) throw new Error("no se template");
    expect(templateWithCapacity(se, "maxCharacters", 5)).toBe(se);
  });
});

describe("sticker edits", () => {
  it("round the corners for a rounded rectangle, square them for a rectangle, keep them otherwise", () => {
    const rectangle = defaultStickerStyle("shape", "rectangle");
    expect(rectangle.cornerRadiusPx).toBe(0);
    const rounded = stickerWithShape(rectangle, "rounded-rectangle");
    expect(rounded).toMatchObject({ contentType: "shape", shape: "rounded-rectangle", cornerRadiusPx: 48 });
    expect(stickerWithShape({ ...rounded, cornerRadiusPx: 80 }, "rounded-rectangle").cornerRadiusPx).toBe(80);
    expect(stickerWithShape(rounded, "rectangle").cornerRadiusPx).toBe(0);
    expect(stickerWithShape(rounded, "ellipse").cornerRadiusPx).toBe(48);
  });

  it("give a new polygon six sides and keep a polygon's own count", () => {
    const icon = defaultStickerStyle("icon");
    expect(stickerWithShape(icon, "polygon")).toMatchObject({ contentType: "shape", shape: "polygon", sides: 6 });
    expect(stickerWithShape({ ...icon, sides: 9 }, "polygon").sides).toBe(9);
  });

  it("draw a polygon with 3 to 12 corners, the first at the top", () => {
    expect(polygonClipPath(4)).toBe("polygon(50% 0%, 100% 50%, 50% 100%, 0% 50%)");
    expect(polygonClipPath(20).split(",")).toHaveLength(12);
    expect(polygonClipPath(1).split(",")).toHaveLength(3);
  });

  it("draw the preview small, with the sticker's colours", () => {
    const sticker = { ...defaultStickerStyle("shape", "rounded-rectangle"), width: 800, height: 40, strokeWidthPx: 8, fillOpacity: 50 };
    expect(stickerPreviewStyle(sticker)).toMatchObject({
      width: "96px",
      height: "18px",
      border: "2px solid rgb(24 34 56 / 100%)",
      borderRadius: "6px",
      background: "rgb(255 255 255 / 50%)",
      opacity: 1,
    });
    const line = stickerPreviewStyle({ ...sticker, shape: "line", strokeOpacity: 40 });
    expect(line).toMatchObject({ height: "4px", border: "none", background: "rgb(24 34 56 / 40%)" });
    expect(stickerPreviewStyle({ ...sticker, shape: "circle" }).borderRadius).toBe("50%");
    expect(stickerPreviewStyle({ ...sticker, shape: "triangle" }).clipPath).toBe("polygon(50% 0%, 100% 100%, 0% 100%)");
  });
});
