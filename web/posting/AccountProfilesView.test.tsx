import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { AccountProvider } from "../accounts/AccountContext";
import { AccountSwitcher } from "../accounts/testAccounts";
import type { AccountDefinition } from "../accounts/types";
import { deferred } from "../shell/testBridge";
import { answer, installOrchestrator } from "../shell/testOrchestrator";
import { AccountProfilesView } from "./AccountProfilesView";
import { account } from "./testPosting";

let env: ReturnType<typeof installOrchestrator>;
beforeEach(() => {
  window.localStorage.clear();
  window.sessionStorage.clear();
});
afterEach(() => window.history.replaceState(null, "", "/"));
afterEach(() => {
  cleanup();
  env?.remove();
});

const norbia = account("norbia", {
  displayName: "ノルビア",
  icon: "N",
  accountType: "A",
  metaBusiness: { businessId: "b1", assetId: "a1", facebookPageName: "ノルビア公式" },
  platformProfiles: { x: { url: "https://x.com/norbia_official" }, tiktok: { url: "javascript:alert(1)" } },
});
const other = account("other", { displayName: "アザー", metaBusiness: { businessId: "b2", assetId: "a2" } });

/**
 * Shows the view inside the workspace's account context with `selected` chosen (null: none), and
 * a button that switches to `next` the way the header's selector does.
 */
function show(selected: AccountDefinition | null = norbia, next: AccountDefinition = selected === other ? norbia : other) {
  window.history.replaceState(null, "", selected ? `/?account=${selected.slug}` : "/");
  const accounts = [norbia, other, ...(selected && selected !== norbia && selected !== other ? [selected] : [])];
  const view = render(
    <AccountProvider accounts={accounts}>
      <AccountSwitcher to={next.slug} />
      <AccountProfilesView accounts={accounts} root="/repo" />
    </AccountProvider>,
  );
  return { ...view, select: () => fireEvent.click(screen.getByRole("button", { name: "switch" })) };
}

const card = (title: string) => screen.getByRole("heading", { level: 3, name: title }).closest("article") as HTMLElement;
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const input = (name: string) => screen.getByLabelText(name) as HTMLInputElement;
const commandArgs = (cmd: string) => env.calls.filter((call) => call.cmd === cmd).map((call) => call.args);

describe("layout", () => {
  it("asks for an account while none is chosen, offering the workspace's selector", () => {
    env = installOrchestrator();
    show(null);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("運用アカウントを選択してください");
    expect(screen.getByText("ACCOUNT REQUIRED")).toBeTruthy();
    const selector = screen.getByRole("combobox", { name: "運用アカウント" }) as HTMLSelectElement;
    expect(Array.from(selector.options, (option) => option.textContent)).toEqual(["アカウントを選択", "ノルビア", "アザー"]);
    fireEvent.change(selector, { target: { value: "other" } });
    expect(document.querySelector(".workspace-header .eyebrow")?.textContent).toBe("PROFILE / other");
  });

  it("shows the header, the identity, the Business Suite links and the future platforms", async () => {
    env = installOrchestrator();
    env.commands["plugin:opener|open_url"] = () => null;
    show();
    expect(document.querySelector(".workspace-header .eyebrow")?.textContent).toBe("PROFILE / norbia");
    const description = document.querySelector(".workspace-header__description")!;
    expect([description.textContent, description.querySelector("bdi")?.textContent]).toEqual([
      "ノルビアの各SNS接続です。ヘッダーでアカウントを切り替えると表示も連動します。",
      "ノルビア",
    ]);
    expect(document.querySelector(".account-profiles__status")!.textContent).toBe("稼働中");
    const meta = card("Instagram / Facebook");
    expect(meta.querySelector(".platform-card__chip")!.textContent).toBe("Business Suite連携");
    expect(
      within(meta)
        .getAllByRole("link")
        .map((link) => [link.textContent, link.getAttribute("href")]),
    ).toEqual([
      ["ノルビア公式", "https://www.facebook.com/a1"],
      ["Meta Business Suite を開く", "https://business.facebook.com/latest/home?asset_id=a1&business_id=b1"],
    ]);
    expect(meta.querySelector(".platform-card__ids")!.textContent).toBe("Business ID: b1 / Asset ID: a1");

    expect(within(card("X")).getByRole("link").getAttribute("href")).toBe("https://x.com/norbia_official");
    // A catalog address that is no web address is shown as text, never as a link.
    expect(within(card("TikTok")).queryByRole("link")).toBeNull();
    expect(card("TikTok").textContent).toContain("プロフィール: javascript:alert(1)");
    expect(card("YouTube Shorts").textContent).toContain("自動投稿への対応を準備中です。");
    expect((within(card("YouTube Shorts")).getByRole("button") as HTMLButtonElement).disabled).toBe(true);

    const link = within(card("X")).getByRole("link");
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    await act(async () => link.dispatchEvent(click));
    expect(click.defaultPrevented).toBe(true);
    expect(commandArgs("plugin:opener|open_url")).toEqual([{ url: "https://x.com/norbia_official" }]);
  });

  it("tells how to link Business Suite when the account has no link", () => {
    env = installOrchestrator();
    show(account("plain", { displayName: "プレーン" }));
    expect(card("Instagram / Facebook").querySelector(".platform-card__note")!.textContent).toBe(
      "Meta Business Suite 未連携。accounts/catalog.json にこのアカウントのmetaBusiness（businessId / assetId）を追記すると表示されます。",
    );
    expect(card("Threads").querySelector(".platform-card__chip")!.textContent).toBe("未連携");
  });
});

describe("Meta connection", () => {
  it("connects through the page choice and checks the connection at once", async () => {
    env = installOrchestrator();
    env.commands.connect_meta = ({ pageId }) =>
      pageId === undefined
        ? {
            status: "page_choice_required",
            pages: [
              { id: "111", name: "ノルビア公式" },
              { id: "222", name: "ノルビア別館" },
            ],
          }
        : { status: "connected", pageName: "ノルビア別館", igUsername: "norbia.ig", warnings: ["長期トークンの期限は60日です"] };
    env.commands.verify_meta_connection = () => ({ ok: true, pageName: "ノルビア別館", igUsername: "norbia.ig", problems: [] });
    show();
    await act(async () => fireEvent.click(button("Instagram/Facebookと接続")));
    expect(screen.getByText("接続するFacebookページを選択してください:")).toBeTruthy();
    await act(async () => fireEvent.click(button("ノルビア別館")));
    expect(env.calls.map((call) => [call.cmd, call.args])).toEqual([
      ["connect_meta", { root: "/repo", account: "norbia" }],
      ["connect_meta", { root: "/repo", account: "norbia", pageId: "222" }],
      ["verify_meta_connection", { root: "/repo", account: "norbia" }],
    ]);
    const lines = Array.from(card("Instagram / Facebook").querySelectorAll(".platform-card__result li"), (line) => line.textContent);
    expect(lines).toEqual([
      "✓ 接続しました: ノルビア別館",
      "✓ Instagram: @norbia.ig",
      "⚠ 長期トークンの期限は60日です",
      "✓ 接続は正常です",
      "✓ Facebookページ: ノルビア別館",
      "✓ Instagram: @norbia.ig",
    ]);
    // The check named the Instagram account the catalog lacks: its link appears.
    expect(within(card("Instagram / Facebook")).getByRole("link", { name: "@norbia.ig" }).getAttribute("href")).toBe("https://www.instagram.com/norbia.ig/");
  });

  it("keeps connect and verify apart while either runs", async () => {
    env = installOrchestrator();
    const pending = deferred<unknown>();
    env.commands.connect_meta = () => pending.promise;
    show();
    fireEvent.click(button("Instagram/Facebookと接続"));
    expect(button("ブラウザで認証を完了してください…").disabled).toBe(true);
    expect(button("接続を検証").disabled).toBe(true);
    expect(button("Threadsと接続").disabled).toBe(true);
    await act(async () => pending.reject({ code: "posting_tool_failed", message: "ブラウザ認証が中断されました" }));
    expect(within(card("Instagram / Facebook")).getByRole("alert").textContent).toBe("ブラウザ認証が中断されました");
    expect(commandArgs("verify_meta_connection")).toEqual([]);
  });

  it("registers the Meta app the first time, keeping the inputs when the tool refuses", async () => {
    env = installOrchestrator();
    env.commands.connect_meta = () => ({ status: "app_credentials_missing" });
    env.commands.save_meta_app_credentials = () => ({ status: "invalid" });
    show();
    await act(async () => fireEvent.click(button("Instagram/Facebookと接続")));
    const setup = card("Instagram / Facebook").querySelector(".platform-card__setup") as HTMLElement;
    expect(setup.querySelector("code")!.textContent).toBe("http://localhost:57223/callback");
    expect(within(setup).getByRole("link", { name: "developers.facebook.com" }).getAttribute("href")).toBe("https://developers.facebook.com/apps/");
    expect(input("Meta app secret").type).toBe("password");
    expect(button("保存して接続へ進む").disabled).toBe(true);
    fireEvent.change(input("MetaアプリID"), { target: { value: " 1234567890123456 " } });
    fireEvent.change(input("Meta app secret"), { target: { value: "  0123456789abcdef0123  " } });
    await act(async () => fireEvent.click(button("保存して接続へ進む")));
    expect(within(setup).getByRole("alert").textContent).toBe("保存に失敗しました。IDとsecretを確認してください。");
    expect([input("MetaアプリID").value, input("Meta app secret").value]).toEqual([" 1234567890123456 ", "  0123456789abcdef0123  "]);

    env.commands.save_meta_app_credentials = () => ({ status: "app_saved" });
    env.commands.connect_meta = () => ({ status: "app_credentials_missing", redirectUri: "http://127.0.0.1:9/cb" });
    await act(async () => fireEvent.click(button("保存して接続へ進む")));
    expect(commandArgs("save_meta_app_credentials")).toEqual([
      { root: "/repo", appId: "1234567890123456", appSecret: "0123456789abcdef0123" },
      { root: "/repo", appId: "1234567890123456", appSecret: "0123456789abcdef0123" },
    ]);
    // Saved: the secret is gone from the view, the id stays, and a connection without page starts.
    expect([input("MetaアプリID").value, input("Meta app secret").value]).toEqual([" 1234567890123456 ", ""]);
    expect(commandArgs("connect_meta")).toEqual([
      { root: "/repo", account: "norbia" },
      { root: "/repo", account: "norbia" },
    ]);
    expect(card("Instagram / Facebook").querySelector(".platform-card__setup code")!.textContent).toBe("http://127.0.0.1:9/cb");
    expect([window.localStorage.length, window.sessionStorage.length]).toEqual([0, 0]);
  });

  it("shows the tool's reason when the app is refused with one", async () => {
    env = installOrchestrator();
    env.commands.connect_meta = () => ({ status: "app_credentials_missing" });
    env.commands.save_meta_app_credentials = () => ({ status: "invalid", message: "app secret が一致しません" });
    show();
    await act(async () => fireEvent.click(button("Instagram/Facebookと接続")));
    fireEvent.change(input("MetaアプリID"), { target: { value: "1" } });
    fireEvent.change(input("Meta app secret"), { target: { value: "s" } });
    await act(async () => fireEvent.click(button("保存して接続へ進む")));
    expect(screen.getByRole("alert").textContent).toBe("app secret が一致しません");
  });

  it("forgets answers of the previous account but keeps what was typed", async () => {
    env = installOrchestrator();
    env.commands.connect_meta = () => ({ status: "app_credentials_missing" });
    env.commands.verify_meta_connection = () => ({ ok: false, problems: ["未接続"] });
    const { select } = show();
    await act(async () => fireEvent.click(button("Instagram/Facebookと接続")));
    fireEvent.change(input("MetaアプリID"), { target: { value: "42" } });
    select();
    expect(document.querySelector(".platform-card__setup")).toBeNull();
    env.commands.connect_meta = () => ({ status: "app_credentials_missing" });
    await act(async () => fireEvent.click(button("Instagram/Facebookと接続")));
    expect(input("MetaアプリID").value).toBe("42");
  });

  it("drops an answer that arrives after the account changed", async () => {
    env = installOrchestrator();
    const late = deferred<unknown>();
    env.commands.verify_meta_connection = () => late.promise;
    const { select } = show();
    fireEvent.click(button("接続を検証"));
    select();
    await act(async () => late.resolve({ ok: true, problems: [] }));
    expect(document.querySelector(".platform-card__result")).toBeNull();
    expect(button("接続を検証").disabled).toBe(false);
  });
});

describe("Threads connection", () => {
  it("saves a first-time token, trimmed, and shows the connected account", async () => {
    env = installOrchestrator();
    env.commands.connect_threads = () => ({
      status: "token_required",
      message: "Threadsのトークンがまだありません",
      tokenToolUrl: "https://developers.facebook.com/tools/explorer/",
    });
    env.commands.save_threads_token = () => ({ status: "rejected" });
    show();
    await act(async () => fireEvent.click(button("Threadsと接続")));
    const threads = card("Threads");
    expect(threads.querySelector(".platform-card__hint")!.textContent).toBe("Threadsのトークンがまだありません");
    expect(within(threads).getByRole("link", { name: "トークン生成ツール" }).getAttribute("href")).toBe("https://developers.facebook.com/tools/explorer/");
    expect(input("Threadsアクセストークン").type).toBe("password");
    expect(button("トークンを保存して接続").disabled).toBe(true);
    fireEvent.change(input("Threadsアクセストークン"), { target: { value: "  THAAtoken0123456789  " } });
    await act(async () => fireEvent.click(button("トークンを保存して接続")));
    expect(within(threads).getByRole("alert").textContent).toBe("トークンの保存に失敗しました。");
    expect(input("Threadsアクセストークン").value).toBe("  THAAtoken0123456789  ");

    env.commands.save_threads_token = () => ({ status: "connected", threadsUserId: "9001" });
    await act(async () => fireEvent.click(button("トークンを保存して接続")));
    expect(commandArgs("save_threads_token")).toEqual([
      { root: "/repo", account: "norbia", accessToken: "THAAtoken0123456789" },
      { root: "/repo", account: "norbia", accessToken: "THAAtoken0123456789" },
    ]);
    expect(screen.queryByLabelText("Threadsアクセストークン")).toBeNull();
    expect(threads.querySelector(".platform-card__result")!.textContent).toBe("✓ Threads接続完了: @9001");
    expect([window.localStorage.length, window.sessionStorage.length]).toEqual([0, 0]);
  });

  it("shows a token tool address that is no web address as text only", async () => {
    env = installOrchestrator();
    env.commands.connect_threads = () => ({ status: "token_required", message: "", tokenToolUrl: "javascript:steal()" });
    show();
    await act(async () => fireEvent.click(button("Threadsと接続")));
    expect(within(card("Threads")).queryByRole("link")).toBeNull();
    expect(card("Threads").querySelector(".platform-card__setup code")!.textContent).toBe("javascript:steal()");
  });

  it("shows the linked Threads name and a failed connection", async () => {
    env = installOrchestrator();
    env.commands.connect_threads = () => Promise.reject("posting_tool_unavailable");
    show(account("threaded", { metaBusiness: { businessId: "b", assetId: "a", threadsUsername: "norbia.th" } }));
    expect(card("Threads").querySelector(".platform-card__chip")!.textContent).toBe("@norbia.th");
    expect(within(card("Threads")).getByRole("link").getAttribute("href")).toBe("https://www.threads.net/@norbia.th");
    await act(async () => fireEvent.click(button("Threadsと接続")));
    expect(within(card("Threads")).getByRole("alert").textContent).toBe("posting_tool_unavailable");
  });
});

describe("account type panel", () => {
  const panel = () => screen.getByRole("region", { name: "アカウントタイプ" });

  it("cannot start a migration without the orchestrator", () => {
    env = installOrchestrator(false);
    show();
    expect(within(panel()).getByRole("heading").textContent).toBe("Type A · AI完全自動生成");
    fireEvent.change(within(panel()).getByRole("combobox", { name: "変更先" }), { target: { value: "C" } });
    expect(button("段階移行を開始").disabled).toBe(true);
    expect(panel().textContent).toContain("中央テンプレートAPI設定後に変更できます。");
  });

  it("starts the migration to the chosen type and says so, keeping the catalog's type", async () => {
    env = installOrchestrator();
    env.routes["POST /v1/accounts/norbia/type-migrations"] = () => answer(200, { toType: "C" });
    show();
    const select = within(panel()).getByRole("combobox", { name: "変更先" }) as HTMLSelectElement;
    expect(Array.from(select.options, (option) => option.textContent)).toEqual([
      "Type A — AI完全自動生成",
      "Type B — AI原稿・編集＋人による撮影",
      "Type C — Soul固定世界でAI生成",
    ]);
    expect(button("段階移行を開始").disabled).toBe(true);
    fireEvent.change(select, { target: { value: "C" } });
    await act(async () => fireEvent.click(button("段階移行を開始")));
    expect(env.requests.map((request) => [request.method, request.path, request.body])).toEqual([["POST", "/v1/accounts/norbia/type-migrations", { accountType: "C" }]]);
    expect(within(panel()).getByRole("status").textContent).toBe("Type C への準備を開始しました。対象Type用の教師動画を登録し、承認後に一括切替します。");
    expect(within(panel()).getByRole("heading").textContent).toBe("Type A · AI完全自動生成");
  });

  it("shows a refused migration and resets the choice for another account", async () => {
    env = installOrchestrator();
    env.routes["POST /v1/accounts/norbia/type-migrations"] = () => answer(409, { message: "進行中のジョブがあります" });
    const { select } = show();
    fireEvent.change(within(panel()).getByRole("combobox", { name: "変更先" }), { target: { value: "B" } });
    await act(async () => fireEvent.click(button("段階移行を開始")));
    expect(within(panel()).getByRole("status").textContent).toBe("進行中のジョブがあります");
    select();
    expect((within(panel()).getByRole("combobox", { name: "変更先" }) as HTMLSelectElement).value).toBe("A");
    expect(within(panel()).queryByRole("status")).toBeNull();
  });
});
