// @vitest-environment node
import { describe, expect, it } from "vitest";
import { isOverCapacity } from "./captionFit";
import { capacity, caption, captionStyle, clip, cleanClips, portrait, sticker, testCadence, testRhythm, tracksOf, withClips } from "./planFixtures";
import { qualityIssueWeight, scoreFromIssues, scorePlanQuality } from "./planQuality";
import type { PlanTrack, QualityIssue, SubjectZone } from "./planTypes";

const score = (tracks: PlanTrack[], zones: SubjectZone[] = [], rhythm = testRhythm) => scorePlanQuality(tracks, portrait, testCadence, rhythm, 10000, zones, null);

const withoutCuts = (...extra: Parameters<typeof withClips>) => tracksOf([...cleanClips().filter((entry) => entry.track !== "cut"), ...extra]);

// The caption fixture's box is 240..840 across and 800..872 down.
const overCaption = { x: 240, y: 800, width: 600, height: 72 };

describe("scorePlanQuality: one fixture per rule", () => {
  it("a plan without a fault scores 1", () => {
    expect(score(withClips(caption("c", 1000, 3000)))).toEqual({ score: 1, issues: [] });
  });

  const cases: [string, PlanTrack[], QualityIssue[], SubjectZone[]?, typeof testRhythm?][] = [
    [
      "track-out-of-range: past the end",
      withClips(clip("se", "se-1", 9000, 11000, { label: "効果音" })),
      [{ code: "track-out-of-range", timeMs: 9000, clipIds: ["se-1"], message: "SEの効果音が出力尺の範囲外です" }],
    ],
    [
      "track-out-of-range: before the start and empty",
      withClips(clip("overlay", "o-1", -500, 2000, { label: "暗転" }), clip("overlay", "o-2", 3000, 3000, { label: "空" })),
      [
        { code: "track-out-of-range", timeMs: 0, clipIds: ["o-1"], message: "全画面オーバーレイの暗転が出力尺の範囲外です" },
        { code: "track-out-of-range", timeMs: 3000, clipIds: ["o-2"], message: "全画面オーバーレイの空が出力尺の範囲外です" },
      ],
    ],
    [
      "cut-coverage",
      withoutCuts(clip("cut", "k1", 0, 4000), clip("cut", "k2", 4002, 8000), clip("cut", "k3", 8000, 10000)),
      [{ code: "cut-coverage", timeMs: 0, clipIds: ["k1", "k2", "k3"], message: "カットが出力尺を連続して覆っていません" }],
    ],
    [
      "visual-coverage",
      tracksOf([...cleanClips().filter((entry) => entry.track !== "main-video"), clip("main-video", "m", 0, 6000), clip("b-roll", "b", 6500, 10000)]),
      [{ code: "visual-coverage", timeMs: 0, clipIds: ["m", "b"], message: "メイン動画とB-rollの間に映像の空白があります" }],
    ],
    [
      "bgm-coverage",
      tracksOf([...cleanClips().filter((entry) => entry.track !== "bgm"), clip("bgm", "music", 0, 9000)]),
      [{ code: "bgm-coverage", timeMs: 0, clipIds: ["music"], message: "BGMが出力尺の全体を覆っていません" }],
    ],
    [
      "sticker-overflow",
      withClips(sticker("warn", 1000, 3000, { contentType: "icon", x: 900, y: 100, width: 300, height: 300 })),
      [{ code: "sticker-overflow", timeMs: 1000, clipIds: ["warn"], message: "warnがキャンバス外にはみ出しています" }],
    ],
    [
      "sticker-matte: an asset drawn with a fill",
      withClips(sticker("phone", 1000, 3000, { contentType: "asset", x: 100, y: 100, width: 200, height: 200, fillOpacity: 100 })),
      [{ code: "sticker-matte", timeMs: 1000, clipIds: ["phone"], message: "phoneは透過確認できない矩形背景付き素材です" }],
    ],
    [
      "sticker-matte: a JPEG icon",
      withClips(sticker("photo", 2000, 3000, { contentType: "icon", assetRef: "a.JPG?v=2", x: 100, y: 100, width: 200, height: 200 })),
      [{ code: "sticker-matte", timeMs: 2000, clipIds: ["photo"], message: "photoは透過確認できない矩形背景付き素材です" }],
    ],
    [
      "orphan-card: no caption over the card",
      withClips(sticker("card", 1000, 3000, { contentType: "shape", x: 100, y: 1200, width: 800, height: 300 })),
      [{ code: "orphan-card", timeMs: 1000, clipIds: ["card"], message: "cardに対応するテキストが入っていません" }],
    ],
    [
      "visual-stagnation",
      withoutCuts(clip("cut", "only", 0, 10000)),
      [{ code: "visual-stagnation", timeMs: 0, clipIds: ["only"], message: "10.0秒間、教師パターンを超えて画面変化がありません" }],
    ],
    [
      "effect-gap",
      withClips(clip("effect", "zoom", 1000, 1500)),
      [{ code: "effect-gap", timeMs: 1000, clipIds: ["zoom"], message: "エフェクト間隔 9.0秒が教師データの上限を超えています" }],
      [],
      { ...testRhythm, maxEffectGapMs: 5000 },
    ],
    [
      "text-overflow",
      withClips(caption("c", 1000, 3000, { x: 0 })),
      [{ code: "text-overflow", timeMs: 1000, clipIds: ["c"], message: "テストがセーフエリア外にはみ出しています" }],
    ],
    [
      "text-capacity",
      withClips(caption("c", 1000, 3000, { content: "テストテスト" }, {}, { textCapacity: capacity(4, 4, 1) })),
      [{ code: "text-capacity", timeMs: 1000, clipIds: ["c"], message: "テストテストがテンプレートの表示容量を超えています" }],
    ],
    [
      "unnatural-line-break inside a caption",
      withClips(caption("c", 1000, 3000, { content: "トレー\nニング" })),
      [{ code: "unnatural-line-break", timeMs: 1000, clipIds: ["c"], message: "トレー\nニングに1文字孤立または日本語として不自然な改行があります" }],
    ],
    [
      "caption-cadence: longer than max(3600, 2400 × 1.8)",
      withClips(caption("c", 0, 4321, {}, { lineId: "L001" }), caption("short", 5000, 9320, {}, { lineId: "L002", label: "短い" })),
      [{ code: "caption-cadence", timeMs: 0, clipIds: ["c"], message: "テストの表示が教師インターバルより長すぎます" }],
    ],
    [
      "semantic-template-mismatch",
      withClips(caption("c", 1000, 3000, {}, { semanticRole: "cta" }, { role: "hook", name: "フック文言テンプレート" })),
      [{ code: "semantic-template-mismatch", timeMs: 1000, clipIds: ["c"], message: "テストに用途の異なるフック文言テンプレートが適用されています" }],
    ],
    [
      "text-subject-overlap",
      withClips(caption("c", 1000, 3000)),
      [{ code: "text-subject-overlap", timeMs: 2000, clipIds: ["c"], message: "テストが人物の顔・主要被写体に重なっています" }],
      [{ startMs: 0, endMs: 5000, rect: overCaption }],
    ],
    [
      "text-overlap: reported once, by the lesser id",
      withClips(caption("b", 1000, 3000, {}, { label: "二つ目" }), caption("a", 1000, 3000, {}, { label: "一つ目" })),
      [{ code: "text-overlap", timeMs: 2000, clipIds: ["a", "b"], message: "一つ目と二つ目が重なっています" }],
    ],
    [
      "text-sticker-overlap",
      withClips(caption("c", 1000, 3000), sticker("icon", 1000, 3000, { contentType: "icon", ...overCaption })),
      [{ code: "text-sticker-overlap", timeMs: 2000, clipIds: ["c", "icon"], message: "テストがiconを隠しています" }],
    ],
    [
      "redundant-caption: the second starts within 1 ms",
      withClips(caption("a", 0, 2000, { content: "見守る" }), caption("b", 2001, 4000, { content: "見守るので" })),
      [{ code: "redundant-caption", timeMs: 2001, clipIds: ["a", "b"], message: "見守ると見守るのでの意味が重複しています" }],
    ],
    [
      "unnatural-line-break at the seam of one caption group",
      withClips(caption("a", 0, 2000, { content: "トレー" }, { captionGroupId: "g" }), caption("b", 2000, 4000, { content: "ニング" }, { captionGroupId: "g" })),
      [{ code: "unnatural-line-break", timeMs: 2000, clipIds: ["a", "b"], message: "トレー／ニングが語の途中で別テロップに分割されています" }],
    ],
    [
      "repeated-template: a third caption of one source in a row",
      withClips(
        caption("r1", 0, 1000, { content: "初日" }, { sourceItemId: "s1" }),
        caption("r2", 1000, 2000, { content: "体験" }, { sourceItemId: "s1" }),
        caption("r3", 2000, 3000, { content: "見学" }, { sourceItemId: "s1" }),
        caption("r4", 3000, 4000, { content: "入会" }, { sourceItemId: "s2" }),
      ),
      [{ code: "repeated-template", timeMs: 0, clipIds: ["r1", "r2", "r3"], message: "同じテロップテンプレートが3回連続しています" }],
    ],
  ];

  it.each(cases)("%s", (_, tracks, issues, zones = [], rhythm = testRhythm) => {
    expect(score(tracks, zones, rhythm).issues).toEqual(issues);
  });

  it("repeated templates count only where captions come from more than one template", () => {
    const one = ["初日", "体験", "見学"].map((content, index) => caption(`r${index}`, index * 1000, index * 1000 + 1000, { content }, { sourceItemId: "s1" }));
    expect(score(withClips(...one)).issues).toEqual([]);
  });

  it("a run restarts after each report", () => {
    const run = ["一", "二", "三", "四", "五", "六", "七"].map((content, index) =>
      caption(`r${index}`, index * 1000, index * 1000 + 1000, { content: `${content}日目` }, { sourceItemId: index < 6 ? "s1" : "s2" }),
    );
    expect(score(withClips(...run)).issues.map((found) => found.clipIds)).toEqual([
      ["r0", "r1", "r2"],
      ["r3", "r4", "r5"],
    ]);
  });

  it("captions without a measurable style are left out of the layout rules", () => {
    const loose = caption("c", 1000, 3000, { x: 0, fontSizePx: Number.NaN });
    expect(score(withClips(loose))).toEqual({ score: 1, issues: [] });
  });

  it("evaluates the caption rules caption by caption, in track order", () => {
    const first = caption("c1", 1000, 3000, { x: 0, content: "テストテスト" }, {}, { textCapacity: capacity(4, 4, 1) });
    const second = caption("c2", 5000, 7000, { x: 0, content: "テストテスト" }, {}, { textCapacity: capacity(4, 4, 1) });
    expect(score(withClips(first, second)).issues.map((found) => `${found.code} ${found.clipIds.join()}`)).toEqual([
      "text-overflow c1",
      "text-capacity c1",
      "text-overflow c2",
      "text-capacity c2",
    ]);
  });
});

describe("score arithmetic", () => {
  const issues = (...codes: string[]) => codes.map((code) => ({ code }));
  it.each([
    [[], 1],
    // One cut gap alone.
    [["cut-coverage"], 0.76],
    [["text-overlap", "text-overflow"], 0.66],
    [["caption-cadence", "repeated-template", "redundant-caption"], 0.68],
    // Any code not in the table weighs 0.08; one such issue still passes.
    [["text-sticker-overlap"], 0.92],
    [["text-sticker-overlap", "text-sticker-overlap"], 0.84],
    // More than 0.9 together is held at 0.9.
    [["cut-coverage", "visual-coverage", "text-overlap", "track-out-of-range"], 0.16],
    [["cut-coverage", "visual-coverage", "text-overlap", "track-out-of-range", "text-overflow"], 0.1],
    [Array.from({ length: 20 }, () => "bgm-coverage"), 0.1],
  ])("%j scores %d", (codes, expected) => {
    expect(scoreFromIssues(issues(...codes))).toBe(expected);
  });

  it.each([
    ["cut-coverage", 0.24],
    ["visual-coverage", 0.24],
    ["text-overlap", 0.18],
    ["track-out-of-range", 0.18],
    ["text-overflow", 0.16],
    ["text-subject-overlap", 0.16],
    ["sticker-overflow", 0.16],
    ["sticker-matte", 0.16],
    ["orphan-card", 0.16],
    ["text-capacity", 0.14],
    ["bgm-coverage", 0.14],
    ["unnatural-line-break", 0.12],
    ["redundant-caption", 0.12],
    ["semantic-template-mismatch", 0.12],
    ["visual-stagnation", 0.12],
    ["effect-gap", 0.12],
    ["caption-cadence", 0.1],
    ["repeated-template", 0.1],
    ["text-sticker-overlap", 0.08],
    ["constructor", 0.08],
  ])("%s weighs %d", (code, weight) => {
    expect(qualityIssueWeight(code)).toBe(weight);
  });

  it("a plan of many faults scores 0.1 and no NaN", () => {
    const broken = tracksOf([clip("cut", "k", 500, 1000), clip("main-video", "m", 500, 1000), caption("a", 1000, 3000, { x: 0 }), caption("b", 1000, 3000, { x: 0 })]);
    const result = score(broken);
    expect(result.score).toBe(0.1);
    expect(result.issues.every((found) => Number.isFinite(found.timeMs))).toBe(true);
  });
});

describe("isOverCapacity", () => {
  const over = (content: string, fontSizePx: number, cap: ReturnType<typeof capacity>) => {
    const sized = caption("c", 0, 1000, { content, fontSizePx }, {}, { textCapacity: cap, defaultText: captionStyle({ fontSizePx: 60 }) });
    return isOverCapacity(sized, sized.template!.properties.text!);
  };
  it.each([
    ["within capacity", "テスト", 60, capacity(4, 4, 1), false],
    ["too many characters", "あいうえおか", 60, capacity(5, 10, 1), true],
    ["too many on a line", "あいうえお", 60, capacity(10, 4, 2), true],
    ["too many lines", "テ\nス", 60, capacity(10, 4, 1), true],
    // Drawn at half the template's size, a caption may hold twice the characters.
    ["drawn smaller", "あいうえおかき", 30, capacity(4, 4, 2), false],
    // The allowance stops at 2.25.
    ["much smaller", "あいうえおかきくけこ", 10, capacity(4, 4, 2), true],
    // A line may always hold its longest unbreakable token.
    ["an unbreakable word", "トレーニング", 60, capacity(10, 4, 1), false],
  ])("%s", (_, content, size, cap, expected) => {
    expect(over(content, size, cap)).toBe(expected);
  });

  it("a caption without a template capacity is never over", () => {
    const free = caption("c", 0, 1000, { content: "テストテストテスト" });
    delete free.template!.sourceDefaults.textCapacity;
    expect(isOverCapacity(free, free.template!.properties.text!)).toBe(false);
  });
});
