import type { AccountKnowledgeBundle, KnowledgeDocument } from "./knowledge";

/** What the view waits for: the account's knowledge to load, a save, or nothing. */
export type InsightsBusy = "load" | "save" | null;

export interface InsightsState {
  bundle?: AccountKnowledgeBundle;
  busy: InsightsBusy;
  notice: string;
  error: string;
}

export type InsightsAction =
  | { type: "loadStarted" }
  | { type: "loaded"; bundle: AccountKnowledgeBundle }
  | { type: "loadFailed"; message: string }
  | { type: "loadSettled" }
  | { type: "edited"; change: (document: KnowledgeDocument) => KnowledgeDocument }
  | { type: "saveStarted" }
  | { type: "saved"; knowledge: KnowledgeDocument; notice: string }
  | { type: "saveFailed"; message: string }
  | { type: "saveSettled" };

export const initialInsightsState: InsightsState = { busy: "load", notice: "", error: "" };

const withKnowledge = (state: InsightsState, knowledge: (current: KnowledgeDocument) => KnowledgeDocument): InsightsState["bundle"] =>
  state.bundle && { ...state.bundle, knowledge: knowledge(state.bundle.knowledge) };

export function insightsReducer(state: InsightsState, action: InsightsAction): InsightsState {
  switch (action.type) {
    case "loadStarted":
      return { bundle: undefined, busy: "load", error: "", notice: "" };
    case "loaded":
      return { ...state, bundle: action.bundle };
    case "loadFailed":
      return { ...state, error: action.message };
    // A load or save ends only its own busy state: a save started meanwhile keeps the view busy.
    case "loadSettled":
      return { ...state, busy: state.busy === "load" ? null : state.busy };
    case "edited":
      return { ...state, bundle: withKnowledge(state, action.change), notice: "" };
    case "saveStarted":
      return { ...state, busy: "save", error: "" };
    case "saved":
      return { ...state, bundle: withKnowledge(state, () => action.knowledge), notice: action.notice };
    case "saveFailed":
      return { ...state, error: action.message };
    case "saveSettled":
      return { ...state, busy: state.busy === "save" ? null : state.busy };
  }
}
