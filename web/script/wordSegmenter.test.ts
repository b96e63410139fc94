// @vitest-environment node
import { describe, expect, it } from "vitest";
import { webViewWordSegmenter, wordBoundaries } from "./wordSegmenter";

describe("wordBoundaries", () => {
  it("has the platform's Japanese segmenter by default", () => {
    expect(webViewWordSegmenter).not.toBeNull();
  });

  it("gives the end of every segment as a character offset", () => {
    // 最初|から|追い込む|必要|は|ありま|せん
    expect([...wordBoundaries("最初から追い込む必要はありません")]).toEqual([2, 4, 8, 10, 11, 14, 16]);
    // 𩸽 is two UTF-16 units but one character.
    expect([...wordBoundaries("𩸽を食べる")]).toEqual([1, 2, 5]);
  });

  it("is empty without a segmenter and follows a segmenter given by the caller", () => {
    expect(wordBoundaries("最初から", null).size).toBe(0);
    const calls: string[] = [];
    const segmenter = (text: string) => {
      calls.push(text);
      return [1, 3];
    };
    expect([...wordBoundaries("最初から", segmenter)]).toEqual([1, 3]);
    expect([...wordBoundaries("最初から", segmenter)]).toEqual([1, 3]);
    expect(calls).toEqual(["最初から"]);
  });
});
