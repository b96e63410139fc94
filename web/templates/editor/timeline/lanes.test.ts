// @vitest-environment node
import { describe, expect, it } from "vitest";
import { createDefaultBlueprint, normalizeBlueprint, type BlueprintItem, type TeacherVideoBlueprint } from "../../blueprint";
import { applyTimelineRows, moveTimelineItem, packTimelineLanes, sortTrackItems } from "./lanes";
import { assignLanes } from "../../../shell/lanes";

function documentWith(items: BlueprintItem[], durationMs = 32000): TeacherVideoBlueprint {
  return normalizeBlueprint({ ...createDefaultBlueprint("korvena"), durationMs, timeline: [{ id: "se", kind: "se", label: "SE", items }] });
}

const se = (id: string, startMs: number, endMs: number, extra: Partial<BlueprintItem> = {}): BlueprintItem => ({ id, kind: "se", label: id, startMs, endMs, ...extra });
const seRows = (document: TeacherVideoBlueprint) => packTimelineLanes(document).filter((entry) => entry.trackId === "se");

describe("packTimelineLanes", () => {
  it("spreads overlapping items over numbered lanes", () => {
    const rows = seRows(documentWith([se("a", 0, 4000), se("b", 3000, 6000)]));
    expect(rows.map((entry) => [entry.label, entry.row.id, entry.laneIndex, entry.laneCount])).toEqual([
      ["SE 1", "se", 0, 2],
      ["SE 2", "se--layer-2", 1, 2],
    ]);
    expect(rows[1]?.row.classNames).toEqual(["teacher-timeline-row--se", "teacher-timeline-row--layered"]);
    expect(rows.map((entry) => entry.row.actions.map((action) => action.id))).toEqual([["a"], ["b"]]);
  });

  it("lets an item start where the lane's last one ends", () => {
    const rows = seRows(documentWith([se("a", 0, 4000), se("b", 4000, 6000)]));
    expect(rows).toHaveLength(1);
    expect(rows[0]).toMatchObject({ label: "SE", laneCount: 1, row: { id: "se", classNames: ["teacher-timeline-row--se"] } });
  });

  it("places by start, then end, then position, first lane that has ended", () => {
    const sorted = sortTrackItems([se("late", 5000, 6000), se("long", 0, 9000), se("short", 0, 2000), se("tie", 0, 2000)], 32000);
    expect(sorted.map((entry) => entry.item.id)).toEqual(["short", "tie", "long", "late"]);
    expect(assignLanes(sorted).map((lane) => lane.map((entry) => entry.item.id))).toEqual([["short", "late"], ["tie"], ["long"]]);
    expect(assignLanes([])).toEqual([[]]);
  });

  it("gives every one of the nine tracks a row and the actions their times in seconds", () => {
    const rows = packTimelineLanes(createDefaultBlueprint("korvena"));
    expect(rows.map((entry) => entry.row.id)).toEqual(["text", "speech", "sticker", "effect", "overlay", "main", "bgm", "se", "broll"]);
    const text = rows[0]?.row.actions[0];
    expect(text).toEqual({ id: "text-hook", start: 0.7, end: 4.8, effectId: "text", flexible: true, movable: true });
    const bgm = rows.find((entry) => entry.kind === "bgm")?.row.actions[0];
    expect(bgm).toMatchObject({ start: 0, end: 32, flexible: false, movable: false });
    const empty = packTimelineLanes(documentWith([]));
    expect(empty.find((entry) => entry.trackId === "se")?.row.actions).toEqual([]);
  });

  it("spans a full-video item over the whole video", () => {
    const rows = seRows(documentWith([se("whole", 3000, 4000, { durationMode: "full-video" }), se("b", 1000, 2000)], 10000));
    expect(rows).toHaveLength(2);
    expect(rows[0]?.row.actions[0]).toMatchObject({ id: "whole", start: 0, end: 10 });
  });
});

describe("edited rows", () => {
  it("take the new times of timed items, rounded to milliseconds, and leave full-video items alone", () => {
    const document = documentWith([se("a", 0, 4000), se("whole", 3000, 4000, { durationMode: "full-video" })]);
    const rows = seRows(document).map((entry) => ({
      ...entry.row,
      actions: entry.row.actions.map((action) => ({ ...action, start: action.start + 1.0004, end: action.end + 2.0006 })),
    }));
    const result = applyTimelineRows(document, rows);
    const items = result.timeline.find((track) => track.id === "se")?.items;
    expect(items?.map((item) => [item.id, item.startMs, item.endMs])).toEqual([
      ["a", 1000, 6001],
      ["whole", 3000, 4000],
    ]);
    // The templates follow the items' new times.
    expect(result.templates.find((template) => template.id === "tpl-a")?.defaults.durationMs).toBe(5001);
  });

  it("a move's end writes that item once; the same times again are no change", () => {
    const document = documentWith([se("a", 0, 4000), se("whole", 0, 4000, { durationMode: "full-video" })]);
    const moved = moveTimelineItem(document, "a", 1.5, 3.25);
    expect(moved.timeline.find((track) => track.id === "se")?.items[0]).toMatchObject({ startMs: 1500, endMs: 3250 });
    expect(moveTimelineItem(moved, "a", 1.5, 3.25)).toBe(moved);
    expect(moveTimelineItem(document, "whole", 1, 2)).toBe(document);
    expect(moveTimelineItem(document, "missing", 1, 2)).toBe(document);
  });
});
