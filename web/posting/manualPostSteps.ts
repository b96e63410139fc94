import { type ManualPlatform, type ManualSourceKind, type PickedSource, platformsForKind, withManualPlatform } from "./manualPost";

/** What the view is doing: nothing, preparing the picked file, asking for a caption, or saving. */
export type ManualBusy = "none" | "preview" | "caption" | "save";

export interface ManualPostState {
  kind: ManualSourceKind;
  source?: PickedSource;
  text: string;
  guidance: string;
  platforms: ManualPlatform[];
  /** The datetime-local input's value, in local time. */
  scheduledAt: string;
  title: string;
  caption: string;
  busy: ManualBusy;
  error?: string;
}

/** The free inputs, which change nothing else. */
export type ManualField = "guidance" | "scheduledAt" | "title" | "caption";

export type ManualPostAction =
  | { type: "kindChosen"; kind: ManualSourceKind }
  | { type: "textEdited"; text: string }
  | { type: "edited"; field: ManualField; value: string }
  | { type: "platformTicked"; platform: ManualPlatform; ticked: boolean }
  | { type: "started"; busy?: ManualBusy }
  | { type: "previewing" }
  | { type: "previewed"; source: PickedSource }
  | { type: "captioned"; title: string; caption: string }
  | { type: "failed"; message: string }
  | { type: "settled" };

export function initialManualPostState(scheduledAt: string): ManualPostState {
  return { kind: "video", text: "", guidance: "", platforms: ["instagram"], scheduledAt, title: "", caption: "", busy: "none" };
}

// A caption written for one source does not stand for another: a new source drops it.
const withoutCaption = (state: ManualPostState): ManualPostState => ({ ...state, title: "", caption: "" });

export function manualPostReducer(state: ManualPostState, action: ManualPostAction): ManualPostState {
  switch (action.type) {
    case "kindChosen":
      return withoutCaption({ ...state, kind: action.kind, source: undefined, error: undefined, platforms: platformsForKind(state.platforms, action.kind) });
    case "textEdited":
      return withoutCaption({ ...state, text: action.text });
    case "edited":
      return { ...state, [action.field]: action.value };
    case "platformTicked":
      return { ...state, platforms: withManualPlatform(state.platforms, action.platform, action.ticked) };
    case "started":
      return { ...state, busy: action.busy ?? state.busy, error: undefined };
    case "previewing":
      return { ...state, busy: "preview" };
    case "previewed":
      return withoutCaption({ ...state, source: action.source });
    case "captioned":
      return { ...state, title: action.title, caption: action.caption };
    case "failed":
      return { ...state, error: action.message };
    case "settled":
      return { ...state, busy: "none" };
  }
}
