// What the library's editing dialogs learn of the library's health, told to the frame whose header
// shows it: a registration or an update stands only on a library it has just validated whole, and
// a refusal may say the library is not healthy.
import { createContext, useContext, useMemo, useRef } from "react";
import { errorCodeOf } from "./libraryErrors";
import type { LibraryHealth } from "./types";

export interface LibraryHealthReports {
  /** A registration or an update stood: the library was validated whole, healthy with this many assets. */
  changeStood: (assetCount: number) => void;
  /** A command refused because the library is not healthy: the header asks for the health once. */
  refusedUnhealthy: () => void;
}

/**
 * The refusals that come of an unhealthy library: the preflight's and the update's before any
 * work, and the validation after publishing that took a change back.
 */
const UNHEALTHY_REFUSALS: ReadonlySet<string> = new Set(["library_invalid", "registration_validation_failed", "metadata_validation_failed"]);

export function isUnhealthyRefusal(failure: unknown): boolean {
  const code = errorCodeOf(failure);
  return code !== undefined && UNHEALTHY_REFUSALS.has(code);
}

const unheard: LibraryHealthReports = { changeStood: () => {}, refusedUnhealthy: () => {} };
const HealthReports = createContext<LibraryHealthReports>(unheard);

/** Provided by the frame; without it (a dialog on its own) the reports go nowhere. */
export const LibraryHealthReportsProvider = HealthReports.Provider;

/** The reports of the frame, with a failure told only when it says the library is not healthy. */
export function useLibraryHealthReports() {
  const reports = useContext(HealthReports);
  return {
    changeStood: reports.changeStood,
    failed: (failure: unknown) => {
      if (isUnhealthyRefusal(failure)) reports.refusedUnhealthy();
    },
  };
}

export interface HealthReportsTarget {
  /** Shows a health in the header (for the library still open). */
  showHealth: (health: LibraryHealth) => void;
  /** Validates the library and shows the result in the header. */
  revalidate: () => Promise<void>;
}

/**
 * The frame's side: a change that stood shows the library healthy with the answer's count, checked
 * now; a refusal for an unhealthy library validates once (a second refusal meanwhile asks for
 * nothing more), and a failing validation leaves the header as it was.
 */
export function useHealthReportsFor({ showHealth, revalidate }: HealthReportsTarget): LibraryHealthReports {
  const validating = useRef(false);
  return useMemo(
    () => ({
      changeStood: (assetCount) => showHealth({ ok: true, assetCount, validatedAt: new Date().toISOString(), errors: [] }),
      refusedUnhealthy: () => {
        if (validating.current) return;
        validating.current = true;
        void revalidate()
          .catch(() => undefined)
          .finally(() => {
            validating.current = false;
          });
      },
    }),
    [showHealth, revalidate],
  );
}
