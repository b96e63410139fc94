import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { deferred } from "../shell/testBridge";
import { AiChatWindow } from "./AiChatWindow";
import { CHAT_GREETING, type ChatMessage, type ChatWindowState, chatHistoryKey } from "./aiChat";
import { answer, installOrchestrator } from "../shell/testOrchestrator";

let env: ReturnType<typeof installOrchestrator> | undefined;
const address = window.location.href;
beforeEach(() => {
  window.localStorage.clear();
});
afterEach(() => {
  cleanup();
  env?.remove();
  env = undefined;
  window.history.replaceState(null, "", address);
});

const state: ChatWindowState = { account: { slug: "norbia", displayName: "ノルビア" }, templateVersionId: "tv-3" };
const KEY = chatHistoryKey("norbia", "tv-3");

const input = () => screen.getByRole("textbox", { name: "メッセージ" }) as HTMLTextAreaElement;
const sendButton = () => screen.getByRole("button", { name: "送信" }) as HTMLButtonElement;
const log = () => screen.getByRole("log");
const bubbles = () =>
  within(log())
    .getAllByRole("article")
    .map((bubble) => bubble.textContent);
const stored = () => JSON.parse(window.localStorage.getItem(KEY) ?? "null") as ChatMessage[] | null;

function withService() {
  env = installOrchestrator();
  env.commands.load_accounts = ({ root }) => ({
    root,
    accounts: [{ slug: "norbia", displayName: "ノルビア", status: "active", icon: "N" }],
  });
  env.routes["GET /v1/accounts/norbia/template"] = () => answer(200, { activeVersionId: "tv-2", latestVersion: { id: "tv-3" } });
  env.routes["POST /v1/accounts/norbia/chat"] = () =>
    answer(200, {
      message: "2ファイルとプロンプトを更新しました。",
      fileEdits: [{ relativePath: "blueprints/main.json" }, { relativePath: "captions/cues.json" }],
      promptEdits: [{ stageId: "render" }],
      commandId: "cmd-7",
    });
  env.routes["POST /v1/workspace-commands/cmd-7/undo"] = () => answer(200, { undone: true });
  return env;
}

async function type(text: string) {
  fireEvent.change(input(), { target: { value: text } });
  await act(async () => {
    fireEvent.click(sendButton());
  });
}

describe("start-up", () => {
  it("finds the account and version from the address and shows the account's name", async () => {
    const { trail } = withService();
    window.history.replaceState(null, "", "/index.html?window=ai-chat&root=%2Frepo&account=norbia");
    render(<AiChatWindow />);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("AIチャット");
    expect(input().disabled).toBe(true);
    await waitFor(() => expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("ノルビア"));
    expect(input().disabled).toBe(false);
    expect(trail()).toEqual(["load_accounts", "GET /v1/accounts/norbia/template"]);
    expect(bubbles()).toEqual([CHAT_GREETING.text]);
    expect(screen.getByText("中央ワークスペースAI")).toBeTruthy();
    expect(screen.getByText("LLM")).toBeTruthy();
  });

  it.each([
    ["without an orchestrator", false, "?window=ai-chat&root=%2Frepo&account=norbia", "中央テンプレートAPIが設定されていません。"],
    ["for an unknown account", true, "?window=ai-chat&root=%2Frepo&account=nobody", "対象アカウントが見つかりません。"],
  ])("stays without a conversation %s", async (_, configured, search, message) => {
    withService();
    if (!configured) installOrchestrator(false);
    window.history.replaceState(null, "", `/index.html${search}`);
    render(<AiChatWindow />);
    expect((await screen.findByRole("alert")).textContent).toBe(message);
    expect(input().disabled).toBe(true);
    expect(sendButton().disabled).toBe(true);
  });

  it("shows the fallback when the relay fails with a bare code", async () => {
    const { routes } = withService();
    routes["GET /v1/accounts/norbia/template"] = () => Promise.reject("central_api_credential_missing");
    window.history.replaceState(null, "", "/index.html?window=ai-chat&root=%2Frepo&account=norbia");
    render(<AiChatWindow />);
    expect((await screen.findByRole("alert")).textContent).toBe("AIチャットでエラーが発生しました。");
  });

  it("drops a start-up that answers after the window has gone", async () => {
    const { commands } = withService();
    const accounts = deferred<unknown>();
    commands.load_accounts = () => accounts.promise;
    window.history.replaceState(null, "", "/index.html?window=ai-chat&account=norbia");
    const { unmount } = render(<AiChatWindow />);
    unmount();
    await act(async () => accounts.resolve({ root: "/r", accounts: [{ slug: "norbia", displayName: "ノルビア" }] }));
    expect(window.localStorage.length).toBe(0);
  });
});

describe("conversation", () => {
  it("sends in the chosen mode, shows the changes and undoes them", async () => {
    const { requests } = withService();
    render(<AiChatWindow initialState={state} />);
    expect(screen.getByRole("group", { name: "AIチャットの権限" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "相談のみ" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "編集を許可" }));
    await type("  字幕を大きくして  ");
    expect(requests[0]).toMatchObject({
      method: "POST",
      path: "/v1/accounts/norbia/chat",
      body: { templateVersionId: "tv-3", message: "字幕を大きくして", mode: "edit" },
    });
    expect(input().value).toBe("");
    expect(bubbles()).toEqual([
      CHAT_GREETING.text,
      "字幕を大きくして",
      "2ファイルとプロンプトを更新しました。変更: blueprints/main.json、captions/cues.json、prompt:renderこの変更を元に戻す",
    ]);

    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "この変更を元に戻す" }));
    });
    expect(requests[1]).toMatchObject({ method: "POST", path: "/v1/workspace-commands/cmd-7/undo" });
    expect(requests[1]!.headers).toContainEqual(["x-actor-id", "desktop-user"]);
    expect(screen.queryByRole("button", { name: "この変更を元に戻す" })).toBeNull();
    expect(bubbles()[2]).toBe("2ファイルとプロンプトを更新しました。変更: blueprints/main.json、captions/cues.json、prompt:render（取り消し済み）");
    expect(stored()?.at(-1)).toMatchObject({ commandId: "cmd-7", undone: true });
  });

  it("shows 考えています… while waiting, blocks a second send, and keeps the message when the send fails", async () => {
    const { routes, requests } = withService();
    const reply = deferred<unknown>();
    routes["POST /v1/accounts/norbia/chat"] = () => reply.promise;
    render(<AiChatWindow initialState={state} />);
    await type("構成を見直して");
    expect(bubbles().at(-1)).toBe("考えています…");
    expect(input().disabled).toBe(true);
    expect(sendButton().disabled).toBe(true);
    fireEvent.submit(input().form!);
    await act(async () => reply.resolve(answer(500, { message: "中央AIが応答しません" })));
    expect(requests).toHaveLength(1);
    expect(screen.getByRole("alert").textContent).toBe("中央AIが応答しません");
    expect(bubbles()).toEqual([CHAT_GREETING.text, "構成を見直して"]);
    expect(input().disabled).toBe(false);
  });

  it("sends nothing for a blank message, and sends with Ctrl+Enter", async () => {
    const { requests } = withService();
    render(<AiChatWindow initialState={state} />);
    fireEvent.change(input(), { target: { value: "   " } });
    expect(sendButton().disabled).toBe(true);
    fireEvent.submit(input().form!);
    expect(requests).toHaveLength(0);
    fireEvent.change(input(), { target: { value: "次の案を" } });
    fireEvent.keyDown(input(), { key: "Enter" });
    expect(requests).toHaveLength(0);
    await act(async () => {
      fireEvent.keyDown(input(), { key: "Enter", ctrlKey: true });
    });
    expect(requests).toHaveLength(1);
  });

  it("shows an undo failure and keeps the change undoable", async () => {
    const { routes } = withService();
    routes["POST /v1/workspace-commands/cmd-7/undo"] = () => answer(409, { error: "already_undone" });
    render(<AiChatWindow initialState={state} />);
    await type("直して");
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "この変更を元に戻す" }));
    });
    expect(screen.getByRole("alert").textContent).toBe("already_undone");
    expect(screen.getByRole("button", { name: "この変更を元に戻す" })).toBeTruthy();
  });
});

describe("history", () => {
  it("continues a stored conversation, dropping what is not a message, and cuts it to 100 on the next change", async () => {
    withService();
    const earlier = Array.from({ length: 150 }, (_, index): ChatMessage => ({ role: "user", text: `m${index}` }));
    window.localStorage.setItem(KEY, JSON.stringify([{ role: "system", text: "内部" }, ...earlier]));
    render(<AiChatWindow initialState={state} />);
    expect(bubbles()).toHaveLength(150);
    expect(bubbles()[0]).toBe("m0");
    // Opening alone rewrites nothing.
    expect(stored()).toHaveLength(151);
    await type("続き");
    expect(stored()).toHaveLength(100);
    expect(stored()!.at(-1)).toMatchObject({ role: "assistant", commandId: "cmd-7" });
    expect(stored()!.at(-2)).toEqual({ role: "user", text: "続き" });
  });

  it("loads the history of the version the start-up finds", async () => {
    withService();
    window.localStorage.setItem(KEY, JSON.stringify([{ role: "assistant", text: "前回の続きです" }]));
    window.history.replaceState(null, "", "/index.html?window=ai-chat&root=%2Frepo&account=norbia");
    render(<AiChatWindow />);
    await waitFor(() => expect(bubbles()).toEqual(["前回の続きです"]));
  });

  it("keeps each version's conversation under its own key", async () => {
    withService();
    render(<AiChatWindow initialState={{ ...state, templateVersionId: "tv-4" }} />);
    await type("新しい版について");
    expect(stored()).toBeNull();
    expect(JSON.parse(window.localStorage.getItem(chatHistoryKey("norbia", "tv-4"))!)).toHaveLength(3);
  });
});
