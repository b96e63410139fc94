// @vitest-environment node
import { describe, expect, it } from "vitest";
import { editorFormOf, editorPatchOf, editorProblemOf, limitedScopesOf, scopeAccountsOf, scopeImpactOf, toggledScopes, type EditorForm } from "./metadataEdit";
import { account, asset } from "./testLibrary";

const record = asset("bg", {
  accountScopes: ["shop"],
  tags: ["背景", "法律"],
  provenance: { sourceType: "original", source: "社内撮影", licenseStatus: "verified", creator: "山田", reviewer: "佐藤" },
  origin: { account: "shop", episodeIds: ["ep1"], batch: 3 },
});
const edited = (overrides: Partial<EditorForm>) => ({ ...editorFormOf(record), ...overrides });

describe("patch of changed members", () => {
  it("is empty for an untouched form and for spacing changes around separators", () => {
    expect(editorPatchOf(editorFormOf(record), record)).toEqual({});
    expect(editorPatchOf(edited({ tags: "背景 ,法律" }), record)).toEqual({});
    expect(editorPatchOf(edited({ tags: "背景、法律\n" }), record)).toEqual({});
  });

  it("splits at the Japanese comma and carries only what changed", () => {
    expect(editorPatchOf(edited({ tags: "背景、夜景", label: " 新しいラベル " }), record)).toEqual({ tags: ["背景", "夜景"], label: "新しいラベル" });
  });

  it("sends the whole provenance with a cleared member removed and unknown keys kept", () => {
    const patch = editorPatchOf(edited({ creator: " " }), record);
    expect(patch).toEqual({ provenance: { sourceType: "original", source: "社内撮影", licenseStatus: "verified", reviewer: "佐藤" } });
  });

  it("keeps the origin's further keys", () => {
    expect(editorPatchOf(edited({ episodeIds: "ep1、ep2" }), record)).toEqual({ origin: { account: "shop", episodeIds: ["ep1", "ep2"], batch: 3 } });
  });
});

describe("checks before the review", () => {
  it.each<[string, Partial<EditorForm>, string | undefined]>([
    ["a label without Japanese", { label: "Background" }, "ラベルには日本語を含めてください。"],
    ["a description without Japanese", { description: "text" }, "説明には日本語を含めてください。"],
    ["no scope", { accountScopes: [] }, "利用できるアカウントを1つ以上選択してください。"],
    ["all with others", { accountScopes: ["all", "shop"] }, "共通素材と限定アカウントを同時に選択できません。"],
    ["a blank source type", { sourceType: " " }, "出所種別と出所名を入力してください。"],
    ["a blank origin", { originAccount: "" }, "作成元アカウントを入力してください。"],
    ["katakana only", { label: "バナー", description: "カット" }, undefined],
  ])("%s", (_, overrides, expected) => expect(editorProblemOf(edited(overrides))).toBe(expected));
});

describe("scope impact", () => {
  it.each([
    [["all"], ["a"], { global: true, widening: false, narrowing: true }],
    [["a"], ["all"], { global: true, widening: true, narrowing: false }],
    [["a"], ["a", "b"], { global: false, widening: true, narrowing: false }],
    [["a", "b"], ["b", "c"], { global: false, widening: true, narrowing: true }],
    [["a", "b"], ["b"], { global: false, widening: false, narrowing: true }],
    [["all"], ["all"], { global: true, widening: false, narrowing: false }],
  ])("%j to %j", (before, after, expected) => expect(scopeImpactOf(before, after)).toEqual(expected));
});

describe("scope controls", () => {
  const accounts = [
    account("shop", { enabledAssetTypes: ["image"] }),
    account("cafe", { enabledAssetTypes: ["video"] }),
    account("old", { status: "archived", enabledAssetTypes: [] }),
    account("bar", { enabledAssetTypes: ["image", "video"] }),
  ];

  it("offers the active accounts, marks those taking the type, and allows common only when all do", () => {
    const image = scopeAccountsOf(accounts, "image");
    expect(image.active.map((item) => item.slug)).toEqual(["shop", "cafe", "bar"]);
    expect([...image.eligible]).toEqual(["shop", "bar"]);
    expect(image.commonAllowed).toBe(false);
    expect(
      scopeAccountsOf(
        accounts.filter((item) => item.slug !== "cafe"),
        "image",
      ).commonAllowed,
    ).toBe(true);
  });

  it("limits to the selected account when eligible, else the first eligible, else none", () => {
    const image = scopeAccountsOf(accounts, "image");
    expect(limitedScopesOf(image, "bar")).toEqual(["bar"]);
    expect(limitedScopesOf(image, "cafe")).toEqual(["shop"]);
    expect(limitedScopesOf(scopeAccountsOf(accounts, "font"), "shop")).toEqual([]);
  });

  it("toggles an account and leaves the common scope when adding", () => {
    expect(toggledScopes(["all"], "shop")).toEqual(["shop"]);
    expect(toggledScopes(["shop", "bar"], "shop")).toEqual(["bar"]);
  });
});
