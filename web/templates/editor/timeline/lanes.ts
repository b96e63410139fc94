// The nine tracks as timeline rows: overlapping items of one track are spread over lanes, each lane
// one row, so no two blocks of a row ever cover each other.
import type { TimelineAction, TimelineRow } from "@xzdarcy/timeline-engine";
import {
  effectiveItemTiming,
  updateBlueprintItem,
  normalizeBlueprint,
  normalizeBlueprintTimeline,
  type BlueprintItem,
  type BlueprintKind,
  type TeacherVideoBlueprint,
} from "../../blueprint";
import { assignLanes } from "../../../shell/lanes";

export interface TimelineRowEntry {
  trackId: string;
  kind: BlueprintKind;
  /** The track's label, with the lane number from 1 when the track has several lanes. */
  label: string;
  laneIndex: number;
  laneCount: number;
  row: TimelineRow;
}

export interface TimedItem {
  item: BlueprintItem;
  startMs: number;
  endMs: number;
  /** The item's position in its track, the last tie-breaker. */
  position: number;
}

/** The track's items with their effective times, ordered by start, then end, then position. */
export function sortTrackItems(items: readonly BlueprintItem[], durationMs: number): TimedItem[] {
  return items
    .map((item, position) => ({ item, ...effectiveItemTiming(item, durationMs), position }))
    .sort((a, b) => a.startMs - b.startMs || a.endMs - b.endMs || a.position - b.position);
}

export function timelineAction(entry: TimedItem): TimelineAction {
  const adjustable = entry.item.durationMode !== "full-video";
  return {
    id: entry.item.id,
    start: Math.round(entry.startMs) / 1000,
    end: Math.round(entry.endMs) / 1000,
    effectId: entry.item.kind,
    flexible: adjustable,
    movable: adjustable,
  };
}

export function packTimelineLanes(blueprint: TeacherVideoBlueprint): TimelineRowEntry[] {
  const { timeline } = normalizeBlueprintTimeline(blueprint);
  return timeline.flatMap((track) => {
    const lanes = assignLanes(sortTrackItems(track.items, blueprint.durationMs));
    const layered = lanes.length > 1;
    return lanes.map((lane, laneIndex) => ({
      trackId: track.id,
      kind: track.kind,
      label: layered ? `${track.label} ${laneIndex + 1}` : track.label,
      laneIndex,
      laneCount: lanes.length,
      row: {
        id: laneIndex === 0 ? track.id : `${track.id}--layer-${laneIndex + 1}`,
        classNames: [`teacher-timeline-row--${track.kind}`, ...(layered ? ["teacher-timeline-row--layered"] : [])],
        actions: lane.map(timelineAction),
      },
    }));
  });
}

/** Item id → start and end in milliseconds, from every action of the edited rows. */
export function collectRowTimes(rows: readonly TimelineRow[]): Map<string, { startMs: number; endMs: number }> {
  const times = new Map<string, { startMs: number; endMs: number }>();
  for (const row of rows) {
    for (const action of row.actions) times.set(action.id, { startMs: Math.round(action.start * 1000), endMs: Math.round(action.end * 1000) });
  }
  return times;
}

/** The document with item times taken from the edited rows; full-video items keep theirs. */
export function applyTimelineRows(blueprint: TeacherVideoBlueprint, rows: readonly TimelineRow[]): TeacherVideoBlueprint {
  const times = collectRowTimes(rows);
  const timeline = blueprint.timeline.map((track) => ({
    ...track,
    items: track.items.map((item) => {
      const time = times.get(item.id);
      return item.durationMode === "full-video" || time === undefined ? item : { ...item, ...time };
    }),
  }));
  return normalizeBlueprint({ ...blueprint, timeline });
}

/**
 * The end of a drag or resize on one item. The rows' change has usually written the same times a
 * moment earlier; then the document comes back as it was, so one gesture stays one undo step.
 */
export function moveTimelineItem(blueprint: TeacherVideoBlueprint, itemId: string, startSeconds: number, endSeconds: number): TeacherVideoBlueprint {
  const startMs = Math.round(startSeconds * 1000);
  const endMs = Math.round(endSeconds * 1000);
  const item = blueprint.timeline.flatMap((track) => track.items).find((candidate) => candidate.id === itemId);
  if (item === undefined || item.durationMode === "full-video" || (item.startMs === startMs && item.endMs === endMs)) return blueprint;
  return updateBlueprintItem(blueprint, itemId, (current) => (current.durationMode === "full-video" ? current : { ...current, startMs, endMs }));
}
