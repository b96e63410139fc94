// @vitest-environment node
import { describe, expect, it } from "vitest";
import { longestProtectedToken, protectedTokenSpans, protectedTokens } from "./protectedTokens";

describe("protectedTokens", () => {
  it.each([
    ["月額9,800円で24時間", ["9,800円", "24時"]],
    ["３割の方が１００％満足、9.5割", ["３割", "１００％", "9.5割"]],
    ["3歳から10回、2店", ["3歳", "10回", "2店"]],
    ["12345と1,000", []],
    ["LINEかDMで", ["LINE", "DM"]],
    ["x-ray_2を見る", ["x-ray_2"]],
    ["トレーニングとストレッチ", ["トレーニング", "ストレッチ"]],
    ["ジムとマ", ["ジム"]],
    // One scan from left to right: the Latin word takes the digits, so "1000円" is no token of its own.
    ["A1000円", ["A1000"]],
  ])("%j holds %j", (text, tokens) => {
    expect(protectedTokens(text)).toEqual(tokens);
  });

  it("places every occurrence at its own character offset", () => {
    expect(protectedTokenSpans("x-rayとx-ray")).toEqual([
      { token: "x-ray", start: 0, end: 5 },
      { token: "x-ray", start: 6, end: 11 },
    ]);
    expect(protectedTokenSpans("𩸽とLINE")).toEqual([{ token: "LINE", start: 2, end: 6 }]);
  });

  it("measures the longest token in characters", () => {
    expect(longestProtectedToken("LINEでトレーニング")).toBe(6);
    expect(longestProtectedToken("見学は無料")).toBe(0);
  });
});
