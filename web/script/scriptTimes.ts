// The time texts of the script workflow view.
import { formatTimecode } from "../shell/timecode";
import type { DurationRange } from "./planTypes";

/** "00:07.25": the texts of ranges, lists and position readouts. */
export const formatPlanTime = formatTimecode;

/** "1:05" for a ruler tick: minutes and two-digit seconds of the rounded seconds. */
export function formatRulerTime(ms: number): string {
  const seconds = Number.isFinite(ms) ? Math.max(0, Math.round(ms / 1000)) : 0;
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

/** "24.6〜36.0秒". */
export function formatDurationRange(range: Pick<DurationRange, "minMs" | "maxMs">): string {
  return `${(range.minMs / 1000).toFixed(1)}〜${(range.maxMs / 1000).toFixed(1)}秒`;
}

export function formatSpan(startMs: number, endMs: number): string {
  return `${formatPlanTime(startMs)}–${formatPlanTime(endMs)}`;
}
