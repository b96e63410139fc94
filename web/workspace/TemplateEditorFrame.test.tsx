import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AccountTemplate } from "../shell/orchestrator";
import { hasScriptSection, resolveEditorState } from "../templates/TemplateEditorWindow";
import { TemplateEditorFrame } from "./TemplateEditorFrame";
import { accountA, accountB, catalogAccount, template, TEST_ORIGIN } from "../templates/testTemplates";

const shell = vi.hoisted(() => ({ loadAccounts: vi.fn(), resolveDefaultRoot: vi.fn() }));
vi.mock("../shell/commands", () => ({
  loadAccounts: (...args: unknown[]) => shell.loadAccounts(...args),
  resolveDefaultRoot: () => shell.resolveDefaultRoot(),
  loadTeacherVideoBlueprints: async () => [],
}));
vi.mock("../templates/LazyTeacherVideoEditor", () => ({
  BlueprintEditorModule: { preload: () => Promise.resolve() },
  LazyTeacherVideoEditor: ({ root, account, ...rest }: { root: string; account: { slug: string } }) => (
    <>
      <p>editor {`${root} ${account.slug}`}</p>
      <output>{JSON.stringify(rest)}</output>
    </>
  ),
}));
const central = vi.hoisted(() => ({ fetchTemplate: vi.fn(), fetchBlueprint: vi.fn() }));
vi.mock("../shell/orchestrator", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../shell/orchestrator")>()),
  fetchAccountTemplate: (...args: unknown[]) => central.fetchTemplate(...args),
  fetchTemplateBlueprint: (...args: unknown[]) => central.fetchBlueprint(...args),
}));

afterEach(cleanup);

beforeEach(() => {
  shell.loadAccounts.mockReset();
  shell.resolveDefaultRoot.mockReset();
  central.fetchTemplate.mockReset().mockResolvedValue(null);
  central.fetchBlueprint.mockReset();
});

const accounts = {
  root: "/canonical/repo",
  accounts: [
    { slug: "paused", displayName: "Paused", status: "paused" },
    { slug: "korvena", displayName: "KORVENA FIT", status: "active" },
  ],
};

describe("the template editor window's account", () => {
  it("is the query's active account, with the canonical root", async () => {
    shell.loadAccounts.mockResolvedValue(accounts);
    await expect(resolveEditorState("?window=template-editor&root=%2Frepo&account=korvena")).resolves.toEqual({
      root: "/canonical/repo",
      account: accounts.accounts[1],
    });
    expect(shell.loadAccounts).toHaveBeenCalledWith("/repo");
  });

  it("comes from the default root when the query names none", async () => {
    shell.resolveDefaultRoot.mockResolvedValue("/default");
    shell.loadAccounts.mockResolvedValue(accounts);
    await resolveEditorState("?window=template-editor&account=korvena");
    expect(shell.loadAccounts).toHaveBeenCalledWith("/default");
  });

  it.each(["paused", "missing", ""])("refuses %j", async (slug) => {
    shell.loadAccounts.mockResolvedValue(accounts);
    await expect(resolveEditorState(`?account=${slug}&root=%2Frepo`)).rejects.toThrow(expect.objectContaining({ message: "編集するアカウントが見つかりません。" }));
  });

  it("shows the gate while preparing and the reason when it cannot open", async () => {
    shell.loadAccounts.mockRejectedValue({ code: "accounts_unreadable", message: "アカウント一覧を読めません" });
    window.history.replaceState(null, "", "/index.html?window=template-editor&root=%2Frepo&account=korvena");
    render(<TemplateEditorFrame />);
    expect(screen.getByRole("status").textContent).toBe("テンプレートを準備しています");
    expect((await screen.findByRole("alert")).textContent).toBe("テンプレートを開けませんアカウント一覧を読めません");
  });

  it("hosts the editor once the account is known", async () => {
    shell.loadAccounts.mockResolvedValue(accounts);
    window.history.replaceState(null, "", "/index.html?window=template-editor&root=%2Frepo&account=korvena");
    render(<TemplateEditorFrame />);
    expect((await screen.findByText(/^editor/)).textContent).toBe("editor /canonical/repo korvena");
  });
});

describe("the script section", () => {
  const bWithoutTab = catalogAccount({ slug: "korvena", accountType: "B" }, false);
  it.each([
    ["type B with the script tab", accountB, undefined, true],
    ["type B without it", bWithoutTab, undefined, false],
    ["a type A version on a type B account", accountB, template({ accountType: "A" }), false],
    ["a type B version on an account stated as A", { ...accountB, accountType: "A" as const }, template({ accountType: "B" }), true],
    ["type A", accountA, null, false],
  ])("exists for %s", (_case, account, central, exists) => {
    expect(hasScriptSection(account, central)).toBe(exists);
  });
});

describe("the editor window's sections", () => {
  const state = { root: "/repo", account: accountB };
  const renderWindow = (props: { initialCentralTemplate?: AccountTemplate; initialSection?: "blueprint" | "script" } = {}) =>
    render(<TemplateEditorFrame initialState={state} {...props} />);
  const shownEditor = () => document.querySelector("output")?.textContent;

  it("without the orchestrator hosts the editor at once, under the header and the teacher source panel", async () => {
    vi.stubEnv("VITE_TEMPLATE_API_URL", "");
    renderWindow();
    await act(async () => {});
    expect(document.querySelector(".template-editor-identity")?.textContent).toBe("KORVENA FITテンプレート編集");
    expect(document.querySelector(".template-editor-icon")?.textContent).toBe("K");
    expect(document.querySelector(".account-type-badge")?.textContent).toBe("Type BAI原稿・編集＋人による撮影");
    expect(document.querySelector(".template-editor-header .ai-chat-launcher--compact")?.textContent).toContain("AIチャット");
    expect(screen.getByRole("heading", { name: "教師動画から始める" })).toBeTruthy();
    expect(screen.getByText(/^editor/).textContent).toBe("editor /repo korvena");
    expect(JSON.parse(shownEditor() ?? "")).toEqual({});
    expect(screen.getByRole("button", { name: "ブループリント" }).getAttribute("aria-current")).toBe("page");
  });

  it("waits for the orchestrator, then for the analysis of a version without a blueprint", async () => {
    vi.stubEnv("VITE_TEMPLATE_API_URL", TEST_ORIGIN);
    let answer: (value: unknown) => void = () => {};
    central.fetchTemplate.mockReturnValue(new Promise((resolve) => (answer = resolve)));
    renderWindow();
    expect(screen.getByText("中央AIの分析結果をタイムラインへ反映しています…")).toBeTruthy();
    await act(async () => answer(template({ status: "draft" })));
    expect(screen.getByText("教師動画を分析しています。完了すると、このテンプレートのタイムラインへ自動反映されます。")).toBeTruthy();
    expect(central.fetchBlueprint).not.toHaveBeenCalled();
  });

  it("hosts the editor with the version's blueprint once it has been fetched", async () => {
    vi.stubEnv("VITE_TEMPLATE_API_URL", TEST_ORIGIN);
    const blueprint = { schemaVersion: 1, id: "default", accountSlug: "korvena", title: "中央版" };
    central.fetchTemplate.mockResolvedValue(
      template({ id: "tv-7", status: "draft", blueprintKey: "bp/tv-7.json", mainTeacherVideoPreviewUrl: "https://cdn.example/tv-7.mp4" }),
    );
    let deliver: (value: unknown) => void = () => {};
    central.fetchBlueprint.mockReturnValue(new Promise((resolve) => (deliver = resolve)));
    renderWindow();
    await act(async () => {});
    expect(central.fetchBlueprint).toHaveBeenCalledWith("tv-7");
    expect(screen.getByText("中央AIの分析結果をタイムラインへ反映しています…")).toBeTruthy();
    await act(async () => deliver(blueprint));
    expect(JSON.parse(shownEditor() ?? "")).toEqual({ templateVersionId: "tv-7", teacherVideoUrl: "https://cdn.example/tv-7.mp4", blueprint });
  });

  it("says when the version's blueprint cannot be fetched", async () => {
    vi.stubEnv("VITE_TEMPLATE_API_URL", TEST_ORIGIN);
    central.fetchTemplate.mockResolvedValue(template({ blueprintKey: "bp.json" }));
    central.fetchBlueprint.mockRejectedValue(new Error("中央APIエラー (404)"));
    renderWindow();
    await act(async () => {});
    expect(screen.getByRole("alert").textContent).toBe("教師動画の分析結果を読み込めませんでした: 中央APIエラー (404)");
  });

  it("plays no teacher video preview that is not an HTTPS address", async () => {
    vi.stubEnv("VITE_TEMPLATE_API_URL", TEST_ORIGIN);
    central.fetchTemplate.mockResolvedValue(template({ id: "tv-3", status: "approved", mainTeacherVideoPreviewUrl: "javascript:alert(1)" }));
    renderWindow();
    await act(async () => {});
    expect(JSON.parse(shownEditor() ?? "")).toEqual({ templateVersionId: "tv-3" });
  });

  it("offers the script section only where it exists and shows its view there", async () => {
    vi.stubEnv("VITE_TEMPLATE_API_URL", "");
    renderWindow({ initialSection: "script" });
    await act(async () => {});
    expect(screen.getByRole("button", { name: "台本・撮影指示" }).getAttribute("aria-current")).toBe("page");
    expect(screen.getByRole("region", { name: "台本・撮影指示" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "ブループリント" }));
    expect(screen.getByText(/^editor/)).toBeTruthy();
    cleanup();
    render(<TemplateEditorFrame initialState={{ root: "/repo", account: accountB }} initialCentralTemplate={template({ accountType: "A" })} initialSection="script" />);
    await act(async () => {});
    expect(screen.queryByRole("button", { name: "台本・撮影指示" })).toBeNull();
    expect(document.querySelector(".account-type-badge")?.textContent).toBe("Type AAI完全自動生成");
  });
});
