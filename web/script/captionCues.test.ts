// @vitest-environment node
import { describe, expect, it } from "vitest";
import { captionStem, captionTopicKey, clauseFragments, cueProgress, dedupeCues, highlightClause, isRedundantCaption, isWeakCue, type CaptionCue } from "./captionCues";
import { webViewWordSegmenter } from "./wordSegmenter";

const icu = webViewWordSegmenter;
const cue = (text: string, anchor: CaptionCue["anchor"] = "center"): CaptionCue => ({ lineIndex: 0, text, anchor });

describe("highlightClause", () => {
  it.each([
    // Clause scores: "実は" 2, "見学は無料なんです" 87, "気軽にLINEで連絡してください" 91; the request tail goes.
    ["実は、見学は無料なんです。気軽にLINEで連絡してください！", "気軽にLINEで連絡"],
    ["だから続けることです", "続ける"],
    ["大切なのは楽しむということになります", "大切なのは楽しむ"],
    ["まずは無料体験してみてください", "まずは無料体験"],
    // Without a keyword the longer clause wins, less 2 a position.
    ["今日は雨。明日は晴れるでしょう", "明日は晴れるでしょう"],
    ["！？", "！？"],
    // Over 24 characters: cut before "合わせて", after the particle "に".
    ["初めての方でもスタッフが一人ひとりのペースに合わせて見守るので安心です", "初めての方でもスタッフが一人ひとりのペースに"],
  ])("%j gives %j", (line, highlight) => {
    expect(highlightClause(line, icu)).toBe(highlight);
    expect(highlightClause(line, null)).toBe(highlight);
  });
});

describe("clauseFragments", () => {
  const line = "周りが慣れた人ばかりで、ジムに行くのが不安だと感じていませんか？";

  it("splits at clauses and cuts clauses of more than 18 characters", () => {
    expect(clauseFragments(line, 3, icu)).toEqual(["周りが慣れた人ばかりで", "ジムに行くのが不安だと", "感じていませんか"]);
    expect(clauseFragments(line, 3, null)).toEqual(["周りが慣れた人ばかりで", "ジムに行くのが不安だと", "感じていませんか"]);
  });

  it("drops connectives, polite endings and fragments under three characters", () => {
    expect(clauseFragments("そうです。また、続けるということです、初日は無料でした", 5)).toEqual(["続ける", "初日は無料"]);
  });

  it("picks fragments evenly when there are more than asked for", () => {
    const five = "初日は見学、次に体験、そしてマシン、最後にストレッチ、毎日続ける";
    expect(clauseFragments(five, 3)).toEqual(["初日は見学", "マシン", "毎日続ける"]);
    expect(clauseFragments(five, 1)).toEqual(["初日は見学"]);
    expect(clauseFragments(five, 0)).toEqual([]);
    // round(1 × 3 / 2) = 2
    expect(clauseFragments("初日は見学、次に体験、最後にストレッチ、毎日続ける", 3)).toEqual(["初日は見学", "最後にストレッチ", "毎日続ける"]);
    expect(clauseFragments(line, 2)).toEqual(["周りが慣れた人ばかりで", "感じていませんか"]);
  });
});

describe("redundant captions", () => {
  it.each([
    ["周りは慣れた人ばかり", "周り-慣れた人ばかり"],
    ["そう思いませんか？", "そう-感じていませんか"],
    ["そう感じていませんか", "そう-感じていませんか"],
    ["本当にそう思いませんか", null],
    ["一人で頑張る必要はありません", "一人-頑張らなくていい"],
    ["一人で頑張る", null],
    ["初日から追い込む必要なし", "最初-追い込まない"],
    ["スタッフがしっかり見守ります", "スタッフ-見守る"],
    ["見守るので！", "スタッフ-見守る"],
    ["見守るのでね", null],
  ])("topic of %j is %j", (text, key) => {
    expect(captionTopicKey(text)).toBe(key);
  });

  it.each([
    ["見守るので", "見守る"],
    ["続けることなので", "続けること"],
    ["体験ということ", "体験"],
    ["大切なのは", "大切なの"],
    ["一人でも、", "一人"],
    ["ジムには", "ジム"],
    ["トレーニングのため", "トレーニングの"],
  ])("stem of %j is %j", (text, stem) => {
    expect(captionStem(text)).toBe(stem);
  });

  it.each([
    ["見守るので", "スタッフがしっかり見守ります", true],
    ["見守る", "見守るので", true],
    ["周りが慣れている人ばかりで不安", "周りは慣れた人ばかり", true],
    ["一人で頑張らなくていい", "一人で頑張る必要はありません", true],
    ["見学は", "見学は無料です", true],
    ["安心です", "安心", true],
    ["トレーニングのため", "トレーニング", true],
    ["見学は無料", "体験も無料", false],
    ["最初から追い込まない", "スタッフが見守る", false],
    ["。", "！", false],
  ])("%j and %j: %s", (a, b, redundant) => {
    expect(isRedundantCaption(a, b)).toBe(redundant);
    expect(isRedundantCaption(b, a)).toBe(redundant);
  });
});

describe("weak cues", () => {
  it.each([
    ["見学は", true],
    ["初日も", true],
    ["不安なので", true],
    ["無料だから", true],
    ["今日から！", true],
    ["「見学は」", true],
    ["続けるため", true],
    ["一人ひとりのペースなので", false],
    ["見学です", false],
  ])("%j: %s", (text, weak) => {
    expect(isWeakCue(text)).toBe(weak);
  });

  it("keeps cues in order without weak ones and repeats", () => {
    const cues = [cue("スタッフが見守ります"), cue("スタッフが最後まで見守る"), cue("見学は"), cue("見学は無料です"), cue("見学は無料"), cue("見守るので")];
    const snapshot = structuredClone(cues);
    const kept = dedupeCues(cues);
    // The weak "見学は" is left out before it could make "見学は無料です" look like a repeat.
    expect(kept).toEqual([cues[0], cues[3]]);
    expect(kept[1]).toBe(cues[3]);
    expect(cues).toEqual(snapshot);
  });
});

describe("cueProgress", () => {
  const line = "周りが慣れた人ばかりで、ジムに行くのが不安だと感じていませんか？";

  it.each([
    // The normalised line has 30 characters; the cue starts after 18 of them.
    [line, cue("不安だと感じていませんか"), 0, 1, 0.6],
    [line, cue("ジムに、行く", "tail"), 0, 1, 11 / 30],
    [line, cue("見学は無料", "lead"), 2, 3, 0],
    [line, cue("見学は無料", "tail"), 0, 3, 1],
    [line, cue("見学は無料"), 1, 3, 0.5],
    ["𩸽を食べる", cue("食べる"), 0, 1, 0.4],
  ])("%j with %j (cue %i of %i): %d", (text, planned, index, count, progress) => {
    expect(cueProgress(text, planned, index, count)).toBeCloseTo(progress, 10);
  });
});
