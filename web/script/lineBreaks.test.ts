// @vitest-environment node
import { describe, expect, it } from "vitest";
import { bestChunkBreak, bestWrapBreak, forbiddenBreakRule, isForbiddenBreak, lineBreakIssues } from "./lineBreaks";
import { webViewWordSegmenter } from "./wordSegmenter";

const icu = webViewWordSegmenter;

describe("forbidden breaks", () => {
  // [text, i, the rule that forbids with the platform segmenter, and without a segmenter]
  it.each([
    ["見学", 0, null, null],
    ["見学", 2, null, null],
    ["見学は無料です。", 7, 1, 1],
    ["1,000円", 1, 1, 1],
    ["100％", 3, 1, 1],
    ["ちょっと", 1, 2, 2],
    ["トレーニング", 2, 2, 2],
    ["目標", 1, 3, 3],
    ["トレーニング", 3, 4, 4],
    // 最初|から: a word ends before the hiragana, so only the lack of a segmenter forbids it.
    ["最初から", 2, null, 5],
    ["感じていませんか", 3, 5, 5],
    ["ジムに行く", 2, 6, 5],
    ["LINEで連絡", 4, 6, 6],
    ["「無料」です", 4, 6, 6],
    ["1,000円", 2, 8, 8],
    ["9,800円", 5, 8, 8],
    ["３割", 1, 8, 8],
    ["LINE", 2, 9, 9],
    ["x-ray", 2, 10, 10],
    // The second "x-ray" is protected at its own place, not at the first one's.
    ["x-rayとx-ray", 8, 10, 10],
    ["見学は無料です。LINEで", 8, null, null],
    ["周りが慣れた", 3, null, null],
  ] as const)("%j before character %i: rule %s, without a segmenter %s", (text, i, withSegmenter, without) => {
    expect(forbiddenBreakRule(text, i, icu)).toBe(withSegmenter);
    expect(forbiddenBreakRule(text, i, null)).toBe(without);
    expect(isForbiddenBreak(text, i, icu)).toBe(withSegmenter !== null);
    expect(isForbiddenBreak(text, i, null)).toBe(without !== null);
  });

  it("takes word ends from the segmenter it is given", () => {
    expect(isForbiddenBreak("最初から", 2, () => [2, 4])).toBe(false);
    expect(isForbiddenBreak("最初から", 2, () => [1, 4])).toBe(true);
  });

  it("uses the platform segmenter by default", () => {
    expect(isForbiddenBreak("最初から", 2)).toBe(false);
  });
});

describe("lineBreakIssues", () => {
  it.each([
    ["見学は無料です。\nLINEで気軽に", []],
    ["  見学は無料です。 \n\n LINEで気軽に連絡 \n", []],
    ["今日も頑張ろう", []],
    ["見", ["line-1-orphan"]],
    ["トレー\nニング", ["line-1-forbidden-boundary"]],
    ["安\n心です", ["line-1-orphan", "line-1-forbidden-boundary"]],
    ["一緒に頑張りましょう\n！", ["line-1-forbidden-boundary", "line-2-orphan"]],
    ["周りが\n慣れた人ばかり\nで、", ["line-2-forbidden-boundary"]],
  ])("%j has %j", (text, issues) => {
    expect(lineBreakIssues(text, icu)).toEqual(issues);
    expect(lineBreakIssues(text, null)).toEqual(issues);
  });

  it("lets the segmenter decide between a word and its ending", () => {
    expect(lineBreakIssues("最初\nから始める", icu)).toEqual([]);
    expect(lineBreakIssues("最初\nから始める", null)).toEqual(["line-1-forbidden-boundary"]);
  });
});

describe("bestChunkBreak", () => {
  // [characters, limit, break with the platform segmenter, without a segmenter]
  it.each([
    // After the comma (+140) rather than after the particle "が" at 2 or the word end at 6.
    ["周りが慣れた人ばかりで、ジムに行くのが不安だと感じていませんか？", 12, 12, 12],
    // After "と" at 11 beats after "が" at 7: both end in a particle, the later one scores higher.
    ["ジムに行くのが不安だと感じていませんか？", 12, 11, 11],
    ["LINEで気軽に連絡してください", 12, 8, 8],
    // The limit is above the length: the end of the text competes like any other position.
    ["見学は無料です", 24, 3, 3],
    // No allowed position: cut at the limit.
    ["トレーニング", 4, 4, 4],
    // Only the segmenter sees the word end before "ありません".
    ["必要はありません", 6, 3, 6],
    ["不安ではありませんか", 6, 4, 6],
  ] as const)("%j within %i breaks at %i, without a segmenter at %i", (text, limit, withSegmenter, without) => {
    expect(bestChunkBreak(text, limit, icu)).toBe(withSegmenter);
    expect(bestChunkBreak(text, limit, null)).toBe(without);
    expect(bestChunkBreak(Array.from(text), limit, null)).toBe(without);
  });
});

describe("bestWrapBreak", () => {
  it.each([
    ["最初から追い込む", 1, 7, 4, 4, 4],
    // A space next to the break (+90) and the word end; the letters of "LINE" stay together.
    ["LINE DM", 1, 6, 2, 4, 4],
    // Two equal positions: the earlier wins.
    ["見学 入会", 1, 4, 2.5, 2, 2],
    ["トレーニング", 1, 5, 3, 0, 0],
  ] as const)("%j from %i to %i near %d breaks at %i, without a segmenter at %i", (text, lowest, highest, ideal, withSegmenter, without) => {
    expect(bestWrapBreak(text, lowest, highest, ideal, icu)).toBe(withSegmenter);
    expect(bestWrapBreak(text, lowest, highest, ideal, null)).toBe(without);
  });
});
