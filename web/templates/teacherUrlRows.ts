// The rows of the teacher-video URL import: up to five addresses, exactly one of them the main
// teacher video. Rows keep their ids while others come and go, so a field keeps its text and focus.
import type { TeacherVideoSource } from "../shell/orchestrator";

export const maxTeacherUrlRows = 5;

export interface TeacherUrlRow {
  id: string;
  url: string;
}

export interface TeacherUrlRows {
  rows: TeacherUrlRow[];
  mainId: string;
  /** The running number of the next row's id. */
  nextNumber: number;
}

const rowId = (number: number) => `teacher-url-${number}`;

export function initialTeacherUrlRows(): TeacherUrlRows {
  return { rows: [{ id: rowId(1), url: "" }], mainId: rowId(1), nextNumber: 2 };
}

export function canAddTeacherUrlRow(state: TeacherUrlRows): boolean {
  return state.rows.length < maxTeacherUrlRows;
}

export function addTeacherUrlRow(state: TeacherUrlRows): TeacherUrlRows {
  if (!canAddTeacherUrlRow(state)) return state;
  return { ...state, rows: [...state.rows, { id: rowId(state.nextNumber), url: "" }], nextNumber: state.nextNumber + 1 };
}

/** The last row stays; removing the main row makes the first remaining row the main one. */
export function removeTeacherUrlRow(state: TeacherUrlRows, id: string): TeacherUrlRows {
  if (state.rows.length <= 1) return state;
  const rows = state.rows.filter((row) => row.id !== id);
  if (rows.length === state.rows.length) return state;
  return { ...state, rows, mainId: id === state.mainId ? rows[0]!.id : state.mainId };
}

export function setTeacherUrl(state: TeacherUrlRows, id: string, url: string): TeacherUrlRows {
  return { ...state, rows: state.rows.map((row) => (row.id === id ? { ...row, url } : row)) };
}

export function setMainTeacherUrlRow(state: TeacherUrlRows, id: string): TeacherUrlRows {
  return state.rows.some((row) => row.id === id) ? { ...state, mainId: id } : state;
}

export function filledTeacherUrlCount(state: TeacherUrlRows): number {
  return state.rows.filter((row) => row.url.trim() !== "").length;
}

/** Every row as the import sends it; the import itself drops blank rows and checks the rest. */
export function teacherUrlSources(state: TeacherUrlRows): TeacherVideoSource[] {
  return state.rows.map((row) => ({ url: row.url, role: row.id === state.mainId ? "main" : "sub" }));
}
