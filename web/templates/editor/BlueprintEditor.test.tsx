import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createDefaultBlueprint, type TeacherVideoBlueprint } from "../blueprint";
import { BlueprintEditor } from "./BlueprintEditor";
import { expectModalKeyboard } from "../../shell/testModalLayer";
import { buttonNamed, fieldNamed, stubEditorLayout } from "./testLayout";

const store = vi.hoisted(() => ({ load: vi.fn(), save: vi.fn() }));
vi.mock("../../shell/commands", () => ({
  loadTeacherVideoBlueprints: (...args: unknown[]) => store.load(...args),
  saveTeacherVideoBlueprint: (...args: unknown[]) => store.save(...args),
}));

beforeEach(() => {
  stubEditorLayout();
  store.load.mockReset();
  store.save.mockReset();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function renderEditor(props: Partial<Parameters<typeof BlueprintEditor>[0]> = {}) {
  return render(<BlueprintEditor accountSlug="korvena" accountName="KORVENA FIT" {...props} />);
}

const actionOf = (itemId: string) => {
  const blocks = Array.from(document.querySelectorAll<HTMLElement>(".blueprint-action"));
  const block = blocks.find((element) => element.closest(".timeline-editor-action") && element.title === itemTitles[itemId]);
  if (!block) throw new Error(`no block for ${itemId}`);
  return block.closest<HTMLElement>(".timeline-editor-action")!;
};

const sample = createDefaultBlueprint("korvena");
const itemTitles: Record<string, string> = Object.fromEntries(sample.timeline.flatMap((track) => track.items.map((item) => [item.id, item.label])));

describe("the editor", () => {
  it("shows the toolbar, the tabs, the tracks and the teacher video overview of the sample", () => {
    renderEditor();
    const toolbar = document.querySelector(".blueprint-toolbar") as HTMLElement;
    expect(within(toolbar).getByText("BLUEPRINT")).toBeTruthy();
    expect(within(toolbar).getByText("KORVENA FIT")).toBeTruthy();
    expect(within(toolbar).getByRole("status").textContent).toBe("プレビュー");
    expect(buttonNamed("元に戻す")).toHaveProperty("disabled", true);
    expect(screen.getAllByRole("tab").map((tab) => [tab.textContent, tab.getAttribute("aria-selected")])).toEqual([
      ["TEACHER VIDEO教師動画の構成", "true"],
      ["GENERATION PIPELINE生成パイプライン", "false"],
    ]);
    expect(document.querySelector(".blueprint-clock")?.textContent).toBe("現在00:01.40/ 00:32.00");
    expect(Array.from(document.querySelectorAll(".blueprint-track-name"), (element) => element.textContent)).toEqual([
      "テキスト",
      "セリフ／音声",
      "ステッカー",
      "エフェクト",
      "全画面オーバーレイ",
      "メイン動画",
      "BGM",
      "SE",
      "B-roll",
    ]);
    const bgm = document.querySelector(".blueprint-action--bgm") as HTMLElement;
    expect(bgm.className).toContain("is-full-video");
    expect(bgm.textContent).toContain("全尺");
    expect([bgm.dataset.startMs, bgm.dataset.endMs]).toEqual(["0", "32000"]);
    expect(screen.getByText("VIDEO MASTER · タイムライン追従")).toBeTruthy();
    expect(screen.getByText("教師動画を読み込む")).toBeTruthy();
    // The hook point is within 5 s of the playhead at 1.4 s.
    expect(document.querySelector(".blueprint-point-popover h3")?.textContent).toBe("固定フックを強く見せる");
  });

  it("routes the inspector by the selected item and returns to the overview", () => {
    renderEditor();
    fireEvent.click(actionOf("text-hook"));
    expect(screen.getByText("テキスト照合")).toBeTruthy();
    expect(screen.getByRole("group", { name: "フック文言の表示期間" })).toBeTruthy();
    expect(screen.getByText("REUSABLE TEMPLATE")).toBeTruthy();
    fireEvent.click(actionOf("speech-hook"));
    expect(screen.getByText("セリフ詳細")).toBeTruthy();
    fireEvent.click(actionOf("sticker-01"));
    expect(screen.getByText("ステッカーを編集")).toBeTruthy();
    expect(screen.getByRole("img", { name: "ステッカーのプレビュー" }).textContent).toContain("warning");
    fireEvent.click(buttonNamed("← 教師動画へ戻る"));
    expect(screen.getByText("VIDEO MASTER · タイムライン追従")).toBeTruthy();
    fireEvent.click(actionOf("main-01"));
    expect(() => buttonNamed("← 教師動画へ戻る")).toThrow();
    expect(screen.getByText("VIDEO MASTER · タイムライン追従")).toBeTruthy();
  });

  it("undoes a document change with Control-Z typed in a text field", () => {
    renderEditor();
    fireEvent.click(actionOf("text-hook"));
    const content = fieldNamed<HTMLTextAreaElement>("内容");
    fireEvent.change(content, { target: { value: "新しい文言" } });
    expect(document.querySelector(".blueprint-rebuilt-layer")?.textContent ?? "").not.toContain("その編集");
    expect(buttonNamed("元に戻す")).toHaveProperty("disabled", false);
    fireEvent.keyDown(content, { key: "z", ctrlKey: true });
    expect(fieldNamed<HTMLTextAreaElement>("内容").value).toBe("その編集、最初の3秒で損しています");
    fireEvent.keyDown(content, { key: "z", ctrlKey: true, shiftKey: true });
    expect(fieldNamed<HTMLTextAreaElement>("内容").value).toBe("新しい文言");
  });

  it("makes an item span the whole video from its display period", () => {
    renderEditor();
    fireEvent.click(actionOf("se-01"));
    fireEvent.click(buttonNamed("最初から最後まで"));
    expect(buttonNamed("最初から最後まで").getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByText("生成する動画の長さに合わせ、0秒から最後まで自動で伸長します。")).toBeTruthy();
    const block = document.querySelector<HTMLElement>('.blueprint-action--se[data-start-ms="0"]');
    expect(block?.className).toContain("is-full-video");
    expect(block?.closest(".timeline-editor-action")?.className).not.toContain("action-movable");
  });

  it("records no undo step for a display-period choice that is already pressed", () => {
    renderEditor();
    fireEvent.click(actionOf("se-01"));
    const undo = buttonNamed("元に戻す");
    fireEvent.click(buttonNamed("指定区間"));
    expect(undo).toHaveProperty("disabled", true);
    fireEvent.click(buttonNamed("最初から最後まで"));
    fireEvent.click(buttonNamed("最初から最後まで"));
    expect(undo).toHaveProperty("disabled", false);
    // One undo takes the one real change back, and there is nothing before it.
    fireEvent.click(undo);
    expect(buttonNamed("指定区間").getAttribute("aria-pressed")).toBe("true");
    expect(undo).toHaveProperty("disabled", true);
  });

  it("records no undo step for a number typed as another text of the value it has", () => {
    renderEditor();
    fireEvent.click(actionOf("text-hook"));
    const size = fieldNamed<HTMLInputElement>("サイズ px");
    fireEvent.change(size, { target: { value: `${size.value}.0` } });
    expect(buttonNamed("元に戻す")).toHaveProperty("disabled", true);
    fireEvent.change(fieldNamed("サイズ px"), { target: { value: "72" } });
    expect(buttonNamed("元に戻す")).toHaveProperty("disabled", false);
  });

  it("confirms a calibration and shows when the text changed since", () => {
    renderEditor();
    fireEvent.click(actionOf("text-hook"));
    const status = () => document.querySelector(".blueprint-calibration-status")?.textContent;
    expect(status()).toBe("AI解析値からの修正0項目未確認");
    fireEvent.change(fieldNamed("サイズ px"), { target: { value: "72" } });
    expect(status()).toBe("AI解析値からの修正1項目未確認");
    fireEvent.click(buttonNamed("この設定を正解として保存"));
    expect(status()).toMatch(/^AI解析値からの修正1項目確認済み /);
    expect(buttonNamed("確認値を更新").className).toContain("is-confirmed");
    fireEvent.change(fieldNamed("文字色"), { target: { value: "#ff0000" } });
    expect(status()).toBe("AI解析値からの修正2項目確認後に変更があります");
  });

  it("hides the rebuilt text and its handles in the source mode and draws it pink in the difference mode", () => {
    renderEditor();
    fireEvent.click(actionOf("text-hook"));
    // The rebuilt text shows only while the playhead is within the item (0.7 s to 4.8 s).
    fireEvent.change(fieldNamed("動画の再生位置"), { target: { value: "5000" } });
    expect(document.querySelector(".blueprint-rebuilt-text")).toBeNull();
    expect(document.querySelector(".blueprint-stage-timecode")?.textContent).toBe("00:05.00");
    fireEvent.change(fieldNamed("動画の再生位置"), { target: { value: "2000" } });
    const box = () => document.querySelector<HTMLElement>(".blueprint-rebuilt-text");
    expect(box()?.style.opacity).toBe("1");
    expect(document.querySelector(".moveable-control-box")).not.toBeNull();
    fireEvent.click(buttonNamed("元動画"));
    expect(box()?.style.opacity).toBe("0");
    expect(document.querySelector(".moveable-control-box")).toBeNull();
    fireEvent.click(buttonNamed("差分"));
    expect(document.querySelector<HTMLElement>(".blueprint-rebuilt-text-body")?.style.color).toBe("rgb(255, 79, 123)");
    expect(buttonNamed("差分").getAttribute("aria-pressed")).toBe("true");
  });

  it("exports the current document", () => {
    const created: Blob[] = [];
    vi.spyOn(URL, "createObjectURL").mockImplementation((blob) => (created.push(blob as Blob), "blob:export"));
    vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
    const names: string[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      names.push(this.download);
    });
    renderEditor();
    fireEvent.click(buttonNamed("書き出す"));
    expect(names).toEqual(["korvena-default.json"]);
    expect(created[0]?.type).toBe("application/json");
  });
});

describe("sub teacher videos", () => {
  const withSubVideos = (subVideos: unknown[]): TeacherVideoBlueprint => ({ ...sample, comparison: { status: "provisional", subVideos } });

  it("lists them, previews the selected one and closes on Escape", () => {
    renderEditor({
      root: "/repo",
      initialBlueprint: withSubVideos([
        { id: "s1", title: "別店舗", sourceName: "sub-a.mp4", durationMs: 30500, sourceVideoPath: "accounts/korvena/sub-a.mp4" },
        { id: "s2", title: "旧版", sourceName: "sub-b.mp4", durationMs: 12000 },
      ]),
    });
    fireEvent.click(buttonNamed("サブ教師動画 2本を表示"));
    const dialog = screen.getByRole("dialog", { name: "サブ教師動画" });
    expect(document.activeElement).toBe(buttonNamed("サブ教師動画一覧を閉じる", dialog));
    const list = within(dialog).getByRole("list", { name: "サブ教師動画一覧" });
    expect(
      within(list)
        .getAllByRole("button")
        .map((button) => [button.textContent, button.getAttribute("aria-pressed")]),
    ).toEqual([
      ["SUB 01別店舗sub-a.mp400:30.50", "true"],
      ["SUB 02旧版sub-b.mp400:12.00", "false"],
    ]);
    expect(within(dialog).getByLabelText("サブ教師動画 別店舗").getAttribute("src")).toBe("file:///repo/accounts/korvena/sub-a.mp4");
    fireEvent.click(within(list).getAllByRole("button")[1]!);
    expect(within(dialog).getByText("プレビュー動画がありません")).toBeTruthy();
    expect(within(dialog).getByText("暫定比較")).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("keeps the keyboard inside the list, closes it on Escape and gives the focus back", async () => {
    renderEditor({
      root: "/repo",
      initialBlueprint: withSubVideos([{ id: "s2", title: "旧版", sourceName: "sub-b.mp4", durationMs: 12000 }]),
    });
    const dialog = () => screen.getByRole("dialog", { name: "サブ教師動画" });
    await expectModalKeyboard({
      opener: () => buttonNamed("サブ教師動画 1本を表示"),
      open: (opener) => fireEvent.click(opener),
      first: () => buttonNamed("サブ教師動画一覧を閉じる", dialog()),
      last: () => within(within(dialog()).getByRole("list", { name: "サブ教師動画一覧" })).getByRole("button"),
      closed: () => expect(screen.queryByRole("dialog")).toBeNull(),
    });
  });

  it("says so when there are none, and closes on the backdrop", () => {
    renderEditor();
    fireEvent.click(buttonNamed("サブ教師動画 0本を表示"));
    expect(screen.getByText("サブ教師動画はまだありません")).toBeTruthy();
    fireEvent.mouseDown(screen.getByRole("dialog").parentElement!);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("playback", () => {
  it("without a teacher video plays the clock on its own to the end, and restarts from 0", async () => {
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame", "performance", "setTimeout", "clearTimeout", "Date"] });
    renderEditor({ initialBlueprint: { ...sample, durationMs: 3000 } });
    const clock = () => document.querySelector(".blueprint-clock strong")?.textContent;
    expect(clock()).toBe("00:01.40");
    fireEvent.click(buttonNamed("教師動画を再生"));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(800);
    });
    expect(clock()).not.toBe("00:01.40");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2000);
    });
    expect(clock()).toBe("00:03.00");
    expect(buttonNamed("教師動画を再生")).toBeTruthy();
    fireEvent.click(buttonNamed("教師動画を再生"));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(clock()).toBe("00:00.00");
    expect(buttonNamed("教師動画を一時停止")).toBeTruthy();
  });

  it("shows why a teacher video cannot start and offers to play again", async () => {
    vi.spyOn(HTMLMediaElement.prototype, "play").mockRejectedValue(new DOMException("The media resource is not supported", "NotSupportedError"));
    vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
    renderEditor({ teacherVideoUrl: "https://media.test/missing.mp4" });
    expect(fieldNamed("教師動画").getAttribute("src")).toBe("https://media.test/missing.mp4");
    fireEvent.click(buttonNamed("教師動画を再生"));
    expect((await screen.findByRole("alert")).textContent).toBe("動画を再生できません: The media resource is not supported");
    expect(buttonNamed("教師動画を再生").textContent).toBe("▶");
  });
});
