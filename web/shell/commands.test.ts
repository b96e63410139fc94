import { afterEach, describe, expect, it } from "vitest";
import { BridgeUnavailableError, confirmDialog, convertFileSrc, invoke, isDesktopShell, openAppWindow, openDialog, openUrl } from "./bridge";
import * as commands from "./commands";
import { errorMessageOf, errorObjectMessageOf } from "./errors";
import { installFakeBridge } from "./testBridge";

afterEach(() => {
  delete window.__TOLMIRA__;
});

const post = { id: "p1" };
const input = { sourcePath: "/tmp/a.png" };

// [wrapper call, command, the exact argument object]
const wrappers: [string, () => Promise<unknown>, string, object | undefined][] = [
  ["resolveDefaultRoot", () => commands.resolveDefaultRoot(), "resolve_default_root", undefined],
  ["loadAccounts", () => commands.loadAccounts("/r"), "load_accounts", { root: "/r" }],
  ["searchAssets", () => commands.searchAssets("/r", { text: "x" }), "search_assets", { root: "/r", query: { text: "x" } }],
  ["validateLibrary", () => commands.validateLibrary("/r"), "validate_library", { root: "/r" }],
  ["preflightRegistration", () => commands.preflightRegistration("/r", input), "preflight_registration", { root: "/r", input }],
  [
    "registerAsset",
    () => commands.registerAsset("/r", input, "c1", "v1", true),
    "register_asset",
    { root: "/r", input, expectedChecksum: "c1", expectedCatalogVersion: "v1", mergeDuplicate: true },
  ],
  [
    "updateAsset",
    () => commands.updateAsset("/r", "a-1", "v2", { label: "L" }),
    "update_asset",
    { root: "/r", assetId: "a-1", expectedVersion: "v2", patch: { label: "L" } },
  ],
  ["loadPostingSchedule", () => commands.loadPostingSchedule("/r"), "load_posting_schedule", { root: "/r" }],
  ["resolvePostingPreview", () => commands.resolvePostingPreview("/r", "p1", "m.png"), "resolve_posting_preview", { root: "/r", postId: "p1", media: "m.png" }],
  ["verifyMetaConnection", () => commands.verifyMetaConnection("/r", "acc"), "verify_meta_connection", { root: "/r", account: "acc" }],
  ["connectMeta", () => commands.connectMeta("/r", "acc", "pg"), "connect_meta", { root: "/r", account: "acc", pageId: "pg" }],
  ["connectMeta without page", () => commands.connectMeta("/r", "acc"), "connect_meta", { root: "/r", account: "acc" }],
  ["saveMetaAppCredentials", () => commands.saveMetaAppCredentials("/r", "id", "secret"), "save_meta_app_credentials", { root: "/r", appId: "id", appSecret: "secret" }],
  ["publishScheduledPost", () => commands.publishScheduledPost("/r", "p1", true, true), "publish_scheduled_post", { root: "/r", postId: "p1", live: true, now: true }],
  [
    "publishScheduledPost with now false",
    () => commands.publishScheduledPost("/r", "p1", false, false),
    "publish_scheduled_post",
    { root: "/r", postId: "p1", live: false, now: false },
  ],
  ["publishScheduledPost without now", () => commands.publishScheduledPost("/r", "p1", true), "publish_scheduled_post", { root: "/r", postId: "p1", live: true }],
  ["setPostStatus", () => commands.setPostStatus("/r", "p1", "done"), "set_post_status", { root: "/r", postId: "p1", status: "done" }],
  ["connectThreads", () => commands.connectThreads("/r", "acc"), "connect_threads", { root: "/r", account: "acc" }],
  ["saveThreadsToken", () => commands.saveThreadsToken("/r", "acc", "tok"), "save_threads_token", { root: "/r", account: "acc", accessToken: "tok" }],
  ["addPostingCalendarDraft", () => commands.addPostingCalendarDraft("/r", post), "add_posting_calendar_draft", { root: "/r", post }],
  ["previewManualPostSource", () => commands.previewManualPostSource("/s.mp4"), "preview_manual_post_source", { sourcePath: "/s.mp4" }],
  [
    "importManualPostSource",
    () => commands.importManualPostSource("/r", "acc", "p1", "/s.mp4"),
    "import_manual_post_source",
    { root: "/r", account: "acc", postId: "p1", sourcePath: "/s.mp4" },
  ],
  [
    "saveManualTextSource",
    () => commands.saveManualTextSource("/r", "acc", "p1", "本文"),
    "save_manual_text_source",
    { root: "/r", account: "acc", postId: "p1", text: "本文" },
  ],
  ["loadAccountKnowledge", () => commands.loadAccountKnowledge("/r", "acc"), "load_account_knowledge", { root: "/r", account: "acc" }],
  [
    "saveAccountKnowledge",
    () => commands.saveAccountKnowledge("/r", "acc", { k: 1 }),
    "save_account_knowledge",
    { root: "/r", account: "acc", knowledgeDocument: { k: 1 } },
  ],
  ["loadTeacherVideoBlueprints", () => commands.loadTeacherVideoBlueprints("/r", "acc"), "load_teacher_video_blueprints", { root: "/r", account: "acc" }],
  [
    "saveTeacherVideoBlueprint",
    () => commands.saveTeacherVideoBlueprint("/r", "acc", { v: 1 }),
    "save_teacher_video_blueprint",
    { root: "/r", account: "acc", blueprint: { v: 1 } },
  ],
  ["centralApiCredentialStatus", () => commands.centralApiCredentialStatus(), "central_api_credential_status", undefined],
  ["centralApiConnect", () => commands.centralApiConnect("tok"), "central_api_connect", { token: "tok" }],
  ["centralApiClearCredential", () => commands.centralApiClearCredential(), "central_api_clear_credential", undefined],
];

describe("command wrappers", () => {
  it.each(wrappers)("%s invokes its command with exactly its keys", async (_name, call, cmd, args) => {
    const result = { from: cmd };
    const fake = installFakeBridge(() => result);
    await expect(call()).resolves.toBe(result);
    expect(fake.calls).toHaveLength(1);
    expect(fake.calls[0]!.cmd).toBe(cmd);
    // toStrictEqual: a key present with an undefined value is a different argument object.
    expect(fake.calls[0]!.args).toStrictEqual(args);
  });

  it("passes a command's error value on unchanged", async () => {
    const error = { code: "catalog_conflict", message: "カタログが変更されました", path: "public/catalog.json" };
    installFakeBridge(() => Promise.reject(error));
    await expect(commands.validateLibrary("/r")).rejects.toBe(error);
  });

  it("rejects outside the desktop shell with the missing bridge's TypeError", async () => {
    expect(isDesktopShell()).toBe(false);
    const failure = commands.loadAccounts("/r");
    await expect(failure).rejects.toBeInstanceOf(TypeError);
    await expect(failure).rejects.toBeInstanceOf(BridgeUnavailableError);
  });
});

describe("shell functions", () => {
  it("sends shell plug-in commands with their own argument shapes", async () => {
    const fake = installFakeBridge((cmd) => (cmd === "plugin:dialog|confirm" ? true : null));
    await openUrl("https://example.com/a");
    await openDialog({ directory: true, title: "ルートを選択" });
    await expect(confirmDialog("削除しますか?", { kind: "warning" })).resolves.toBe(true);
    expect(fake.calls).toEqual([
      { cmd: "plugin:opener|open_url", args: { url: "https://example.com/a" } },
      { cmd: "plugin:dialog|open", args: { options: { directory: true, title: "ルートを選択" } } },
      { cmd: "plugin:dialog|confirm", args: { message: "削除しますか?", kind: "warning" } },
    ]);
    expect(Object.isFrozen((fake.calls[1]!.args as { options: object }).options)).toBe(true);
    expect(convertFileSrc("/r/public/a.png")).toBe("tolmira-file://localhost/r/public/a.png");
  });

  it("focuses an open window instead of creating a second one", async () => {
    const fake = installFakeBridge((cmd) => (cmd === "plugin:window|get_all_windows" ? ["main", "ai-chat-norbia"] : null));
    await openAppWindow({ label: "ai-chat-norbia", url: "index.html?window=ai-chat&account=norbia" });
    await openAppWindow({ label: "template-editor-x", url: "index.html?window=template-editor&account=x" });
    expect(fake.calls.map((call) => call.cmd)).toEqual([
      "plugin:window|get_all_windows",
      "plugin:window|show",
      "plugin:window|set_focus",
      "plugin:window|get_all_windows",
      "plugin:webview|create_webview_window",
    ]);
    expect(fake.calls[4]!.args).toEqual({
      options: { label: "template-editor-x", url: "index.html?window=template-editor&account=x" },
    });
  });

  it("invoke without arguments sends none", async () => {
    const fake = installFakeBridge(() => "/home/u/Velmora");
    await expect(invoke("resolve_default_root")).resolves.toBe("/home/u/Velmora");
    expect(fake.bridge.invoke).toHaveBeenCalledWith("resolve_default_root");
  });
});

// [error value, errorMessageOf, errorObjectMessageOf]
describe.each([
  ["central_api_credential_missing", "central_api_credential_missing", "fallback"],
  ["", "", "fallback"],
  [{ code: "asset_missing", message: "素材が見つかりません" }, "素材が見つかりません", "素材が見つかりません"],
  [new Error("boom"), "boom", "boom"],
  [{ message: 42 }, "fallback", "fallback"],
  [42, "fallback", "fallback"],
  [null, "fallback", "fallback"],
  [undefined, "fallback", "fallback"],
])("the error %j", (error, message, objectMessage) => {
  it(`reads as ${JSON.stringify(message)}, or ${JSON.stringify(objectMessage)} where only error objects speak`, () => {
    expect(errorMessageOf(error, "fallback")).toBe(message);
    expect(errorObjectMessageOf(error, "fallback")).toBe(objectMessage);
  });
});
