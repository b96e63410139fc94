import type { EditingValue, ProjectSessionView, StudioPost, StudioSection } from "./types";

export interface StudioState {
  /** The joined projects; undefined until the first list arrives. */
  sessions?: ProjectSessionView[];
  activeId: string | null;
  /** The join screen is open over a studio that has projects. */
  joining: boolean;
  section: StudioSection;
  posts: StudioPost[];
  postsLoading: boolean;
  editing: EditingValue;
  /** The post whose final check is open. */
  approving: StudioPost | null;
  error: string | null;
}

export type StudioAction =
  | { type: "sessionsLoaded"; sessions: ProjectSessionView[] }
  | { type: "sessionsFailed"; message: string }
  | { type: "projectActivated"; projectId: string | null }
  | { type: "projectChosen"; projectId: string }
  | { type: "postsLoading" }
  | { type: "postsLoaded"; posts: StudioPost[] }
  | { type: "postsFailed"; message: string }
  | { type: "postsSettled" }
  | { type: "failed"; message: string }
  | { type: "errorCleared" }
  | { type: "joining"; open: boolean }
  | { type: "sectionShown"; section: StudioSection }
  | { type: "editing"; editing: EditingValue }
  | { type: "approving"; post: StudioPost | null }
  | { type: "createRequested" };

export function initialStudioState(activeId: string | null): StudioState {
  return { activeId, joining: false, section: "home", posts: [], postsLoading: false, editing: null, approving: null, error: null };
}

// An open editor or final check belongs to the project it was opened in, and so do the posts.
function activated(state: StudioState, projectId: string | null): StudioState {
  if (state.activeId === projectId) return state;
  return { ...state, activeId: projectId, editing: null, approving: null, posts: [] };
}

export function studioReducer(state: StudioState, action: StudioAction): StudioState {
  switch (action.type) {
    case "sessionsLoaded":
      return { ...state, sessions: action.sessions };
    case "sessionsFailed":
      return { ...state, sessions: [], error: action.message };
    case "projectActivated":
      return activated(state, action.projectId);
    case "projectChosen":
      return { ...activated(state, action.projectId), editing: null, approving: null, section: "home" };
    case "postsLoading":
      return { ...state, postsLoading: true };
    case "postsLoaded":
      return { ...state, posts: action.posts, error: null };
    case "postsFailed":
      return { ...state, posts: [], error: action.message };
    case "postsSettled":
      return { ...state, postsLoading: false };
    case "failed":
      return { ...state, error: action.message };
    case "errorCleared":
      return { ...state, error: null };
    case "joining":
      return { ...state, joining: action.open };
    case "sectionShown":
      return { ...state, section: action.section };
    case "editing":
      return { ...state, editing: action.editing };
    case "approving":
      return { ...state, approving: action.post };
    case "createRequested":
      return { ...state, editing: "new", section: "drafts" };
  }
}
