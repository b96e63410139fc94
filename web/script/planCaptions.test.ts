// @vitest-environment node
import { describe, expect, it } from "vitest";
import { normalizeBlueprint, type BlueprintItem, type TeacherVideoBlueprint } from "../templates/blueprint";
import { documentOf, textStyle, timedItem } from "../templates/blueprint/testDocuments";
import { captionCues, captionTimeSlots, designCaptions, rotateCaptionTemplates, tidyCaption } from "./planCaptions";
import { capacity, caption, captionStyle } from "./planFixtures";
import type { PlanClip } from "./planTypes";

const cadence = { p75IntervalMs: 2400, medianIntervalMs: 1800 };
const line = "周りが慣れた人ばかりで、ジムに行くのが不安だと感じていませんか？";

describe("captionTimeSlots", () => {
  it("shares the line by page length, each share within 85 % to 115 % of an even one", () => {
    // Characters 3, 7 and 1 give weights 0.85, 1.15 and 0.85 of 2.85.
    expect(captionTimeSlots({ startMs: 0, endMs: 6000 }, ["あいう", "あいうえおかき", "あ"])).toEqual([
      { startMs: 0, endMs: 1789 },
      { startMs: 1789, endMs: 4210 },
      { startMs: 4210, endMs: 6000 },
    ]);
  });

  it("one page takes the whole line; none takes nothing", () => {
    expect(captionTimeSlots({ startMs: 500, endMs: 2500 }, ["あ"])).toEqual([{ startMs: 500, endMs: 2500 }]);
    expect(captionTimeSlots({ startMs: 500, endMs: 2500 }, [])).toEqual([]);
  });

  it("every slot lasts at least 1 ms", () => {
    expect(captionTimeSlots({ startMs: 0, endMs: 2 }, ["あ", "い", "う"])).toEqual([
      { startMs: 0, endMs: 1 },
      { startMs: 1, endMs: 2 },
      { startMs: 2, endMs: 3 },
    ]);
  });
});

describe("captionCues", () => {
  const cue = (text: string, anchor: "lead" | "center" | "tail" = "center") => ({ lineIndex: 0, text, role: "problem", anchor });

  it("tops a line up from its clauses to one cue per caption switch", () => {
    // 9 s at one switch per 2.4 s asks for 4 cues; the line has three clauses.
    expect(captionCues(line, [], 1, 3, 9000, cadence, null)).toEqual([
      { lineIndex: 1, text: "周りが慣れた人ばかりで", role: "problem", anchor: "lead" },
      { lineIndex: 1, text: "ジムに行くのが不安だと", role: "problem", anchor: "center" },
      { lineIndex: 1, text: "感じていませんか", role: "problem", anchor: "tail" },
    ]);
  });

  it("keeps the line's own cues when they are enough, dropping weak and repeated ones", () => {
    const own = [cue("不安だと感じていませんか"), cue("周りは"), cue("周りが慣れた人ばかり"), cue("周りが慣れた人ばかりで")];
    expect(captionCues(line, own, 1, 3, 3000, cadence, null).map((entry) => entry.text)).toEqual(["不安だと感じていませんか", "周りが慣れた人ばかり"]);
  });

  it("orders the cues as they are spoken, skipping fragments that repeat a cue", () => {
    const own = [cue("感じていませんか", "tail")];
    expect(captionCues(line, own, 1, 3, 4800, cadence, null).map((entry) => entry.text)).toEqual(["周りが慣れた人ばかりで", "感じていませんか"]);
  });
});

describe("tidyCaption", () => {
  it("removes line feeds that break a word, and the label follows", () => {
    const tidy = tidyCaption(caption("c", 0, 1000, { content: "トレー\nニング" }, { label: "トレー\nニング" }), null);
    expect(tidy.label).toBe("トレーニング");
    expect(tidy.template?.properties.text?.content).toBe("トレーニング");
    expect(tidy.template?.adjustments).toEqual([{ property: "text.lineBreaks", reason: "日本語の語中分割と1〜2文字だけの孤立表示を除去" }]);
  });

  it("draws a caption over its capacity smaller, from the template's size", () => {
    // r = min(1, 4 / 8, 4 / 8) = 0.5: floor(80 × 0.5) = 40.
    const over = caption(
      "c",
      0,
      1000,
      { content: "あいうえおかきく", fontSizePx: 60 },
      { label: "要点" },
      { textCapacity: capacity(4, 4, 1), defaultText: captionStyle({ fontSizePx: 80 }) },
    );
    const tidy = tidyCaption(over, null);
    expect(tidy.template?.properties.text?.fontSizePx).toBe(40);
    expect(tidy.label).toBe("あいうえおかきく");
    expect(tidy.template?.adjustments).toEqual([{ property: "text.fontSizePx", reason: "自然な語境界を保ったままテンプレート表示容量へ収めるため微縮小" }]);
  });

  it("leaves a caption that reads well and fits as it is", () => {
    const fine = caption("c", 0, 1000, { content: "見学は無料" }, { label: "別名" });
    expect(tidyCaption(fine, null)).toEqual(fine);
  });
});

function textItems(blueprint: TeacherVideoBlueprint): BlueprintItem[] {
  return blueprint.timeline.find((track) => track.kind === "text")?.items ?? [];
}

describe("rotateCaptionTemplates", () => {
  const blueprint = normalizeBlueprint(
    documentOf([
      timedItem("text", "main", { label: "本文", startMs: 10000, endMs: 12000, text: textStyle({ maxWidth: 900 }) }),
      timedItem("text", "other", { label: "本文その2", startMs: 14000, endMs: 16000, text: textStyle({ maxWidth: 600, content: "別の型" }) }),
    ]),
  );
  const from = (id: string, startMs: number, content: string, sourceItemId = "main"): PlanClip =>
    caption(id, startMs, startMs + 1000, { content }, { sourceItemId, semanticRole: "context" }, { role: "general" });

  it("moves the third caption in a row from one template to another of a fitting role", () => {
    const rotated = rotateCaptionTemplates(
      [from("c3", 2000, "三つ目"), from("c1", 0, "一つ目"), from("c2", 1000, "二つ目"), from("c4", 3000, "四つ目")],
      textItems(blueprint),
      blueprint,
      null,
    );
    expect(rotated.map((entry) => `${entry.id} ${entry.sourceItemId}`)).toEqual(["c1 main", "c2 main", "c3 other", "c4 main"]);
    const moved = rotated[2]!;
    expect(moved.template).toMatchObject({ id: "tpl-other", sourceItemId: "other" });
    expect(moved.template?.properties.text?.content).toBe("三つ目");
    expect(moved.template?.properties.text?.maxWidth).toBe(600);
    expect(moved.template?.adjustments.at(-1)).toEqual({
      property: "templateId",
      reason: "同じ表示パターンの連続を避けるため、同じ役割の教師テンプレートへ差し替え",
    });
  });

  it("leaves the run alone when no other template holds the text on one page", () => {
    // 60 characters: more than the other template's 8 × 6.
    const long = "あ".repeat(60);
    const rotated = rotateCaptionTemplates([from("c1", 0, long), from("c2", 1000, long), from("c3", 2000, long)], textItems(blueprint), blueprint, null);
    expect(rotated.map((entry) => entry.sourceItemId)).toEqual(["main", "main", "main"]);
  });
});

describe("designCaptions", () => {
  const blueprint = normalizeBlueprint(
    documentOf([
      timedItem("text", "hook", { label: "フック", startMs: 0, endMs: 3000, text: textStyle({ maxWidth: 900 }) }),
      timedItem("text", "logo", {
        label: "ロゴ",
        startMs: 0,
        endMs: 32000,
        text: textStyle({ content: "KORVENA", y: 1700 }),
        invariance: { detected: { level: "fixed" } },
      }),
    ]),
  );
  const dialogue = [
    {
      id: "c-speech-1",
      track: "speech" as const,
      label: "初日は見学だけでも大丈夫です",
      startMs: 0,
      endMs: 4000,
      invariance: "variable" as const,
      timingMode: "free" as const,
      lineId: "L001",
    },
  ];
  const candidate = {
    id: "c",
    lines: ["初日は見学だけでも大丈夫です"],
    telops: [{ lineIndex: 0, text: "見学だけでもOK", role: "hook", anchor: "lead" as const, placement: { horizontalAnchor: "left" as const, x: 60 } }],
  };
  const captions = designCaptions(candidate, dialogue, blueprint, textItems(blueprint), 32000, cadence, null);

  it("keeps a preserved teacher text and lays the cues into the free templates", () => {
    expect(captions.map((entry) => `${entry.id} ${entry.startMs}-${entry.endMs} ${entry.label}`)).toEqual([
      // 8 and 12 characters: weights 0.85 and 1.15 of the line's 4 s.
      "c-text-1-1-1 0-1700 見学だけでもOK",
      "teacher-logo 0-32000 ロゴ",
      "c-text-1-2-1 1700-4000 初日は見学だけでも大丈夫",
    ]);
  });

  it("gives a cue its line, group, role, placement and template", () => {
    expect(captions[0]).toMatchObject({
      track: "text",
      invariance: "variable",
      timingMode: "free",
      sourceItemId: "hook",
      lineId: "L001",
      captionGroupId: "c-text-1-1",
      semanticRole: "hook",
      placementHint: { horizontalAnchor: "left", x: 60 },
    });
    expect(captions[0]?.template?.properties.text).toMatchObject({ content: "見学だけでもOK", fontSizePx: 68, horizontalAnchor: "left", x: 60 });
    expect(captions[0]?.template?.adjustments).toEqual([
      { property: "text.content", reason: "セリフ全文ではなく、視聴を補助する要点テロップとして設計" },
      { property: "timing", reason: "教師テロップの切替間隔（中央値 1.80秒）を基準に配置" },
      { property: "text.position", reason: "教師構成から学習した上下左右アンカーと整列を適用" },
    ]);
  });

  it("a fixed teacher text keeps its times and template", () => {
    expect(captions[1]).toMatchObject({ invariance: "fixed", sourceItemId: "logo", template: { id: "tpl-logo" } });
  });

  it("without a free template a cue is a plain caption of one page", () => {
    const onlyLogo = normalizeBlueprint(documentOf([textItems(blueprint)[1]!]));
    const plain = designCaptions(candidate, dialogue, onlyLogo, textItems(onlyLogo), 32000, cadence, null);
    expect(plain[0]).toEqual({
      id: "c-text-1-1-1",
      track: "text",
      label: "見学だけでもOK",
      startMs: 0,
      endMs: 1700,
      invariance: "variable",
      timingMode: "free",
      lineId: "L001",
      captionGroupId: "c-text-1-1",
    });
  });

  it("pages a long cue to its template's capacity and says so", () => {
    // 400 px wide and 160 px high: 5 characters a line, 2 lines.
    const small = normalizeBlueprint(
      documentOf([timedItem("text", "hook", { label: "フック", startMs: 0, endMs: 3000, text: textStyle({ maxWidth: 400, maxHeight: 160 }) })]),
    );
    const cue = { lineIndex: 0, text: "見学は無料、体験も無料、入会金も無料です", role: "hook", anchor: "lead" as const };
    const paged = designCaptions({ id: "c", lines: ["x"], telops: [cue] }, dialogue, small, textItems(small), 32000, cadence, null);
    // 6, 6 and 8 caption characters: weights 0.9, 0.9 and 1.15 of 2.95.
    expect(paged.map((entry) => [entry.id, entry.startMs, entry.endMs, entry.label])).toEqual([
      ["c-text-1-1-1", 0, 1220, "見学は\n無料、"],
      ["c-text-1-1-2", 1220, 2440, "体験も\n無料、"],
      ["c-text-1-1-3", 2440, 4000, "入会金も\n無料です"],
    ]);
    expect(paged.every((entry) => entry.captionGroupId === "c-text-1-1")).toBe(true);
    expect(paged[0]?.template?.adjustments.slice(2)).toEqual([
      { property: "text.lineBreaks", reason: "許容 5文字／行に合わせて自動改行" },
      { property: "text.pagination", reason: "許容 10文字に合わせて3個へ分割" },
    ]);
  });
});
