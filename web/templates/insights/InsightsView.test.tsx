import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../../shell/testBridge";
import { deferred } from "../../shell/testBridge";
import type { KnowledgeDocument } from "./knowledge";
import { InsightsView } from "./InsightsView";
import { knowledgeBundle } from "./testKnowledge";

let fake: ReturnType<typeof installFakeBridge> | undefined;
afterEach(() => {
  cleanup();
  fake?.remove();
  fake = undefined;
});

const account = { slug: "norbia", icon: "N", displayName: "ノルビア" };

type Handler = (args: never) => unknown;

/** A shell whose knowledge commands answer from `handlers`; the save stamps a new time by default. */
function withKnowledge(handlers: { load_account_knowledge?: Handler; save_account_knowledge?: Handler } = {}) {
  const answers: Record<string, Handler> = {
    load_account_knowledge: () => knowledgeBundle(),
    save_account_knowledge: ({ knowledgeDocument }: { knowledgeDocument: KnowledgeDocument }) => ({
      ...knowledgeDocument,
      updatedAt: "2026-09-02T03:04:05Z",
    }),
    ...handlers,
  };
  fake = installFakeBridge((cmd, args) => answers[cmd]?.(args as never) ?? null);
  return fake;
}

async function shown(props: Partial<Parameters<typeof InsightsView>[0]> = {}) {
  const onManageConnections = vi.fn();
  const view = render(<InsightsView root="/repo" account={account} onManageConnections={onManageConnections} {...props} />);
  await screen.findByRole("heading", { level: 1, name: "投稿データを、次の生成へ" });
  return { ...view, onManageConnections };
}

const saveButton = () => screen.getByRole("button", { name: /知見を保存|保存中…/ }) as HTMLButtonElement;
const savedDocuments = () =>
  fake!.calls.filter((call) => call.cmd === "save_account_knowledge").map((call) => (call.args as { knowledgeDocument: KnowledgeDocument }).knowledgeDocument);

describe("loading", () => {
  it("shows the loading line, then the page with the snapshot, connections and evidence", async () => {
    withKnowledge();
    render(<InsightsView root="/repo" account={account} onManageConnections={() => {}} />);
    expect(screen.getByRole("status").textContent).toBe("知見ファイルを読み込んでいます…");
    await screen.findByRole("heading", { level: 1, name: "投稿データを、次の生成へ" });
    expect(fake!.calls).toEqual([{ cmd: "load_account_knowledge", args: { root: "/repo", account: "norbia" } }]);
    const tiles = document.querySelectorAll(".insights__tile");
    expect(Array.from(tiles, (tile) => tile.textContent)).toEqual([
      "PUBLIC SNAPSHOT128投稿2026-08-30 取得",
      "REEL412リール中央値 / 40件",
      "STATIC96静止画中央値 / 88件",
      "API METRICS3連携後に取得する指標",
    ]);
    expect(screen.getByText("分析履歴 2件")).toBeTruthy();
    expect(screen.getByText("3 sources")).toBeTruthy();
    expect(screen.getByText("ノルビア")).toBeTruthy();
    expect(screen.getByText("公開値のみで保存数は含まない")).toBeTruthy();
    expect(Array.from(document.querySelectorAll(".insights__loop-step"), (step) => step.textContent)).toEqual([
      "01投稿する生成した動画を公開",
      "→02データを取得投稿基盤から自動同期",
      "→03傾向を分析指標と内容を比較",
      "→04次回生成へ学びを台本・動画に反映",
    ]);
  });

  it.each([
    [
      "the command's message",
      () => Promise.reject({ code: "knowledge_unreadable", message: "知見ファイルを読み込めません: No such file" }),
      "知見ファイルを読み込めません: No such file",
    ],
    ["the fallback for an error without a message", () => Promise.reject({ code: "x" }), "処理に失敗しました。"],
  ])("shows only %s when the load fails, with nothing to save", async (_, load, text) => {
    withKnowledge({ load_account_knowledge: load });
    render(<InsightsView root="/repo" account={account} onManageConnections={() => {}} />);
    expect((await screen.findByRole("alert")).textContent).toBe(text);
    expect(screen.queryByRole("button")).toBeNull();
    expect(screen.queryByRole("heading")).toBeNull();
  });

  it("drops a load that answers after the root changed", async () => {
    const first = deferred<unknown>();
    const roots: string[] = [];
    withKnowledge({
      load_account_knowledge: ({ root }: { root: string }) => {
        roots.push(root);
        return root === "/old" ? first.promise : knowledgeBundle({ brand: { mission: "新しいルート" } as never });
      },
    });
    const view = render(<InsightsView root="/old" account={account} onManageConnections={() => {}} />);
    view.rerender(<InsightsView root="/new" account={account} onManageConnections={() => {}} />);
    await screen.findByDisplayValue("新しいルート");
    await act(async () => first.resolve(knowledgeBundle({ brand: { mission: "古いルート" } as never })));
    expect(roots).toEqual(["/old", "/new"]);
    expect(screen.queryByDisplayValue("古いルート")).toBeNull();
  });

  it("shows a view of a document that lacks the snapshot and lists", async () => {
    withKnowledge({
      load_account_knowledge: () => ({ knowledge: { schemaVersion: 1, account: "norbia", brand: {} }, analyses: [] }),
    });
    await shown();
    expect(Array.from(document.querySelectorAll(".insights__tile strong"), (tile) => tile.textContent)).toEqual(["—投稿", "—", "—", "0"]);
    expect(screen.getByText("分析履歴 0件")).toBeTruthy();
    expect(screen.getByText("0 sources")).toBeTruthy();
  });
});

describe("editing and saving", () => {
  it("adds an audience and saves it; the stored document replaces the edited one", async () => {
    withKnowledge();
    await shown();
    fireEvent.click(within(screen.getByText("主な対象者").parentElement!).getByRole("button", { name: "＋ 追加" }));
    expect((screen.getByRole("textbox", { name: "主な対象者 2" }) as HTMLInputElement).value).toBe("新しい項目");
    await act(async () => {
      fireEvent.click(saveButton());
    });
    const [sent] = savedDocuments();
    expect(sent!.brand!.audiences).toEqual(["30代の共働き世帯", "新しい項目"]);
    expect(sent!.notes).toEqual(["manual review pending"]);
    expect(fake!.calls.at(-1)!.args).toMatchObject({ root: "/repo", account: "norbia" });
    expect(screen.getByRole("status").textContent).toBe("知見ファイルを保存しました。次の台本生成で参照できます。");
    // The next save sends the stored document, with the time the store gave it.
    await act(async () => {
      fireEvent.click(saveButton());
    });
    expect(savedDocuments()[1]!.updatedAt).toBe("2026-09-02T03:04:05Z");
  });

  it("edits, removes and adds entries of every list, and the mission", async () => {
    withKnowledge();
    vi.spyOn(Date, "now").mockReturnValue(1_767_000_000_123);
    await shown();
    fireEvent.change(screen.getByRole("textbox", { name: "ブランドミッション" }), { target: { value: "新ミッション" } });
    fireEvent.change(screen.getByRole("textbox", { name: "運用原則 2" }), { target: { value: "一次情報に当たる" } });
    fireEvent.click(screen.getByRole("button", { name: "強み・根拠 1を削除" }));
    fireEvent.click(within(screen.getByText("現在の課題").parentElement!).getByRole("button", { name: "＋ 追加" }));
    fireEvent.change(screen.getByRole("combobox", { name: "現在の課題 1 確信度" }), { target: { value: "medium" } });
    fireEvent.change(screen.getByRole("textbox", { name: "投稿から得た知見 1" }), { target: { value: "手元のアップは保存を増やす" } });
    expect(screen.getByText("reel-0812 · reel-0820")).toBeTruthy();
    expect(screen.getByText("manual-1767000000123")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "投稿から得た知見 1を削除" }));
    await act(async () => {
      fireEvent.click(saveButton());
    });
    const [sent] = savedDocuments();
    expect(sent!.brand).toMatchObject({ mission: "新ミッション", principles: ["誇張しない", "一次情報に当たる"], strengths: [] });
    expect(sent!.currentChallenges).toEqual([
      { id: "ch-1", summary: "冒頭3秒の離脱が多い", evidence: ["reel-0812", "reel-0820"], confidence: "medium" },
      { id: "manual-1767000000123", summary: "新しい知見", evidence: ["manual"], confidence: "medium" },
    ]);
    expect(sent!.contentLearnings).toEqual([]);
  });

  it("clears the saved notice on the next edit", async () => {
    withKnowledge();
    await shown();
    await act(async () => {
      fireEvent.click(saveButton());
    });
    expect(screen.getByRole("status")).toBeTruthy();
    fireEvent.change(screen.getByRole("textbox", { name: "主な対象者 1" }), { target: { value: "40代" } });
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("keeps the edits after a failed save, for another try", async () => {
    let refuse = true;
    withKnowledge({
      save_account_knowledge: ({ knowledgeDocument }: { knowledgeDocument: KnowledgeDocument }) =>
        refuse ? Promise.reject({ code: "knowledge_invalid", message: "brandが見つかりません。", field: "brand" }) : knowledgeDocument,
    });
    await shown();
    fireEvent.change(screen.getByRole("textbox", { name: "主な対象者 1" }), { target: { value: "40代" } });
    await act(async () => {
      fireEvent.click(saveButton());
    });
    expect(screen.getByRole("alert").textContent).toBe("brandが見つかりません。");
    expect((screen.getByRole("textbox", { name: "主な対象者 1" }) as HTMLInputElement).value).toBe("40代");
    refuse = false;
    await act(async () => {
      fireEvent.click(saveButton());
    });
    expect(screen.queryByRole("alert")).toBeNull();
    expect(savedDocuments()[1]!.brand!.audiences).toEqual(["40代"]);
  });

  it("shows 保存中… and holds the button and the fields while saving", async () => {
    const saving = deferred<unknown>();
    withKnowledge({ save_account_knowledge: () => saving.promise });
    await shown();
    fireEvent.click(saveButton());
    expect(saveButton().textContent).toBe("保存中…");
    expect(saveButton().disabled).toBe(true);
    expect(screen.getByRole("textbox", { name: "主な対象者 1" }).matches(":disabled")).toBe(true);
    fireEvent.click(saveButton());
    await act(async () => saving.resolve(knowledgeBundle().knowledge));
    expect(savedDocuments()).toHaveLength(1);
    expect(saveButton().disabled).toBe(false);
  });
});

describe("connections and evidence", () => {
  it("links only sources with an http or https address, in a new window without referrer", async () => {
    withKnowledge();
    await shown();
    const links = screen.getAllByRole("link");
    expect(links.map((link) => [link.textContent, link.getAttribute("href"), link.getAttribute("target"), link.getAttribute("rel")])).toEqual([
      ["Instagram公開プロフィール", "https://www.instagram.com/norbia/", "_blank", "noreferrer"],
    ]);
    expect(screen.getByText("社内ブランドガイド").parentElement!.tagName).toBe("SPAN");
    expect(screen.getByText("偽の参照").parentElement!.tagName).toBe("SPAN");
    expect(screen.getByText("verified").className).toContain("insights__source-status--verified");
    expect(screen.getByText("not-found").className).toContain("insights__source-status--not-found");
  });

  it("hands the connection settings to the frame", async () => {
    withKnowledge();
    const { onManageConnections } = await shown();
    fireEvent.click(screen.getByRole("button", { name: "投稿基盤の接続を管理" }));
    expect(onManageConnections).toHaveBeenCalledTimes(1);
    expect(screen.getByText("自動取得は未実装")).toBeTruthy();
    expect(Array.from(document.querySelectorAll(".insights__platforms li"), (item) => item.textContent)).toEqual(["Meta", "X", "YouTube"]);
  });
});
