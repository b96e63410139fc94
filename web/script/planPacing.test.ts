// @vitest-environment node
import { describe, expect, it } from "vitest";
import { distributeLineDurations, planPacing } from "./planPacing";

// Four lines of 30 spoken characters each.
const thirty = "あ".repeat(30);
const fourLines = { lines: [thirty, thirty, thirty, thirty], estimatedSeconds: 20 };
const cadence = { p75IntervalMs: 2400 };

describe("planPacing", () => {
  it("speaks the script at the teacher's rate, stretched as the teacher stretched its speech", () => {
    // 120 characters at 5 a second: 24 s; a 30 s video over 20 s of speech stretches 1.5 times.
    const pacing = planPacing(fourLines, { durationMs: 30000 }, cadence, { charactersPerSecond: 5, spokenDurationMs: 20000 });
    expect(pacing).toEqual({
      source: "teacher-blueprint",
      scriptCharacterCount: 120,
      textSwitchTargetMs: 2400,
      speechCharactersPerSecond: 5,
      preferredDurationMs: 36000,
    });
    expect(Object.keys(pacing)).toEqual(["source", "scriptCharacterCount", "textSwitchTargetMs", "speechCharactersPerSecond", "preferredDurationMs"]);
  });

  it.each([
    ["a stretch above 1.5 is held at 1.5", 60000, 20000, 36000],
    ["a stretch below 1 is held at 1", 10000, 20000, 24000],
    ["no teacher speech span gives no stretch", 30000, 0, 24000],
  ])("%s", (_, teacherMs, spokenMs, preferred) => {
    const pacing = planPacing(fourLines, { durationMs: teacherMs }, cadence, { charactersPerSecond: 5, spokenDurationMs: spokenMs });
    expect(pacing.preferredDurationMs).toBe(preferred);
  });

  it("never goes below one caption switch a line, nor 8 s", () => {
    const fast = { charactersPerSecond: 100, spokenDurationMs: 1000 };
    expect(planPacing(fourLines, { durationMs: 1000 }, cadence, fast).preferredDurationMs).toBe(9600);
    expect(planPacing({ lines: ["あ"], estimatedSeconds: 1 }, { durationMs: 1000 }, cadence, fast).preferredDurationMs).toBe(8000);
  });

  it.each([
    ["without the teacher's speech", fourLines, undefined],
    ["with a rate of 0", fourLines, { charactersPerSecond: 0, spokenDurationMs: 1000 }],
    ["without spoken characters", { lines: ["。", "！"], estimatedSeconds: 20 }, { charactersPerSecond: 5, spokenDurationMs: 1000 }],
  ])("uses the script's estimate %s", (_, candidate, speech) => {
    const pacing = planPacing(candidate, { durationMs: 30000 }, cadence, speech);
    expect(pacing).toMatchObject({ source: "script-estimate", preferredDurationMs: 20000 });
    expect(pacing).not.toHaveProperty("speechCharactersPerSecond");
  });

  it("a candidate without an estimate gets the shortest length its lines allow", () => {
    expect(planPacing({ lines: [thirty, thirty, thirty, thirty] }, { durationMs: 30000 }, cadence, undefined).preferredDurationMs).toBe(9600);
    expect(planPacing({ lines: ["あ"], estimatedSeconds: Number.NaN }, { durationMs: 30000 }, cadence, undefined).preferredDurationMs).toBe(8000);
  });

  it.each([
    [1000, 1600],
    [2400, 2400],
    [5000, 3000],
  ])("a teacher interval of %i ms gives a switch target of %i ms", (p75IntervalMs, target) => {
    expect(planPacing(fourLines, { durationMs: 30000 }, { p75IntervalMs }, undefined).textSwitchTargetMs).toBe(target);
  });
});

describe("distributeLineDurations", () => {
  it.each([
    // Weights 12 (a short line counts 12), 24 and 12 of 48.
    [["あ", "あ".repeat(24), ""], 10000, [2500, 5000, 2500]],
    // The rounding rest goes to the last line.
    [["あ", "い", "う"], 1000, [333, 333, 334]],
    [["あ", "い", "う"], 2000, [667, 667, 666]],
    // White space counts.
    [["a b c d e f g h i j k l m", "あ"], 3700, [2500, 1200]],
    [[], 5000, []],
  ])("%j over %i ms", (lines, duration, shares) => {
    const result = distributeLineDurations(lines, duration);
    expect(result).toEqual(shares);
    expect(result.reduce((sum, share) => sum + share, 0)).toBe(lines.length === 0 ? 0 : duration);
  });
});
