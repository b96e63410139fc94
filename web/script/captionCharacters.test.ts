// @vitest-environment node
import { describe, expect, it } from "vitest";
import { countCaptionCharacters, countSpokenCharacters, isKanji, normalizeCaptionText } from "./captionCharacters";

describe("caption character counts", () => {
  it.each([
    ["見学は 無料　です\n", 7],
    ["LINEで連絡！", 8],
    ["𩸽を食べる", 5],
    [" \u3000\t\r\n", 0],
    ["", 0],
  ])("countCaptionCharacters(%j) is %i", (text, count) => {
    expect(countCaptionCharacters(text)).toBe(count);
  });

  it.each([
    ["「見学は、無料です！」", 7],
    ["本当に?(笑)…", 4],
    ["『LINE・DM』で　連絡。", 9],
    ["１００％", 4],
    ["𩸽を食べる？", 5],
  ])("countSpokenCharacters(%j) is %i", (text, count) => {
    expect(countSpokenCharacters(text)).toBe(count);
  });
});

describe("normalizeCaptionText", () => {
  it.each([
    ["見守るので、安心！ ♪ (笑)", "見守るので安心笑"],
    ["９,８００円〜１万円～", "９８００円１万円"],
    ["LINE＠DM", "LINEDM"],
    ["トレーニング　々", "トレーニング々"],
  ])("%j becomes %j", (text, normalized) => {
    expect(normalizeCaptionText(text)).toBe(normalized);
  });
});

describe("isKanji", () => {
  it("takes the block from U+4E00 to U+9FA0 and the iteration mark", () => {
    expect(["一", "\u9fa0", "々"].map(isKanji)).toEqual([true, true, true]);
    expect(["\u4dff", "\u9fa1", "〆", "あ", undefined].map(isKanji)).toEqual([false, false, false, false, false]);
  });
});
