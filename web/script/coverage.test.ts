// @vitest-environment node
import { describe, expect, it } from "vitest";
import { normalizeBlueprint } from "../templates/blueprint";
import { documentOf, timedItem } from "../templates/blueprint/testDocuments";
import { bRollProfileOf, coverageSubjectsOf, coveredLength, searchTermsOf } from "./coverage";
import { clip, tracksOf } from "./planFixtures";

describe("coverageSubjectsOf", () => {
  it("takes the full-frame supporting footage, in snake case", () => {
    const footage = [
      { id: "a", lineIndex: 1, label: "マシン調整", shotInstruction: "手元を撮る", displayMode: "full-frame" },
      { id: "b", lineIndex: 2, label: "受付", shotInstruction: "受付を撮る", displayMode: "inset" },
    ];
    expect(coverageSubjectsOf({ supportingFootage: footage, shotGuide: ["Bロールへ切り替え"] })).toEqual([
      { script_line_id: "L002", topic_ja: "マシン調整。手元を撮る", search_terms: ["ジム", "トレーニング機器"] },
    ]);
  });

  it.each([
    ["B-rollで入口を映す", true],
    ["b roll", true],
    ["Brollを差し込む", true],
    ["Bロールに切り替える", true],
    ["全面置換", true],
    ["全面表示", true],
    ["全面に表示", false],
    ["全画面へ差し込み", true],
    ["全画面で表示", true],
    ["全画面表示", true],
    ["全画面に表示", false],
    ["フルフレームの映像", true],
    ["本人トーク", false],
  ])("without such footage, the shooting instruction %j counts: %s", (entry, counts) => {
    expect(coverageSubjectsOf({ shotGuide: ["本人トーク", entry] })).toEqual(
      counts ? [{ script_line_id: "L002", topic_ja: entry, search_terms: searchTermsOf(entry) }] : [],
    );
  });

  it("is empty without footage or instructions", () => {
    expect(coverageSubjectsOf({})).toEqual([]);
  });

  it.each([
    ["見学の入口", ["ジム", "入口", "見学"]],
    ["器具の重さ", ["ジム", "トレーニング機器"]],
    ["コーチに相談", ["ジム", "スタッフ", "相談"]],
    ["スマホでCTA", ["スマートフォン", "問い合わせ"]],
    ["ストレッチ", ["ジム", "運動", "トレーニング"]],
    // The first rule that matches: the entrance before the machine.
    ["入口のマシン", ["ジム", "入口", "見学"]],
    ["笑顔", ["ジム", "初心者"]],
  ])("search terms of %j", (topic, terms) => {
    expect(searchTermsOf(topic)).toEqual(terms);
  });
});

describe("bRollProfileOf", () => {
  it("measures the B-roll's union within the video against the teacher's", () => {
    const teacher = normalizeBlueprint(
      documentOf([
        timedItem("b-roll", "t1", { startMs: 0, endMs: 2000, invariance: { detected: { level: "variable", occurrence: { minCount: 1, maxCount: 3 } } } }),
        timedItem("b-roll", "t2", { startMs: 5000, endMs: 9000 }),
      ]),
    );
    const tracks = tracksOf([clip("b-roll", "a", 1000, 4000), clip("b-roll", "b", 3000, 5000), clip("b-roll", "c", 9000, 12000)]);
    expect(bRollProfileOf(teacher, tracks, 10000)).toEqual({
      source: "teacher-blueprint",
      clipCount: 3,
      coverageMs: 5000,
      coverageRatio: 0.5,
      teacherMinCount: 1,
      teacherMaxCount: 3,
      referenceDurationMs: 2000,
    });
  });

  it("without teacher B-roll", () => {
    const tracks = tracksOf([clip("b-roll", "a", 0, 1000)]);
    expect(bRollProfileOf(normalizeBlueprint(documentOf([])), tracks, 3000)).toEqual({
      source: "manual",
      clipCount: 1,
      coverageMs: 1000,
      coverageRatio: 0.3333,
      teacherMinCount: 0,
      teacherMaxCount: 1,
      referenceDurationMs: 3000,
    });
  });

  it.each([
    [[], 0],
    [[[-500, 500]], 500],
    [
      [
        [0, 1000],
        [200, 300],
        [900, 1500],
      ],
      1500,
    ],
    [[[9000, 12000]], 1000],
  ])("coveredLength of %j within 10 s", (spans, length) => {
    expect(
      coveredLength(
        spans.map(([startMs, endMs]) => ({ startMs: startMs!, endMs: endMs! })),
        10000,
      ),
    ).toBe(length);
  });
});
