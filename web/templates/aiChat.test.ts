import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  CHAT_GREETING,
  type ChatMessage,
  canUndo,
  chatChangesOf,
  chatErrorText,
  chatHistoryFrom,
  chatHistoryKey,
  loadChatHistory,
  loadChatWindowState,
  markCommandUndone,
  replyMessageOf,
  saveChatHistory,
} from "./aiChat";
import { answer, installOrchestrator } from "../shell/testOrchestrator";

let env: ReturnType<typeof installOrchestrator> | undefined;
beforeEach(() => {
  window.localStorage.clear();
});
afterEach(() => {
  env?.remove();
  env = undefined;
});

const user = (text: string): ChatMessage => ({ role: "user", text });

describe("chat history", () => {
  it("is kept per account and template version", () => {
    expect(chatHistoryKey("norbia", "tv-3")).toBe("velmora:ai-chat:norbia:tv-3");
  });

  it.each([
    ["nothing stored", null, null],
    ["text that is not JSON", "{not json", null],
    ["a value that is not a list", JSON.stringify({ role: "user", text: "x" }), null],
    ["an empty list", "[]", null],
    ["only unusable entries", JSON.stringify([{ role: "system", text: "x" }, { role: "user", text: 3 }, "x", null, []]), null],
    [
      "a mixed list, keeping every member of the usable entries",
      JSON.stringify([
        { role: "system", text: "drop" },
        { role: "user", text: "a" },
        { role: "assistant", text: "b", detail: "変更: x", commandId: "c1", undone: true, extra: 1 },
      ]),
      [
        { role: "user", text: "a" },
        { role: "assistant", text: "b", detail: "変更: x", commandId: "c1", undone: true, extra: 1 },
      ],
    ],
  ])("reads %s", (_, stored, messages) => {
    expect(chatHistoryFrom(stored)).toEqual(messages);
  });

  it("stores the last 100 messages and reads them back", () => {
    const messages = Array.from({ length: 150 }, (_, index) => user(`m${index}`));
    saveChatHistory("norbia", "tv-3", messages);
    const stored = JSON.parse(window.localStorage.getItem("velmora:ai-chat:norbia:tv-3")!) as ChatMessage[];
    expect(stored).toHaveLength(100);
    expect(stored[0]).toEqual(user("m50"));
    expect(loadChatHistory("norbia", "tv-3")).toEqual(stored);
    expect(loadChatHistory("norbia", "tv-4")).toBeNull();
  });

  it("gives nothing when storage cannot be read, and ignores a storage that cannot be written", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(loadChatHistory("norbia", "tv-3")).toBeNull();
    expect(() => saveChatHistory("norbia", "tv-3", [user("x")])).not.toThrow();
  });
});

describe("replies", () => {
  it("lists file edits as sent, then prompt edits, and makes the change undoable", () => {
    const reply = {
      message: "2ファイルとプロンプトを更新しました。",
      fileEdits: [{ relativePath: "blueprints/main.json" }, { relativePath: "captions/cues.json" }],
      promptEdits: [{ stageId: "render" }],
      commandId: "cmd-7",
    };
    expect(chatChangesOf(reply)).toEqual(["blueprints/main.json", "captions/cues.json", "prompt:render"]);
    const message = replyMessageOf(reply);
    expect(message).toEqual({
      role: "assistant",
      text: "2ファイルとプロンプトを更新しました。",
      detail: "変更: blueprints/main.json、captions/cues.json、prompt:render",
      commandId: "cmd-7",
    });
    expect(canUndo(message)).toBe(true);
  });

  it("gives a reply without edits neither detail nor undo, even with a command id", () => {
    const message = replyMessageOf({ message: "了解です。", fileEdits: [], promptEdits: [], commandId: "cmd-8" });
    expect(message).toEqual({ role: "assistant", text: "了解です。" });
    expect(canUndo(message)).toBe(false);
  });

  it("reads a reply that leaves out its edit lists as one without edits", () => {
    expect(replyMessageOf({ message: "ok" } as never)).toEqual({ role: "assistant", text: "ok" });
  });

  it("marks every message of the undone command, once", () => {
    const messages: ChatMessage[] = [
      user("直して"),
      { role: "assistant", text: "a", detail: "変更: x.json", commandId: "c1" },
      { role: "assistant", text: "b", commandId: "c1" },
      { role: "assistant", text: "c", detail: "変更: y.json", commandId: "c2" },
    ];
    const undone = markCommandUndone(messages, "c1");
    expect(undone.map((message) => [message.detail, message.undone])).toEqual([
      [undefined, undefined],
      ["変更: x.json（取り消し済み）", true],
      ["変更（取り消し済み）", true],
      ["変更: y.json", undefined],
    ]);
    expect(undone.filter(canUndo).map((message) => message.commandId)).toEqual(["c2"]);
    expect(markCommandUndone(undone, "c1")).toEqual(undone);
  });

  it.each([
    [new Error("中央APIエラー (500)"), "中央APIエラー (500)"],
    [{ code: "load_accounts_failed", message: "アカウントを読み込めません" }, "アカウントを読み込めません"],
    ["central_api_credential_missing", "AIチャットでエラーが発生しました。"],
    [undefined, "AIチャットでエラーが発生しました。"],
  ])("shows %j as %j", (error, text) => {
    expect(chatErrorText(error)).toBe(text);
  });

  it("starts a conversation with the greeting", () => {
    expect(CHAT_GREETING.role).toBe("assistant");
    expect(canUndo(CHAT_GREETING)).toBe(false);
  });
});

describe("loadChatWindowState", () => {
  const norbia = { slug: "norbia", displayName: "ノルビア", status: "paused", icon: "N" };
  const template = { activeVersionId: "tv-2", latestVersion: { id: "tv-3" } };

  function withAccounts() {
    env = installOrchestrator();
    env.commands.resolve_default_root = () => "/home/u/Velmora";
    env.commands.load_accounts = ({ root }) => ({ root, accounts: [{ ...norbia, slug: "other" }, norbia] });
    env.routes["GET /v1/accounts/norbia/template"] = () => answer(200, template);
    return env;
  }

  it("takes the root from the address, and the account whatever its status", async () => {
    const { trail, calls } = withAccounts();
    await expect(loadChatWindowState("?window=ai-chat&root=%2Frepo&account=norbia")).resolves.toEqual({
      account: norbia,
      templateVersionId: "tv-3",
    });
    expect(trail()).toEqual(["load_accounts", "GET /v1/accounts/norbia/template"]);
    expect(calls[0]!.args).toEqual({ root: "/repo" });
  });

  it("falls back on the default root", async () => {
    const { trail, calls } = withAccounts();
    await loadChatWindowState("?window=ai-chat&account=norbia");
    expect(trail()).toEqual(["resolve_default_root", "load_accounts", "GET /v1/accounts/norbia/template"]);
    expect(calls[1]!.args).toEqual({ root: "/home/u/Velmora" });
  });

  it.each([
    ["no account of that slug", "?account=missing", "対象アカウントが見つかりません。"],
    ["no account in the address", "?root=%2Frepo", "対象アカウントが見つかりません。"],
  ])("fails with %s", async (_, search, message) => {
    withAccounts();
    await expect(loadChatWindowState(search)).rejects.toThrow(expect.objectContaining({ message: message }));
  });

  it.each([
    ["is missing", () => answer(404, { error: "not_found" }, "Not Found")],
    ["has no latest version", () => answer(200, { activeVersionId: "" })],
  ])("fails when the central template %s", async (_, route) => {
    const { routes } = withAccounts();
    routes["GET /v1/accounts/norbia/template"] = route;
    await expect(loadChatWindowState("?account=norbia")).rejects.toThrow("中央サーバーにテンプレートがありません。先に教師動画を登録してください。");
  });

  it("fails before any call when the orchestrator is not configured", async () => {
    env = installOrchestrator(false);
    await expect(loadChatWindowState("?account=norbia")).rejects.toThrow(expect.objectContaining({ message: "中央テンプレートAPIが設定されていません。" }));
    expect(env.trail()).toEqual([]);
  });

  it("passes the library's error on unchanged", async () => {
    const { commands } = withAccounts();
    const failure = { code: "root_missing", message: "ルートが見つかりません" };
    commands.load_accounts = () => Promise.reject(failure);
    await expect(loadChatWindowState("?root=%2Fgone&account=norbia")).rejects.toBe(failure);
  });
});
