import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../shell/testBridge";
import { expectModalKeyboard } from "../shell/testModalLayer";
import { createDefaultBlueprint } from "../templates/blueprint";
import type { TemplateAccount } from "../accounts/templateAccount";
import { gymCandidate } from "./planFixturesCandidate";
import { ScriptWorkflowView, shareCopiedText, shareFailedText } from "./ScriptWorkflowView";

const candidates = [1, 2, 3, 4, 5].map((n) => gymCandidate({ id: `option-${n}`, title: `案${n}のタイトル` }));

function account(script: Record<string, unknown>): TemplateAccount {
  return {
    slug: "korvena",
    displayName: "KORVENA FIT",
    status: "active",
    icon: "K",
    enabledAssetTypes: [],
    app: { schemaVersion: 1, tabs: { script: { enabled: true, ...script }, insights: { enabled: false } } },
  };
}

let fake: ReturnType<typeof installFakeBridge>;
let blueprints: unknown = [];

beforeEach(() => {
  blueprints = [{ id: "default", sourcePath: "accounts/korvena/teacher-video-blueprints/default.json", document: createDefaultBlueprint("korvena") }];
  fake = installFakeBridge((cmd) => {
    if (cmd === "load_teacher_video_blueprints") {
      if (blueprints instanceof Error) throw blueprints;
      return blueprints;
    }
    return null;
  });
});

afterEach(() => {
  cleanup();
  fake.remove();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

async function renderView(script: Record<string, unknown> = { scripts: candidates, shareUrl: "https://share.example/korvena" }) {
  render(<ScriptWorkflowView root="/repo" account={account(script)} />);
  await act(async () => {});
}

describe("ScriptWorkflowView", () => {
  it("holds the gate without a blueprint, also when the load fails, and builds no plan", async () => {
    blueprints = new Error("blueprint_unreadable");
    render(<ScriptWorkflowView root="/repo" account={account({ scripts: candidates })} />);
    expect(screen.getByText("教師動画テンプレートを読み込んでいます")).toBeTruthy();
    await act(async () => {});
    expect(screen.getByText("教師動画テンプレートが必要です")).toBeTruthy();
    expect(document.querySelector(".script-account-badge")?.textContent).toBe("K KORVENA FIT");
    expect(screen.queryByText(/OPTION/)).toBeNull();
    expect(fake.calls).toEqual([{ cmd: "load_teacher_video_blueprints", args: { root: "/repo", account: "korvena" } }]);
  });

  it("shows three of five candidates, with the share buttons only for a share URL", async () => {
    await renderView();
    expect(screen.getAllByText(/^OPTION 0\d$/).map((node) => node.textContent)).toEqual(["OPTION 01", "OPTION 02", "OPTION 03"]);
    expect(screen.getByRole("button", { name: "共有URLをコピー" })).toBeTruthy();
    cleanup();
    await renderView({ scripts: candidates, shareUrl: "javascript:alert(1)" });
    expect(screen.queryByRole("button", { name: "共有URLをコピー" })).toBeNull();
    expect(screen.queryByRole("button", { name: "共有ページを開く" })).toBeNull();
  });

  it("shows an error line for a candidate the blueprint cannot plan", async () => {
    blueprints = [
      { id: "broken", sourcePath: "x", document: { ...createDefaultBlueprint("korvena"), timeline: [{ id: "x", kind: "hologram", label: "x", items: [] }] } },
    ];
    await renderView();
    expect(screen.getAllByRole("alert")[0]?.textContent).toBe("この案の編集計画を作成できませんでした: teacher_blueprint_track_kind_not_allowed:hologram");
    expect(screen.getByText("案1のタイトル")).toBeTruthy();
  });

  it("opens a candidate on the timeline at 0:00, stopped, and plays to the end", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "performance"] });
    await renderView();
    fireEvent.click(screen.getAllByRole("button", { name: "この案の編集タイムラインを見る" })[1]!);
    expect(screen.getByRole("tab", { name: "編集タイムライン" }).getAttribute("aria-selected")).toBe("true");
    expect(screen.getByRole("heading", { name: "案2のタイトル" })).toBeTruthy();
    const preview = screen.getByRole("complementary", { name: "編集後プレビュー" });
    expect(within(preview).getByText(/^00:00\.00 \/ /)).toBeTruthy();
    const play = within(preview).getByRole("button", { name: "プレビューを再生" });
    fireEvent.click(play);
    await act(async () => {
      vi.advanceTimersByTime(500);
    });
    expect(within(preview).getByText(/^00:00\.5\d \/ /)).toBeTruthy();
    await act(async () => {
      vi.advanceTimersByTime(60_000);
    });
    const position = within(preview).getByRole("slider", { name: "編集後プレビューの再生位置" }) as HTMLInputElement;
    expect(position.value).toBe(position.max);
    expect(within(preview).getByRole("button", { name: "プレビューを再生" })).toBeTruthy();
    fireEvent.click(within(preview).getByRole("button", { name: "プレビューを再生" }));
    expect(position.value).toBe("0");
  });

  it("moves to 36 % of a confetti effect when it is picked", async () => {
    const document = createDefaultBlueprint("korvena");
    const effectTrack = document.timeline.find((track) => track.kind === "effect")!;
    effectTrack.items = [{ id: "fx-confetti", kind: "effect", label: "紙吹雪", startMs: 10000, endMs: 12000, effect: { presetIds: ["confetti"] } }];
    blueprints = [{ id: "default", sourcePath: "x", document }];
    await renderView();
    fireEvent.click(screen.getAllByRole("button", { name: "この案の編集タイムラインを見る" })[0]!);
    const library = screen.getByRole("region", { name: "検索可能なエフェクトライブラリ" });
    const card = within(library).getByText("紙吹雪").closest("li")!;
    fireEvent.click(within(card as HTMLElement).getByRole("button", { name: "この位置で確認" }));
    const position = screen.getByRole("slider", { name: "編集後プレビューの再生位置" }) as HTMLInputElement;
    const clip = screen.getAllByRole("button", { pressed: true }).find((button) => button.getAttribute("title") === "紙吹雪")!;
    expect(clip).toBeTruthy();
    const panel = screen.getByRole("region", { name: "選択中の要素" });
    const [start, end] = [...(panel.querySelector(".script-selected__time")?.textContent ?? "").matchAll(/(\d\d):(\d\d\.\d\d)/g)].map(
      ([, minutes, seconds]) => (Number(minutes) * 60 + Number(seconds)) * 1000,
    );
    expect(end! - start!).toBeGreaterThan(1000);
    // The slider steps by 50 ms, so its value is the peak time rounded to a step.
    expect(Math.abs(Number(position.value) - (start! + 0.36 * (end! - start!)))).toBeLessThanOrEqual(50);
    expect(panel.textContent).toContain("紙吹雪");
  });

  it("copies the share URL and says whether it worked", async () => {
    const writeText = vi.fn(async () => undefined);
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    await renderView();
    fireEvent.click(screen.getByRole("button", { name: "共有URLをコピー" }));
    await act(async () => {});
    expect(writeText).toHaveBeenCalledWith("https://share.example/korvena");
    expect(screen.getByRole("status").textContent).toBe(shareCopiedText);
    writeText.mockRejectedValueOnce(new Error("denied"));
    Object.assign(document, { execCommand: () => false });
    fireEvent.click(screen.getByRole("button", { name: "共有URLをコピー" }));
    await act(async () => {});
    expect(screen.getByRole("status").textContent).toBe(shareFailedText);
  });

  it("closes the storyboard on Escape and on the backdrop, and restores page scrolling", async () => {
    await renderView();
    fireEvent.click(screen.getAllByRole("button", { name: "この案の編集タイムラインを見る" })[0]!);
    const open = () => fireEvent.click(screen.getByRole("button", { name: "コンテを全画面で表示" }));
    open();
    expect(screen.getByRole("dialog", { name: "コンテの全画面表示" })).toBeTruthy();
    expect(document.body.style.overflow).toBe("hidden");
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.body.style.overflow).toBe("");
    open();
    fireEvent.pointerDown(screen.getByRole("dialog"));
    expect(screen.getByRole("dialog")).toBeTruthy();
    fireEvent.pointerDown(document.querySelector(".script-storyboard-dialog")!);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("keeps the keyboard inside the storyboard, closes it on Escape and gives the focus back", async () => {
    await renderView();
    fireEvent.click(screen.getAllByRole("button", { name: "この案の編集タイムラインを見る" })[0]!);
    const dialog = () => screen.getByRole("dialog", { name: "コンテの全画面表示" });
    await expectModalKeyboard({
      opener: () => screen.getByRole("button", { name: "コンテを全画面で表示" }),
      open: (opener) => fireEvent.click(opener),
      first: () => within(dialog()).getByRole("button", { name: "コンテを閉じる" }),
      last: () => within(dialog()).getByRole("button", { name: "コンテを閉じる" }),
      closed: () => expect(screen.queryByRole("dialog")).toBeNull(),
    });
  });
});
