// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { EffectSettings } from "../templates/blueprint";
import { clip } from "./planFixtures";
import { combineEffects, confettiPieces, effectPeakTime, effectTransformStyle, sampleEffect } from "./planEffects";
import type { PlanClip } from "./planTypes";

function effectClip(startMs: number, endMs: number, effect: EffectSettings): PlanClip {
  return clip("effect", `fx-${startMs}`, startMs, endMs, {
    template: {
      id: `tpl-${startMs}`,
      name: "fx",
      usage: { role: "general", stage: "development", whenToUse: "", labels: [], contentMode: "preserve" },
      sourceItemId: "fx",
      sourceDefaults: { durationMode: "timed", durationMs: endMs - startMs, effect },
      properties: { durationMode: "timed", durationMs: endMs - startMs, effect },
      adjustments: [],
    },
  });
}

describe("sampleEffect", () => {
  const keyframes = [
    { offset: 1, scale: 1, blurPx: 0 },
    { offset: 0, scale: 1 },
    { offset: 0.5, scale: 1.2, blurPx: 8, translateX: 40 },
  ];

  it.each([
    ["the start, missing values taken from the next keyframe", 0, { scale: 1, blurPx: 8, translateX: 40 }],
    ["a quarter, halfway to the middle keyframe", 0.25, { scale: 1.1, blurPx: 8, translateX: 40 }],
    ["the middle keyframe", 0.5, { scale: 1.2, blurPx: 8, translateX: 40 }],
    ["three quarters, a missing value taken from the previous keyframe", 0.75, { scale: 1.1, blurPx: 4, translateX: 40 }],
    ["past the end, held at the last keyframe", 1.4, { scale: 1, blurPx: 0, translateX: 40 }],
  ])("interpolates keyframes sorted by offset at %s", (_, progress, wanted) => {
    const sample = sampleEffect({ keyframes }, progress);
    expect(sample.scale).toBeCloseTo(wanted.scale);
    expect(sample.blurPx).toBeCloseTo(wanted.blurPx);
    expect(sample.translateX).toBeCloseTo(wanted.translateX);
    expect(sample).toMatchObject({ rotationDeg: 0, brightness: 100, opacity: 100 });
  });

  it("swells punch and zoom presets without keyframes and leaves others still", () => {
    // sin(0.5 × 1.7 × π) × 65 / 650
    expect(sampleEffect({ presetIds: ["punch-zoom"], intensity: 65 }, 0.5).scale).toBeCloseTo(1 + Math.sin(0.85 * Math.PI) * 0.1);
    expect(sampleEffect({ presetIds: ["zoom"] }, 1).scale).toBeCloseTo(1);
    expect(sampleEffect({ presetIds: ["zoom"], keyframes: [{ offset: 0, scale: 3 }] }, 0.2).scale).toBeCloseTo(1 + (Math.sin(0.34 * Math.PI) * 50) / 650);
    expect(sampleEffect({ presetIds: ["confetti"] }, 0.5)).toEqual({ scale: 1, translateX: 0, translateY: 0, rotationDeg: 0, blurPx: 0, brightness: 100, opacity: 100 });
    expect(sampleEffect({ keyframes: "broken" as unknown }, 0.5).scale).toBe(1);
  });
});

describe("effectPeakTime", () => {
  it.each([
    ["confetti at 36 %", { presetIds: ["confetti"] }, 1360],
    ["a whip at 35 %", { presetIds: ["whip-pan"] }, 1350],
    ["a blur at 35 %", { presetIds: ["motion-blur"] }, 1350],
    ["focus lines at 18 %", { presetIds: ["focus-lines"] }, 1180],
    [
      "the strongest keyframe",
      {
        keyframes: [
          { offset: 0.1, scale: 1.05 },
          { offset: 0.6, brightness: 140 },
          { offset: 0.9, blurPx: 12 },
        ],
      },
      1600,
    ],
    [
      "a keyframe at the very start, held off the edge",
      {
        keyframes: [
          { offset: 0, scale: 2 },
          { offset: 1, scale: 1 },
        ],
      },
      1020,
    ],
    ["nothing known at 30 %", {}, 1300],
  ])("finds %s", (_, settings, wanted) => {
    expect(effectPeakTime(effectClip(1000, 2000, settings as EffectSettings))).toBeCloseTo(wanted);
  });

  it("counts a run shorter than a millisecond as one", () => {
    expect(effectPeakTime(effectClip(500, 500, { presetIds: ["confetti"] }))).toBeCloseTo(500.36);
  });
});

describe("combineEffects", () => {
  it("multiplies scales and brightness, adds moves, keeps the widest blur and the lowest opacity", () => {
    const a = effectClip(0, 1000, {
      keyframes: [
        { offset: 0, scale: 2, translateX: 54, blurPx: 4, opacity: 80 },
        { offset: 1, scale: 2, translateX: 54, blurPx: 4, opacity: 80 },
      ],
    });
    const b = effectClip(0, 1000, {
      originX: 30,
      originY: 70,
      keyframes: [
        { offset: 0, scale: 1.5, translateX: 54, blurPx: 2, brightness: 120, opacity: 60 },
        { offset: 1, scale: 1.5, translateX: 54, blurPx: 2, brightness: 120, opacity: 60 },
      ],
    });
    const combined = combineEffects([a, b], 500);
    expect(combined).toMatchObject({ scale: 3, translateX: 108, blurPx: 4, brightness: 120, opacity: 60, originX: 30, originY: 70 });
    expect(effectTransformStyle(combined, { widthPx: 1080, heightPx: 1920 })).toEqual({
      transform: "translate(10%, 0%) rotate(0deg) scale(3)",
      transformOrigin: "30% 70%",
      filter: `blur(${(4 / 1080) * 100}cqw) brightness(120%)`,
      opacity: 0.6,
    });
  });

  it("centres the origin without effects", () => {
    expect(combineEffects([], 0)).toMatchObject({ scale: 1, originX: 50, originY: 50 });
  });
});

describe("confettiPieces", () => {
  it("draws at most 60 pieces in the given colours, smaller when compact", () => {
    const pieces = confettiPieces({ particles: { count: 500, colors: ["#000000", "#111111"], sizePx: 20 } }, 0.5, true);
    expect(pieces).toHaveLength(60);
    expect(pieces.slice(0, 3).map((piece) => piece.colour)).toEqual(["#000000", "#111111", "#000000"]);
    expect(pieces[0]).toMatchObject({ widthPx: 15, heightPx: 27 });
    expect(pieces[1]).toMatchObject({ widthPx: 15, heightPx: 15 * 0.72 });
  });

  it("places piece i by its formula and fades in and out", () => {
    const [first, second] = confettiPieces(undefined, 0.1, false);
    expect(first).toMatchObject({ colour: "#ff4d5a", rotationDeg: 54 });
    expect(first?.left).toBeCloseTo(11 + Math.sin(0.7) * 11);
    expect(first?.top).toBeCloseTo(-18 + 13.2 - 15);
    expect(second?.left).toBeCloseTo(48 + Math.sin(1.73 + 0.7) * 11);
    expect(first?.opacity).toBeCloseTo(0.7);
    expect(confettiPieces(undefined, 1, false)[0]?.opacity).toBe(0);
    expect(confettiPieces(undefined, 0.5, false)).toHaveLength(36);
  });
});
