// The text effect preview: how far the first enabled effect has run at a time, what each preset
// does to the text at that point, and how the content splits into the units that animate in turn.
import type { CSSProperties } from "react";
import type { TextEffect, TextEffectPreset, TextEffectTargetUnit } from "../../blueprint";
import { containerUnits } from "../../../shell/cssValues";

export const textEffectPresets: readonly { id: TextEffectPreset; label: string; description: string }[] = [
  { id: "pop", label: "ポップ", description: "拡大しながら素早く着地" },
  { id: "bounce", label: "バウンス", description: "縦方向へ跳ねて注目を集める" },
  { id: "shake", label: "シェイク", description: "左右の振動で緊張感を出す" },
  { id: "typewriter", label: "タイプライター", description: "文字を順番に表示" },
  { id: "glow", label: "グロー", description: "発光で文字を浮かせる" },
];

export const textEffectTargetUnits: readonly { id: TextEffectTargetUnit; label: string }[] = [
  { id: "whole", label: "テキスト全体" },
  { id: "line", label: "行" },
  { id: "word", label: "単語" },
  { id: "character", label: "文字" },
  { id: "range", label: "選択範囲" },
];

const shortestPreviewMs = 320;
const longestPreviewMs = 10_000;
const previewTailMs = 240;

export function firstEnabledEffect(stack: readonly TextEffect[] | undefined): TextEffect | undefined {
  return (stack ?? []).find((effect) => effect.enabled);
}

/** 0.55 at speed 0 to 1.45 at speed 100. */
export function effectSpeedFactor(effect: Pick<TextEffect, "speed">): number {
  return 0.55 + (effect.speed / 100) * 0.9;
}

/** The effect's run time after speed, at least 1 ms. */
function runLengthMs(effect: TextEffect): number {
  return Math.max(effect.durationMs / effectSpeedFactor(effect), 1);
}

/** Progress 0 to 1 of the effect at time t (milliseconds from the item's start). */
export function effectProgress(effect: TextEffect, t: number): number {
  return Math.min(1, Math.max(0, (t - effect.startOffsetMs) / runLengthMs(effect)));
}

/**
 * The preset's look at time t, in canvas pixels turned into stage units. Before the start offset
 * the unit is not shown at all; the typewriter changes the text, not its look.
 */
export function presetStyle(effect: TextEffect, t: number, textColour: string, canvasWidth: number): CSSProperties {
  if (t < effect.startOffsetMs) return { opacity: 0 };
  const p = effectProgress(effect, t);
  const a = effect.intensity / 100;
  const units = (px: number) => containerUnits(px, canvasWidth);
  switch (effect.presetId) {
    case "pop": {
      const swell = p < 0.72 ? (p / 0.72) * (1 + 0.18 * a) : 1 + (1 - p) * 0.18 * a;
      return { transform: `scale(${0.62 + 0.38 * swell})`, transformOrigin: "center", opacity: p };
    }
    case "bounce":
      return { transform: `translateY(-${units(Math.sin(p * Math.PI) * 28 * a)})` };
    case "shake":
      return { transform: `translateX(${units(Math.sin(p * Math.PI * 10 * Math.max(1, effect.repeatCount)) * 12 * a)})` };
    case "glow":
      return { filter: `drop-shadow(0 0 ${units(4 + 16 * a)} ${textColour})` };
    default:
      return {};
  }
}

/** The typewriter's visible text at time t: the first ⌈length × p⌉ UTF-16 units. */
export function typewriterText(content: string, effect: TextEffect, t: number): string {
  const p = Math.min(1, Math.max(0, Math.max(0, t - effect.startOffsetMs) / runLengthMs(effect)));
  return content.slice(0, Math.ceil(content.length * p));
}

export type WordSegmenter = (text: string) => string[];

/** The web view's Japanese word segmentation, when it has one. */
export function platformWordSegmenter(): WordSegmenter | undefined {
  if (typeof Intl === "undefined" || typeof Intl.Segmenter !== "function") return undefined;
  const segmenter = new Intl.Segmenter("ja", { granularity: "word" });
  return (text) => Array.from(segmenter.segment(text), (segment) => segment.segment);
}

/** Split at runs of white space, keeping the runs as pieces of their own. */
function splitAtWhiteSpace(text: string): string[] {
  return text.split(/(\s+)/).filter((piece) => piece !== "");
}

export interface EffectUnit {
  text: string;
  /** The unit's number among the animated units, or undefined for a line break or blank. */
  animatedIndex: number | undefined;
}

/** Whether the content animates unit by unit rather than as a whole. */
export function animatesByUnit(effect: TextEffect | undefined): boolean {
  return effect !== undefined && effect.presetId !== "typewriter" && effect.targetUnit !== "whole" && effect.targetUnit !== "range";
}

export function splitEffectUnits(content: string, effect: TextEffect | undefined, segmentWords: WordSegmenter | undefined = platformWordSegmenter()): EffectUnit[] {
  let pieces: string[];
  if (effect === undefined || !animatesByUnit(effect)) pieces = [content];
  else if (effect.targetUnit === "character") pieces = Array.from(content);
  else if (effect.targetUnit === "line") pieces = content.split(/(\n)/).filter((piece) => piece !== "");
  else pieces = segmentWords ? segmentWords(content) : splitAtWhiteSpace(content);
  let next = 0;
  return pieces.map((text) => ({ text, animatedIndex: text === "\n" || text.trim() === "" ? undefined : next++ }));
}

export function animatedUnitCount(units: readonly EffectUnit[]): number {
  return units.filter((unit) => unit.animatedIndex !== undefined).length;
}

/** How long one preview run lasts: the effect, the stagger over its units and a short rest. */
export function effectPreviewLengthMs(effect: TextEffect | undefined, animatedUnits: number): number {
  if (effect === undefined) return shortestPreviewMs;
  const length = effect.startOffsetMs + effect.durationMs / effectSpeedFactor(effect) + Math.max(0, animatedUnits - 1) * effect.staggerMs + previewTailMs;
  return Math.min(longestPreviewMs, Math.max(shortestPreviewMs, length));
}

/** The time a unit sees: each animated unit starts one stagger after the one before it. */
export function unitEffectTime(t: number, animatedIndex: number, effect: TextEffect): number {
  return t - animatedIndex * effect.staggerMs;
}
