import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { FILE_DROP_EVENT } from "../shell/bridge";
import { describe, expect, it } from "vitest";
import { AccountProvider } from "../accounts/AccountContext";
import { AssetSearchView } from "./AssetSearchView";
import { AccountSwitcher, account, asset, deferred, installLibraryBridge, page, cleanLibraryPageForEachTest } from "./testLibrary";
import type { AssetSearchPage, SearchAudience } from "./types";
import type { AccountDefinition } from "../accounts/types";

const accounts = [account("norbia", { displayName: "ノルビア" }), account("kaito", { displayName: "カイト" })];
const items = (count: number, prefix = "a") => Array.from({ length: count }, (_, index) => asset(`${prefix}${index + 1}`));

const cleanPage = cleanLibraryPageForEachTest();
let env: ReturnType<typeof installLibraryBridge> | undefined;

function show(audience: SearchAudience, answer: (query: Record<string, unknown>) => unknown, list: AccountDefinition[] = accounts) {
  env = installLibraryBridge({ search_assets: (args) => answer(args.query as Record<string, unknown>) });
  cleanPage.env = env;
  render(
    <AccountProvider accounts={list}>
      <AccountSwitcher to="kaito" />
      <AssetSearchView root="/lib" audience={audience} accounts={list} />
    </AccountProvider>,
  );
  return env;
}

const keywordField = () => screen.getByRole("searchbox", { name: "キーワード" });
const pager = () => screen.getByRole("navigation", { name: "検索結果のページ" });
const pagerButton = (name: string) => within(pager()).getByRole("button", { name }) as HTMLButtonElement;
const submit = () => fireEvent.click(screen.getByRole("button", { name: "検索" }));

describe("the common stock", () => {
  it("waits for a search, then sends the trimmed keyword and type without an account or page size", async () => {
    const { searches } = show("common", () => page(items(10), { total: 23 }));
    expect(screen.getByText("キーワードを入力して検索すると、共通素材をここに読み込みます。")).toBeTruthy();
    expect(screen.getByRole("search", { name: "共通素材を検索" })).toBeTruthy();
    expect(searches()).toEqual([]);

    fireEvent.change(keywordField(), { target: { value: "　夜景 " } });
    fireEvent.change(screen.getByRole("combobox", { name: "種類" }), { target: { value: "video" } });
    submit();
    expect(await screen.findByText("23件")).toBeTruthy();
    expect(searches()).toEqual([{ audience: "common", keyword: "夜景", page: 1, assetType: "video" }]);
    expect(screen.getByText("検索結果")).toBeTruthy();
    expect(screen.getByText("1–10件目を表示中")).toBeTruthy();
    expect(within(pager()).getByText("1 / 3 ページ")).toBeTruthy();
    expect(pagerButton("前のページ").disabled).toBe(true);
    expect(pagerButton("次のページ").disabled).toBe(false);
    expect(document.querySelectorAll(".asset-grid .asset-card.asset-card--image")).toHaveLength(10);
    expect(screen.getAllByText("共通素材")).toHaveLength(10);
  });

  it("pages with the keyword and type currently in the form, even when not submitted", async () => {
    const { searches } = show("common", (query) => page(items(query.page === 3 ? 3 : 10), { total: 23, page: query.page as number }));
    fireEvent.change(keywordField(), { target: { value: "居酒屋" } });
    submit();
    await screen.findByText("1–10件目を表示中");
    fireEvent.change(keywordField(), { target: { value: "ロゴ" } });
    fireEvent.click(pagerButton("次のページ"));
    await screen.findByText("11–20件目を表示中");
    fireEvent.click(pagerButton("次のページ"));
    await screen.findByText("21–23件目を表示中");
    expect(pagerButton("次のページ").disabled).toBe(true);
    fireEvent.click(pagerButton("前のページ"));
    await screen.findByText("11–20件目を表示中");
    expect(searches().map((query) => `${query.keyword}@${query.page}`)).toEqual(["居酒屋@1", "ロゴ@2", "ロゴ@3", "ロゴ@2"]);
  });

  it("shows an empty result as page 1 of 1 with both pager buttons disabled", async () => {
    show("common", () => page([], { total: 0 }));
    submit();
    expect(await screen.findByText("一致する共通素材がありません。キーワードを変えて検索してください。")).toBeTruthy();
    expect(within(pager()).getByText("1 / 1 ページ")).toBeTruthy();
    expect(pagerButton("前のページ").disabled).toBe(true);
    expect(pagerButton("次のページ").disabled).toBe(true);
  });

  it("shows the search as busy, and keeps the previous page under the alert when a search fails", async () => {
    const second = deferred<AssetSearchPage>();
    let call = 0;
    show("common", () => (++call === 1 ? page(items(2), { total: 2 }) : second.promise));
    submit();
    await screen.findByText("1–2件目を表示中");
    submit();
    expect(screen.getByRole("status").textContent).toBe("検索しています…");
    expect((screen.getByRole("button", { name: "検索" }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => second.reject({ code: "catalog_unreadable", message: "カタログを読み込めません" }));
    const alert = screen.getByRole("alert");
    expect(alert.textContent).toBe("検索できませんでした" + "カタログを読み込めません");
    expect(screen.getByText("1–2件目を表示中")).toBeTruthy();
    expect(document.querySelectorAll(".asset-card")).toHaveLength(2);
  });

  it("falls back to its own text for a failure without a message", async () => {
    show("common", () => {
      throw 404;
    });
    submit();
    expect((await screen.findByRole("alert")).textContent).toBe("検索できませんでした" + "素材の検索に失敗しました。もう一度お試しください。");
  });
});

describe("brand assets", () => {
  it("asks for an account first", () => {
    show("brand", () => page([]));
    expect(screen.getByRole("heading", { name: "運用アカウントを選択してください" })).toBeTruthy();
    expect(screen.getByText("ACCOUNT REQUIRED")).toBeTruthy();
    expect(env!.searches()).toEqual([]);
  });

  it("searches the account's first page on opening and again, from an empty keyword, for another account", async () => {
    window.history.replaceState(null, "", "/?account=norbia");
    const late = deferred<AssetSearchPage>();
    const { searches } = show("brand", (query) => {
      if (query.account === "norbia" && query.page === 2) return late.promise;
      return query.account === "norbia" ? page(items(10, "n"), { total: 12 }) : page([], { total: 0 });
    });
    expect(await screen.findByText("アップロード素材")).toBeTruthy();
    // The account's slug and name are isolates of their own inside the program's words.
    const eyebrow = document.querySelector(".workspace-header .eyebrow")!;
    const description = document.querySelector(".workspace-header__description")!;
    expect([eyebrow.textContent, eyebrow.querySelector("bdi")?.textContent]).toEqual(["BRAND ASSETS / norbia", "norbia"]);
    expect([description.textContent, description.firstElementChild?.tagName, description.firstElementChild?.textContent]).toEqual([
      "ノルビアのアップロード素材（独自素材）です。検索とページ送りで必要な分だけ読み込みます。",
      "BDI",
      "ノルビア",
    ]);
    expect(screen.getAllByText("独自素材")).toHaveLength(10);
    fireEvent.change(keywordField(), { target: { value: "看板" } });
    fireEvent.click(pagerButton("次のページ"));

    fireEvent.click(screen.getByRole("button", { name: "switch" }));
    expect(await screen.findByText("アップロード素材がまだありません。「新規素材を登録」から追加してください。")).toBeTruthy();
    expect((keywordField() as HTMLInputElement).value).toBe("");
    await act(async () => late.resolve(page(items(2, "late"), { total: 12, page: 2 })));
    expect(screen.queryByText("素材 late1")).toBeNull();
    expect(searches()).toEqual([
      { audience: "brand", keyword: "", account: "norbia", page: 1 },
      { audience: "brand", keyword: "看板", account: "norbia", page: 2 },
      { audience: "brand", keyword: "", account: "kaito", page: 1 },
    ]);
  });

  it("says no brand asset matches when a keyword finds nothing", async () => {
    window.history.replaceState(null, "", "/?account=norbia");
    show("brand", () => page([], { total: 0 }));
    await screen.findByText("アップロード素材がまだありません。「新規素材を登録」から追加してください。");
    fireEvent.change(keywordField(), { target: { value: "存在しない" } });
    submit();
    expect(await screen.findByText("一致するブランド素材がありません。キーワードを変えて検索してください。")).toBeTruthy();
  });

  it("opens the inspector on a card, returns focus on close, and opens the registration dialog", async () => {
    window.history.replaceState(null, "", "/?account=norbia");
    show("brand", () => page(items(1, "n"), { total: 1 }));
    const trigger = await screen.findByRole("button", { name: "\u2068素材 n1\u2069の詳細を開く" });
    trigger.focus();
    fireEvent.click(trigger);
    // The inspector and the dialog are chunks of their own, fetched when first opened.
    const inspector = await screen.findByRole("dialog", { name: "素材 n1" });
    fireEvent.click(within(inspector).getByRole("button", { name: "詳細を閉じる" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(trigger);

    fireEvent.click(screen.getByRole("button", { name: "新規素材を登録" }));
    expect((await screen.findByRole("dialog", { name: "新規素材を登録" })).textContent).toContain("ノルビア");
  });

  it("searches the page again after a registration, and the dialog says when that search failed", async () => {
    window.history.replaceState(null, "", "/?account=norbia");
    const imageAccounts = [account("norbia", { displayName: "ノルビア", enabledAssetTypes: ["image"] })];
    let searchCount = 0;
    const { searches, library } = show(
      "brand",
      () => (++searchCount === 1 ? page(items(1, "n"), { total: 1 }) : Promise.reject({ message: "検索できません。" })),
      imageAccounts,
    );
    library.handlers.preflight_registration = () => ({
      checksum: { algorithm: "sha256", value: "c".repeat(64) },
      catalogVersion: "catalog-1",
      technical: {},
      proposedId: "n2",
      proposedPath: "/images/n2.png",
      proposedMetadata: asset("n2"),
      duplicate: null,
      idConflict: null,
      pathConflict: null,
    });
    library.handlers.register_asset = () => ({ deduplicated: false, metadata: asset("n2"), assetCount: 2 });
    await screen.findByRole("button", { name: "\u2068素材 n1\u2069の詳細を開く" });

    fireEvent.click(screen.getByRole("button", { name: "新規素材を登録" }));
    const dialog = await screen.findByRole("dialog", { name: "新規素材を登録" });
    act(() => void window.dispatchEvent(new CustomEvent(FILE_DROP_EVENT, { detail: { paths: ["/home/user/n2.png"] } })));
    const field = (caption: string) => within(dialog).getByText(caption, { selector: ".registration-field > span" }).parentElement!.querySelector("input, textarea")!;
    fireEvent.change(field("日本語ラベル"), { target: { value: "新しい看板" } });
    fireEvent.change(field("日本語の説明"), { target: { value: "店頭の看板" } });
    fireEvent.change(field("出所名"), { target: { value: "社内撮影" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "登録内容を事前確認" }));
    fireEvent.click(await within(dialog).findByRole("button", { name: "この内容で登録" }));

    expect(await within(dialog).findByText("素材を登録しました")).toBeTruthy();
    await waitFor(() => expect(within(dialog).getByRole("alert").textContent).toBe("素材は登録されましたが、ライブラリの再読み込みに失敗しました: 検索できません。"));
    expect(searches()).toEqual([
      { audience: "brand", keyword: "", account: "norbia", page: 1 },
      { audience: "brand", keyword: "", account: "norbia", page: 1 },
    ]);
  });
});
