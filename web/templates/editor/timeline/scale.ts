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

/**
 * "00:07.25": two-digit minutes, two-digit seconds and the hundredths, all taken from the
 * rounded milliseconds; negative times read as 0. The hundredths are cut, not rounded, so a
 * readout never runs ahead of the time: 1995 ms reads 00:01.99 and 59999 ms 00:59.99.
 */
export function formatTimecode(ms: number): string {
  const total = Number.isFinite(ms) ? Math.max(0, Math.round(ms)) : 0;
  const minutes = Math.floor(total / 60000);
  const seconds = Math.floor((total % 60000) / 1000);
  const hundredths = Math.floor((total % 1000) / 10);
  const two = (value: number) => String(value).padStart(2, "0");
  return `${two(minutes)}:${two(seconds)}.${two(hundredths)}`;
}

/** "0:04" for the scale value 4: whole seconds after "0:", with no minutes rollover. */
export function formatScaleLabel(scaleSeconds: number): string {
  return `0:${String(Math.round(scaleSeconds)).padStart(2, "0")}`;
}
