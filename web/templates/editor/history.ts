// The editor's undo history of whole documents. Every area changes the document only through
// `update`, so one user action is one step; saving compares whole JSON texts against the last
// text known to be stored.
import { useCallback, useMemo, useState } from "react";
import type { TeacherVideoBlueprint } from "../blueprint";

/** At most this many earlier documents are kept for undo. */
export const historyLimit = 60;

export interface BlueprintHistory {
  /** Earlier documents, oldest first. */
  readonly past: readonly TeacherVideoBlueprint[];
  readonly present: TeacherVideoBlueprint;
  /** Undone documents, the next one to redo first. */
  readonly future: readonly TeacherVideoBlueprint[];
  /** JSON text of the document last known to equal the stored one. */
  readonly savedSnapshot: string;
  /** The document before a gesture's unrecorded changes began; the gesture's end records it. */
  readonly gestureBase?: TeacherVideoBlueprint;
}

export type DocumentChange = TeacherVideoBlueprint | ((present: TeacherVideoBlueprint) => TeacherVideoBlueprint);

export function snapshotOf(document: TeacherVideoBlueprint): string {
  return JSON.stringify(document);
}

/** The history with no gesture in flight. */
function settled(history: BlueprintHistory): BlueprintHistory {
  const { gestureBase: _dropped, ...rest } = history;
  return rest;
}

export function startHistory(document: TeacherVideoBlueprint): BlueprintHistory {
  return { past: [], present: document, future: [], savedSnapshot: snapshotOf(document) };
}

/**
 * A recorded change pushes the old document onto the past (keeping the last 60) and drops the
 * redo list. A change that leaves the document as it was (the present object itself, or a copy
 * with the same JSON text, such as pressing the choice that is already pressed) is no step at
 * all: an undo must always take something back. An unrecorded change only replaces the present:
 * it is a gesture in flight (a drag of the text, frame by frame), and the recorded change that
 * ends the gesture pushes the document from before its first frame, so one undo takes the whole
 * gesture back; a gesture that ends where it began is no step either.
 */
export function updateHistory(history: BlueprintHistory, change: DocumentChange, record = true): BlueprintHistory {
  const next = typeof change === "function" ? change(history.present) : change;
  const { gestureBase } = history;
  if (next === history.present && (!record || gestureBase === undefined)) return history;
  if (!record) return { ...history, present: next, gestureBase: gestureBase ?? history.present };
  const before = gestureBase ?? history.present;
  if (next === before || snapshotOf(next) === snapshotOf(before)) {
    return gestureBase === undefined ? history : { ...settled(history), present: before };
  }
  return { ...settled(history), past: [...history.past, before].slice(-historyLimit), present: next, future: [] };
}

/**
 * The store's copy of the document just saved (it differs only by the store's stamp) takes the
 * present's place without an undo step and becomes the saved snapshot.
 */
export function adoptStoredDocument(history: BlueprintHistory, stored: TeacherVideoBlueprint): BlueprintHistory {
  return { ...history, present: stored, savedSnapshot: snapshotOf(stored) };
}

/** A fresh history on the document; marked saved unless told otherwise. */
export function resetHistory(history: BlueprintHistory, document: TeacherVideoBlueprint, markSaved = true): BlueprintHistory {
  return { ...startHistory(document), savedSnapshot: markSaved ? snapshotOf(document) : history.savedSnapshot };
}

export function undoHistory(history: BlueprintHistory): BlueprintHistory {
  const previous = history.past.at(-1);
  if (previous === undefined) return history;
  return { ...settled(history), past: history.past.slice(0, -1), present: previous, future: [history.present, ...history.future] };
}

// The redo list only ever holds documents that were undone, so the past cannot outgrow the limit here.
export function redoHistory(history: BlueprintHistory): BlueprintHistory {
  const [next, ...rest] = history.future;
  if (next === undefined) return history;
  return { ...settled(history), past: [...history.past, history.present], present: next, future: rest };
}

export function markHistorySaved(history: BlueprintHistory, document: TeacherVideoBlueprint = history.present): BlueprintHistory {
  return { ...history, savedSnapshot: snapshotOf(document) };
}

export function isHistoryDirty(history: BlueprintHistory): boolean {
  return snapshotOf(history.present) !== history.savedSnapshot;
}

export interface BlueprintHistoryControls {
  readonly history: BlueprintHistory;
  readonly present: TeacherVideoBlueprint;
  readonly dirty: boolean;
  readonly canUndo: boolean;
  readonly canRedo: boolean;
  update(change: DocumentChange, record?: boolean): void;
  reset(document: TeacherVideoBlueprint, markSaved?: boolean): void;
  undo(): void;
  redo(): void;
  markSaved(document?: TeacherVideoBlueprint): void;
  adoptStored(document: TeacherVideoBlueprint): void;
}

export function useBlueprintHistory(initial: TeacherVideoBlueprint | (() => TeacherVideoBlueprint)): BlueprintHistoryControls {
  const [history, setHistory] = useState(() => startHistory(typeof initial === "function" ? initial() : initial));
  const update = useCallback((change: DocumentChange, record = true) => setHistory((h) => updateHistory(h, change, record)), []);
  const reset = useCallback((document: TeacherVideoBlueprint, markSaved = true) => setHistory((h) => resetHistory(h, document, markSaved)), []);
  const undo = useCallback(() => setHistory(undoHistory), []);
  const redo = useCallback(() => setHistory(redoHistory), []);
  const markSaved = useCallback((document?: TeacherVideoBlueprint) => setHistory((h) => markHistorySaved(h, document)), []);
  const adoptStored = useCallback((document: TeacherVideoBlueprint) => setHistory((h) => adoptStoredDocument(h, document)), []);
  // One JSON text per present document and snapshot, not one per render.
  const { present, savedSnapshot } = history;
  const dirty = useMemo(() => snapshotOf(present) !== savedSnapshot, [present, savedSnapshot]);
  return {
    history,
    present,
    dirty,
    canUndo: history.past.length > 0,
    canRedo: history.future.length > 0,
    update,
    reset,
    undo,
    redo,
    markSaved,
    adoptStored,
  };
}
