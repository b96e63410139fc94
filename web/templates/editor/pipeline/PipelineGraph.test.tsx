import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createDefaultBlueprint, type FlowNode, type TeacherVideoBlueprint } from "../../blueprint";
import { expectModalKeyboard } from "../../../shell/testModalLayer";
import { buttonNamed, fieldNamed, stubGraphLayout } from "../testLayout";
import { editFlowNode, moveFlowNode } from "./flowEdits";
import { PipelineGraph } from "./PipelineGraph";

const central = vi.hoisted(() => ({ fetchPrompts: vi.fn(), savePrompt: vi.fn() }));
vi.mock("../../../shell/orchestrator", () => ({
  fetchTemplatePrompts: (...args: unknown[]) => central.fetchPrompts(...args),
  saveTemplatePrompt: (...args: unknown[]) => central.savePrompt(...args),
}));

beforeEach(() => {
  stubGraphLayout();
  central.fetchPrompts.mockReset().mockResolvedValue([]);
  central.savePrompt.mockReset();
});

afterEach(cleanup);

/** The editor's part of the graph: the open node and the two node operations on a document. */
function Harness({
  initial,
  templateVersionId,
  onDocument,
}: {
  initial: TeacherVideoBlueprint;
  templateVersionId?: string;
  onDocument?(document: TeacherVideoBlueprint): void;
}) {
  const [document, setDocument] = useState(initial);
  const [openNodeId, setOpenNodeId] = useState<string>();
  const change = (next: TeacherVideoBlueprint) => {
    setDocument(next);
    onDocument?.(next);
  };
  return (
    <PipelineGraph
      document={document}
      templateVersionId={templateVersionId}
      openNodeId={openNodeId}
      onOpenNode={setOpenNodeId}
      onNodeMoved={(id, position) => change(moveFlowNode(document, id, position))}
      onNodeEdited={(id, members) => change(editFlowNode(document, id, members))}
    />
  );
}

const sample = createDefaultBlueprint("korvena");
const withNode = (id: string, change: Partial<FlowNode>): TeacherVideoBlueprint => ({
  ...sample,
  flow: { ...sample.flow!, nodes: sample.flow!.nodes.map((node) => (node.id === id ? { ...node, ...change } : node)) },
});

const drawer = () => screen.getByRole("dialog");

/** A mouse event with its window set: the drag follows the pointer there, and the page environment leaves it unset. */
function pointer(type: string, target: EventTarget, clientX: number, clientY: number) {
  const event = new MouseEvent(type, { bubbles: true, cancelable: true, clientX, clientY, button: 0 });
  Object.defineProperty(event, "view", { value: window });
  act(() => void target.dispatchEvent(event));
}
const openNode = (label: string) => fireEvent.click(buttonNamed(`${label}の詳細を開く`));

describe("the pipeline graph", () => {
  it("shows a card per node with lane, badges and first input and output, and the group's box", async () => {
    render(<Harness initial={sample} />);
    expect(screen.getByRole("heading", { name: "生成パイプライン" })).toBeTruthy();
    expect(Array.from(document.querySelectorAll(".blueprint-flow-lane"), (lane) => lane.textContent)).toEqual(["原稿・撮影指示", "素材入力", "AI編集", "リール出力"]);
    const script = buttonNamed("AI原稿・撮影指示の詳細を開く");
    expect(script.querySelector(".blueprint-flow-node-lane")?.textContent).toBe("原稿・撮影指示");
    expect(Array.from(script.querySelectorAll(".blueprint-flow-badge"), (badge) => badge.textContent)).toEqual(["AI", "MCP"]);
    expect(script.querySelector(".blueprint-flow-node-io")?.textContent).toBe("店舗・サービス情報 → 原稿");
    const shell = script.closest(".react-flow__node");
    expect(shell?.className).toContain("blueprint-flow-node-shell--script");
    expect(buttonNamed("既存B-rollから取得の詳細を開く").querySelector(".blueprint-flow-badge--alternative")?.textContent).toBe("代替必須");
    const box = document.querySelector(".blueprint-flow-alternative-group");
    expect(box?.textContent).toBe("B-roll素材1つ以上必要・併用可");
    await waitFor(() => expect(document.querySelectorAll(".react-flow__edge-smoothstep")).toHaveLength(sample.flow!.edges.length));
    expect(document.querySelector(".react-flow__attribution")).toBeNull();
    expect(document.querySelector(".react-flow__controls-interactive")).toBeNull();
  });

  it("opens a node's drawer on a click, but not for a group box", () => {
    render(<Harness initial={sample} />);
    fireEvent.click(document.querySelector(".react-flow__node-requirementGroup")!);
    expect(screen.queryByRole("dialog")).toBeNull();
    openNode("本人トーク素材");
    expect(drawer().getAttribute("aria-labelledby")).toBeTruthy();
    expect(within(drawer()).getByRole("heading", { level: 2 }).textContent).toBe("本人トーク素材");
    expect(document.activeElement).toBe(buttonNamed("ノード詳細を閉じる"));
    expect(buttonNamed("本人トーク素材の詳細を開く").closest(".react-flow__node")?.className).toContain("is-open");
  });

  it("keeps Tab inside the drawer and closes on Escape, the scrim and ×", () => {
    render(<Harness initial={sample} />);
    openNode("本人トーク素材");
    const close = buttonNamed("ノード詳細を閉じる");
    const select = fieldNamed<HTMLSelectElement>("入力の扱い");
    select.focus();
    fireEvent.keyDown(document, { key: "Tab" });
    expect(document.activeElement).toBe(close);
    // WebKitGTK's Shift+Tab: no key name, only the code.
    fireEvent.keyDown(document, { key: "Unidentified", code: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(select);
    // From outside (the focus dropped to the body), Shift+Tab enters at the last element.
    select.blur();
    expect(document.activeElement).toBe(document.body);
    fireEvent.keyDown(document, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(select);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    openNode("本人トーク素材");
    fireEvent.click(document.querySelector(".pipeline-node-drawer-scrim")!);
    expect(screen.queryByRole("dialog")).toBeNull();
    openNode("本人トーク素材");
    fireEvent.click(buttonNamed("ノード詳細を閉じる"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("keeps the keyboard inside the drawer, closes it on Escape and gives the focus back to the card", async () => {
    render(<Harness initial={sample} />);
    await expectModalKeyboard({
      opener: () => buttonNamed("本人トーク素材の詳細を開く"),
      open: (opener) => fireEvent.click(opener),
      first: () => buttonNamed("ノード詳細を閉じる"),
      last: () => fieldNamed<HTMLSelectElement>("入力の扱い"),
      closed: () => expect(screen.queryByRole("dialog")).toBeNull(),
    });
  });

  it("merges a new description and requirement into the node at once", () => {
    const onDocument = vi.fn();
    render(<Harness initial={sample} onDocument={onDocument} />);
    openNode("既存B-rollから取得");
    expect(within(drawer()).getByText("同じグループから1つ以上必要です。複数の入力を併用できます。")).toBeTruthy();
    fireEvent.change(fieldNamed<HTMLTextAreaElement>("説明"), { target: { value: "共通素材から選ぶ" } });
    fireEvent.change(fieldNamed<HTMLSelectElement>("入力の扱い"), { target: { value: "optional" } });
    const last = onDocument.mock.lastCall?.[0] as TeacherVideoBlueprint;
    expect(last.flow?.nodes.find((node) => node.id === "existing-broll")).toMatchObject({ detail: "共通素材から選ぶ", requirement: "optional" });
    expect(onDocument).toHaveBeenCalledTimes(2);
    expect(within(drawer()).queryByText("同じグループから1つ以上必要です。複数の入力を併用できます。")).toBeNull();
  });

  it("shows the detail in place of missing steps and says when there are no inputs or outputs", () => {
    render(<Harness initial={withNode("camera", { inputs: [], outputs: undefined, steps: undefined })} />);
    openNode("本人トーク素材");
    const dialog = drawer();
    expect(within(dialog).getByText("入力なし")).toBeTruthy();
    expect(within(dialog).getByText("出力なし")).toBeTruthy();
    const stepsSection = within(dialog).getByRole("heading", { name: "この工程で行うこと" }).closest("section")!;
    expect(stepsSection.textContent).toBe("この工程で行うことスタッフ本人が縦型で話す、リールの中心となる動画素材");
    expect(dialog.querySelector(".pipeline-prompt-control")).toBeNull();
  });

  it("stores a dragged card's place once, when the drag ends", async () => {
    const onDocument = vi.fn();
    render(<Harness initial={sample} onDocument={onDocument} />);
    const shell = buttonNamed("本人トーク素材の詳細を開く").closest<HTMLElement>(".react-flow__node")!;
    await waitFor(() => expect(shell.style.visibility).toBe("visible"));
    pointer("mousedown", shell, 100, 100);
    pointer("mousemove", window, 130, 110);
    pointer("mousemove", window, 160, 140);
    expect(onDocument).not.toHaveBeenCalled();
    pointer("mouseup", window, 160, 140);
    expect(onDocument).toHaveBeenCalledTimes(1);
    const moved = (onDocument.mock.lastCall?.[0] as TeacherVideoBlueprint).flow?.nodes.find((node) => node.id === "camera")?.position;
    expect(moved!.x).toBeGreaterThan(330);
    expect(moved!.y).toBeGreaterThan(20);
    expect(screen.queryByRole("dialog")).toBeNull();
    // The drag swallows the click that follows its end until the next task.
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
  });

  it("numbers the steps with two digits", () => {
    render(<Harness initial={sample} />);
    openNode("AI動画編集ループ");
    expect(Array.from(drawer().querySelectorAll(".pipeline-step-number"), (number) => number.textContent)).toEqual(["01", "02", "03", "04", "05"]);
  });
});

describe("the prompt control", () => {
  const revisions = [
    { id: "r9", stageId: "render", revisionNumber: 9, systemPrompt: "編集の基準", mcpConnectors: ["higgsfield-video"] },
    { id: "r4", stageId: "script", revisionNumber: 4, systemPrompt: "原稿の基準", mcpConnectors: [] },
    { id: "r3", stageId: "script", revisionNumber: 3, systemPrompt: "古い基準", mcpConnectors: [] },
  ];

  it("loads the stage's current revision into the drafts and saves a new one in click order", async () => {
    central.fetchPrompts.mockResolvedValue(revisions);
    central.savePrompt.mockResolvedValue({ id: "r5", revisionNumber: 5, stageId: "script" });
    render(<Harness initial={sample} templateVersionId="tv-1" />);
    openNode("AI原稿・撮影指示");
    const prompt = fieldNamed<HTMLTextAreaElement>("LLMへの指示");
    await screen.findByText("revision 4");
    expect(central.fetchPrompts).toHaveBeenCalledWith("tv-1");
    expect(prompt.value).toBe("原稿の基準");
    expect(prompt.placeholder).toBe("教師動画の分析結果から、原稿と本人トーク・B-rollの撮影指示をまとめて作成");
    fireEvent.click(screen.getByLabelText(/^WebSearch/));
    fireEvent.click(screen.getByLabelText(/^画像生成/));
    fireEvent.change(prompt, { target: { value: "  新しい基準  " } });
    await act(async () => fireEvent.click(buttonNamed("新しい改訂として保存")));
    expect(central.savePrompt).toHaveBeenCalledWith({
      templateVersionId: "tv-1",
      stageId: "script",
      systemPrompt: "  新しい基準  ",
      mcpConnectors: ["web-search", "image-generation"],
    });
    expect(screen.getByText("revision 5")).toBeTruthy();
    expect(screen.getByText("改訂 5 を保存しました。").getAttribute("role")).toBe("status");
    expect(prompt.value).toBe("  新しい基準  ");
  });

  it("starts afresh for another stage", async () => {
    central.fetchPrompts.mockResolvedValue(revisions);
    render(<Harness initial={sample} templateVersionId="tv-1" />);
    openNode("AI動画編集ループ");
    await screen.findByText("revision 9");
    expect(fieldNamed<HTMLTextAreaElement>("LLMへの指示").value).toBe("編集の基準");
    expect((screen.getByLabelText(/^Higgsfield動画生成/) as HTMLInputElement).checked).toBe(true);
  });

  it("cannot save blank text, and says why it cannot load or save", async () => {
    central.fetchPrompts.mockRejectedValue("central_api_credential_missing");
    central.savePrompt.mockRejectedValue(new Error("stage_locked: ロック中です"));
    render(<Harness initial={sample} templateVersionId="tv-1" />);
    openNode("AI原稿・撮影指示");
    // Only texts saying "できません" are alerts.
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("プロンプトを読み込めませんでした。"));
    const save = buttonNamed("新しい改訂として保存");
    fireEvent.change(fieldNamed<HTMLTextAreaElement>("LLMへの指示"), { target: { value: "   " } });
    expect(save.disabled).toBe(true);
    fireEvent.change(fieldNamed<HTMLTextAreaElement>("LLMへの指示"), { target: { value: "基準" } });
    await act(async () => fireEvent.click(save));
    expect(screen.getByRole("status").textContent).toBe("stage_locked: ロック中です");
    central.savePrompt.mockRejectedValue({});
    await act(async () => fireEvent.click(save));
    expect(screen.getByRole("alert").textContent).toBe("プロンプトを保存できませんでした。");
  });

  it("without a template version loads nothing and asks for the teacher video first", () => {
    render(<Harness initial={sample} />);
    openNode("AI原稿・撮影指示");
    expect(screen.getByText("教師動画を中央APIへ登録すると編集できます。")).toBeTruthy();
    fireEvent.change(fieldNamed<HTMLTextAreaElement>("LLMへの指示"), { target: { value: "基準" } });
    expect(buttonNamed("新しい改訂として保存").disabled).toBe(true);
    expect(central.fetchPrompts).not.toHaveBeenCalled();
  });
});
