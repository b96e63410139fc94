// @vitest-environment node
import { describe, expect, it } from "vitest";
import { createDefaultBlueprint, normalizeBlueprint, type BlueprintItem } from "../templates/blueprint";
import { documentOf, timedItem } from "../templates/blueprint/testDocuments";
import { measureEditingRhythm, measureSpeechCadence, measureTextCadence } from "./planCadence";

const sample = createDefaultBlueprint("norbia");
const teacher = (items: BlueprintItem[], overrides = {}) => normalizeBlueprint(documentOf(items, overrides));
const speech = (id: string, startMs: number, endMs: number, transcript: string) => timedItem("speech", id, { startMs, endMs, speech: { transcript } });

describe("the sample blueprint's cadence and rhythm", () => {
  it("speech: one hook line of 16 spoken characters over 4.1 s", () => {
    expect(measureSpeechCadence(sample)).toEqual({
      segmentCount: 1,
      characterCount: 16,
      spokenStartMs: 700,
      spokenEndMs: 4800,
      spokenDurationMs: 4100,
      activeSpeechDurationMs: 4100,
      charactersPerSecond: 3.9,
      activeCharactersPerSecond: 3.9,
      medianSegmentDurationMs: 4100,
      p75SegmentDurationMs: 4100,
      medianPauseMs: 0,
      p75PauseMs: 0,
      maxPauseMs: 0,
      measurementBasis: "teacher-timeline",
    });
  });

  it("text: one text item, so the intervals take their defaults", () => {
    expect(measureTextCadence(sample)).toEqual({
      itemCount: 1,
      uniqueStartCount: 1,
      medianIntervalMs: 1800,
      p75IntervalMs: 2400,
      medianDurationMs: 4100,
      p75DurationMs: 4100,
      maxSimultaneousLayers: 1,
      measurementBasis: "teacher-timeline",
    });
  });

  it("rhythm: visual changes at 0, 0.7, 1.1, 5.9, 8.4, 11.2, 13.8, 18.6 and 32 s, one effect", () => {
    expect(measureEditingRhythm(sample)).toEqual({
      visualEventCount: 8,
      effectEventCount: 1,
      medianVisualIntervalMs: 2600,
      p75VisualIntervalMs: 4800,
      maxVisualGapMs: 5000,
      medianEffectIntervalMs: 6000,
      p75EffectIntervalMs: 8000,
      maxEffectGapMs: 12000,
      maxRepeatedTemplateCount: 2,
      measurementBasis: "teacher-timeline",
    });
  });
});

describe("measureSpeechCadence", () => {
  it("measures segments, pauses and rates over the spoken span", () => {
    const cadence = measureSpeechCadence(
      teacher([speech("b", 3000, 5000, "二つ目です。"), speech("a", 0, 2000, "一つ目、です"), speech("c", 9000, 10000, "三"), speech("silent", 6000, 7000, "")]),
    );
    // 5 + 5 + 1 spoken characters over 10 s (active 5 s); pauses 1000 and 4000.
    expect(cadence).toMatchObject({
      segmentCount: 3,
      characterCount: 11,
      spokenStartMs: 0,
      spokenEndMs: 10000,
      spokenDurationMs: 10000,
      activeSpeechDurationMs: 5000,
      charactersPerSecond: 1.1,
      activeCharactersPerSecond: 2.2,
      medianSegmentDurationMs: 2000,
      p75SegmentDurationMs: 2000,
      medianPauseMs: 1000,
      p75PauseMs: 1000,
      maxPauseMs: 4000,
    });
  });

  it("gives no cadence without spoken characters", () => {
    expect(measureSpeechCadence(teacher([speech("a", 0, 2000, "。、！")]))).toBeUndefined();
    expect(measureSpeechCadence(teacher([]))).toBeUndefined();
  });

  it("an item without an end speaks for 1 ms", () => {
    const open = { ...speech("a", 1000, 0, "あ"), endMs: undefined as unknown as number };
    expect(measureSpeechCadence(teacher([open]))).toMatchObject({ spokenEndMs: 1001, spokenDurationMs: 1, charactersPerSecond: 1000 });
  });
});

describe("analysis records", () => {
  const analysis = (record: Record<string, unknown>) => ({
    analysis: { timedPoints: [], overall: [], speechCadence: record, textCadence: record, editingRhythm: record },
  });

  it("are used as they stand when every member read is a finite number", () => {
    const record = {
      charactersPerSecond: 6,
      spokenDurationMs: 9000,
      p75IntervalMs: 2000,
      medianIntervalMs: 1500,
      maxVisualGapMs: 3000,
      maxEffectGapMs: 9000,
      maxRepeatedTemplateCount: 3,
    };
    const analysed = teacher([], analysis(record));
    expect(measureSpeechCadence(analysed)).toEqual(record);
    expect(measureTextCadence(analysed)).toEqual(record);
    expect(measureEditingRhythm(analysed)).toEqual(record);
  });

  it("are measured again when a member read is missing or not a number", () => {
    const analysed = teacher([], analysis({ charactersPerSecond: "6", p75IntervalMs: null, maxVisualGapMs: Number.NaN }));
    expect(measureSpeechCadence(analysed)).toBeUndefined();
    expect(measureTextCadence(analysed)).toMatchObject({ p75IntervalMs: 2400, measurementBasis: "manual" });
    expect(measureEditingRhythm(analysed)).toMatchObject({ maxVisualGapMs: 5000, measurementBasis: "manual" });
  });
});

describe("measureTextCadence and measureEditingRhythm", () => {
  it("a teacher without text gets the manual cadence", () => {
    expect(measureTextCadence(teacher([]))).toEqual({
      itemCount: 1,
      uniqueStartCount: 1,
      medianIntervalMs: 1800,
      p75IntervalMs: 2400,
      medianDurationMs: 1800,
      p75DurationMs: 2400,
      maxSimultaneousLayers: 1,
      measurementBasis: "manual",
    });
  });

  it("counts distinct starts, their intervals and the layers shown together", () => {
    const texts = [
      timedItem("text", "a", { startMs: 0, endMs: 1000 }),
      timedItem("text", "b", { startMs: 0, endMs: 3000 }),
      timedItem("text", "c", { startMs: 2000, endMs: 4000 }),
      timedItem("text", "d", { startMs: 5000, endMs: 6000 }),
    ];
    expect(measureTextCadence(teacher(texts))).toEqual({
      itemCount: 4,
      uniqueStartCount: 3,
      medianIntervalMs: 2000,
      p75IntervalMs: 2000,
      // Durations 1000, 1000, 2000, 3000.
      medianDurationMs: 1000,
      p75DurationMs: 2000,
      maxSimultaneousLayers: 2,
      measurementBasis: "teacher-timeline",
    });
  });

  it("leaves full-video items out of the visual events and holds the gaps within their bounds", () => {
    const items = [
      timedItem("effect", "e1", { startMs: 1000, endMs: 1500 }),
      timedItem("effect", "e2", { startMs: 3000, endMs: 3500 }),
      timedItem("overlay", "grain", { startMs: 500, endMs: 800, durationMode: "full-video" }),
    ];
    // Visual times 0, 1000, 3000, 10000: gaps 1000, 2000, 7000; effect gaps 2000.
    expect(measureEditingRhythm(teacher(items, { durationMs: 10000 }))).toMatchObject({
      visualEventCount: 3,
      effectEventCount: 2,
      medianVisualIntervalMs: 2000,
      p75VisualIntervalMs: 2000,
      maxVisualGapMs: 4000,
      p75EffectIntervalMs: 2000,
      maxEffectGapMs: 7000,
    });
  });
});
