import type { AccountDefinition } from "../accounts/types";
import { candidateProblemOf, fileNameOf, type RegistrationForm, type RegistrationTextField, typeCandidatesOf, typeForFile } from "./registration";
import type { RegistrationInput, RegistrationPreflight, RegistrationResult } from "./types";

/** Where the registration dialog stands: filling in the form, reviewing the preflight, or done. */
export type RegistrationStep = "edit" | "review" | "success";

export interface RegistrationState {
  step: RegistrationStep;
  form: RegistrationForm;
  preflight?: RegistrationPreflight;
  /** The input the preflight checked: the registration sends exactly this, not the form as edited since. */
  keptInput?: RegistrationInput;
  /** A review whose registration failed and whose fresh preflight failed too: it may be out of date. */
  reviewStale: boolean;
  mergeConfirmed: boolean;
  error?: string;
  registered?: RegistrationResult;
  refreshWarning?: string;
}

export type RegistrationAction =
  | { type: "fileChosen"; path: string; account: AccountDefinition }
  | { type: "edited"; field: RegistrationTextField | "scope"; value: string }
  | { type: "failed"; message: string }
  | { type: "started" }
  | { type: "reviewed"; input: RegistrationInput; preflight: RegistrationPreflight }
  | { type: "mergeConfirmed"; confirmed: boolean }
  | { type: "rechecked"; preflight: RegistrationPreflight }
  | { type: "recheckFailed" }
  | { type: "registered"; result: RegistrationResult; refreshWarning?: string }
  | { type: "backToEdit" };

export function initialRegistrationState(form: RegistrationForm): RegistrationState {
  return { step: "edit", form, reviewStale: false, mergeConfirmed: false };
}

export function registrationReducer(state: RegistrationState, action: RegistrationAction): RegistrationState {
  switch (action.type) {
    case "fileChosen": {
      const filename = fileNameOf(action.path);
      const candidates = typeCandidatesOf(filename);
      const form = { ...state.form, sourcePath: action.path, filename, type: typeForFile(state.form.type, candidates, action.account) };
      return { ...state, form, preflight: undefined, error: candidateProblemOf(candidates, action.account) };
    }
    case "edited":
      return { ...state, form: { ...state.form, [action.field]: action.value }, error: undefined };
    case "failed":
      return { ...state, error: action.message };
    case "started":
      return { ...state, error: undefined };
    case "reviewed":
      return { ...state, keptInput: action.input, preflight: action.preflight, reviewStale: false, mergeConfirmed: false, step: "review" };
    case "mergeConfirmed":
      return { ...state, mergeConfirmed: action.confirmed };
    case "rechecked":
      return { ...state, preflight: action.preflight, mergeConfirmed: false, reviewStale: false };
    case "recheckFailed":
      return { ...state, reviewStale: true };
    case "registered":
      return { ...state, registered: action.result, refreshWarning: action.refreshWarning, step: "success" };
    case "backToEdit":
      return { ...state, error: undefined, step: "edit" };
  }
}
