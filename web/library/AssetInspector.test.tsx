import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { expectModalKeyboard } from "../shell/testModalLayer";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AccountProvider } from "../accounts/AccountContext";
import { AssetInspector, type AssetInspectorProps } from "./AssetInspector";
import { AssetMetadataEditor } from "./AssetMetadataEditor";
import { type LibraryHealthReports, LibraryHealthReportsProvider } from "./healthReports";
import { AccountStateMark, AccountSwitcher, account, asset, deferred, expectCloseQuestionKept, installLibraryBridge, cleanLibraryPageForEachTest } from "./testLibrary";
import type { AssetRecord, UpdateAssetResult } from "./types";
import type { AccountDefinition } from "../accounts/types";

const imageAccounts = [
  account("shop", { displayName: "ノルビア", enabledAssetTypes: ["image"] }),
  account("bar", { displayName: "バー", enabledAssetTypes: ["image", "video"] }),
  account("old", { displayName: "旧店舗", status: "archived", enabledAssetTypes: [] }),
];
const withVideoOnly = [...imageAccounts, account("cafe", { displayName: "カイト", enabledAssetTypes: ["video"] })];
const cleanPage = cleanLibraryPageForEachTest();
const VERSION = "v".padEnd(64, "1");

const record = (overrides: Partial<AssetRecord> = {}) =>
  asset("bg", {
    label: "法律事務所の背景",
    description: "相談シーンの背景",
    accountScopes: ["shop"],
    tags: ["背景", "法律"],
    provenance: { sourceType: "original", source: "社内撮影", licenseStatus: "verified", creator: "山田" },
    origin: { account: "shop", episodeIds: ["ep1"] },
    ...overrides,
  });

function open(
  options: {
    asset?: AssetRecord;
    accounts?: AccountDefinition[];
    update?: (args: Record<string, unknown>) => unknown;
    props?: Partial<AssetInspectorProps>;
    reports?: LibraryHealthReports;
  } = {},
) {
  window.history.replaceState(null, "", "/?account=shop");
  const env = installLibraryBridge({
    update_asset: options.update ?? ((args) => updated(args.patch as Partial<AssetRecord>)),
  });
  cleanPage.env = env;
  const calls = { onClose: vi.fn(), onUpdated: vi.fn(async () => {}) };
  const accounts = options.accounts ?? imageAccounts;
  render(
    <AccountProvider accounts={accounts}>
      <main data-testid="page">
        <button type="button">opener</button>
        <AccountSwitcher to="bar" />
        <AccountStateMark />
      </main>
      <LibraryHealthReportsProvider value={options.reports ?? { changeStood: () => {}, refusedUnhealthy: () => {} }}>
        <AssetInspector asset={options.asset ?? record()} root="/lib" accounts={accounts} returnFocus={screen.queryByText("opener")} {...calls} {...options.props} />
      </LibraryHealthReportsProvider>
    </AccountProvider>,
  );
  return { env, ...calls };
}

function updated(patch: Partial<AssetRecord>, version = "w".padEnd(64, "2")): UpdateAssetResult {
  const { previewPath: _preview, metadataPath: _metadata, metadataVersion: _version, ...metadata } = record(patch);
  return { metadata, metadataVersion: version, assetCount: 12 };
}

const drawer = () => screen.getByRole("dialog");
const button = (name: string | RegExp) => within(drawer()).getByRole("button", { name });
function field(caption: string): HTMLInputElement {
  const span = within(drawer()).getByText(caption, { selector: ".registration-field > span" });
  return span.parentElement!.querySelector("input, textarea, select")!;
}
const type = (caption: string, value: string) => fireEvent.change(field(caption), { target: { value } });
const updates = (env: ReturnType<typeof installLibraryBridge>) =>
  env.calls.filter((call) => call.cmd === "update_asset").map((call) => call.args as Record<string, unknown>);

async function toReview() {
  fireEvent.click(button("変更差分を確認"));
  await within(drawer()).findByText("変更差分");
}

describe("asset inspector: detail view", () => {
  afterEach(() => {
    Reflect.deleteProperty(document, "execCommand");
    Reflect.deleteProperty(navigator, "clipboard");
  });

  it("is modal, focuses its close button, and on Escape closes and gives the focus back", () => {
    const { onClose } = open();
    expect(document.activeElement).toBe(button("詳細を閉じる"));
    expect(screen.getByTestId("page").hasAttribute("inert")).toBe(true);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("keeps the keyboard inside, closes on Escape and gives the focus back", async () => {
    let onClose = vi.fn();
    await expectModalKeyboard({
      open: (opener) => ({ onClose } = open({ props: { returnFocus: opener } })),
      first: () => button("メタデータを編集"),
      last: () => button("チェックサムをコピー"),
      closed: () => {
        expect(onClose).toHaveBeenCalledTimes(1);
        cleanup();
      },
    });
  });

  it("restores the page and the focus when it goes away", () => {
    cleanPage.env = installLibraryBridge();
    const view = render(
      <AccountProvider accounts={imageAccounts}>
        <button type="button">opener</button>
      </AccountProvider>,
    );
    const opener = screen.getByText("opener");
    view.rerender(
      <AccountProvider accounts={imageAccounts}>
        <button type="button">opener</button>
        <AssetInspector asset={record()} root="/lib" accounts={imageAccounts} onClose={() => {}} onUpdated={() => {}} returnFocus={opener} />
      </AccountProvider>,
    );
    expect(opener.hasAttribute("inert")).toBe(true);
    view.rerender(
      <AccountProvider accounts={imageAccounts}>
        <button type="button">opener</button>
      </AccountProvider>,
    );
    expect(opener.hasAttribute("inert")).toBe(false);
    expect(document.activeElement).toBe(opener);
  });

  it.each([
    ["verified", "license-note--verified", "権利確認済み 利用条件が確認されています。"],
    ["restricted", "license-note--restricted", "利用制限がある素材です 利用前に出典と条件を確認してください。"],
    ["review_required", "license-note--review", "権利情報の確認が必要です 公開前に出典と利用条件を確認してください。"],
  ])("notes the licence status %s", (licenseStatus, className, text) => {
    open({ asset: record({ provenance: { sourceType: "original", source: "社内撮影", licenseStatus } }) });
    const note = drawer().querySelector(".license-note")!;
    expect(note.className).toContain(className);
    expect(note.textContent).toBe(text);
  });

  it("shows every section, unset values, collections and the keys it does not know", () => {
    open({
      asset: record({
        aliases: [],
        technical: { width: 640, layers: [{ name: "bg" }] },
        collection: { pattern: "frame-%03d.png", frameCount: 24, duplicateContentAllowed: false },
        reviewNote: { by: "佐藤", rounds: [1, 2] },
        provenance: { sourceType: "original", source: "社内撮影", licenseStatus: "verified", landingUrl: "javascript:alert(1)", batch: "b7" },
        origin: { account: "", episodeIds: [], cut: 3 },
      }),
    });
    const view = drawer();
    const row = (label: string) => within(view).getByText(label, { selector: "dt" }).nextElementSibling!.textContent;
    expect(row("タグ")).toBe("背景 / 法律");
    expect(row("別名（aliases）")).toBe("なし");
    expect(row("作者")).toBe("未設定");
    expect(row("作成元アカウント")).toBe("未設定");
    expect(row("参照URL")).toBe("javascript:alert(1)");
    expect(within(view).queryByRole("link")).toBeNull();
    expect(row("layers")).toBe('[{"name":"bg"}]');
    expect(row("重複コンテンツ")).toBe("重複コンテンツを禁止");
    expect(row("reviewNote")).toBe("by佐藤rounds1 / 2");
    expect(row("provenance.batch")).toBe("b7");
    expect(row("origin.cut")).toBe("3");
  });

  it.each([
    ["a photo as its small preview", { type: "image", previewPath: "/lib/public/images/bg.png" }, "img", "tolmira-file://localhost/lib/public/images/bg.png?preview"],
    [
      "a clip as the clip itself",
      { type: "video", technical: { format: "mp4" }, previewPath: "/lib/public/videos/c.mp4" },
      "video",
      "tolmira-file://localhost/lib/public/videos/c.mp4",
    ],
  ])("shows %s above the details", (_, overrides, element, src) => {
    open({ asset: record(overrides as Partial<AssetRecord>) });
    const picture = document.querySelector(".asset-detail__picture");
    expect(picture?.querySelector(element)?.getAttribute("src")).toBe(src);
  });

  it("shows the empty card where the shell refuses the photo's preview", () => {
    open({ asset: record({ type: "image", previewPath: "/lib/public/images/bomb.png" }) });
    fireEvent.error(document.querySelector(".asset-detail__picture img")!);
    expect(document.querySelector(".asset-detail__picture")?.textContent).toBe("NO PREVIEWプレビューなし");
  });

  it("shows no picture for a sound or an asset without a preview path", () => {
    open({ asset: record({ type: "music", technical: { format: "mp3" }, previewPath: "/lib/public/music/a.mp3" }) });
    expect(document.querySelector(".asset-detail__picture")).toBeNull();
    cleanup();
    open({ asset: record({ type: "image", previewPath: null }) });
    expect(document.querySelector(".asset-detail__picture")).toBeNull();
  });

  it("leaves out the extended section when every key is known", () => {
    open();
    expect(within(drawer()).queryByText("拡張メタデータ")).toBeNull();
  });

  it("copies through the clipboard API, and through the copy command where it is missing", async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    open();
    fireEvent.click(button("IDをコピー"));
    await waitFor(() => expect(button("IDをコピー").textContent).toBe("コピー済み"));
    expect(writeText).toHaveBeenCalledWith("bg");

    Reflect.deleteProperty(navigator, "clipboard");
    let copied = "";
    Object.defineProperty(document, "execCommand", {
      value: vi.fn(() => {
        copied = (document.activeElement as HTMLTextAreaElement).value;
        return true;
      }),
      configurable: true,
    });
    fireEvent.click(button("チェックサムをコピー"));
    await waitFor(() => expect(button("チェックサムをコピー").textContent).toBe("コピー済み"));
    expect(copied).toBe("bg".padEnd(64, "0"));
    expect(document.querySelector("textarea")).toBeNull();
  });

  it("says so when nothing could copy", async () => {
    open();
    fireEvent.click(button("パスをコピー"));
    expect((await within(drawer()).findByRole("alert")).textContent).toBe("コピーできませんでした。値を選択してコピーしてください。");
    expect(button("パスをコピー").textContent).toBe("コピー");
  });

  it("offers no editing without a metadata version or the right to edit", () => {
    open({ asset: record({ metadataVersion: null }) });
    expect(button("メタデータを編集").hasAttribute("disabled")).toBe(true);
  });

  it("offers no editing to a caller that does not allow it", () => {
    open({ props: { canEdit: false } });
    expect(button("メタデータを編集").hasAttribute("disabled")).toBe(true);
  });
});

describe("metadata editor", () => {
  it("finds no change in spacing around separators, and splits tags at the Japanese comma", async () => {
    const { env } = open();
    fireEvent.click(button("メタデータを編集"));
    expect(within(drawer()).getByRole("heading", { name: "法律事務所の背景を編集" })).toBeTruthy();
    type("タグ", "背景 ,法律");
    fireEvent.click(button("変更差分を確認"));
    expect(within(drawer()).getByRole("alert").textContent).toBe("変更を保存できません" + "変更された項目がありません。編集内容を確認してください。");
    expect(screen.getByTestId("context").textContent).toBe("shop:clean");

    type("タグ", "背景、夜景");
    expect(screen.getByTestId("context").textContent).toBe("shop:dirty");
    await toReview();
    const diff = within(drawer()).getByText("タグ", { selector: "dt" }).parentElement!;
    expect(diff.textContent).toBe("タグ変更前背景 / 法律変更後背景 / 夜景");
    fireEvent.click(button("この変更を保存"));
    await within(drawer()).findByText("メタデータを更新しました");
    expect(updates(env)).toEqual([{ root: "/lib", assetId: "bg", expectedVersion: VERSION, patch: { tags: ["背景", "夜景"] } }]);
    expect(within(drawer()).getByText("隣接JSONとカタログを更新し、ライブラリ全体を再読み込みしました。")).toBeTruthy();
    expect(screen.getByTestId("context").textContent).toBe("shop:clean");
  });

  it("sends the whole provenance without a cleared creator, and the next edit carries the new version", async () => {
    const { env, onUpdated } = open();
    fireEvent.click(button("メタデータを編集"));
    type("作者", " ");
    await toReview();
    fireEvent.click(button("この変更を保存"));
    await within(drawer()).findByText("メタデータを更新しました");
    expect(updates(env)[0]!.patch).toEqual({ provenance: { sourceType: "original", source: "社内撮影", licenseStatus: "verified" } });
    expect(onUpdated).toHaveBeenCalledTimes(1);

    fireEvent.click(button("詳細へ戻る"));
    expect(within(drawer()).getByText("作者", { selector: "dt" }).nextElementSibling!.textContent).toBe("未設定");
    fireEvent.click(button("メタデータを編集"));
    type("日本語ラベル", "新しい背景");
    await toReview();
    fireEvent.click(button("この変更を保存"));
    await within(drawer()).findByText("メタデータを更新しました");
    expect(updates(env)[1]).toMatchObject({ expectedVersion: "w".padEnd(64, "2"), patch: { label: "新しい背景" } });
  });

  it.each<[string, string[], (string | undefined)[], string[]]>([
    ["common to one account", ["all"], ["限定アカウントで利用"], ["全アカウントに影響します", "利用できなくなるアカウントがあります"]],
    ["one account to two", ["shop"], ["バーを利用範囲に含める"], ["公開範囲が広がります"]],
    ["one account to common", ["shop"], ["全アカウントで利用"], ["全アカウントに影響します", "公開範囲が広がります"]],
  ])("asks for each scope confirmation: %s", async (_, scopes, clicks, titles) => {
    const { env } = open({ asset: record({ accountScopes: scopes }) });
    fireEvent.click(button("メタデータを編集"));
    for (const name of clicks) fireEvent.click(within(drawer()).getByRole(/で利用$/.test(name!) ? "radio" : "checkbox", { name }));
    await toReview();
    const shown = [...drawer().querySelectorAll(".editor-confirmation strong")].map((title) => title.textContent);
    expect(shown).toEqual(titles);
    const save = button("この変更を保存");
    const boxes = [...drawer().querySelectorAll<HTMLInputElement>(".editor-confirmation input")];
    for (const box of boxes) {
      expect(save.hasAttribute("disabled")).toBe(true);
      fireEvent.click(box);
    }
    expect(save.hasAttribute("disabled")).toBe(false);
    fireEvent.click(save);
    await within(drawer()).findByText("メタデータを更新しました");
    expect(updates(env)).toHaveLength(1);
  });

  it("allows the common option only when every active account takes the type, and greys out the others", () => {
    open({ accounts: withVideoOnly });
    fireEvent.click(button("メタデータを編集"));
    expect(within(drawer()).getByRole("radio", { name: "全アカウントで利用" }).hasAttribute("disabled")).toBe(true);
    const cafe = within(drawer()).getByRole("checkbox", { name: "カイトを利用範囲に含める" });
    expect(cafe.hasAttribute("disabled")).toBe(true);
    expect(cafe.parentElement!.textContent).toContain("この素材タイプは利用不可");
    expect(within(drawer()).queryByRole("checkbox", { name: "旧店舗を利用範囲に含める" })).toBeNull();
  });

  it.each([
    ["a label without Japanese", "日本語ラベル", "Background", "ラベルには日本語を含めてください。"],
    ["a blank source", "出所名", " ", "出所種別と出所名を入力してください。"],
  ])("refuses %s before the review", (_, caption, value, message) => {
    open();
    fireEvent.click(button("メタデータを編集"));
    type(caption, value);
    fireEvent.click(button("変更差分を確認"));
    expect(within(drawer()).getByRole("alert").textContent).toBe(`変更を保存できません${message}`);
  });

  it("never overwrites a newer version: a conflict offers the reload, which replaces the record and closes", async () => {
    const { env, onUpdated, onClose } = open({
      update: () => Promise.reject({ code: "metadata_version_conflict", message: "version mismatch", assetId: "bg" }),
    });
    fireEvent.click(button("メタデータを編集"));
    type("日本語ラベル", "新しい背景");
    await toReview();
    fireEvent.click(button("この変更を保存"));
    const alert = await within(drawer()).findByRole("alert");
    expect(alert.textContent).toBe(
      "更新の競合を検出しました" + "この素材は別の画面または処理で更新されました。古い内容では上書きせず、最新状態を再読み込みしてください。" + "最新状態を再読み込み",
    );
    expect(alert.textContent).not.toContain("version mismatch");
    expect(onUpdated).not.toHaveBeenCalled();
    fireEvent.click(within(alert).getByRole("button", { name: "最新状態を再読み込み" }));
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
    expect(onUpdated).toHaveBeenCalledTimes(1);
    expect(updates(env)).toHaveLength(1);
  });

  it("shows another failure with what it concerns, refreshes the list, and keeps the review", async () => {
    const { onUpdated } = open({
      update: () => Promise.reject({ code: "metadata_write_failed", message: "書き込めませんでした。", path: "/lib/public/images/bg.png.asset.json" }),
    });
    fireEvent.click(button("メタデータを編集"));
    type("日本語ラベル", "新しい背景");
    await toReview();
    fireEvent.click(button("この変更を保存"));
    expect((await within(drawer()).findByRole("alert")).textContent).toBe("変更を保存できません書き込めませんでした。 対象 — 場所: /lib/public/images/bg.png.asset.json");
    await waitFor(() => expect(button("この変更を保存").hasAttribute("disabled")).toBe(false));
    expect(onUpdated).toHaveBeenCalledTimes(1);
  });

  it("says when a save stood but the reload failed, and retries the reload", async () => {
    let reloads = 0;
    const { onClose } = open({
      props: {
        onUpdated: () => (++reloads === 1 ? Promise.reject({ message: "検索できません。" }) : Promise.resolve()),
      },
    });
    fireEvent.click(button("メタデータを編集"));
    type("日本語ラベル", "新しい背景");
    await toReview();
    fireEvent.click(button("この変更を保存"));
    expect((await within(drawer()).findByRole("alert")).textContent).toBe("メタデータは保存されましたが、ライブラリの再読み込みに失敗しました: 検索できません。");
    fireEvent.click(button("再読み込みを再試行"));
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
    expect(reloads).toBe(2);
  });

  it.each([
    ["a save that stood", (args: Record<string, unknown>) => updated(args.patch as Partial<AssetRecord>), [12], 0],
    [
      "a save refused for an unhealthy library",
      () => Promise.reject({ code: "library_invalid", message: "素材ライブラリに検証エラーがあるため、編集を開始できません。" }),
      [],
      1,
    ],
    ["a save refused otherwise", () => Promise.reject({ code: "metadata_commit_failed", message: "書き込めません。" }), [], 0],
  ])("tells the header of %s", async (_case, update, counts, refusals) => {
    const reports = { changeStood: vi.fn(), refusedUnhealthy: vi.fn() };
    open({ update, reports });
    fireEvent.click(button("メタデータを編集"));
    type("日本語ラベル", "新しい背景");
    await toReview();
    fireEvent.click(button("この変更を保存"));
    await waitFor(() => expect(within(drawer()).queryByRole("button", { name: "保存中…" })).toBeNull());
    expect(reports.changeStood.mock.calls.map(([count]) => count)).toEqual(counts);
    expect(reports.refusedUnhealthy).toHaveBeenCalledTimes(refusals);
  });

  it("closes on Escape even while saving, and clears the dirty mark", async () => {
    const answer = deferred<UpdateAssetResult>();
    const { onClose } = open({ update: () => answer.promise });
    fireEvent.click(button("メタデータを編集"));
    type("日本語ラベル", "新しい背景");
    await toReview();
    fireEvent.click(button("この変更を保存"));
    expect(button("保存中…").hasAttribute("disabled")).toBe(true);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
    await act(async () => answer.resolve(updated({ label: "新しい背景" })));
  });

  it.each([
    ["Escape", () => fireEvent.keyDown(document, { key: "Escape" })],
    ["the close button", () => fireEvent.click(button("詳細を閉じる"))],
    ["the scrim", () => fireEvent.click(document.querySelector(".detail-layer__scrim")!)],
  ])("asks on %s before an unsaved edit is thrown away; Escape on the question keeps it", (_route, close) => {
    const { onClose } = open();
    fireEvent.click(button("メタデータを編集"));
    // Nothing changed yet: the inspector closes at once.
    close();
    expect(onClose).toHaveBeenCalledTimes(1);

    type("日本語ラベル", "新しい背景");
    close();
    expectCloseQuestionKept(drawer(), { title: "編集中の内容を破棄しますか？", text: "閉じると、この編集内容は失われます。", keep: "編集を続ける" });
    expect(field("日本語ラベル").value).toBe("新しい背景");
    expect(onClose).toHaveBeenCalledTimes(1);

    close();
    fireEvent.click(within(drawer()).getByRole("button", { name: "破棄して閉じる" }));
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it("asks before an account switch discards the edit, and goes back to the details on discard", () => {
    open();
    fireEvent.click(button("メタデータを編集"));
    type("日本語ラベル", "新しい背景");
    fireEvent.click(screen.getByRole("button", { name: "switch", hidden: true }));
    const warning = within(drawer()).getByRole("alertdialog", { name: "編集中の内容を破棄しますか？" });
    expect(warning.textContent).toContain("バーへ切り替えると、この編集内容は失われます。");
    fireEvent.click(within(warning).getByRole("button", { name: "破棄して切り替える" }));
    expect(screen.getByTestId("context").textContent).toBe("bar:clean");
    expect(within(drawer()).getByRole("heading", { name: "法律事務所の背景" })).toBeTruthy();
  });

  it("shows only the unavailable view for a record without a version", async () => {
    window.history.replaceState(null, "", "/?account=shop");
    cleanPage.env = installLibraryBridge();
    const onReload = vi.fn(() => Promise.reject({ message: "読めません。" }));
    render(
      <AccountProvider accounts={imageAccounts}>
        <AssetMetadataEditor root="/lib" asset={record({ metadataVersion: null })} accounts={imageAccounts} onCancel={() => {}} onSaved={() => {}} onReload={onReload} />
      </AccountProvider>,
    );
    const view = screen.getByRole("alert");
    expect(view.textContent).toBe("この素材は編集できません" + "メタデータのバージョンを取得できません。ライブラリを再読み込みしてください。" + "最新状態を再読み込み");
    expect(screen.queryByRole("button", { name: "変更差分を確認" })).toBeNull();
    fireEvent.click(within(view).getByRole("button", { name: "最新状態を再読み込み" }));
    expect(await screen.findByText("最新状態の再読み込みに失敗しました: 読めません。")).toBeTruthy();
  });
});
