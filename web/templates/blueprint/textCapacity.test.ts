// @vitest-environment node
// Pure functions: no document needed.
import { describe, expect, it } from "vitest";
import { estimateTextCapacity, textLines, visibleCharacterCount } from "./textCapacity";
import { withTextStyleDefaults } from "./textStyle";
import { textStyle } from "./testDocuments";
import type { BlueprintTextStyle, TextCapacity } from "./types";

const capacity = (overrides: Partial<BlueprintTextStyle>, canvas?: { widthPx: number; heightPx: number }) =>
  estimateTextCapacity(withTextStyleDefaults(textStyle(overrides)), canvas);

describe("estimateTextCapacity", () => {
  it("fits 13 characters on each of 6 lines of the 68 px hook", () => {
    // Advance 68 − 1 = 67: floor(0.98 × 896 / 67) = 13; the 1920 px height would allow 24 lines.
    expect(capacity({})).toEqual<TextCapacity>({
      maxCharacters: 78,
      maxCharactersPerLine: 13,
      maxLines: 6,
      preferredCharacters: 17,
      overflowStrategy: "wrap-then-split",
      measurementBasis: "calibrated-source",
    });
  });

  it.each<[string, Partial<BlueprintTextStyle>, Partial<TextCapacity>]>([
    // Padding 48 on each side: floor(0.98 × 800 / 67) = 11.
    ["background padding along the line", { backgroundPaddingX: 48 }, { maxCharactersPerLine: 11 }],
    // Scale 50 %: advance 33, floor(0.98 × 896 / 33) = 26.
    ["horizontal scale shortens the advance", { scaleX: 50 }, { maxCharactersPerLine: 26 }],
    // Vertical: along is maxHeight 1000 with scaleY, across is maxWidth 896 with scaleX.
    // floor(0.98 × 1000 / 67) = 14; floor(0.96 × 896 / 76.16) = 11, capped at 6.
    ["vertical text runs along the height", { writingMode: "vertical-rl", maxHeight: 1000 }, { maxCharactersPerLine: 14, maxLines: 6 }],
    // Narrow vertical column: floor(0.96 × 160 / 76.16) = 2 lines.
    ["a narrow vertical column", { writingMode: "vertical-lr", maxHeight: 1000, maxWidth: 160 }, { maxLines: 2, maxCharacters: 28 }],
    ["blank content is a geometry estimate", { content: " \u3000\n" }, { measurementBasis: "geometry-estimate", preferredCharacters: 1 }],
    ["a box smaller than one glyph still holds one", { maxWidth: 10, maxHeight: 10 }, { maxCharactersPerLine: 1, maxLines: 1, maxCharacters: 1 }],
  ])("%s", (_, overrides, expected) => {
    expect(capacity(overrides)).toMatchObject(expected);
  });

  it("takes a box without maxHeight as tall as its lines", () => {
    // floor(0.96 × 2 × 76.16 / 76.16) = 1: a style never completed has no maxHeight.
    expect(estimateTextCapacity(textStyle({ content: "一行目\n二行目" }))).toMatchObject({ maxLines: 1, maxCharacters: 13, preferredCharacters: 6 });
  });

  it("measures a vertical text without maxHeight down to the bottom of the canvas", () => {
    const style = { ...textStyle({ writingMode: "vertical-rl", y: 920 }), maxHeight: undefined };
    // (1920 − 920) along: floor(0.98 × 1000 / 67) = 14; a canvas of 1220 px leaves 300: 4.
    expect(estimateTextCapacity(style).maxCharactersPerLine).toBe(14);
    expect(estimateTextCapacity(style, { widthPx: 1080, heightPx: 1220 }).maxCharactersPerLine).toBe(4);
  });

  it("never writes NaN for a style with measures missing", () => {
    const broken = { content: "テキスト" } as BlueprintTextStyle;
    const result = estimateTextCapacity(broken);
    for (const value of Object.values(result)) if (typeof value === "number") expect(Number.isFinite(value)).toBe(true);
    expect(result).toMatchObject({ maxCharactersPerLine: 1, preferredCharacters: 1 });
  });
});

describe("visible characters", () => {
  it.each<[string, string[], number]>([
    ["a\r\nb\rc\nd", ["a", "b", "c", "d"], 4],
    ["全角\u3000空白 と 半角", ["全角\u3000空白 と 半角"], 7],
    ["😀絵文字", ["😀絵文字"], 4],
    ["", [""], 0],
  ])("%j", (content, lines, count) => {
    expect(textLines(content)).toEqual(lines);
    expect(lines.reduce((sum, line) => sum + visibleCharacterCount(line), 0)).toBe(count);
  });
});
