// @vitest-environment node
import { describe, expect, it } from "vitest";
import { capacityFromText, cutCaptionChunks, fillCaptionPages, mergeCaptionPages, normalizeCaptionSpacing, paginateCaption, wrapSinglePage } from "./captionPages";
import { webViewWordSegmenter } from "./wordSegmenter";

const icu = webViewWordSegmenter;
const capacity = (maxCharactersPerLine: number, maxCharacters: number, maxLines: number) => ({
  maxCharactersPerLine,
  maxCharacters,
  maxLines,
});

describe("wrapSinglePage", () => {
  it.each([
    ["最初から追い込む必要はありません", 8, 16, 2, "最初から追い込む\n必要はありません"],
    // The break goes at the space, and both lines are trimmed.
    ["見学は無料 LINEで予約", 7, 14, 2, "見学は無料\nLINEで予約"],
    ["最初から追い込む必要はありません", 8, 15, 2, null],
    ["最初から追い込む必要はありません", 7, 16, 2, null],
    // Inside one katakana word no break is allowed at all.
    ["トレーニングです", 4, 8, 2, null],
    // The only allowed break leaves "後" alone on the last line: the text comes back on one line.
    ["トレーニング後", 6, 12, 2, "トレーニング後"],
  ] as const)("%j in %i per line, %i in all, %i lines: %j", (text, perLine, total, lines, page) => {
    expect(wrapSinglePage(text, perLine, total, lines, icu)).toBe(page);
    expect(wrapSinglePage(text, perLine, total, lines, null)).toBe(page);
  });

  it("needs the segmenter to break after a kanji before hiragana", () => {
    const text = "周りが慣れた人ばかりで、ジムに行くのが不安だと";
    expect(wrapSinglePage(text, 8, 24, 3, icu)).toBe("周りが慣れた人\nばかりで、ジムに\n行くのが不安だと");
    expect(wrapSinglePage(text, 8, 24, 3, null)).toBeNull();
  });
});

describe("paginateCaption", () => {
  // [text, capacity, pages with the platform segmenter, pages without a segmenter]
  it.each([
    [
      "周りが慣れた人ばかりで、ジムに行くのが不安だと感じていませんか？",
      capacity(12, 24, 2),
      ["周りが慣れた人ばかりで、\nジムに行くのが不安だと", "感じていませんか？"],
      ["周りが慣れた人ばかりで、\nジムに行くのが不安だと", "感じていませんか？"],
    ],
    [
      "初めての方でもスタッフが一人ひとりのペースに合わせて見守るよ",
      capacity(12, 24, 2),
      ["初めての方でもスタッフが\n一人ひとりのペースに", "合わせて見守るよ"],
      ["初めての方でもスタッフが\n一人ひとりのペースに", "合わせて見守るよ"],
    ],
    [
      "見学は無料です。LINEで気軽に連絡してください",
      capacity(12, 24, 2),
      ["見学は無料です。\nLINEで気軽に", "連絡してください"],
      ["見学は無料です。\nLINEで気軽に", "連絡してください"],
    ],
    [
      "一人で頑張る必要はありません。スタッフが見守るので安心です",
      capacity(12, 24, 2),
      ["一人で頑張る必要は\nありません。", "スタッフが見守るので\n安心です"],
      ["一人で頑張る\n必要はありません。", "スタッフが見守るので\n安心です"],
    ],
    ["最初から追い込む必要はありません", capacity(6, 12, 2), ["最初から\n追い込む", "必要は\nありません"], ["最初から\n追い込む", "必要はありま\nせん"]],
    ["最初から追い込む必要はありません", capacity(8, 16, 2), ["最初から追い込む\n必要はありません"], ["最初から追い込む\n必要はありません"]],
    [
      "周りが慣れた人ばかりで、ジムに行くのが不安だと",
      capacity(8, 24, 3),
      ["周りが慣れた人\nばかりで、ジムに\n行くのが不安だと"],
      ["周りが\n慣れた\n人ばかりで、", "ジムに行くのが\n不安だと"],
    ],
    // "できます" has no allowed break, so the chunk is cut at the limit and "す" is left over; the
    // one-character last page joins the page before it, without line feeds.
    [
      "初めての方でもLINEで気軽にトレーニングできます",
      capacity(12, 24, 2),
      ["初めての方でもLINEで気軽にトレーニングできます"],
      ["初めての方でもLINEで気軽にトレーニングできます"],
    ],
    // A protected token longer than a line widens the line rather than being split.
    ["パーソナルトレーニング", capacity(4, 8, 2), ["パーソナルトレーニング"], ["パーソナルトレーニング"]],
    // Line feeds in the input become spaces before wrapping.
    ["  見学は\r\n無料　です。\tLINEで  予約  ", capacity(12, 24, 2), ["見学は 無料 です。\nLINEで 予約"], ["見学は 無料 です。\nLINEで 予約"]],
  ])("%j", (text, limits, withSegmenter, without) => {
    expect(paginateCaption(text, limits, icu)).toEqual(withSegmenter);
    expect(paginateCaption(text, limits, null)).toEqual(without);
  });

  it("gives blank text back as received", () => {
    expect(paginateCaption("  \r\n\u3000", capacity(12, 24, 2))).toEqual(["  \r\n\u3000"]);
  });

  it("takes at least one character, line and page", () => {
    expect(paginateCaption("見学は無料", capacity(0, 0, 0), null)).toEqual(["見学は無料"]);
  });
});

describe("pagination steps", () => {
  it("normalises line endings and spacing", () => {
    expect(normalizeCaptionSpacing(" 見学\r\nは\r無料 \t\u3000です ")).toBe("見学\nは\n無料 です");
  });

  it("cuts chunks at the best breaks and trims them", () => {
    expect(cutCaptionChunks("一人で頑張る必要はありません。 スタッフが見守るので安心です", 12, icu)).toEqual([
      "一人で頑張る必要は",
      "ありません。",
      "スタッフが見守るので",
      "安心です",
    ]);
  });

  it("fills a page up to its line limit or its character limit", () => {
    expect(fillCaptionPages(["見学は", "無料です", "LINEで", "予約"], 24, 2)).toEqual(["見学は\n無料です", "LINEで\n予約"]);
    expect(fillCaptionPages(["見学は", "無料です", "LINEで", "予約"], 8, 3)).toEqual(["見学は\n無料です", "LINEで\n予約"]);
    expect(fillCaptionPages(["見学 は", "無料 です"], 7, 3)).toEqual(["見学 は\n無料 です"]);
    // A chunk larger than a page still gets a page of its own.
    expect(fillCaptionPages(["トレーニング", "見学"], 4, 2)).toEqual(["トレーニング", "見学"]);
  });

  it("merges pages backwards, a merged page without line feeds", () => {
    expect(mergeCaptionPages(["見学は無料です。\nLINEで気軽に", "連絡してください"], icu)).toEqual(["見学は無料です。\nLINEで気軽に", "連絡してください"]);
    expect(mergeCaptionPages(["周りが慣れた人ばかりで、\nジムに行くのが不安だと", "ね"], icu)).toEqual(["周りが慣れた人ばかりで、ジムに行くのが不安だとね"]);
    // The last page joins its neighbour first; the joined page then joins the first one.
    expect(mergeCaptionPages(["トレー", "ニン\nグ", "!"], icu)).toEqual(["トレーニング!"]);
    expect(mergeCaptionPages(["最初から\n追い込む必要は", "ありません"], icu)).toEqual(["最初から\n追い込む必要は", "ありません"]);
    expect(mergeCaptionPages(["最初から\n追い込む必要は", "ありません"], null)).toEqual(["最初から追い込む必要はありません"]);
  });
});

describe("capacityFromText", () => {
  it.each([
    [
      { label: "テロップ", text: { content: "見学は\r\n無料 です\r2回目" } },
      { maxCharacters: 11, maxCharactersPerLine: 5, maxLines: 3, preferredCharacters: 10 },
    ],
    [{ label: "ロゴ 表示" }, { maxCharacters: 5, maxCharactersPerLine: 5, maxLines: 1, preferredCharacters: 4 }],
    [
      { label: "ロゴ", text: { content: "" } },
      { maxCharacters: 2, maxCharactersPerLine: 2, maxLines: 1, preferredCharacters: 2 },
    ],
    [
      { label: "", text: null },
      { maxCharacters: 1, maxCharactersPerLine: 1, maxLines: 1, preferredCharacters: 1 },
    ],
    [
      { label: "魚", text: { content: "𩸽\n\n" } },
      { maxCharacters: 1, maxCharactersPerLine: 1, maxLines: 3, preferredCharacters: 1 },
    ],
  ])("estimates %j", (item, expected) => {
    expect(capacityFromText(item)).toEqual({ ...expected, overflowStrategy: "wrap-then-split", measurementBasis: "geometry-estimate" });
  });
});
