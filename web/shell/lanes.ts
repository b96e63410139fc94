// Timed entries spread over lanes, so no two entries of one lane ever overlap.

/**
 * First-fit lanes over the sorted items: an item joins the first lane that has ended by its start
 * (an item may begin exactly where the previous one ends), else opens a new lane. A track without
 * items keeps one empty lane, so every track has a row.
 */
export function assignLanes<T extends { startMs: number; endMs: number }>(sorted: readonly T[]): T[][] {
  const lanes: T[][] = [];
  const laneEnds: number[] = [];
  for (const entry of sorted) {
    let lane = laneEnds.findIndex((end) => entry.startMs >= end);
    if (lane === -1) {
      lane = lanes.length;
      lanes.push([]);
      laneEnds.push(entry.startMs);
    }
    lanes[lane]?.push(entry);
    laneEnds[lane] = Math.max(entry.startMs, entry.endMs);
  }
  return lanes.length > 0 ? lanes : [[]];
}
