import type { SelectedElement } from "./ProductionTimeline";

export type WorkflowTab = "script" | "timeline";

/** Which tab is shown, which candidate is open in the timeline, and what in it is picked. */
export interface ScriptWorkflowState {
  tab: WorkflowTab;
  selectedId?: string;
  storyboardOpen: boolean;
  selected?: SelectedElement;
}

export type ScriptWorkflowAction =
  | { type: "tabShown"; tab: WorkflowTab }
  | { type: "candidateChosen"; id: string }
  | { type: "elementSelected"; selected: SelectedElement }
  | { type: "storyboardOpened" }
  | { type: "storyboardClosed" };

export const initialScriptWorkflowState: ScriptWorkflowState = { tab: "script", storyboardOpen: false };

export function scriptWorkflowReducer(state: ScriptWorkflowState, action: ScriptWorkflowAction): ScriptWorkflowState {
  switch (action.type) {
    case "tabShown":
      return { ...state, tab: action.tab };
    case "candidateChosen":
      // Another candidate is another plan: what was picked or opened in the old one does not carry over.
      return { tab: "timeline", selectedId: action.id, storyboardOpen: false, selected: undefined };
    case "elementSelected":
      return { ...state, selected: action.selected };
    case "storyboardOpened":
      return { ...state, storyboardOpen: true };
    case "storyboardClosed":
      return { ...state, storyboardOpen: false };
  }
}
