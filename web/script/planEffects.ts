// How the plan's effects move the edited-result preview: the sampled transform of one effect at a
// point of its run, the moment an effect shows best, and the geometry of the self-drawn layers.
import type { CSSProperties } from "react";
import type { BlueprintCanvas, EffectSettings } from "../templates/blueprint";
import type { PlanClip } from "./planTypes";

export interface EffectSample {
  scale: number;
  translateX: number;
  translateY: number;
  rotationDeg: number;
  blurPx: number;
  /** Per cent. */
  brightness: number;
  /** Per cent. */
  opacity: number;
}

type SampledMember = keyof EffectSample;

const neutral: Readonly<EffectSample> = Object.freeze({
  scale: 1,
  translateX: 0,
  translateY: 0,
  rotationDeg: 0,
  blurPx: 0,
  brightness: 100,
  opacity: 100,
});

const sampledMembers = Object.keys(neutral) as SampledMember[];

type Keyframe = { offset: number } & Partial<EffectSample>;

function finite(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

function clamp(value: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, value));
}

/** The settings' keyframes that carry an offset, in offset order; anything else in the list is skipped. */
export function effectKeyframes(settings: EffectSettings | undefined): Keyframe[] {
  const list = Array.isArray(settings?.keyframes) ? (settings.keyframes as unknown[]) : [];
  const frames: Keyframe[] = [];
  for (const entry of list) {
    if (entry === null || typeof entry !== "object") continue;
    const record = entry as Record<string, unknown>;
    const offset = finite(record.offset);
    if (offset === undefined) continue;
    const frame: Keyframe = { offset };
    for (const member of sampledMembers) {
      const value = finite(record[member]);
      if (value !== undefined) frame[member] = value;
    }
    frames.push(frame);
  }
  return frames.sort((a, b) => a.offset - b.offset);
}

export function effectPresets(settings: EffectSettings | undefined): string[] {
  return Array.isArray(settings?.presetIds) ? settings.presetIds.filter((id): id is string => typeof id === "string") : [];
}

const matches = (presets: readonly string[], ...words: string[]) => presets.some((preset) => words.some((word) => preset.includes(word)));

/** The effect's look at a progress of 0 to 1 through its run. */
export function sampleEffect(settings: EffectSettings | undefined, progress: number): EffectSample {
  const frames = effectKeyframes(settings);
  if (frames.length < 2) {
    if (!matches(effectPresets(settings), "punch", "zoom")) return { ...neutral };
    const intensity = finite(settings?.intensity) ?? 50;
    return { ...neutral, scale: 1 + (Math.sin(Math.min(1, progress * 1.7) * Math.PI) * intensity) / 650 };
  }
  let index = frames.findIndex((frame, i) => i >= 1 && frame.offset >= progress);
  if (index === -1) index = frames.length - 1;
  const next = frames[index] as Keyframe;
  const previous = frames[index - 1] as Keyframe;
  const span = next.offset - previous.offset;
  const fraction = span > 0 ? clamp((progress - previous.offset) / span, 0, 1) : 1;
  const sample = { ...neutral };
  for (const member of sampledMembers) {
    const from = previous[member] ?? next[member] ?? neutral[member];
    const to = next[member] ?? previous[member] ?? neutral[member];
    sample[member] = from + (to - from) * fraction;
  }
  return sample;
}

export function effectSettingsOf(clip: Pick<PlanClip, "template">): EffectSettings | undefined {
  return clip.template?.properties.effect;
}

/** Where in its run an effect is best seen, 0 to 1, before the run's edges are held off. */
function peakPosition(settings: EffectSettings | undefined): number {
  const presets = effectPresets(settings);
  if (presets.includes("confetti")) return 0.36;
  if (matches(presets, "whip", "blur")) return 0.35;
  if (presets.includes("focus-lines")) return 0.18;
  const frames = effectKeyframes(settings);
  if (frames.length === 0) return 0.3;
  const strength = (frame: Keyframe) => Math.abs((frame.scale ?? 1) - 1) * 100 + (frame.blurPx ?? 0) + Math.abs((frame.brightness ?? 100) - 100);
  let best = frames[0] as Keyframe;
  for (const frame of frames) if (strength(frame) > strength(best)) best = frame;
  return best.offset;
}

/** The moment the preview jumps to when the user picks an effect clip. */
export function effectPeakTime(clip: Pick<PlanClip, "startMs" | "endMs" | "template">): number {
  const position = clamp(peakPosition(effectSettingsOf(clip)), 0.02, 0.98);
  return clip.startMs + position * Math.max(1, clip.endMs - clip.startMs);
}

/** How far through its run an effect clip is at a time, 0 to 1. */
export function effectProgressAt(clip: Pick<PlanClip, "startMs" | "endMs">, timeMs: number): number {
  return clamp((timeMs - clip.startMs) / Math.max(1, clip.endMs - clip.startMs), 0, 1);
}

export interface CombinedEffect extends EffectSample {
  /** Per cent of the canvas. */
  originX: number;
  originY: number;
}

/** The active effects laid over each other in order: scales and brightness multiply, moves add. */
export function combineEffects(clips: readonly Pick<PlanClip, "startMs" | "endMs" | "template">[], timeMs: number): CombinedEffect {
  const combined: CombinedEffect = { ...neutral, originX: 50, originY: 50 };
  for (const clip of clips) {
    const settings = effectSettingsOf(clip);
    const sample = sampleEffect(settings, effectProgressAt(clip, timeMs));
    combined.scale *= sample.scale;
    combined.translateX += sample.translateX;
    combined.translateY += sample.translateY;
    combined.rotationDeg += sample.rotationDeg;
    combined.blurPx = Math.max(combined.blurPx, sample.blurPx);
    combined.brightness = (combined.brightness * sample.brightness) / 100;
    combined.opacity = Math.min(combined.opacity, sample.opacity);
  }
  const last = clips.length > 0 ? effectSettingsOf(clips[clips.length - 1] as PlanClip) : undefined;
  if (last !== undefined && (finite(last.originX) !== undefined || finite(last.originY) !== undefined)) {
    combined.originX = finite(last.originX) ?? 50;
    combined.originY = finite(last.originY) ?? 50;
  }
  return combined;
}

/** The preview media's style for a combined effect on a canvas. */
export function effectTransformStyle(effect: CombinedEffect, canvas: BlueprintCanvas): CSSProperties {
  const x = (effect.translateX / canvas.widthPx) * 100;
  const y = (effect.translateY / canvas.heightPx) * 100;
  return {
    transform: `translate(${x}%, ${y}%) rotate(${effect.rotationDeg}deg) scale(${effect.scale})`,
    transformOrigin: `${effect.originX}% ${effect.originY}%`,
    filter: `blur(${(effect.blurPx / canvas.widthPx) * 100}cqw) brightness(${effect.brightness}%)`,
    opacity: effect.opacity / 100,
  };
}

export type EffectLayerKind = "focus-lines" | "confetti" | "whip";

/** Which self-drawn layer an effect has, if any. */
export function effectLayerKind(settings: EffectSettings | undefined): EffectLayerKind | undefined {
  const presets = effectPresets(settings);
  if (presets.includes("focus-lines")) return "focus-lines";
  if (presets.includes("confetti")) return "confetti";
  if (matches(presets, "whip", "blur")) return "whip";
  return undefined;
}

export function focusLinesLook(progress: number): { opacity: number; scale: number } {
  return { opacity: Math.min(1, Math.sin(Math.max(0.04, progress) * Math.PI) * 1.35), scale: 0.92 + 0.16 * progress };
}

export interface ConfettiPiece {
  /** Per cent of the frame. */
  left: number;
  top: number;
  widthPx: number;
  heightPx: number;
  colour: string;
  opacity: number;
  rotationDeg: number;
}

const confettiColours = ["#ff4d5a", "#ffd93d", "#3f8cff", "#45d483", "#ffffff"];

function particleSettings(settings: EffectSettings | undefined): Record<string, unknown> {
  const particles = settings?.particles;
  return particles !== null && typeof particles === "object" && !Array.isArray(particles) ? (particles as Record<string, unknown>) : {};
}

/** The confetti pieces at a progress; compact frames draw smaller pieces. */
export function confettiPieces(settings: EffectSettings | undefined, progress: number, compact: boolean): ConfettiPiece[] {
  const particles = particleSettings(settings);
  const count = Math.max(0, Math.min(60, Math.floor(finite(particles.count) ?? 36)));
  const listed = Array.isArray(particles.colors) ? particles.colors.filter((colour): colour is string => typeof colour === "string") : [];
  const colours = listed.length > 0 ? listed : confettiColours;
  const spread = finite(particles.spread) ?? 1;
  const gravity = finite(particles.gravity) ?? 1;
  const size = (finite(particles.sizePx) ?? 12) * (compact ? 0.75 : 1);
  const opacity = Math.max(0, Math.min(1, 7 * progress, 4.5 * (1 - progress)));
  return Array.from({ length: count }, (_, i) => ({
    left: ((37 * i + 11) % 100) + Math.sin(1.73 * i + 7 * progress) * spread * 11,
    top: -18 + 132 * progress * gravity + ((19 * i) % 31) - 15,
    widthPx: size,
    heightPx: size * (i % 3 === 0 ? 1.8 : 0.72),
    colour: colours[i % colours.length] as string,
    opacity,
    rotationDeg: 31 * i + 540 * progress,
  }));
}

export function whipStreakLook(settings: EffectSettings | undefined, progress: number): { opacity: number; shiftPercent: number; stretch: number } {
  const opacity = (Math.max(0, Math.sin(progress * Math.PI)) * (finite(settings?.intensity) ?? 60)) / 100;
  return { opacity, shiftPercent: (progress - 0.5) * 18, stretch: 1 + 0.8 * opacity };
}
