// @vitest-environment node
import { describe, expect, it } from "vitest";
import { clip } from "./planFixtures";
import { clipShare, packTrack, rulerTicks } from "./productionTimelineLayout";
import type { PlanClip, PlanTrack } from "./planTypes";

const track = (clips: PlanClip[]): PlanTrack => ({ id: "text", label: "テロップ", group: "visual", clips });

describe("packTrack", () => {
  it("gives a clip the first lane that has ended by its start, else a new lane", () => {
    const packed = packTrack(track([clip("text", "d", 2500, 4000), clip("text", "a", 0, 2000), clip("text", "b", 1000, 3000), clip("text", "c", 2000, 2500)]), 10000);
    expect(packed.clips.map((entry) => [entry.clip.id, entry.lane, entry.topPx])).toEqual([
      ["a", 0, 7],
      ["b", 1, 43],
      ["c", 0, 7],
      ["d", 0, 7],
    ]);
    expect(packed).toMatchObject({ laneCount: 2, heightPx: 84 });
  });

  it("keeps a track at least 48 pixels high, also without clips", () => {
    expect(packTrack(track([clip("text", "a", 0, 1000)]), 1000).heightPx).toBe(48);
    expect(packTrack(track([]), 1000)).toMatchObject({ laneCount: 0, heightPx: 48, clips: [] });
    const stacked = packTrack(track([0, 1, 2].map((n) => clip("text", `s${n}`, 0, 1000))), 1000);
    expect(stacked).toMatchObject({ laneCount: 3, heightPx: 120 });
  });
});

describe("clip places", () => {
  it.each([
    ["a share of the plan", 2000, 4000, { left: 20, width: 20 }],
    ["a sliver widened to 0.7 %", 5000, 5010, { left: 50, width: 0.7 }],
    ["a clip past the end cut to what remains", 9990, 12000, { left: 99.9, width: 0.1 }],
    ["a clip starting after the end", 12000, 13000, { left: 100, width: 0 }],
  ])("places %s", (_, startMs, endMs, wanted) => {
    const { left, width } = clipShare({ startMs, endMs }, 10000);
    expect(left).toBeCloseTo(wanted.left);
    expect(width).toBeCloseTo(wanted.width);
  });

  it("ticks the ruler at sixths, rounded", () => {
    expect(rulerTicks(37308)).toEqual([0, 6218, 12436, 18654, 24872, 31090, 37308]);
  });
});
