import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../shell/testBridge";
import { eachTestInTimeZone } from "../shell/testTimeZone";
import { accountA, accountB, deferred, template, TEST_ORIGIN } from "./testTemplates";
import { TemplateView } from "./TemplateView";

const central = vi.hoisted(() => ({ fetchTemplate: vi.fn() }));
vi.mock("../shell/orchestrator", () => ({ fetchAccountTemplate: (...args: unknown[]) => central.fetchTemplate(...args) }));

eachTestInTimeZone("Asia/Tokyo");

/** The local store answers through the recording bridge; window commands answer as the shell does. */
function installStore(records: unknown[] | (() => unknown)) {
  const bridge = installFakeBridge((cmd) => {
    if (cmd === "load_teacher_video_blueprints") return typeof records === "function" ? records() : records;
    if (cmd === "plugin:window|get_all_windows") return ["main"];
    return null;
  });
  removeBridge = bridge.remove;
  return bridge;
}

let removeBridge: (() => void) | undefined;
beforeEach(() => {
  central.fetchTemplate.mockReset().mockResolvedValue(null);
  vi.stubEnv("VITE_TEMPLATE_API_URL", TEST_ORIGIN);
});
afterEach(() => {
  cleanup();
  removeBridge?.();
  removeBridge = undefined;
});

const localRecord = (document: Record<string, unknown>, id = "default") => ({ id, sourcePath: `accounts/korvena/blueprints/${id}.json`, document });
const storedDocument = {
  title: "KORVENA 体験入会リール",
  durationMs: 61_499,
  sourceVideoPath: "accounts/korvena/teacher/main.mp4",
  updatedAt: "2026-05-03T05:05:00Z",
  analysis: {
    overall: [
      { label: "構成", value: "フック→実績→CTA" },
      { label: "テンポ", value: "速い" },
      { label: "字幕", value: "大" },
    ],
  },
};
const settle = () => act(async () => {});
const facts = () =>
  Object.fromEntries(
    Array.from(document.querySelectorAll(".template-card-facts div"), (fact) => [fact.querySelector("dt")?.textContent, fact.querySelector("dd")?.textContent]),
  );

describe("the templates view", () => {
  it("without the orchestrator and a local template shows the empty state with creation disabled", async () => {
    vi.stubEnv("VITE_TEMPLATE_API_URL", "");
    installStore([]);
    render(<TemplateView root="/repo" account={accountA} />);
    expect(screen.getByRole("status").textContent).toBe("テンプレートを確認しています…");
    await settle();
    expect(screen.getByText("編集の型")).toBeTruthy();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("テンプレート");
    expect(document.querySelector(".account-type-badge")?.textContent).toBe("Type AAI完全自動生成");
    expect(screen.getByText("テンプレートはまだありません")).toBeTruthy();
    expect(screen.getByRole("button", { name: "教師動画から作成" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "マーケットプレイスから導入" })).toHaveProperty("disabled", true);
    expect(screen.getByText("中央テンプレートAPIの接続後に利用できます。")).toBeTruthy();
    expect(screen.queryByRole("status")).toBeNull();
    expect(central.fetchTemplate).not.toHaveBeenCalled();
  });

  it("shows the local blueprint when the orchestrator has none", async () => {
    installStore([localRecord(storedDocument)]);
    render(<TemplateView root="/repo" account={accountB} />);
    await settle();
    expect(central.fetchTemplate).toHaveBeenCalledWith("korvena");
    const card = document.querySelector(".template-card--local")!;
    expect(card.querySelector(".template-card-status")?.textContent).toBe("既存BLUEPRINT・移行待ち1アカウントにつき1テンプレート");
    expect(card.querySelector("h2")?.textContent).toBe("KORVENA 体験入会リール");
    expect(card.querySelector(".template-card-summary")?.textContent).toBe("構成: フック→実績→CTA\u3000テンポ: 速い");
    expect(facts()).toEqual({
      教師動画: "accounts/korvena/teacher/main.mp4",
      長さ: "1分01秒",
      最終更新: "2026/05/03 14:05",
      編集内容: "ブループリント、台本、撮影指示",
    });
    expect(screen.getByText("専用ウインドウで編集します")).toBeTruthy();
  });

  it("fills a bare local blueprint with its fallbacks", async () => {
    installStore([localRecord({ title: "旧テンプレート" })]);
    render(<TemplateView root="/repo" account={accountA} />);
    await settle();
    expect(document.querySelector(".template-card-summary")?.textContent).toBe("教師動画から抽出したタイムラインと編集ルールを保持しています。");
    expect(facts()).toEqual({ 教師動画: "未登録", 長さ: "0分00秒", 最終更新: "未記録", 編集内容: "ブループリント" });
  });

  it("shows the orchestrator's template, titled by the local one, as not yet live", async () => {
    installStore([localRecord(storedDocument)]);
    central.fetchTemplate.mockResolvedValue(template({ id: "tv-2", versionNumber: 2 }, "tv-1"));
    render(<TemplateView root="/repo" account={accountB} />);
    await settle();
    expect(document.querySelector(".template-card--local")).toBeNull();
    const card = document.querySelector(".template-card--central")!;
    expect(Array.from(card.querySelectorAll(".template-card-rail li"), (step) => step.textContent)).toEqual(["教師", "型", "制作"]);
    expect(card.querySelector(".template-card-status")?.textContent).toBe("v2・承認待ち下書き／確認中");
    expect(card.querySelector("h2")?.textContent).toBe("KORVENA 体験入会リール");
    expect(screen.getByText("教師動画を中央AIが解析した、アカウント専用の編集テンプレートです。")).toBeTruthy();
    expect(facts()).toEqual({ アカウントType: "Type B", 稼働バージョン: "v2", 最終更新者: "mika", 最終更新: "2026/05/03 14:05" });
  });

  it("marks the live version and names a template without a local record after the account", async () => {
    installStore([]);
    central.fetchTemplate.mockResolvedValue(template({ id: "tv-2", status: "approved" }, "tv-2"));
    render(<TemplateView root="/repo" account={accountB} />);
    await settle();
    expect(document.querySelector(".template-card-status")?.textContent).toBe("v2・承認済み稼働中");
    expect(document.querySelector(".template-card h2")?.textContent).toBe("\u2068KORVENA FIT\u2069 テンプレート");
    expect(screen.queryByText("テンプレートはまだありません")).toBeNull();
  });

  it("shows a sparse answer's missing fields as missing, never as undefined", async () => {
    installStore([]);
    central.fetchTemplate.mockResolvedValue({ latestVersion: { id: "tv-9" } });
    render(<TemplateView root="/repo" account={accountB} />);
    await settle();
    const chip = document.querySelector(".template-status-chip")!;
    expect(chip.textContent).toBe("—");
    expect(chip.className).toBe("pill template-status-chip");
    expect(facts()).toEqual({ アカウントType: "—", 稼働バージョン: "未承認", 最終更新者: "—", 最終更新: "未記録" });
    expect(document.body.textContent).not.toMatch(/undefined|v・/);
  });

  it("says when an approval is missing", async () => {
    installStore([]);
    central.fetchTemplate.mockResolvedValue(template({ status: "draft" }));
    render(<TemplateView root="/repo" account={accountB} />);
    await settle();
    expect(facts().稼働バージョン).toBe("未承認");
  });

  it("refuses more than one local template", async () => {
    installStore([localRecord(storedDocument), localRecord(storedDocument, "second")]);
    central.fetchTemplate.mockResolvedValue(template());
    render(<TemplateView root="/repo" account={accountB} />);
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("このアカウントに複数のテンプレートが見つかりました。初期版では1つだけ管理できます。");
    expect(document.querySelector(".template-card")).toBeNull();
    expect(document.querySelector(".template-empty")).toBeNull();
  });

  it("still shows the local card when the orchestrator cannot be reached", async () => {
    installStore([localRecord(storedDocument)]);
    central.fetchTemplate.mockRejectedValue(new Error("中央APIエラー (503)"));
    render(<TemplateView root="/repo" account={accountB} />);
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("中央APIエラー (503)");
    expect(document.querySelector(".template-card--local")).toBeTruthy();
  });

  it.each([
    [{ code: "blueprint_unreadable", message: "ブループリントを読めません" }, "ブループリントを読めません"],
    [42, "テンプレートを読み込めませんでした。"],
  ])("shows a failed local load (%j)", async (failure, message) => {
    installStore(() => {
      throw failure;
    });
    render(<TemplateView root="/repo" account={accountB} />);
    await settle();
    expect(screen.getByRole("alert").textContent).toBe(message);
    expect(screen.getByText("テンプレートはまだありません")).toBeTruthy();
  });

  it("opens the editor window, saying so while it opens", async () => {
    const bridge = installStore([localRecord(storedDocument)]);
    const creation = deferred<unknown>();
    bridge.bridge.invoke = vi.fn(async (cmd: string, args?: object) => {
      bridge.calls.push({ cmd, args });
      if (cmd === "load_teacher_video_blueprints") return [localRecord(storedDocument)];
      if (cmd === "plugin:window|get_all_windows") return ["main"];
      return creation.promise;
    });
    render(<TemplateView root="/repo" account={accountB} />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "テンプレートを開く" }));
    await settle();
    expect(screen.getByRole("button", { name: "開いています…" })).toHaveProperty("disabled", true);
    expect(bridge.calls.at(-1)?.cmd).toBe("plugin:webview|create_webview_window");
    await act(async () => creation.reject("no display"));
    expect(screen.getByRole("alert").textContent).toBe("no display");
    expect(screen.getByRole("button", { name: "テンプレートを開く" })).toHaveProperty("disabled", false);
  });

  it("drops answers for an account it no longer shows", async () => {
    const first = deferred<unknown>();
    central.fetchTemplate.mockReturnValueOnce(first.promise).mockResolvedValueOnce(null);
    installStore([]);
    const { rerender } = render(<TemplateView root="/repo" account={accountB} />);
    rerender(<TemplateView root="/repo" account={accountA} />);
    await settle();
    await act(async () => first.resolve(template()));
    expect(document.querySelector(".template-card--central")).toBeNull();
    expect(screen.getByText("テンプレートはまだありません")).toBeTruthy();
  });
});
