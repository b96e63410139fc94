// The media picker's upload as the editor shows it: nothing, a file going up with the figures the
// native upload reports, or a failure shown beside the picker until the next pick.

export type UploadState =
  { kind: "idle" } | { kind: "running"; fileName: string; sentBytes: number; totalBytes: number | null } | { kind: "failed"; fileName: string; message: string };

export type UploadAction =
  { type: "started"; fileName: string } | { type: "progressed"; sentBytes: number; totalBytes: number } | { type: "finished" } | { type: "failed"; message: string };

export const idleUpload: UploadState = { kind: "idle" };

/** The last component of a local path, as the picker's dialog gave it. */
export function fileNameOf(path: string): string {
  const parts = path.split(/[\\/]/).filter((part) => part !== "");
  return parts.at(-1) ?? path;
}

export function uploadReducer(state: UploadState, action: UploadAction): UploadState {
  switch (action.type) {
    case "started":
      return { kind: "running", fileName: action.fileName, sentBytes: 0, totalBytes: null };
    case "progressed":
      // A figure can arrive after the answer it precedes; it never brings a finished bar back, nor
      // moves one backwards.
      if (state.kind !== "running" || action.sentBytes < state.sentBytes) return state;
      return { ...state, sentBytes: action.sentBytes, totalBytes: action.totalBytes };
    case "finished":
      return idleUpload;
    case "failed":
      return state.kind === "idle" ? state : { kind: "failed", fileName: state.fileName, message: action.message };
  }
}

/** The share sent, 0 to 100, once the total is known. */
export function uploadPercent(state: UploadState): number | null {
  if (state.kind !== "running" || state.totalBytes === null || state.totalBytes <= 0) return null;
  return Math.min(100, Math.floor((state.sentBytes / state.totalBytes) * 100));
}
