// Loading the account's blueprint from the store, saving it, and the automatic save that follows
// every edit. The store keeps one blueprint per account; the editor writes it only once it knows
// what the store holds, so a failed load never overwrites a stored document with the sample.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { loadTeacherVideoBlueprints, saveTeacherVideoBlueprint } from "../../shell/commands";
import { createDefaultBlueprint, normalizeBlueprint, sampleBlueprintId, type TeacherVideoBlueprint, type TeacherVideoBlueprintInput } from "../blueprint";
import type { BlueprintHistoryControls } from "./history";
import { editorErrorText } from "./paths";

export type BlueprintSaveStatus = "preview" | "loading" | "saved" | "dirty" | "saving" | "error";

export const saveStatusLabels: Readonly<Record<BlueprintSaveStatus, string>> = {
  preview: "プレビュー",
  loading: "読み込み中",
  saved: "自動保存済み",
  dirty: "未保存の変更",
  saving: "保存中",
  error: "保存エラー",
};

/** The pause after the last edit before the automatic save writes. */
export const autosaveDelayMs = 1200;
const longestRetryDelayMs = 30_000;

/**
 * The wait before the next automatic save after this many failed saves in a row: the usual pause
 * for the first retry, then doubled each time up to half a minute, so a store that keeps failing
 * (a full disk, a locked file) is not hammered every second.
 */
export function autosaveDelayAfter(consecutiveFailures: number): number {
  if (consecutiveFailures <= 1) return autosaveDelayMs;
  return Math.min(longestRetryDelayMs, autosaveDelayMs * 2 ** (consecutiveFailures - 1));
}

// Refusals that depend on the document or the store's contents, not on timing: saving the same
// document again gives the same answer, so only the user's next edit (or the save button) retries.
const unmendableSaveCodes: ReadonlySet<string> = new Set(["template_limit_exceeded", "blueprint_invalid", "blueprint_account_mismatch"]);

export function isUnmendableSaveError(error: unknown): boolean {
  if (typeof error !== "object" || error === null || !("code" in error)) return false;
  const code = (error as { code: unknown }).code;
  return typeof code === "string" && unmendableSaveCodes.has(code);
}

/** The stored record the editor shows: the sample's id first, else the first record. */
export function pickStoredRecord<R extends { id: string }>(records: readonly R[]): R | undefined {
  return records.find((record) => record.id === sampleBlueprintId) ?? records[0];
}

/**
 * The document the editor opens with: the handed-in blueprint normalized, else the sample. A
 * handed-in blueprint that normalization refuses is reported by the load step; until then the
 * editor shows the sample instead of failing to open.
 */
export function initialEditorDocument(initialBlueprint: TeacherVideoBlueprintInput | undefined, accountSlug: string): TeacherVideoBlueprint {
  if (initialBlueprint !== undefined) {
    try {
      return normalizeBlueprint(initialBlueprint);
    } catch {
      // Shown as a failed load once the editor has mounted.
    }
  }
  return createDefaultBlueprint(accountSlug);
}

export function initialSaveStatus(initialBlueprint: unknown, root: string | undefined): BlueprintSaveStatus {
  if (initialBlueprint !== undefined) return "saved";
  return root ? "loading" : "preview";
}

export interface PersistenceOptions {
  root?: string;
  accountSlug: string;
  initialBlueprint?: TeacherVideoBlueprintInput;
  history: BlueprintHistoryControls;
}

export interface Persistence {
  status: BlueprintSaveStatus;
  errorText: string;
  /** The toolbar's save: writes now, also after a failed load. */
  save(): void;
  saveDisabled: boolean;
}

interface RetryState {
  consecutiveFailures: number;
  /** The document a save was refused for in a way no retry mends; retried only once it changes. */
  refusedDocument?: TeacherVideoBlueprint;
}

function isDocumentValue(value: unknown): value is TeacherVideoBlueprint {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function useBlueprintPersistence({ root, accountSlug, initialBlueprint, history }: PersistenceOptions): Persistence {
  const { present, dirty, reset, markSaved, adoptStored } = history;
  const [status, setStatus] = useState<BlueprintSaveStatus>(() => initialSaveStatus(initialBlueprint, root));
  const [errorText, setErrorText] = useState("");
  // Whether the editor knows what the store holds; until then nothing is saved automatically.
  const [storedKnown, setStoredKnown] = useState(() => initialBlueprint !== undefined || !root);
  const [retry, setRetry] = useState<RetryState>({ consecutiveFailures: 0 });

  // The answers of loads and saves belong to the inputs they were started for; every change of
  // the inputs (and closing the editor) moves this on, and older answers are dropped.
  const generation = useRef(0);
  const presentRef = useRef(present);
  useLayoutEffect(() => {
    presentRef.current = present;
  }, [present]);

  useEffect(() => {
    // The counter object, not a DOM node: the cleanups move on the same one the load was started on.
    const counter = generation;
    const run = ++counter.current;
    const sample = createDefaultBlueprint(accountSlug);
    setErrorText("");
    setRetry({ consecutiveFailures: 0 });
    if (initialBlueprint !== undefined) {
      try {
        reset(normalizeBlueprint(initialBlueprint));
        setStatus("saved");
        setStoredKnown(true);
      } catch (error) {
        reset(sample);
        setErrorText(editorErrorText(error));
        setStatus("error");
        setStoredKnown(false);
      }
      return () => void ++counter.current;
    }
    reset(sample);
    if (!root) {
      setStatus("preview");
      setStoredKnown(true);
      return () => void ++counter.current;
    }
    setStatus("loading");
    setStoredKnown(false);
    loadTeacherVideoBlueprints<TeacherVideoBlueprintInput>(root, accountSlug)
      .then((records) => {
        if (run !== counter.current) return;
        const record = pickStoredRecord(records);
        reset(normalizeBlueprint(record?.document ?? sample));
        setStoredKnown(true);
        setStatus("saved");
      })
      .catch((error: unknown) => {
        if (run !== counter.current) return;
        setErrorText(editorErrorText(error));
        setStatus("error");
      });
    return () => void ++counter.current;
  }, [root, accountSlug, initialBlueprint, reset]);

  const save = useCallback(async () => {
    const run = generation.current;
    if (!root) {
      markSaved();
      setStatus("preview");
      return;
    }
    const sent = presentRef.current;
    setStatus("saving");
    setErrorText("");
    try {
      const record = await saveTeacherVideoBlueprint<TeacherVideoBlueprint>(root, accountSlug, sent);
      if (run !== generation.current) return;
      setStoredKnown(true);
      setRetry({ consecutiveFailures: 0 });
      if (presentRef.current === sent) {
        // The store stamps `updatedAt`; its copy becomes the document without an undo step.
        const stored = isDocumentValue(record?.document) ? record.document : sent;
        adoptStored(stored);
        setStatus("saved");
      } else {
        markSaved(sent);
        setStatus("dirty");
      }
    } catch (error) {
      if (run !== generation.current) return;
      setErrorText(editorErrorText(error));
      setStatus("error");
      setRetry((previous) =>
        isUnmendableSaveError(error) ? { consecutiveFailures: 0, refusedDocument: sent } : { consecutiveFailures: previous.consecutiveFailures + 1 },
      );
    }
  }, [root, accountSlug, markSaved, adoptStored]);

  useEffect(() => {
    if (status === "loading" || status === "saving") return;
    if (!dirty) {
      // After a failed load the error stays: the stored document is still unknown.
      if (root && (status !== "error" || storedKnown)) setStatus("saved");
      return;
    }
    if (!storedKnown) return;
    if (status === "error" && retry.refusedDocument === present) return;
    if (status !== "dirty") {
      setStatus("dirty");
      return;
    }
    const timer = setTimeout(() => void save(), autosaveDelayAfter(retry.consecutiveFailures));
    return () => clearTimeout(timer);
  }, [present, dirty, status, storedKnown, root, retry, save]);

  const saveNow = useCallback(() => void save(), [save]);
  return { status, errorText, save: saveNow, saveDisabled: status === "loading" || status === "saving" };
}
