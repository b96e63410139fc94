import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { ACCOUNT_STORAGE_KEY } from "../accounts/accounts";
import { LibraryApp } from "./LibraryApp";
import { LIBRARY_ROOT_STORAGE_KEY } from "../library/libraryRoot";
import { account, appAccount, deferred, health, installLibraryBridge, page, probe, cleanLibraryPageForEachTest } from "../library/testLibrary";
import type { AccountDefinition } from "../accounts/types";

// The views of other areas stand in; these two show what the frame hands them.
vi.mock("../posting/PostingCalendar", () => ({
  PostingCalendar: ({ schedule, accountSlug }: { schedule: { posts: { id: string }[] }; accountSlug: string }) => (
    <p data-testid="calendar">
      {accountSlug}: {schedule.posts.map((post) => post.id).join(",") || "empty"}
    </p>
  ),
}));
vi.mock("../templates/CentralApiSessionButton", () => ({
  CentralApiSessionButton: ({ onChanged }: { onChanged: () => void }) => (
    <button type="button" onClick={onChanged}>
      中央API 接続
    </button>
  ),
}));

const cleanPage = cleanLibraryPageForEachTest();
let env: ReturnType<typeof installLibraryBridge> | undefined;
function bridge(handlers: Parameters<typeof installLibraryBridge>[0] = {}) {
  env = installLibraryBridge({
    search_assets: () => page([]),
    load_posting_schedule: () => ({ schemaVersion: 1, posts: [] }),
    ...handlers,
  });
  cleanPage.env = env;
  return env;
}

const accountsOf = (...slugs: string[]) => slugs.map((slug) => account(slug));
const answerAccounts = (roots: Record<string, AccountDefinition[] | Error>) => (args: Record<string, unknown>) => {
  const root = String(args.root);
  const answer = roots[root];
  if (answer === undefined) throw { code: "invalid_root", message: `ルートを開けません: ${root}` };
  if (answer instanceof Error) throw answer;
  return probe(`/canonical${root}`, answer);
};
const libraryCommands = () => env!.commands().filter((cmd) => cmd !== "search_assets" && cmd !== "load_posting_schedule");
const appHeader = () => document.querySelector<HTMLElement>(".app-header")!;
const shell = () => screen.findByRole("complementary", { name: "メインナビゲーション" });

describe("opening a library at start-up", () => {
  it("opens the stored root when it has an active account, without rewriting it", async () => {
    window.localStorage.setItem(LIBRARY_ROOT_STORAGE_KEY, "/stored");
    bridge({ resolve_default_root: () => "/default", load_accounts: answerAccounts({ "/stored": accountsOf("norbia") }) });
    render(<LibraryApp />);
    expect(screen.getByRole("heading", { name: "アカウント定義を読み込んでいます" })).toBeTruthy();
    await shell();
    expect(libraryCommands()).toEqual(["resolve_default_root", "load_accounts"]);
    expect(env!.calls[1]?.args).toEqual({ root: "/stored" });
    expect(window.localStorage.getItem(LIBRARY_ROOT_STORAGE_KEY)).toBe("/stored");
    expect(screen.getByRole("button", { name: /フォルダを変更/ }).getAttribute("title")).toBe("\u2068/canonical/stored\u2069");
  });

  it.each([
    ["whose accounts are all inactive", [account("old", { status: "archived" })]],
    ["that no longer loads", new Error("gone")],
  ])("forgets a stored root %s and opens the default root even without an active account", async (_, stored) => {
    window.localStorage.setItem(LIBRARY_ROOT_STORAGE_KEY, "/stored");
    bridge({
      resolve_default_root: () => "/default",
      load_accounts: answerAccounts({ "/stored": stored, "/default": [account("paused", { status: "paused" })] }),
    });
    render(<LibraryApp />);
    await shell();
    expect(libraryCommands()).toEqual(["resolve_default_root", "load_accounts", "load_accounts"]);
    expect(window.localStorage.getItem(LIBRARY_ROOT_STORAGE_KEY)).toBe("/canonical/default");
    expect(within(appHeader()).getByRole("combobox", { name: "運用アカウント" }).textContent).toBe("アカウントを選択");
  });

  it("asks for a folder when there is no default root, and stores the chosen folder's canonical root", async () => {
    const { calls } = bridge({
      resolve_default_root: () => {
        throw { code: "default_root_unavailable", message: "既定ルートがありません" };
      },
      "plugin:dialog|open": () => "/picked",
      load_accounts: answerAccounts({ "/picked": accountsOf("norbia") }),
    });
    render(<LibraryApp />);
    await shell();
    expect(calls.find((call) => call.cmd === "plugin:dialog|open")?.args).toEqual({
      options: { directory: true, multiple: false, title: "Velmora のルートを選択" },
    });
    expect(window.localStorage.getItem(LIBRARY_ROOT_STORAGE_KEY)).toBe("/canonical/picked");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it.each([
    ["no default root", () => "  ", {}, "Velmora の既定ルートを特定できませんでした。"],
    ["a default root that fails to load", () => "/default", {}, "ルートを開けません: /default"],
  ])("shows the failure with a way forward when the dialog is cancelled after %s", async (_, defaultRoot, roots, message) => {
    bridge({ resolve_default_root: defaultRoot, "plugin:dialog|open": () => null, load_accounts: answerAccounts(roots) });
    render(<LibraryApp />);
    expect(await screen.findByRole("heading", { name: "素材ライブラリを開けません" })).toBeTruthy();
    expect(screen.getByText("LIBRARY REQUIRED")).toBeTruthy();
    expect(screen.getByText(message)).toBeTruthy();
  });

  it("shows a chosen folder's failure, and the gate's button tries again", async () => {
    let answer: string | null = "/broken";
    bridge({
      resolve_default_root: () => "",
      "plugin:dialog|open": () => answer,
      load_accounts: answerAccounts({ "/good": accountsOf("norbia") }),
    });
    render(<LibraryApp />);
    expect(await screen.findByText("ルートを開けません: /broken")).toBeTruthy();
    answer = "/good";
    fireEvent.click(screen.getByRole("button", { name: "フォルダを選択" }));
    await shell();
    expect(window.localStorage.getItem(LIBRARY_ROOT_STORAGE_KEY)).toBe("/canonical/good");
  });

  it("drops its results when the workspace goes before they arrive", async () => {
    const accounts = deferred<unknown>();
    window.localStorage.setItem(LIBRARY_ROOT_STORAGE_KEY, "/stored");
    bridge({ resolve_default_root: () => "/default", load_accounts: () => accounts.promise });
    const { unmount } = render(<LibraryApp />);
    await waitFor(() => expect(libraryCommands()).toEqual(["resolve_default_root", "load_accounts"]));
    unmount();
    await act(async () => accounts.reject(new Error("late")));
    expect(libraryCommands()).toEqual(["resolve_default_root", "load_accounts"]);
    expect(window.localStorage.getItem(LIBRARY_ROOT_STORAGE_KEY)).toBe("/stored");
  });
});

async function openedLibrary(accounts: AccountDefinition[], handlers: Parameters<typeof installLibraryBridge>[0] = {}) {
  window.localStorage.setItem(LIBRARY_ROOT_STORAGE_KEY, "/lib");
  const fake = bridge({ resolve_default_root: () => "/lib", load_accounts: answerAccounts({ "/lib": accounts }), ...handlers });
  render(<LibraryApp />);
  await shell();
  return fake;
}

const navigationLabels = () =>
  within(screen.getByRole("complementary", { name: "メインナビゲーション" }))
    .getAllByRole("button")
    .filter((button) => button.classList.contains("nav-item"))
    .map((button) => button.querySelector(".nav-item__label")?.textContent);
const navButton = (label: string) => within(screen.getByRole("complementary", { name: "メインナビゲーション" })).getByRole("button", { name: new RegExp(`^${label}`) });
const headerSelector = () => within(appHeader()).getByRole("combobox", { name: "運用アカウント" }) as HTMLSelectElement;

describe("the frame", () => {
  it("validates from the header and then shows the library's health", async () => {
    const issues = ["a", "b", "c"].map((id) => ({ code: "checksum_mismatch", message: `素材 ${id} の内容が違います`, assetId: id, path: `/images/${id}.png` }));
    const { calls } = await openedLibrary(accountsOf("norbia"), { validate_library: () => health({ ok: false, assetCount: 40, errors: issues }) });
    fireEvent.click(screen.getByRole("button", { name: "ライブラリを検証" }));
    expect(await screen.findByText("3件の要確認")).toBeTruthy();
    expect(screen.getByText("40 ASSETS")).toBeTruthy();
    expect(calls.find((call) => call.cmd === "validate_library")?.args).toEqual({ root: "/canonical/lib" });
    expect(screen.queryByRole("button", { name: "ライブラリを検証" })).toBeNull();
  });

  it("shows a failed validation in the frame's alert, which can be dismissed", async () => {
    await openedLibrary(accountsOf("norbia"), {
      validate_library: () => {
        throw { code: "root_locked", message: "別の処理がライブラリを使用中です" };
      },
    });
    fireEvent.click(screen.getByRole("button", { name: "ライブラリを検証" }));
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe("フォルダを変更できませんでした" + "別の処理がライブラリを使用中です" + "×");
    fireEvent.click(within(alert).getByRole("button", { name: "閉じる" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("changes the root from the navigation: a cancel keeps all, a folder replaces the library and its health", async () => {
    let chosen: string | null = null;
    await openedLibrary(accountsOf("norbia"), {
      validate_library: () => health(),
      "plugin:dialog|open": () => chosen,
      load_accounts: answerAccounts({ "/lib": accountsOf("norbia"), "/other": accountsOf("kaito") }),
    });
    fireEvent.click(screen.getByRole("button", { name: "ライブラリを検証" }));
    await screen.findByText("ライブラリ正常");
    const rootButton = screen.getByRole("button", { name: /フォルダを変更/ });
    fireEvent.click(rootButton);
    await waitFor(() => expect((rootButton as HTMLButtonElement).disabled).toBe(false));
    expect(screen.getByText("ライブラリ正常")).toBeTruthy();
    expect(rootButton.getAttribute("title")).toBe("\u2068/canonical/lib\u2069");

    chosen = "/other";
    fireEvent.click(rootButton);
    await waitFor(() => expect(screen.getByRole("button", { name: /フォルダを変更/ }).getAttribute("title")).toBe("\u2068/canonical/other\u2069"));
    expect(screen.getByRole("button", { name: "ライブラリを検証" })).toBeTruthy();
    expect(Array.from(headerSelector().options, (option) => option.value)).toEqual(["", "kaito"]);
    expect(window.localStorage.getItem(LIBRARY_ROOT_STORAGE_KEY)).toBe("/canonical/other");
  });

  it("keeps the current library when a chosen folder fails", async () => {
    await openedLibrary(accountsOf("norbia"), { "plugin:dialog|open": () => "/broken" });
    fireEvent.click(screen.getByRole("button", { name: /フォルダを変更/ }));
    expect((await screen.findByRole("alert")).textContent).toBe("フォルダを変更できませんでした" + "ルートを開けません: /broken" + "×");
    expect(screen.getByRole("button", { name: /フォルダを変更/ }).getAttribute("title")).toBe("\u2068/canonical/lib\u2069");
  });

  it("loads the schedule of the root through the schedule model, and an empty one when it fails", async () => {
    window.history.replaceState(null, "", "/?account=norbia");
    let fail = false;
    await openedLibrary(accountsOf("norbia"), {
      load_posting_schedule: () => {
        if (fail) throw { code: "schedule_unreadable", message: "x" };
        return {
          posts: [
            { id: "late", account: "norbia", scheduledAt: "2026-06-02T10:00:00Z" },
            { id: "bad", account: "norbia", scheduledAt: "someday" },
            { id: "early", account: "norbia", scheduledAt: "2026-06-01T10:00:00Z" },
          ],
        };
      },
      "plugin:dialog|open": () => "/other",
      load_accounts: answerAccounts({ "/lib": accountsOf("norbia"), "/other": accountsOf("norbia") }),
    });
    fireEvent.click(navButton("投稿カレンダー"));
    expect((await screen.findByTestId("calendar")).textContent).toBe("norbia: early,late");
    fail = true;
    fireEvent.click(screen.getByRole("button", { name: /フォルダを変更/ }));
    await waitFor(() => expect(screen.getByTestId("calendar").textContent).toBe("norbia: empty"));
  });

  it("mounts every view afresh when the orchestrator connection changes", async () => {
    window.history.replaceState(null, "", "/?account=norbia");
    await openedLibrary(accountsOf("norbia", "kaito"));
    const keyword = (await screen.findByRole("searchbox", { name: "キーワード" })) as HTMLInputElement;
    fireEvent.change(keyword, { target: { value: "夜景" } });
    fireEvent.click(screen.getByRole("button", { name: "中央API 接続" }));
    await waitFor(() => expect((screen.getByRole("searchbox", { name: "キーワード" }) as HTMLInputElement).value).toBe(""));
    expect(headerSelector().value).toBe("norbia");
  });
});

describe("navigation and account context", () => {
  const typeA = appAccount("alpha", { insights: true }, { accountType: "A", icon: "α" });
  const typeB = appAccount("beta", { script: true });

  it("offers identities and insights only where the selected account has them", async () => {
    await openedLibrary([typeA, typeB]);
    expect(navigationLabels()).toEqual(["素材ライブラリ", "ブランド素材", "テンプレート", "マニュアル", "投稿カレンダー", "プロフィール"]);
    const dimmed = () => navigationLabels().filter((label) => navButton(label!).classList.contains("nav-item--disabled"));
    expect(dimmed()).toEqual(["テンプレート", "マニュアル", "投稿カレンダー"]);
    // Each button is named by its label alone and says it in its tooltip (a narrow window shows icons only).
    expect(navButton("テンプレート").title).toBe("テンプレート（運用アカウントを選択すると使えます）");
    fireEvent.change(headerSelector(), { target: { value: "alpha" } });
    expect(dimmed()).toEqual([]);
    for (const label of navigationLabels()) {
      expect(within(screen.getByRole("complementary", { name: "メインナビゲーション" })).getByRole("button", { name: label! }).title).toBe(label);
    }
    expect(navigationLabels()).toEqual(["素材ライブラリ", "ブランド素材", "テンプレート", "店舗・人物", "投稿分析", "マニュアル", "投稿カレンダー", "プロフィール"]);
    fireEvent.change(headerSelector(), { target: { value: "beta" } });
    expect(navigationLabels()).toEqual(["素材ライブラリ", "ブランド素材", "テンプレート", "マニュアル", "投稿カレンダー", "プロフィール"]);
  });

  it.each([
    ["identities", "店舗・人物"],
    ["insights", "投稿分析"],
  ])("falls back to the stock library when the %s view goes away with the account", async (_, label) => {
    await openedLibrary([typeA, typeB]);
    fireEvent.change(headerSelector(), { target: { value: "alpha" } });
    fireEvent.click(navButton(label));
    expect(navButton(label).getAttribute("aria-current")).toBe("page");
    fireEvent.change(headerSelector(), { target: { value: "beta" } });
    expect(navButton("素材ライブラリ").getAttribute("aria-current")).toBe("page");
    expect(screen.getByRole("heading", { level: 1, name: "素材ライブラリ" })).toBeTruthy();
  });

  it("takes the account from the address, stores a choice and mirrors it in the address", async () => {
    window.history.replaceState(null, "", "/?account=alpha");
    window.localStorage.setItem(ACCOUNT_STORAGE_KEY, "beta");
    await openedLibrary([typeA, typeB]);
    expect(headerSelector().value).toBe("alpha");
    expect(window.localStorage.getItem(ACCOUNT_STORAGE_KEY)).toBe("beta");
    const account = screen.getByText("CURRENT ACCOUNT").parentElement!;
    expect(account.textContent).toContain("アカウント alpha");
    fireEvent.change(headerSelector(), { target: { value: "beta" } });
    expect(window.localStorage.getItem(ACCOUNT_STORAGE_KEY)).toBe("beta");
    expect(window.location.search).toBe("?account=beta");
  });

  it("shows no selection when neither the address nor storage names an active account", async () => {
    window.history.replaceState(null, "", "/?account=gone");
    window.localStorage.setItem(ACCOUNT_STORAGE_KEY, "retired");
    await openedLibrary([typeA, account("retired", { status: "retired" })]);
    expect(Array.from(headerSelector().options, (option) => option.textContent)).toEqual(["アカウントを選択", "アカウント alpha"]);
    expect(headerSelector().value).toBe("");
    expect(screen.queryByText("CURRENT ACCOUNT")).toBeNull();
    fireEvent.click(navButton("ブランド素材"));
    expect(screen.getByRole("heading", { name: "運用アカウントを選択してください" })).toBeTruthy();
  });
});
