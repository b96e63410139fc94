// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { TextEffect } from "../../blueprint";
import {
  animatedUnitCount,
  effectPreviewLengthMs,
  effectProgress,
  effectSpeedFactor,
  firstEnabledEffect,
  presetStyle,
  splitEffectUnits,
  typewriterText,
  unitEffectTime,
} from "./textEffects";

function effect(overrides: Partial<TextEffect> = {}): TextEffect {
  return {
    id: "e",
    presetId: "pop",
    enabled: true,
    order: 0,
    phase: "in",
    startOffsetMs: 0,
    durationMs: 1000,
    targetUnit: "word",
    intensity: 100,
    speed: 50,
    repeatCount: 1,
    staggerMs: 42,
    ...overrides,
  };
}

const spaceWords = (text: string) => text.split(/(\s+)/).filter(Boolean);

describe("effect timing", () => {
  it("turns speed into a factor from 0.55 to 1.45", () => {
    expect(effectSpeedFactor({ speed: 0 })).toBeCloseTo(0.55);
    expect(effectSpeedFactor({ speed: 50 })).toBeCloseTo(1);
    expect(effectSpeedFactor({ speed: 100 })).toBeCloseTo(1.45);
  });

  it("runs from the start offset over the duration divided by the speed factor", () => {
    const e = effect({ startOffsetMs: 200, durationMs: 1000, speed: 100 });
    expect(effectProgress(e, 100)).toBe(0);
    expect(effectProgress(e, 200 + 1000 / 1.45 / 2)).toBeCloseTo(0.5);
    expect(effectProgress(e, 5000)).toBe(1);
    expect(effectProgress(effect({ durationMs: 0 }), 0.5)).toBe(0.5);
  });

  it("starts each animated unit one stagger after the one before", () => {
    const e = effect({ presetId: "pop", targetUnit: "word", staggerMs: 42 });
    const units = splitEffectUnits("保存 して 試す", e, spaceWords);
    const second = units.find((unit) => unit.animatedIndex === 1);
    expect(second?.text).toBe("して");
    // The second word at t is where the first was 42 ms earlier.
    const t = 300;
    expect(presetStyle(e, unitEffectTime(t, 1, e), "#fff", 1080)).toEqual(presetStyle(e, t - 42, "#fff", 1080));
    expect(unitEffectTime(t, 0, e)).toBe(300);
  });

  it("lasts the effect, the stagger over the units and a rest, within 320 ms to 10 s", () => {
    const e = effect({ startOffsetMs: 100, durationMs: 360, speed: 50, staggerMs: 42 });
    expect(effectPreviewLengthMs(e, 3)).toBe(100 + 360 + 2 * 42 + 240);
    expect(effectPreviewLengthMs(effect({ durationMs: 0 }), 1)).toBe(320);
    expect(effectPreviewLengthMs(effect({ durationMs: 60000 }), 1)).toBe(10000);
    expect(effectPreviewLengthMs(undefined, 5)).toBe(320);
  });

  it("takes the first enabled entry of the stack", () => {
    const stack = [effect({ id: "off", enabled: false }), effect({ id: "on" }), effect({ id: "later" })];
    expect(firstEnabledEffect(stack)?.id).toBe("on");
    expect(firstEnabledEffect([])).toBeUndefined();
  });
});

describe("presets", () => {
  it("hides a unit before its start offset", () => {
    for (const presetId of ["pop", "bounce", "shake", "glow"] as const) {
      expect(presetStyle(effect({ presetId, startOffsetMs: 100 }), 50, "#fff", 1080)).toEqual({ opacity: 0 });
    }
  });

  it("pops from 62 % up past full size and lands at full size", () => {
    const e = effect({ presetId: "pop", intensity: 100 });
    expect(presetStyle(e, 0, "#fff", 1080)).toMatchObject({ transform: "scale(0.62)", opacity: 0 });
    expect(presetStyle(e, 360, "#fff", 1080).transform).toBe(`scale(${0.62 + 0.38 * ((0.36 / 0.72) * 1.18)})`);
    expect(presetStyle(e, 860, "#fff", 1080).transform).toBe(`scale(${0.62 + 0.38 * (1 + (1 - 0.86) * 0.18)})`);
    expect(presetStyle(e, 1000, "#fff", 1080)).toMatchObject({ transform: "scale(1)", opacity: 1 });
  });

  it("bounces up, shakes sideways and glows in stage units", () => {
    expect(presetStyle(effect({ presetId: "bounce", intensity: 50 }), 500, "#fff", 1080).transform).toBe(`translateY(-${(14 / 1080) * 100}cqw)`);
    const shake = presetStyle(effect({ presetId: "shake", intensity: 100, repeatCount: 0 }), 50, "#fff", 1080).transform;
    expect(shake).toBe(`translateX(${((Math.sin(0.05 * Math.PI * 10) * 12) / 1080) * 100}cqw)`);
    expect(presetStyle(effect({ presetId: "glow", intensity: 50 }), 500, "#ff0000", 1080).filter).toBe(`drop-shadow(0 0 ${(12 / 1080) * 100}cqw #ff0000)`);
  });

  it("types out ⌈length × progress⌉ characters", () => {
    const e = effect({ presetId: "typewriter", startOffsetMs: 0, durationMs: 1000, speed: 50 });
    expect(typewriterText("0123456789", e, 500)).toBe("01234");
    expect(typewriterText("0123456789", e, 501)).toBe("012345");
    expect(typewriterText("0123456789", effect({ presetId: "typewriter", startOffsetMs: 300 }), 100)).toBe("");
  });
});

describe("effect units", () => {
  it.each<[Partial<TextEffect> | undefined, string, string[]]>([
    [undefined, "a b", ["a b"]],
    [{ targetUnit: "whole" }, "a b", ["a b"]],
    [{ targetUnit: "range" }, "a b", ["a b"]],
    [{ presetId: "typewriter", targetUnit: "character" }, "ab", ["ab"]],
    [{ targetUnit: "character" }, "a😀b", ["a", "😀", "b"]],
    [{ targetUnit: "line" }, "一行目\n二行目\n", ["一行目", "\n", "二行目", "\n"]],
    [{ targetUnit: "word" }, "save  it now", ["save", "  ", "it", " ", "now"]],
  ])("%o splits %j", (change, content, pieces) => {
    const units = splitEffectUnits(content, change === undefined ? undefined : effect(change), undefined);
    expect(units.map((unit) => unit.text)).toEqual(pieces);
  });

  it("numbers only the units that animate", () => {
    const units = splitEffectUnits("a\n \nb", effect({ targetUnit: "line" }), undefined);
    expect(units.map((unit) => unit.animatedIndex)).toEqual([0, undefined, undefined, undefined, 1]);
    expect(animatedUnitCount(units)).toBe(2);
  });

  it("uses the web view's Japanese word segmenter where there is one", () => {
    const units = splitEffectUnits("その編集、最初の3秒", effect({ targetUnit: "word" }));
    expect(units.length).toBeGreaterThan(1);
    expect(units.map((unit) => unit.text).join("")).toBe("その編集、最初の3秒");
  });
});
