// @vitest-environment node
import { describe, expect, it } from "vitest";
import { createDefaultBlueprint, type TeacherVideoBlueprint } from "../blueprint";
import {
  adoptStoredDocument,
  historyLimit,
  isHistoryDirty,
  markHistorySaved,
  redoHistory,
  resetHistory,
  startHistory,
  undoHistory,
  updateHistory,
  type BlueprintHistory,
} from "./history";

const titled = (title: string): TeacherVideoBlueprint => ({ ...createDefaultBlueprint("korvena"), title });

function editTimes(history: BlueprintHistory, count: number): BlueprintHistory {
  let h = history;
  for (let i = 1; i <= count; i += 1) h = updateHistory(h, titled(`edit ${i}`));
  return h;
}

describe("document history", () => {
  it("keeps the last 60 earlier documents", () => {
    const h = editTimes(startHistory(titled("start")), 61);
    expect(h.past).toHaveLength(historyLimit);
    expect(h.past[0]?.title).toBe("edit 1");
    let undone = h;
    for (let i = 0; i < 60; i += 1) undone = undoHistory(undone);
    expect(undone.present.title).toBe("edit 1");
    expect(undoHistory(undone)).toBe(undone);
  });

  it("undo then redo returns the same document, and a new edit clears the redo list", () => {
    const h = editTimes(startHistory(titled("start")), 3);
    const undone = undoHistory(h);
    expect(undone.present.title).toBe("edit 2");
    expect(undone.future.map((d) => d.title)).toEqual(["edit 3"]);
    expect(redoHistory(undone).present).toBe(h.present);
    const branched = updateHistory(undone, titled("other"));
    expect(branched.future).toEqual([]);
    expect(redoHistory(branched)).toBe(branched);
  });

  it("takes a change as a function of the present; handing back the present is no step", () => {
    const h = startHistory(titled("start"));
    expect(updateHistory(h, (present) => present)).toBe(h);
    expect(updateHistory(h, (present) => ({ ...present, title: "next" })).past).toEqual([h.present]);
  });

  it("records no step for a change that leaves the document's text as it was", () => {
    const h = updateHistory(startHistory(titled("start")), titled("edited"));
    const redoable = undoHistory(updateHistory(h, titled("again")));
    // An equal copy, by value or from a function, is not an edit: the past and the redo list stay.
    for (const same of [titled("edited"), (present: TeacherVideoBlueprint) => ({ ...present })]) {
      expect(updateHistory(h, same)).toBe(h);
      expect(updateHistory(redoable, same)).toBe(redoable);
    }
    // A gesture that ends where it began leaves no step, and nothing of the gesture stays.
    let gesture = updateHistory(h, titled("dragged"), false);
    gesture = updateHistory(gesture, titled("edited"));
    expect(gesture.past).toEqual(h.past);
    expect(gesture.present).toBe(h.present);
    expect(gesture.gestureBase).toBeUndefined();
    expect(undoHistory(gesture).present.title).toBe("start");
  });

  it("records a gesture's unrecorded frames as one step back to where it began", () => {
    const start = startHistory(titled("before"));
    let h = updateHistory(start, titled("frame 1"), false);
    h = updateHistory(h, titled("frame 2"), false);
    expect(h.past).toEqual([]);
    expect(h.present.title).toBe("frame 2");
    h = updateHistory(h, titled("released"));
    expect(h.past.map((d) => d.title)).toEqual(["before"]);
    expect(undoHistory(h).present.title).toBe("before");
    // The next gesture starts from the released document.
    const next = updateHistory(updateHistory(h, titled("again"), false), titled("again, released"));
    expect(next.past.map((d) => d.title)).toEqual(["before", "released"]);
  });

  it("is dirty while the present's JSON text differs from the saved snapshot", () => {
    const h = startHistory(titled("start"));
    expect(isHistoryDirty(h)).toBe(false);
    const edited = updateHistory(h, titled("edited"));
    expect(isHistoryDirty(edited)).toBe(true);
    // Undoing back to the saved text is clean again, and an equal copy is not an edit.
    expect(isHistoryDirty(undoHistory(edited))).toBe(false);
    expect(isHistoryDirty(updateHistory(h, titled("start")))).toBe(false);
    expect(isHistoryDirty(markHistorySaved(edited))).toBe(false);
    expect(isHistoryDirty(markHistorySaved(edited, h.present))).toBe(true);
  });

  it("adopts the store's stamped copy without an undo step, and resets to a fresh history", () => {
    const edited = updateHistory(startHistory(titled("start")), titled("edited"));
    const stamped = { ...edited.present, updatedAt: "2026-05-03T05:00:00Z" };
    const adopted = adoptStoredDocument(edited, stamped);
    expect(adopted.present).toBe(stamped);
    expect(adopted.past).toEqual(edited.past);
    expect(isHistoryDirty(adopted)).toBe(false);

    const reset = resetHistory(edited, titled("loaded"));
    expect(reset).toMatchObject({ past: [], future: [] });
    expect(isHistoryDirty(reset)).toBe(false);
    expect(isHistoryDirty(resetHistory(edited, titled("loaded"), false))).toBe(true);
  });
});
