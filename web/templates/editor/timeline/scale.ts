// The timeline's scale: 4 seconds to a 116-pixel unit, split in four, and the time texts.

export const timelineScale = {
  /** Seconds per scale unit. */
  scale: 4,
  scaleSplitCount: 4,
  /** Pixels per scale unit (29 per second). */
  scaleWidth: 116,
  /** Pixels before time 0. */
  startLeft: 8,
  rowHeight: 42,
  headerHeight: 34,
  minScaleCount: 8,
} as const;

export function timelineScaleCount(durationMs: number): number {
  const seconds = Number.isFinite(durationMs) ? Math.max(0, durationMs) / 1000 : 0;
  return Math.max(timelineScale.minScaleCount, Math.ceil(seconds / timelineScale.scale) + 5);
}

export function timelineHeight(rowCount: number): number {
  return timelineScale.headerHeight + timelineScale.rowHeight * rowCount;
}

/** x of a time on the tracks and on the point rail, in pixels. */
export function timelineX(ms: number): number {
  return timelineScale.startLeft + (ms / 1000 / timelineScale.scale) * timelineScale.scaleWidth;
}

/** "0:04" for the scale value 4: whole seconds after "0:", with no minutes rollover. */
export function formatScaleLabel(scaleSeconds: number): string {
  return `0:${String(Math.round(scaleSeconds)).padStart(2, "0")}`;
}
