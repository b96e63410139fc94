// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  addTeacherUrlRow,
  canAddTeacherUrlRow,
  filledTeacherUrlCount,
  initialTeacherUrlRows,
  removeTeacherUrlRow,
  setMainTeacherUrlRow,
  setTeacherUrl,
  teacherUrlSources,
} from "./teacherUrlRows";

const ids = (state: ReturnType<typeof initialTeacherUrlRows>) => state.rows.map((row) => row.id);

describe("teacher URL rows", () => {
  it("start with one main row and stop at five", () => {
    let state = initialTeacherUrlRows();
    expect(state).toEqual({ rows: [{ id: "teacher-url-1", url: "" }], mainId: "teacher-url-1", nextNumber: 2 });
    for (let count = 0; count < 6; count += 1) state = addTeacherUrlRow(state);
    expect(ids(state)).toEqual(["teacher-url-1", "teacher-url-2", "teacher-url-3", "teacher-url-4", "teacher-url-5"]);
    expect(canAddTeacherUrlRow(state)).toBe(false);
  });

  it("make the first remaining row main when the main one goes, and keep the last row", () => {
    let state = addTeacherUrlRow(addTeacherUrlRow(initialTeacherUrlRows()));
    state = setMainTeacherUrlRow(state, "teacher-url-2");
    state = removeTeacherUrlRow(state, "teacher-url-2");
    expect(state.mainId).toBe("teacher-url-1");
    state = removeTeacherUrlRow(state, "teacher-url-1");
    expect(ids(state)).toEqual(["teacher-url-3"]);
    expect(state.mainId).toBe("teacher-url-3");
    expect(removeTeacherUrlRow(state, "teacher-url-3")).toBe(state);
    expect(ids(addTeacherUrlRow(state))).toEqual(["teacher-url-3", "teacher-url-4"]);
  });

  it("send every row with its role and count the filled ones", () => {
    let state = addTeacherUrlRow(addTeacherUrlRow(initialTeacherUrlRows()));
    state = setTeacherUrl(state, "teacher-url-1", " https://www.youtube.com/watch?v=a ");
    state = setTeacherUrl(state, "teacher-url-3", "https://vimeo.com/1");
    state = setMainTeacherUrlRow(state, "teacher-url-3");
    expect(filledTeacherUrlCount(state)).toBe(2);
    expect(teacherUrlSources(state)).toEqual([
      { url: " https://www.youtube.com/watch?v=a ", role: "sub" },
      { url: "", role: "sub" },
      { url: "https://vimeo.com/1", role: "main" },
    ]);
  });
});
