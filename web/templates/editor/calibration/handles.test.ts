// @vitest-environment node
import { describe, expect, it } from "vitest";
import { textBoxTopLeft } from "../../blueprint";
import { textStyle } from "../../blueprint/testDocuments";
import { draggedTextStyle, resizedTextStyle, rotatedTextStyle } from "./handles";

const canvas = { widthPx: 1080, heightPx: 1920 };
const stage = { width: 214, height: 380.44 };

describe("handles", () => {
  it("scale a drag from stage to canvas pixels and keep the box 20 px inside", () => {
    expect(draggedTextStyle(textStyle(), 107, 190.22, stage, canvas)).toMatchObject({ x: 540, y: 960 });
    expect(draggedTextStyle(textStyle(), 500, -30, stage, canvas)).toMatchObject({ x: 1060, y: 0 });
  });

  it("resize to at least 40 canvas px and at most the canvas", () => {
    const small = resizedTextStyle(textStyle(), { width: 2, height: 1, left: 10, top: 10 }, stage, canvas);
    expect(small).toMatchObject({ maxWidth: 40, maxHeight: 40, x: 50, y: 50 });
    const large = resizedTextStyle(textStyle(), { width: 400, height: 900, left: 0, top: 0 }, stage, canvas);
    expect(large).toMatchObject({ maxWidth: 1080, maxHeight: 1920 });
  });

  it("write the text unchanged while the stage has no size", () => {
    const style = textStyle();
    expect(draggedTextStyle(style, 10, 10, { width: 0, height: 0 }, canvas)).toBe(style);
    expect(resizedTextStyle(style, { width: 10, height: 10, left: 0, top: 0 }, { width: 0, height: 0 }, canvas)).toBe(style);
  });

  it("keep an anchored text anchored, its corner where the drag left it", () => {
    const anchored = textStyle({ horizontalAnchor: "right", verticalAnchor: "bottom", maxHeight: 200 });
    const moved = draggedTextStyle(anchored, 107, 190.22, stage, canvas);
    expect(moved.horizontalAnchor).toBe("right");
    expect(textBoxTopLeft(moved, canvas)).toEqual({ x: 540, y: 960 });
  });

  it("round a rotation to a tenth of a degree", () => {
    expect(rotatedTextStyle(textStyle(), 12.345).rotationDeg).toBe(12.3);
    expect(rotatedTextStyle(textStyle(), -0.06).rotationDeg).toBe(-0.1);
  });
});
