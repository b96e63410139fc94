// @vitest-environment node
import { describe, expect, it } from "vitest";
import { initialRegistrationForm } from "./registration";
import { initialRegistrationState, registrationReducer, type RegistrationAction, type RegistrationState } from "./registrationSteps";
import { account } from "./testLibrary";
import type { RegistrationInput, RegistrationPreflight, RegistrationResult } from "./types";

const shop = account("shop", { enabledAssetTypes: ["image", "video"] });
const fresh = initialRegistrationState(initialRegistrationForm(shop));
const preflight = { proposedId: "bg", proposedPath: "assets/image/bg.png" } as RegistrationPreflight;
const recheckedPreflight = { proposedId: "bg-2", proposedPath: "assets/image/bg-2.png" } as RegistrationPreflight;
const input = { filename: "bg.png" } as RegistrationInput;
const result = { deduplicated: false } as RegistrationResult;

const withError: RegistrationState = { ...fresh, error: "前の失敗" };
const reviewing: RegistrationState = { ...fresh, step: "review", preflight, keptInput: input, mergeConfirmed: true, error: "前の失敗" };
const staleReview: RegistrationState = { ...reviewing, reviewStale: true };

describe("registration steps", () => {
  const table: [string, RegistrationState, RegistrationAction, Partial<RegistrationState>][] = [
    [
      "a chosen file names the form, takes a fitting type and drops the old preflight",
      { ...fresh, preflight },
      { type: "fileChosen", path: "/home/user/夜景.mp4", account: shop },
      { step: "edit", preflight: undefined, error: undefined, form: { ...fresh.form, sourcePath: "/home/user/夜景.mp4", filename: "夜景.mp4", type: "video" } },
    ],
    ["a file of no enabled type is told at once", fresh, { type: "fileChosen", path: "/home/user/font.ttf", account: shop }, { error: expect.any(String) as string }],
    [
      "an edit changes its field and clears the error",
      withError,
      { type: "edited", field: "label", value: "背景" },
      { form: { ...fresh.form, label: "背景" }, error: undefined },
    ],
    ["a failure is shown in the step it happened in", reviewing, { type: "failed", message: "保存できません" }, { step: "review", error: "保存できません" }],
    ["a started command clears the error", withError, { type: "started" }, { error: undefined, step: "edit" }],
    [
      "a preflight opens the review with the checked input, unconfirmed",
      { ...staleReview, step: "edit" },
      { type: "reviewed", input, preflight },
      { step: "review", preflight, keptInput: input, reviewStale: false, mergeConfirmed: false },
    ],
    ["the merge is confirmed and withdrawn", reviewing, { type: "mergeConfirmed", confirmed: false }, { mergeConfirmed: false, step: "review" }],
    [
      "a recheck after a failure replaces the review and asks for the merge again",
      staleReview,
      { type: "rechecked", preflight: recheckedPreflight },
      { preflight: recheckedPreflight, reviewStale: false, mergeConfirmed: false, error: "前の失敗" },
    ],
    ["a failed recheck marks the review stale", reviewing, { type: "recheckFailed" }, { reviewStale: true, preflight }],
    [
      "a registration is done, with the refresh warning it brought",
      reviewing,
      { type: "registered", result, refreshWarning: "再読み込み失敗" },
      { step: "success", registered: result, refreshWarning: "再読み込み失敗" },
    ],
    [
      "back to the form keeps the form and the review's input, without the error",
      reviewing,
      { type: "backToEdit" },
      { step: "edit", error: undefined, keptInput: input, form: fresh.form },
    ],
  ];

  it.each(table)("%s", (_name, state, action, expected) => {
    expect(registrationReducer(state, action)).toMatchObject(expected);
  });

  it("starts on the form, unconfirmed and fresh", () => {
    expect(fresh).toEqual({ step: "edit", form: initialRegistrationForm(shop), reviewStale: false, mergeConfirmed: false });
  });
});
