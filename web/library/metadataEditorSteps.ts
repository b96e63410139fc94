import { editorPatchOf, editorProblemOf, type EditorForm, type EditorTextField, NO_CHANGES_MESSAGE, type ScopeImpact } from "./metadataEdit";
import type { AssetMetadata, AssetMetadataPatch } from "./types";

/** Where the metadata editor stands: editing the form, reviewing the changes, or saved. */
export type EditorStep = "edit" | "review" | "success";

export interface EditorState {
  step: EditorStep;
  form: EditorForm;
  /** The changes the review shows and the save sends. */
  patch?: AssetMetadataPatch;
  /** The scope impacts the user has confirmed in this review. */
  confirmed: ScopeImpact;
  error?: string;
  /** The save met a newer version of the record: only a reload leads on. */
  conflict: boolean;
  reloadError?: string;
}

export type EditorAction =
  | { type: "edited"; field: EditorTextField; value: string }
  | { type: "scopesSet"; scopes: string[] }
  | { type: "reviewRequested"; record: AssetMetadata }
  | { type: "impactConfirmed"; impact: keyof ScopeImpact; confirmed: boolean }
  | { type: "saveStarted" }
  | { type: "saveFailed"; message: string }
  | { type: "conflicted"; message: string }
  | { type: "saved" }
  | { type: "reloadStarted" }
  | { type: "reloadFailed"; message: string }
  | { type: "backToEdit" };

export const NO_IMPACT: ScopeImpact = { global: false, widening: false, narrowing: false };

export function initialEditorState(form: EditorForm): EditorState {
  return { step: "edit", form, confirmed: NO_IMPACT, conflict: false };
}

const withoutMessages = (state: EditorState): EditorState => ({ ...state, error: undefined, conflict: false, reloadError: undefined });

export function editorReducer(state: EditorState, action: EditorAction): EditorState {
  switch (action.type) {
    case "edited":
      return withoutMessages({ ...state, form: { ...state.form, [action.field]: action.value } });
    case "scopesSet":
      return withoutMessages({ ...state, form: { ...state.form, accountScopes: action.scopes } });
    case "reviewRequested": {
      const problem = editorProblemOf(state.form);
      if (problem !== undefined) return { ...state, error: problem };
      const patch = editorPatchOf(state.form, action.record);
      if (Object.keys(patch).length === 0) return { ...state, error: NO_CHANGES_MESSAGE };
      return { ...state, patch, confirmed: NO_IMPACT, error: undefined, step: "review" };
    }
    case "impactConfirmed":
      return { ...state, confirmed: { ...state.confirmed, [action.impact]: action.confirmed } };
    case "saveStarted":
      return withoutMessages(state);
    case "saveFailed":
      return { ...state, error: action.message };
    case "conflicted":
      return { ...state, conflict: true, error: action.message };
    case "saved":
      return { ...state, step: "success" };
    case "reloadStarted":
      return { ...state, reloadError: undefined };
    case "reloadFailed":
      return { ...state, reloadError: action.message };
    case "backToEdit":
      return { ...state, error: undefined, step: "edit" };
  }
}
