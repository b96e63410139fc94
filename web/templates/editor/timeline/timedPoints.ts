// The analysed points of interest under the tracks, and which of them the playhead is at.
import type { BlueprintTimedPoint } from "../../blueprint";
import { timelineScale, timelineX } from "./scale";

/** How near the playhead must be for a point to count as the current one. */
export const activePointReachMs = 5000;
const popoverHalfWidth = 142;

/** The point nearest the playhead (the first listed on a tie), when it lies within 5 seconds. */
export function activeTimedPoint(points: readonly BlueprintTimedPoint[], timeMs: number): BlueprintTimedPoint | undefined {
  let nearest: BlueprintTimedPoint | undefined;
  let distance = Infinity;
  for (const point of points) {
    const d = Math.abs(point.atMs - timeMs);
    if (d < distance) {
      nearest = point;
      distance = d;
    }
  }
  return distance <= activePointReachMs ? nearest : undefined;
}

/** The rail's content width: the tracks' scroll width, at least the scale's full width. */
export function railContentWidth(scrollWidth: number, scaleCount: number): number {
  return Math.max(scrollWidth, timelineScale.startLeft + scaleCount * timelineScale.scaleWidth);
}

/**
 * The popover's centre within the viewport: under the active point as the tracks are scrolled
 * (the middle when none is active), kept 142 px from both edges so it never leaves the card.
 */
export function popoverCentre(activeAtMs: number | undefined, scrollLeft: number, clientWidth: number): number {
  const centre = activeAtMs === undefined ? clientWidth / 2 : timelineX(activeAtMs) - scrollLeft;
  if (clientWidth < 2 * popoverHalfWidth) return popoverHalfWidth;
  return Math.min(Math.max(centre, popoverHalfWidth), clientWidth - popoverHalfWidth);
}
