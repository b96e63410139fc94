// @vitest-environment node
// Pure functions: no document needed.
import { describe, expect, it } from "vitest";
import { anchorTextStyle, placeTextBoxAt, textBoxTopLeft } from "./textGeometry";
import { countTextStyleDifferences, textBoxHeight, textStyleMembers, withTextStyleDefaults } from "./textStyle";
import { deepFreeze, textEffect, textStyle } from "./testDocuments";
import type { BlueprintTextStyle, TextEffect } from "./types";

const canvas = { widthPx: 1080, heightPx: 1920 };

describe("withTextStyleDefaults", () => {
  it("fills the defaults under the style's own members and always gives an effect list", () => {
    const style = withTextStyleDefaults(textStyle({ scaleX: 80, shadowOpacity: 10 }));
    expect(style).toMatchObject({
      fontStyle: "normal",
      maxHeight: 1920,
      textAlign: "center",
      writingMode: "horizontal-tb",
      textOrientation: "mixed",
      wordBreak: "normal",
      scaleX: 80,
      scaleY: 100,
      skewXDeg: 0,
      skewYDeg: 0,
      opacity: 100,
      outerStrokeColor: "#000000",
      outerStrokeWidthPx: 0,
      shadowColor: "#000000",
      shadowOpacity: 10,
      shadowOffsetX: 0,
      shadowOffsetY: 0,
      backgroundColor: "#000000",
      backgroundOpacity: 0,
      backgroundPaddingX: 0,
      backgroundPaddingY: 0,
      backgroundRadiusPx: 0,
      effectStack: [],
      fontSizePx: 68,
    });
    expect(withTextStyleDefaults({ ...textStyle(), effectStack: "pop" as unknown as TextEffect[] }).effectStack).toEqual([]);
    expect(withTextStyleDefaults({ ...textStyle(), maxHeight: undefined }).maxHeight).toBe(1920);
  });

  it("copies every effect entry so the result shares nothing with its source", () => {
    const source = deepFreeze(textStyle({ effectStack: [textEffect("a")] }));
    const completed = withTextStyleDefaults(source);
    expect(completed.effectStack[0]).toEqual(source.effectStack?.[0]);
    expect(completed.effectStack[0]).not.toBe(source.effectStack?.[0]);
  });

  it("names the 39 members of a text style in record order", () => {
    expect(textStyleMembers).toHaveLength(39);
    expect(textStyleMembers.slice(0, 8)).toEqual(["content", "fontFamily", "fontSizePx", "fontWeight", "fontStyle", "horizontalAnchor", "verticalAnchor", "x"]);
    expect(textStyleMembers.at(-1)).toBe("effectStack");
  });
});

describe("textBoxHeight", () => {
  it.each<[string, Partial<BlueprintTextStyle>, number]>([
    ["maxHeight wins", { maxHeight: 300 }, 300],
    // ceil(68 × 1.12 × 1 + 0 + 2 × 5) = ceil(86.16)
    ["one line with the inner stroke", {}, 87],
    // ceil(68 × 1.12 × 2 + 2 × 12 + 2 × (5 + 3)) = ceil(192.32)
    ["two lines, padding and both strokes", { content: "一行目\n二行目", backgroundPaddingY: 12, outerStrokeWidthPx: 3 }, 193],
    ["at least one pixel", { content: "", fontSizePx: 0, strokeWidthPx: 0 }, 1],
    ["a missing font size does not give NaN", { fontSizePx: undefined as unknown as number }, 10],
  ])("%s", (_, overrides, expected) => {
    expect(textBoxHeight(textStyle(overrides))).toBe(expected);
  });
});

describe("countTextStyleDifferences", () => {
  it.each<[string, Partial<BlueprintTextStyle>, Partial<BlueprintTextStyle>, number]>([
    ["identical", {}, {}, 0],
    ["only the anchors differ", { horizontalAnchor: "left" }, { horizontalAnchor: "right", verticalAnchor: "bottom" }, 0],
    ["an absent maxHeight counts as the default", { maxHeight: undefined }, { maxHeight: 1920 }, 0],
    ["size and colour", { fontSizePx: 70, color: "#000000" }, {}, 2],
    ["strict comparison, no tolerance", { x: 92.0001 }, {}, 1],
    ["reordered effects count once", { effectStack: [textEffect("a"), textEffect("b")] }, { effectStack: [textEffect("b"), textEffect("a")] }, 1],
    ["no effects against an empty list", { effectStack: undefined }, { effectStack: [] }, 0],
  ])("%s", (_, a, b, expected) => {
    expect(countTextStyleDifferences(textStyle(a), textStyle(b))).toBe(expected);
  });
});

describe("text box anchor arithmetic", () => {
  it.each<[string, Partial<BlueprintTextStyle>, number, number, { x: number; y: number }]>([
    ["right and bottom", { horizontalAnchor: "right", verticalAnchor: "bottom", x: -40, y: -60 }, 400, 200, { x: 640, y: 1660 }],
    ["center and center", { horizontalAnchor: "center", verticalAnchor: "center", x: 10, y: -20 }, 400, 200, { x: 350, y: 840 }],
    ["no anchors: its own x and y", { x: 92, y: 280 }, 400, 200, { x: 92, y: 280 }],
    ["left and top", { horizontalAnchor: "left", verticalAnchor: "top", x: 5, y: 6 }, 400, 200, { x: 5, y: 6 }],
  ])("%s: corner and back", (_, overrides, width, height, corner) => {
    const style = textStyle(overrides);
    expect(textBoxTopLeft(style, canvas, width, height)).toEqual(corner);
    const placed = placeTextBoxAt(style, canvas, corner.x, corner.y, width, height);
    expect([placed.x, placed.y]).toEqual([style.x, style.y]);
  });

  it("sizes the box by maxWidth and textBoxHeight when no size is given", () => {
    const style = textStyle({ horizontalAnchor: "right", verticalAnchor: "bottom", x: 0, y: 0, maxHeight: 300 });
    expect(textBoxTopLeft(style, canvas)).toEqual({ x: 1080 - 896, y: 1920 - 300 });
    const moved = placeTextBoxAt(style, canvas, 100, 1000);
    expect(moved).toMatchObject({ x: 100 + 896 - 1080, y: 1000 + 300 - 1920, content: style.content });
  });

  it("keeps the box on an axis whose target is not a number", () => {
    const style = textStyle({ horizontalAnchor: "right", x: -40 });
    expect(placeTextBoxAt(style, canvas, Number.NaN, 500, 400, 200)).toMatchObject({ x: -40, y: 500 });
  });
});

describe("anchorTextStyle", () => {
  it("anchors a text in the left third near the bottom to the bottom left", () => {
    // Box 200 × 100 with its centre at 20 % of the width and 90 % of the height.
    const style = textStyle({ maxWidth: 200, maxHeight: 100, x: 0.2 * 1080 - 100, y: 0.9 * 1920 - 50 });
    const anchored = anchorTextStyle(style, canvas);
    expect(anchored).toMatchObject({ horizontalAnchor: "left", verticalAnchor: "bottom", x: style.x });
    expect(anchored.y).toBeCloseTo(0.9 * 1920 + 50 - 1920);
    expect(anchored.y).toBeLessThanOrEqual(0);
    expect(textBoxTopLeft(anchored, canvas)).toEqual({ x: style.x, y: expect.closeTo(style.y) });
  });

  it.each<[string, number, number, string, string]>([
    ["centre below a third", 0.3, 0.3, "left", "top"],
    ["centre at exactly a third", 0.34, 0.34, "center", "center"],
    ["centre at exactly two thirds", 0.66, 0.66, "center", "center"],
    ["centre beyond two thirds", 0.7, 0.7, "right", "bottom"],
  ])("%s", (_, fx, fy, horizontal, vertical) => {
    const style = textStyle({ maxWidth: 100, maxHeight: 100, x: fx * 1080 - 50, y: fy * 1920 - 50 });
    const anchored = anchorTextStyle(style, canvas);
    expect([anchored.horizontalAnchor, anchored.verticalAnchor]).toEqual([horizontal, vertical]);
    expect(textBoxTopLeft(anchored, canvas).x).toBeCloseTo(style.x);
    expect(textBoxTopLeft(anchored, canvas).y).toBeCloseTo(style.y);
  });

  it("leaves an anchored style, or one without a canvas, as an unchanged copy", () => {
    const anchored = deepFreeze(textStyle({ verticalAnchor: "bottom", x: 3, y: -4 }));
    expect(anchorTextStyle(anchored, canvas)).toEqual(anchored);
    const plain = deepFreeze(textStyle());
    const copy = anchorTextStyle(plain);
    expect(copy).toEqual(plain);
    expect(copy).not.toBe(plain);
  });
});
