// @vitest-environment node
import { describe, expect, it } from "vitest";
import { createDefaultBlueprint, type TeacherVideoBlueprintInput } from "../templates/blueprint";
import { deepFreeze, documentOf, timedItem } from "../templates/blueprint/testDocuments";
import { gymCandidate } from "./planFixturesCandidate";
import { buildProductionPlan } from "./productionPlan";
import type { ScriptProductionPlan } from "./planTypes";

const sample = () => createDefaultBlueprint("norbia");
const plan = buildProductionPlan(gymCandidate(), sample(), null);

/** Every number anywhere in the value, with its path. */
function numbers(value: unknown, path = "plan"): [string, number][] {
  if (typeof value === "number") return [[path, value]];
  if (Array.isArray(value)) return value.flatMap((inner, index) => numbers(inner, `${path}[${index}]`));
  if (value !== null && typeof value === "object") return Object.entries(value).flatMap(([key, inner]) => numbers(inner, `${path}.${key}`));
  return [];
}

describe("buildProductionPlan on the sample blueprint", () => {
  it("speaks the script at the teacher's rate: 97 characters at 3.9 a second, stretched 1.5 times", () => {
    expect(plan.durationMs).toBe(37308);
    expect(plan.durationRange).toEqual({ minMs: 30593, preferredMs: 37308, maxMs: 44770 });
    expect(plan.pacing).toEqual({ source: "teacher-blueprint", scriptCharacterCount: 97, textSwitchTargetMs: 2400, speechCharactersPerSecond: 3.9 });
  });

  it("writes its members in order", () => {
    expect(Object.keys(plan)).toEqual([
      "schemaVersion",
      "candidateId",
      "title",
      "durationMs",
      "canvas",
      "durationRange",
      "pacing",
      "dialogue",
      "tracks",
      "generationFlow",
      "storyboardPanels",
      "bRollProfile",
      "coverageSubjects",
      "teacherBlueprintId",
      "teacherBlueprintTitle",
      "quality",
      "fidelity",
      "ruleSummary",
    ]);
    expect(plan).toMatchObject({
      schemaVersion: 1,
      candidateId: "beginner",
      title: "初心者の不安に寄り添う",
      canvas: { widthPx: 1080, heightPx: 1920 },
      generationFlow: ["script", "edit-plan", "storyboard"],
      teacherBlueprintId: "default",
      teacherBlueprintTitle: "教師動画タイムライン",
    });
  });

  it("gives each line its share of the duration, the hook first and the call to action last", () => {
    // Weights 32, 29, 17 and 25 characters of 103.
    expect(plan.dialogue.map((clip) => [clip.id, clip.lineId, clip.startMs, clip.endMs, clip.semanticRole])).toEqual([
      ["beginner-speech-1", "L001", 0, 11591, "hook"],
      ["beginner-speech-2", "L002", 11591, 22095, "context"],
      ["beginner-speech-3", "L003", 22095, 28253, "context"],
      ["beginner-speech-4", "L004", 28253, 37308, "cta"],
    ]);
    expect(plan.dialogue[0]).toMatchObject({
      sourceItemId: "speech-hook",
      durationRange: { minMs: 9041, preferredMs: 11591, maxMs: 14836 },
      template: { id: "tpl-speech-hook", adjustments: [{ property: "speech.transcript", reason: "新しい台本のセリフへ置換" }] },
    });
    expect(plan.dialogue[0]?.template?.properties.speech?.transcript).toBe(gymCandidate().lines[0]);
  });

  it("lays out the ten tracks in their fixed order", () => {
    expect(plan.tracks.map((track) => [track.id, track.label, track.group])).toEqual([
      ["cut", "カット", "visual"],
      ["text", "テロップ", "visual"],
      ["sticker", "ステッカー", "visual"],
      ["effect", "エフェクト", "visual"],
      ["overlay", "全画面オーバーレイ", "visual"],
      ["main-video", "メイン動画", "visual"],
      ["b-roll", "B-roll", "visual"],
      ["speech", "セリフ", "audio"],
      ["bgm", "BGM", "audio"],
      ["se", "SE", "audio"],
    ]);
    for (const track of plan.tracks) {
      const starts = track.clips.map((clip) => clip.startMs);
      expect(starts).toEqual([...starts].sort((a, b) => a - b));
    }
  });

  it("cuts once per line, scales the teacher's other items and fills the effect rhythm", () => {
    const track = (id: string) => plan.tracks.find((entry) => entry.id === id)?.clips ?? [];
    expect(track("cut")[0]?.label).toBe("カット 1｜店舗入口で問いかける");
    expect(track("cut").map((clip) => clip.endMs)).toEqual([11591, 22095, 28253, 37308]);
    expect(track("main-video").map((clip) => `${clip.id} ${clip.startMs}-${clip.endMs}`)).toEqual(["teacher-main-01 0-9793", "teacher-main-02 13058-37308"]);
    expect(track("bgm").map((clip) => `${clip.id} ${clip.startMs}-${clip.endMs}`)).toEqual(["teacher-bgm-01 0-37308"]);
    // The teacher's rhythm allows 12 s between effects.
    expect(track("effect").map((clip) => clip.startMs)).toEqual([1282, 13282, 25282, 37282]);
    expect(track("b-roll").map((clip) => clip.id)).toEqual(["beginner-broll-machine", "beginner-broll-line-screen"]);
  });

  it("runs the quality loop and the fidelity audit on the tracks", () => {
    expect(plan.quality.threshold).toBe(0.92);
    expect(plan.quality.iterations.length).toBeGreaterThanOrEqual(1);
    expect(plan.quality.iterations.length).toBeLessThanOrEqual(5);
    expect(plan.quality.status).toBe(plan.quality.score >= 0.92 ? "passed" : "needs-review");
    expect(plan.quality.iterations.at(-1)?.score).toBe(plan.quality.score);
    // The teacher's smartphone picture is an asset drawn on a white fill: the loop takes it out.
    expect(plan.quality.iterations[0]?.changedProperties).toContain("teacher-sticker-smartphone.sticker.assetRef");
    expect(plan.fidelity.checks.map((check) => check.code)).toEqual([
      "opening-style",
      "semantic-template",
      "caption-placement",
      "subject-clearance",
      "sticker-transparency",
      "card-composition",
      "caption-redundancy",
      "effect-rendering",
    ]);
  });

  it("counts the invariance of every final clip", () => {
    const clips = plan.tracks.flatMap((track) => track.clips);
    expect(plan.ruleSummary).toEqual({
      fixed: clips.filter((clip) => clip.invariance === "fixed").length,
      semiFixed: clips.filter((clip) => clip.invariance === "semi-fixed").length,
      variable: clips.filter((clip) => clip.invariance === "variable").length,
    });
    expect(plan.ruleSummary.fixed + plan.ruleSummary.semiFixed + plan.ruleSummary.variable).toBe(clips.length);
  });

  it("makes a storyboard panel per line with its B-roll shots", () => {
    expect(plan.storyboardPanels.map((panel) => [panel.id, panel.lineId, panel.heading, panel.mode])).toEqual([
      ["beginner-storyboard-01", "L001", "ジムが不安？", "talking-head"],
      ["beginner-storyboard-02", "L002", "スタッフが見守る", "talking-head-with-b-roll"],
      ["beginner-storyboard-03", "L003", "カット 3", "talking-head"],
      ["beginner-storyboard-04", "L004", "見学は無料", "talking-head-with-inset"],
    ]);
    const second = plan.storyboardPanels[1]!;
    const shot = plan.tracks.find((track) => track.id === "b-roll")?.clips[0];
    const seconds = (ms: number) => (ms / 1000).toFixed(1);
    expect(second).toMatchObject({
      lineIndex: 1,
      speaker: "ノルビア担当者本人",
      spokenText: gymCandidate().lines[1],
      camera: "マシン前で説明する",
      direction: `本人トークを基準に、${seconds(shot!.startMs)}–${seconds(shot!.endMs)}秒 マシン調整をB-rollとして挿入する`,
    });
    expect(second.bRollShots).toEqual([
      expect.objectContaining({
        id: "beginner-broll-machine",
        label: "マシン調整",
        displayMode: "full-frame",
        editPurpose: "illustration",
        mediaPath: "footage/machine.mp4",
        shootingGuide: expect.objectContaining({ performance: "スマホを縦向きにして、ウエイトピンを差し替える手元を近くから撮影する" }),
      }),
    ]);
    expect(plan.storyboardPanels[2]?.direction).toBe("本人トークを主画面にし、教師動画のテンポでジャンプカットとテロップを同期する");
  });

  it("names the full-frame footage for the video pipeline", () => {
    expect(plan.coverageSubjects).toEqual([
      { script_line_id: "L002", topic_ja: "マシン調整。ウエイトピンを差し替える手元を縦型で寄り撮影する", search_terms: ["ジム", "トレーニング機器"] },
    ]);
    expect(plan.bRollProfile).toMatchObject({ source: "teacher-blueprint", clipCount: 2, teacherMinCount: 0, teacherMaxCount: 2, referenceDurationMs: 2800 });
  });

  it("is pure: the same inputs give the same plan and stay unchanged", () => {
    const candidate = deepFreeze(gymCandidate());
    const blueprint = deepFreeze(sample());
    const first = buildProductionPlan(candidate, blueprint, null);
    expect(JSON.stringify(buildProductionPlan(candidate, blueprint, null))).toBe(JSON.stringify(first));
    expect(JSON.stringify(first)).toBe(JSON.stringify(plan));
  });

  it("survives a JSON round trip as the analysis command stores it, with no NaN", () => {
    expect(JSON.parse(JSON.stringify(plan))).toEqual(plan);
    expect(numbers(plan).filter(([, value]) => !Number.isFinite(value))).toEqual([]);
  });
});

describe("buildProductionPlan", () => {
  it.each([undefined, null])("refuses to plan without a blueprint (%s)", (blueprint) => {
    expect(() => buildProductionPlan(gymCandidate(), blueprint)).toThrow(new Error("teacher_blueprint_required"));
  });

  it("passes the blueprint model's refusal through", () => {
    const bad = { ...sample(), timeline: [{ id: "m", kind: "music", label: "音楽", items: [] }] } as unknown as TeacherVideoBlueprintInput;
    expect(() => buildProductionPlan(gymCandidate(), bad)).toThrow(expect.objectContaining({ message: "teacher_blueprint_track_kind_not_allowed:music" }));
  });

  it("runs at least as long as a fixed teacher item", () => {
    const fixed = timedItem("overlay", "logo-end", { startMs: 39000, endMs: 40000, invariance: { detected: { level: "fixed" } } });
    const short = gymCandidate({ lines: ["短い台本です。"], telops: [], estimatedSeconds: 5, supportingFootage: [] });
    const result = buildProductionPlan(short, documentOf([fixed], { durationMs: 45000 }), null);
    expect(result.durationMs).toBe(40000);
    expect(result.tracks.find((track) => track.id === "overlay")?.clips).toMatchObject([{ id: "teacher-logo-end", startMs: 39000, endMs: 40000, invariance: "fixed" }]);
  });

  it("without teacher texts, the captions are the lines, labelled in at most 24 characters", () => {
    const result = buildProductionPlan(gymCandidate(), documentOf([]), null);
    const captions = result.tracks.find((track) => track.id === "text")?.clips ?? [];
    expect(captions.map((clip) => [clip.id, clip.label])).toEqual([
      ["beginner-text-1", "周りが慣れた人ばかりで、ジムに行くのが不安だと感…"],
      ["beginner-text-2", "スタッフが一人ひとりのペースに合わせて見守るので…"],
      ["beginner-text-3", "最初から追い込む必要はありません。"],
      // 25 characters.
      ["beginner-text-4", "見学は無料です。気軽にLINEで連絡してください…"],
    ]);
    expect(captions.map((clip) => [clip.startMs, clip.endMs])).toEqual(result.dialogue.map((clip) => [clip.startMs, clip.endMs]));
    // No teacher main video: the talking head runs throughout.
    expect(result.tracks.find((track) => track.id === "main-video")?.clips).toMatchObject([
      { id: "beginner-main-video", label: "撮影した本人トーク", startMs: 0, endMs: result.durationMs },
    ]);
    expect(result.fidelity.checks).toHaveLength(8);
  });

  it("keeps NaN out of the plan when the inputs lack numbers", () => {
    const broken = gymCandidate({
      estimatedSeconds: undefined,
      supportingFootage: [{ id: "x", lineIndex: 0, label: "素材", preferredDurationMs: Number.NaN, displayMode: "full-frame", shotInstruction: "撮る" }],
      cutPreviews: [{ path: "a", alt: "", subjectBounds: [{ x: Number.NaN, y: 0, width: 1, height: 1 }] }],
    });
    const blueprint = {
      ...sample(),
      durationMs: Number.NaN,
      analysis: { timedPoints: [], overall: [], speechCadence: { charactersPerSecond: "fast" }, textCadence: { p75IntervalMs: Number.NaN }, editingRhythm: {} },
    };
    const result: ScriptProductionPlan = JSON.parse(JSON.stringify(buildProductionPlan(broken, blueprint, null)));
    expect(numbers(buildProductionPlan(broken, blueprint, null)).filter(([, value]) => !Number.isFinite(value))).toEqual([]);
    expect(result.durationMs).toBeGreaterThan(0);
  });
});

describe("buildProductionPlan at the edges", () => {
  it("plans a candidate without lines: no dialogue, the talking head over the script's estimate", () => {
    const empty = buildProductionPlan(gymCandidate({ lines: [], telops: [], shotGuide: [], supportingFootage: [] }), sample(), null);
    expect(empty.durationMs).toBe(30000);
    expect(empty.dialogue).toEqual([]);
    expect(empty.storyboardPanels).toEqual([]);
    expect(empty.tracks.find((track) => track.id === "cut")?.clips).toEqual([]);
  });

  it("a teacher text without a font size gives captions left out of the layout rules, without NaN", () => {
    const sizeless = { ...sample() };
    sizeless.timeline = sizeless.timeline.map((track) =>
      track.kind === "text" ? { ...track, items: track.items.map((item) => ({ ...item, text: { ...item.text!, fontSizePx: Number.NaN } })) } : track,
    );
    const result = buildProductionPlan(gymCandidate(), sizeless, null);
    expect(numbers(result).filter(([, value]) => !Number.isFinite(value))).toEqual([]);
    expect(result.quality.iterations[0]?.remainingIssues.some((found) => found.code.startsWith("text-"))).toBe(false);
  });
});
