import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resolveEditorState, TemplateEditorWindow } from "./TemplateEditorWindow";

const shell = vi.hoisted(() => ({ loadAccounts: vi.fn(), resolveDefaultRoot: vi.fn() }));
vi.mock("../shell/commands", () => ({
  loadAccounts: (...args: unknown[]) => shell.loadAccounts(...args),
  resolveDefaultRoot: () => shell.resolveDefaultRoot(),
}));
vi.mock("./LazyTeacherVideoEditor", () => ({
  LazyTeacherVideoEditor: ({ root, account }: { root: string; account: { slug: string } }) => <p>editor {`${root} ${account.slug}`}</p>,
}));

afterEach(cleanup);

beforeEach(() => {
  shell.loadAccounts.mockReset();
  shell.resolveDefaultRoot.mockReset();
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
    await expect(resolveEditorState(`?account=${slug}&root=%2Frepo`)).rejects.toThrow("編集するアカウントが見つかりません。");
  });

  it("shows the gate while preparing and the reason when it cannot open", async () => {
    shell.loadAccounts.mockRejectedValue({ code: "accounts_unreadable", message: "アカウント一覧を読めません" });
    window.history.replaceState(null, "", "/index.html?window=template-editor&root=%2Frepo&account=korvena");
    render(<TemplateEditorWindow />);
    expect(screen.getByRole("status").textContent).toBe("テンプレートを準備しています");
    expect((await screen.findByRole("alert")).textContent).toBe("テンプレートを開けませんアカウント一覧を読めません");
  });

  it("hosts the editor once the account is known", async () => {
    shell.loadAccounts.mockResolvedValue(accounts);
    window.history.replaceState(null, "", "/index.html?window=template-editor&root=%2Frepo&account=korvena");
    render(<TemplateEditorWindow />);
    expect((await screen.findByText(/^editor/)).textContent).toBe("editor /canonical/repo korvena");
  });
});
