// @vitest-environment node
import { describe, expect, it } from "vitest";
import { withTextStyleDefaults } from "../../blueprint";
import { textStyle } from "../../blueprint/testDocuments";
import { rebuiltBoxStyle, rebuiltOpacity, rebuiltStrokes, rebuiltTypeStyle } from "./textRendering";
import { colourWithOpacity, containerUnits } from "../../../shell/cssValues";

const canvas = { widthPx: 1080, heightPx: 1920 };

describe("colour with opacity", () => {
  it.each([
    ["#ff8000", 50, "rgb(255 128 0 / 50%)"],
    ["#FFFFFF", 100, "rgb(255 255 255 / 100%)"],
    ["#000000", 140, "rgb(0 0 0 / 100%)"],
    ["#000000", -5, "rgb(0 0 0 / 0%)"],
    ["red", 10, "red"],
    ["#fff", 10, "#fff"],
  ])("%s at %i %%", (colour, opacity, css) => {
    expect(colourWithOpacity(colour, opacity)).toBe(css);
  });
});

describe("rebuilt text", () => {
  it("measures pixels as shares of the stage's width", () => {
    expect(containerUnits(108, 1080)).toBe("10cqw");
    const type = rebuiltTypeStyle(withTextStyleDefaults(textStyle({ fontSizePx: 54, letterSpacingPx: -1 })), canvas, "overlay");
    expect(type).toMatchObject({ fontSize: "5cqw", letterSpacing: `${(-1 / 1080) * 100}cqw`, whiteSpace: "pre-wrap", color: "#ffffff" });
  });

  it("places the box by its corner and turns it about that corner", () => {
    const style = withTextStyleDefaults(textStyle({ x: 108, y: 192, maxWidth: 540, rotationDeg: 5, skewXDeg: 2, scaleX: 120 }));
    expect(rebuiltBoxStyle(style, canvas)).toMatchObject({
      left: "10%",
      top: "10%",
      width: "50%",
      maxHeight: "100%",
      transformOrigin: "0 0",
      transform: "rotate(5deg) skew(2deg, 0deg) scale(1.2, 1)",
    });
  });

  it("measures an anchored text from its anchor, as on the canvas", () => {
    const style = withTextStyleDefaults(textStyle({ horizontalAnchor: "right", verticalAnchor: "bottom", x: -40, y: -60, maxWidth: 400, maxHeight: 200 }));
    expect(rebuiltBoxStyle(style, canvas)).toMatchObject({ left: `${(640 / 1080) * 100}%`, top: `${(1660 / 1920) * 100}%` });
  });

  it("draws in pink with the difference blend, hides in the source mode and dims by both opacities", () => {
    const style = withTextStyleDefaults(textStyle({ opacity: 50 }));
    expect(rebuiltTypeStyle(style, canvas, "difference")).toMatchObject({ color: "#ff4f7b", mixBlendMode: "difference" });
    expect(rebuiltOpacity("source", 100, style)).toBe(0);
    expect(rebuiltOpacity("overlay", 80, style)).toBeCloseTo(0.4);
    expect(rebuiltOpacity("rebuilt", 100, style)).toBe(0.5);
  });

  it("adds the outer stroke as a wider stroke behind the text", () => {
    const inner = rebuiltStrokes(withTextStyleDefaults(textStyle({ strokeWidthPx: 5, strokeColor: "#16232b" })), canvas);
    expect(inner.outer).toBeUndefined();
    expect(inner.inner).toMatchObject({ WebkitTextStroke: `${(5 / 1080) * 100}cqw #16232b`, paintOrder: "stroke fill" });
    const both = rebuiltStrokes(withTextStyleDefaults(textStyle({ strokeWidthPx: 5, outerStrokeWidthPx: 6, outerStrokeColor: "#ffffff" })), canvas);
    expect(both.outer).toMatchObject({ WebkitTextStroke: `${(17 / 1080) * 100}cqw #ffffff` });
  });
});
