// The production timeline's geometry: ruler ticks, clips packed into lanes so that overlapping
// clips of one track never cover each other, and each clip's place as shares of the plan.
import { assignLanes } from "../shell/lanes";
import type { PlanClip, PlanTrack } from "./planTypes";

export const laneHeightPx = 36;
export const minimumTrackHeightPx = 48;

/** Seven ticks at round(duration × g / 6). */
export function rulerTicks(durationMs: number): number[] {
  return Array.from({ length: 7 }, (_, g) => Math.round((Math.max(0, durationMs) * g) / 6));
}

export interface PlacedClip {
  clip: PlanClip;
  lane: number;
  /** Per cent of the plan. */
  left: number;
  width: number;
  topPx: number;
}

export interface PackedTrack {
  track: PlanTrack;
  laneCount: number;
  heightPx: number;
  clips: PlacedClip[];
}

export function clipShare(clip: Pick<PlanClip, "startMs" | "endMs">, durationMs: number): { left: number; width: number } {
  const whole = Math.max(1, durationMs);
  const left = Math.min(100, Math.max(0, (clip.startMs / whole) * 100));
  const own = ((clip.endMs - clip.startMs) / whole) * 100;
  return { left, width: Math.min(Math.max(0.7, own), 100 - left) };
}

export function packTrack(track: PlanTrack, durationMs: number): PackedTrack {
  const sorted = [...track.clips].sort((a, b) => a.startMs - b.startMs);
  const lanes = sorted.length === 0 ? [] : assignLanes(sorted);
  const clips = lanes.flatMap((lane, index) => lane.map((clip) => ({ clip, lane: index, ...clipShare(clip, durationMs), topPx: index * laneHeightPx + 7 })));
  return {
    track,
    laneCount: lanes.length,
    heightPx: Math.max(minimumTrackHeightPx, lanes.length * laneHeightPx + 12),
    clips: clips.sort((a, b) => a.clip.startMs - b.clip.startMs || a.lane - b.lane),
  };
}
