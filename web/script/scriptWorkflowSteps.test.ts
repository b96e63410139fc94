// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { SelectedElement } from "./ProductionTimeline";
import { initialScriptWorkflowState, scriptWorkflowReducer, type ScriptWorkflowAction, type ScriptWorkflowState } from "./scriptWorkflowSteps";

const picked = { track: { id: "effect" }, clip: { id: "e1", startMs: 0, endMs: 500 } } as unknown as SelectedElement;
const open: ScriptWorkflowState = { tab: "timeline", selectedId: "a", storyboardOpen: true, selected: picked };

describe("script workflow steps", () => {
  const table: [string, ScriptWorkflowState, ScriptWorkflowAction, ScriptWorkflowState][] = [
    [
      "a chosen candidate opens in the timeline",
      initialScriptWorkflowState,
      { type: "candidateChosen", id: "a" },
      { tab: "timeline", selectedId: "a", storyboardOpen: false, selected: undefined },
    ],
    [
      "another candidate drops the picked element and closes the storyboard",
      open,
      { type: "candidateChosen", id: "b" },
      { tab: "timeline", selectedId: "b", storyboardOpen: false, selected: undefined },
    ],
    [
      "the same candidate chosen again starts over too",
      open,
      { type: "candidateChosen", id: "a" },
      { tab: "timeline", selectedId: "a", storyboardOpen: false, selected: undefined },
    ],
    ["back to the scripts keeps the candidate and what was picked", open, { type: "tabShown", tab: "script" }, { ...open, tab: "script" }],
    ["back to the timeline shows the same candidate", { ...open, tab: "script" }, { type: "tabShown", tab: "timeline" }, open],
    ["an element is picked", { ...open, selected: undefined }, { type: "elementSelected", selected: picked }, open],
    ["the storyboard opens", { ...open, storyboardOpen: false }, { type: "storyboardOpened" }, open],
    ["the storyboard closes and keeps the rest", open, { type: "storyboardClosed" }, { ...open, storyboardOpen: false }],
  ];

  it.each(table)("%s", (_name, state, action, expected) => {
    expect(scriptWorkflowReducer(state, action)).toEqual(expected);
  });

  it("starts on the scripts with nothing chosen", () => {
    expect(initialScriptWorkflowState).toEqual({ tab: "script", storyboardOpen: false });
  });
});
