// @vitest-environment node
import { describe, expect, it } from "vitest";
import { editorFormOf, NO_CHANGES_MESSAGE } from "./metadataEdit";
import { editorReducer, type EditorAction, type EditorState, initialEditorState, NO_IMPACT } from "./metadataEditorSteps";
import { asset } from "./testLibrary";

const record = asset("bg", {
  label: "背景",
  description: "相談シーンの背景",
  accountScopes: ["shop"],
  provenance: { sourceType: "original", source: "社内撮影", licenseStatus: "verified" },
  origin: { account: "shop", episodeIds: [] },
});
const fresh = initialEditorState(editorFormOf(record));
const relabelled: EditorState = { ...fresh, form: { ...fresh.form, label: "夜の背景" } };
const withMessages: EditorState = { ...fresh, error: "競合", conflict: true, reloadError: "再読み込み失敗" };
const reviewing: EditorState = { ...relabelled, step: "review", patch: { label: "夜の背景" }, confirmed: { ...NO_IMPACT, widening: true } };
const cleared = { error: undefined, conflict: false, reloadError: undefined };

describe("metadata editor steps", () => {
  const table: [string, EditorState, EditorAction, Partial<EditorState>][] = [
    [
      "an edit changes its field and clears every message",
      withMessages,
      { type: "edited", field: "label", value: "夜" },
      { form: { ...fresh.form, label: "夜" }, ...cleared },
    ],
    [
      "new scopes replace the old and clear every message",
      withMessages,
      { type: "scopesSet", scopes: ["all"] },
      { form: { ...fresh.form, accountScopes: ["all"] }, ...cleared },
    ],
    ["an untouched form is not reviewed", fresh, { type: "reviewRequested", record }, { step: "edit", error: NO_CHANGES_MESSAGE }],
    [
      "a form with a problem is not reviewed",
      { ...fresh, form: { ...fresh.form, label: " " } },
      { type: "reviewRequested", record },
      { step: "edit", error: expect.any(String) as string },
    ],
    [
      "a changed form opens the review of its patch, nothing confirmed",
      { ...relabelled, confirmed: { ...NO_IMPACT, global: true }, error: "前" },
      { type: "reviewRequested", record },
      { step: "review", patch: { label: "夜の背景" }, confirmed: NO_IMPACT, error: undefined },
    ],
    [
      "an impact is confirmed beside the others",
      reviewing,
      { type: "impactConfirmed", impact: "narrowing", confirmed: true },
      { confirmed: { global: false, widening: true, narrowing: true } },
    ],
    ["a save starts without the old messages", { ...reviewing, ...withMessages, step: "review" }, { type: "saveStarted" }, { step: "review", ...cleared }],
    ["a failed save stays in the review", reviewing, { type: "saveFailed", message: "保存できません" }, { step: "review", error: "保存できません", conflict: false }],
    ["a conflict is marked as one", reviewing, { type: "conflicted", message: "競合" }, { step: "review", error: "競合", conflict: true }],
    ["a save is done", reviewing, { type: "saved" }, { step: "success", patch: { label: "夜の背景" } }],
    ["a reload starts without its old failure", { ...reviewing, reloadError: "前" }, { type: "reloadStarted" }, { reloadError: undefined }],
    ["a failed reload is told", { ...reviewing, step: "success" }, { type: "reloadFailed", message: "失敗" }, { step: "success", reloadError: "失敗" }],
    ["back to the form keeps the edits", { ...reviewing, error: "前" }, { type: "backToEdit" }, { step: "edit", error: undefined, form: relabelled.form }],
  ];

  it.each(table)("%s", (_name, state, action, expected) => {
    expect(editorReducer(state, action)).toMatchObject(expected);
  });
});
