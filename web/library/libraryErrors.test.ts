// @vitest-environment node
import { describe, expect, it } from "vitest";
import { libraryErrorMessage, registrationErrorMessage } from "./libraryErrors";

describe("library error messages", () => {
  it.each<[unknown, string]>([
    ["そのまま", "そのまま"],
    [{ code: "x", message: "失敗しました。" }, "失敗しました。"],
    [{ code: "x", message: "失敗。", path: "/p.json", assetId: "bg" }, "失敗。 対象 — 素材: bg / 場所: /p.json"],
    [{ code: "x", message: "失敗。", field: "tags" }, "失敗。 対象 — 項目: tags"],
    [{ code: "x" }, "メタデータを保存できませんでした。入力内容とライブラリ状態を確認してください。"],
    [42, "メタデータを保存できませんでした。入力内容とライブラリ状態を確認してください。"],
  ])("libraryErrorMessage(%j)", (error, expected) => expect(libraryErrorMessage(error)).toBe(expected));

  it("words a registration failure by its message or the fallback", () => {
    expect(registrationErrorMessage({ code: "registration_catalog_changed", message: "カタログが変わりました。" })).toBe("カタログが変わりました。");
    expect(registrationErrorMessage(null)).toBe("素材登録に失敗しました。入力内容とライブラリ状態を確認してください。");
  });
});
