import { defaultCanvasHeightPx, readCanvas } from "./canvas";
import type { BlueprintCanvas, BlueprintTextStyle, TextCapacity } from "./types";
import { finiteNumber, finiteOr } from "./values";

/** Lines of a text, with "\r\n" and a lone "\r" read as line feeds. */
export function textLines(content: string): string[] {
  return content.replace(/\r\n?/g, "\n").split("\n");
}

/** Visible characters of a line: its code points without white space (the ideographic one too). */
export function visibleCharacterCount(line: string): number {
  return Array.from(line.replace(/[\s\u3000]/gu, "")).length;
}

/**
 * How many characters fit the style's box: characters per line from the advance of one glyph
 * along the line, lines from the line step across it (at most six), both with a small margin.
 * The canvas (1080 by 1920 when absent) matters only for a vertical text without `maxHeight`.
 */
export function estimateTextCapacity(style: BlueprintTextStyle, canvas?: BlueprintCanvas): TextCapacity {
  const content = typeof style.content === "string" ? style.content : "";
  const lines = textLines(content);
  const total = Math.max(
    1,
    lines.reduce((sum, line) => sum + visibleCharacterCount(line), 0),
  );
  const lineCount = Math.max(1, lines.length);

  const vertical = style.writingMode === "vertical-rl" || style.writingMode === "vertical-lr";
  const scaleAlong = finiteOr(vertical ? style.scaleY : style.scaleX, 100);
  const scaleAcross = finiteOr(vertical ? style.scaleX : style.scaleY, 100);
  const fontSize = finiteOr(style.fontSizePx, 0);
  const advance = Math.max(1, (fontSize * scaleAlong) / 100 + finiteOr(style.letterSpacingPx, 0));
  const lineStep = Math.max(1, (fontSize * finiteOr(style.lineHeight, 1) * scaleAcross) / 100);

  const paddingAlong = finiteOr(vertical ? style.backgroundPaddingY : style.backgroundPaddingX, 0);
  const paddingAcross = finiteOr(vertical ? style.backgroundPaddingX : style.backgroundPaddingY, 0);
  const maxHeight = finiteNumber(style.maxHeight);
  const maxWidth = finiteOr(style.maxWidth, 0);
  const canvasHeight = readCanvas(canvas)?.heightPx ?? defaultCanvasHeightPx;
  const lengthAlong = vertical ? (maxHeight ?? canvasHeight - finiteOr(style.y, 0)) : maxWidth;
  const lengthAcross = vertical ? maxWidth : (maxHeight ?? lineStep * lineCount);
  const usableAlong = Math.max(advance, lengthAlong - 2 * paddingAlong);
  const usableAcross = Math.max(lineStep, lengthAcross - 2 * paddingAcross);

  const maxCharactersPerLine = Math.max(1, Math.floor((0.98 * usableAlong) / advance));
  const maxLines = Math.max(1, Math.min(6, Math.floor((0.96 * usableAcross) / lineStep)));
  const maxCharacters = Math.max(1, maxCharactersPerLine * maxLines);
  return {
    maxCharacters,
    maxCharactersPerLine,
    maxLines,
    preferredCharacters: Math.min(total, maxCharacters),
    overflowStrategy: "wrap-then-split",
    measurementBasis: content.trim() === "" ? "geometry-estimate" : "calibrated-source",
  };
}
