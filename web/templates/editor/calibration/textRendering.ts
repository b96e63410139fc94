// The rebuilt text: the style's canvas pixels as shares of the 9:16 stage, so the same style reads
// the same on the 214-pixel stage as on the 1080-pixel canvas.
import type { CSSProperties } from "react";
import { textBoxHeight, textBoxTopLeft, type BlueprintCanvas, type CompleteTextStyle } from "../../blueprint";
import { colourWithOpacity, containerUnits } from "../../../shell/cssValues";

export type StageMode = "overlay" | "difference" | "source" | "rebuilt";

export const stageModes: readonly { mode: StageMode; label: string }[] = [
  { mode: "overlay", label: "重ね合わせ" },
  { mode: "difference", label: "差分" },
  { mode: "source", label: "元動画" },
  { mode: "rebuilt", label: "再構成" },
];

export const differenceColour = "#ff4f7b";

function percent(value: number, whole: number): string {
  return `${(value / whole) * 100}%`;
}

/**
 * Where the box sits: its top-left corner (anchored styles are measured from their anchor, as on
 * the canvas), width `maxWidth`, at most `maxHeight` high, turned about its top-left corner by the
 * rotation, the skew and the scale in that order.
 */
export function rebuiltBoxStyle(style: CompleteTextStyle, canvas: BlueprintCanvas): CSSProperties {
  const corner = textBoxTopLeft(style, canvas, style.maxWidth, textBoxHeight(style));
  return {
    left: percent(corner.x, canvas.widthPx),
    top: percent(corner.y, canvas.heightPx),
    width: percent(style.maxWidth, canvas.widthPx),
    maxHeight: percent(style.maxHeight, canvas.heightPx),
    boxSizing: "border-box",
    transformOrigin: "0 0",
    transform: `rotate(${style.rotationDeg}deg) skew(${style.skewXDeg}deg, ${style.skewYDeg}deg) scale(${style.scaleX / 100}, ${style.scaleY / 100})`,
  };
}

/** Type, background and shadow of the text inside the box. */
export function rebuiltTypeStyle(style: CompleteTextStyle, canvas: BlueprintCanvas, mode: StageMode): CSSProperties {
  const units = (px: number) => containerUnits(px, canvas.widthPx);
  return {
    color: mode === "difference" ? differenceColour : style.color,
    fontFamily: style.fontFamily,
    fontSize: units(style.fontSizePx),
    fontStyle: style.fontStyle,
    fontWeight: style.fontWeight,
    lineHeight: style.lineHeight,
    letterSpacing: units(style.letterSpacingPx),
    textAlign: style.textAlign as CSSProperties["textAlign"],
    writingMode: style.writingMode,
    textOrientation: style.textOrientation as CSSProperties["textOrientation"],
    wordBreak: style.wordBreak as CSSProperties["wordBreak"],
    whiteSpace: "pre-wrap",
    padding: `${units(style.backgroundPaddingY)} ${units(style.backgroundPaddingX)}`,
    borderRadius: units(style.backgroundRadiusPx),
    backgroundColor: colourWithOpacity(style.backgroundColor, style.backgroundOpacity),
    textShadow: `${units(style.shadowOffsetX)} ${units(style.shadowOffsetY)} ${units(style.shadowBlurPx)} ${colourWithOpacity(style.shadowColor, style.shadowOpacity)}`,
    mixBlendMode: mode === "difference" ? "difference" : undefined,
  };
}

/** The text's opacity: none in the source mode, else the panel's slider times the style's own. */
export function rebuiltOpacity(mode: StageMode, panelOpacityPercent: number, style: CompleteTextStyle): number {
  if (mode === "source") return 0;
  return (panelOpacityPercent / 100) * (style.opacity / 100);
}

/**
 * The strokes: the text's own inner stroke painted under its fill, and, with an outer stroke, a
 * copy behind it whose stroke is wide enough to show the outer width beyond the inner one.
 */
export function rebuiltStrokes(style: CompleteTextStyle, canvas: BlueprintCanvas): { inner: CSSProperties; outer?: CSSProperties } {
  const units = (px: number) => containerUnits(px, canvas.widthPx);
  const inner: CSSProperties = { WebkitTextStroke: `${units(style.strokeWidthPx)} ${style.strokeColor}`, paintOrder: "stroke fill" };
  if (!(style.outerStrokeWidthPx > 0)) return { inner };
  const width = style.strokeWidthPx + 2 * style.outerStrokeWidthPx;
  return { inner, outer: { WebkitTextStroke: `${units(width)} ${style.outerStrokeColor}`, paintOrder: "stroke fill", color: style.outerStrokeColor } };
}
