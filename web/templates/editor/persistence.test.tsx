import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createDefaultBlueprint, type TeacherVideoBlueprint, type TeacherVideoBlueprintInput } from "../blueprint";
import { useBlueprintHistory } from "./history";
import { autosaveDelayAfter, initialEditorDocument, isUnmendableSaveError, pickStoredRecord, useBlueprintPersistence } from "./persistence";

const store = vi.hoisted(() => ({ load: vi.fn(), save: vi.fn() }));
vi.mock("../../shell/commands", () => ({
  loadTeacherVideoBlueprints: (...args: unknown[]) => store.load(...args),
  saveTeacherVideoBlueprint: (...args: unknown[]) => store.save(...args),
}));

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const record = (document: unknown, id = "default") => ({ document, id, sourcePath: `accounts/korvena/teacher-video-blueprints/${id}.json` });
/** What the store answers: the document sent, stamped. */
const stamping = (_root: string, _account: string, document: TeacherVideoBlueprint) => Promise.resolve(record({ ...document, updatedAt: "2026-05-03T05:00:00Z" }));

interface Options {
  root?: string;
  accountSlug?: string;
  initialBlueprint?: TeacherVideoBlueprintInput;
}

function renderEditor(options: Options = {}) {
  const accountSlug = options.accountSlug ?? "korvena";
  return renderHook(
    (props: Options) => {
      const slug = props.accountSlug ?? accountSlug;
      const history = useBlueprintHistory(() => initialEditorDocument(props.initialBlueprint, slug));
      const persistence = useBlueprintPersistence({ root: props.root, accountSlug: slug, initialBlueprint: props.initialBlueprint, history });
      return { history, persistence };
    },
    { initialProps: options },
  );
}

type Editor = ReturnType<typeof renderEditor>;

/** Lets pending answers and the effects they cause run, without moving the clock. */
async function settle() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function edit(editor: Editor, title: string) {
  act(() => editor.result.current.history.update((present) => ({ ...present, title })));
}

const savedTitles = () => store.save.mock.calls.map((call) => (call[2] as TeacherVideoBlueprint).title);

beforeEach(() => {
  vi.useFakeTimers();
  store.load.mockReset();
  store.save.mockReset();
  store.save.mockImplementation(stamping);
});

afterEach(() => {
  vi.useRealTimers();
});

describe("loading", () => {
  it("with a handed-in blueprint starts saved, reads nothing and saves the first edit 1,200 ms later", async () => {
    const editor = renderEditor({ root: "/repo", initialBlueprint: { ...createDefaultBlueprint("korvena"), title: "中央" } });
    expect(editor.result.current.persistence.status).toBe("saved");
    await settle();
    expect(store.load).not.toHaveBeenCalled();
    expect(editor.result.current.history.present.title).toBe("中央");
    edit(editor, "編集");
    await settle();
    expect(editor.result.current.persistence.status).toBe("dirty");
    await advance(1199);
    expect(store.save).not.toHaveBeenCalled();
    await advance(1);
    expect(savedTitles()).toEqual(["編集"]);
    await settle();
    expect(editor.result.current.persistence.status).toBe("saved");
    expect(editor.result.current.history.present.updatedAt).toBe("2026-05-03T05:00:00Z");
    expect(editor.result.current.history.dirty).toBe(false);
  });

  it.each([
    [
      "the sample's id among others",
      [record({ ...createDefaultBlueprint("korvena"), id: "x", title: "X" }, "x"), record({ ...createDefaultBlueprint("korvena"), title: "D" })],
      "D",
    ],
    ["the first record otherwise", [record({ ...createDefaultBlueprint("korvena"), id: "x", title: "X" }, "x")], "X"],
    ["the sample for an empty store", [], "教師動画タイムライン"],
  ])("takes %s", async (_case, records, title) => {
    store.load.mockResolvedValue(records);
    const editor = renderEditor({ root: "/repo" });
    expect(editor.result.current.persistence.status).toBe("loading");
    await settle();
    expect(store.load).toHaveBeenCalledWith("/repo", "korvena");
    expect(editor.result.current.persistence.status).toBe("saved");
    expect(editor.result.current.history.present.title).toBe(title);
    await advance(5000);
    expect(store.save).not.toHaveBeenCalled();
  });

  it("reports a stored document that normalization refuses and keeps the sample", async () => {
    store.load.mockResolvedValue([record({ ...createDefaultBlueprint("korvena"), timeline: [{ id: "m", kind: "music", label: "M", items: [] }] })]);
    const editor = renderEditor({ root: "/repo" });
    await settle();
    expect(editor.result.current.persistence).toMatchObject({ status: "error", errorText: "teacher_blueprint_track_kind_not_allowed:music" });
    expect(editor.result.current.history.present.title).toBe("教師動画タイムライン");
  });

  it("drops the answer of a load whose account changed meanwhile", async () => {
    const first = deferred<unknown[]>();
    store.load.mockReturnValueOnce(first.promise).mockResolvedValueOnce([record({ ...createDefaultBlueprint("other"), title: "他" })]);
    const editor = renderEditor({ root: "/repo" });
    editor.rerender({ root: "/repo", accountSlug: "other" });
    await settle();
    first.resolve([record({ ...createDefaultBlueprint("korvena"), title: "古い" })]);
    await settle();
    expect(editor.result.current.history.present.title).toBe("他");
  });
});

describe("automatic save", () => {
  it("writes once, 1,200 ms after the last of several edits", async () => {
    store.load.mockResolvedValue([]);
    const editor = renderEditor({ root: "/repo" });
    await settle();
    for (const title of ["一", "二", "三"]) {
      edit(editor, title);
      await advance(500);
    }
    expect(store.save).not.toHaveBeenCalled();
    await advance(699);
    expect(store.save).not.toHaveBeenCalled();
    await advance(1);
    expect(savedTitles()).toEqual(["三"]);
  });

  it("saves again after a save during which the document was edited", async () => {
    store.load.mockResolvedValue([]);
    const running = deferred<ReturnType<typeof record>>();
    store.save.mockReturnValueOnce(running.promise).mockImplementation(stamping);
    const editor = renderEditor({ root: "/repo" });
    await settle();
    edit(editor, "一");
    await advance(1200);
    expect(editor.result.current.persistence.status).toBe("saving");
    edit(editor, "二");
    await advance(3000);
    expect(savedTitles()).toEqual(["一"]);
    running.resolve(record({ ...editor.result.current.history.present, title: "一", updatedAt: "t" }));
    await settle();
    // The answer is not applied over the newer edit; the document is still unsaved.
    expect(editor.result.current.history.present.title).toBe("二");
    expect(editor.result.current.persistence.status).toBe("dirty");
    await advance(1200);
    expect(savedTitles()).toEqual(["一", "二"]);
    await settle();
    expect(editor.result.current.persistence.status).toBe("saved");
  });

  it("saves nothing after a failed load until the save button has written once", async () => {
    store.load.mockRejectedValue({ code: "blueprint_unreadable", message: "設計ファイルを読めません: EACCES" });
    const editor = renderEditor({ root: "/repo" });
    await settle();
    expect(editor.result.current.persistence).toMatchObject({ status: "error", errorText: "設計ファイルを読めません: EACCES" });
    edit(editor, "一");
    await advance(5000);
    expect(store.save).not.toHaveBeenCalled();
    expect(editor.result.current.persistence.status).toBe("error");
    expect(editor.result.current.history.canUndo).toBe(true);

    act(() => editor.result.current.persistence.save());
    await settle();
    expect(savedTitles()).toEqual(["一"]);
    expect(editor.result.current.persistence.status).toBe("saved");
    edit(editor, "二");
    await advance(1200);
    expect(savedTitles()).toEqual(["一", "二"]);
  });

  it("never writes without a root and settles on the preview status", async () => {
    const editor = renderEditor();
    expect(editor.result.current.persistence.status).toBe("preview");
    edit(editor, "一");
    await advance(1200);
    await settle();
    expect(store.load).not.toHaveBeenCalled();
    expect(store.save).not.toHaveBeenCalled();
    expect(editor.result.current.persistence.status).toBe("preview");
    expect(editor.result.current.history.dirty).toBe(false);
  });

  it("returns to saved when an undo reaches the saved document", async () => {
    store.load.mockResolvedValue([]);
    const editor = renderEditor({ root: "/repo" });
    await settle();
    edit(editor, "一");
    await settle();
    expect(editor.result.current.persistence.status).toBe("dirty");
    act(() => editor.result.current.history.undo());
    await settle();
    expect(editor.result.current.persistence.status).toBe("saved");
    await advance(5000);
    expect(store.save).not.toHaveBeenCalled();
  });
});

describe("failed saves", () => {
  it("retry after 1.2 s, then wait twice as long each time", async () => {
    store.load.mockResolvedValue([]);
    store.save.mockRejectedValue({ code: "blueprint_unwritable", message: "一時ファイルへ保存できません: ENOSPC" });
    const editor = renderEditor({ root: "/repo" });
    await settle();
    edit(editor, "一");
    await advance(1200);
    expect(store.save).toHaveBeenCalledTimes(1);
    // The status passes from the error back to dirty while the retry waits.
    expect(editor.result.current.persistence.status).toBe("dirty");
    await advance(1200);
    expect(store.save).toHaveBeenCalledTimes(2);
    await advance(2399);
    expect(store.save).toHaveBeenCalledTimes(2);
    await advance(1);
    expect(store.save).toHaveBeenCalledTimes(3);
    await advance(4800);
    expect(store.save).toHaveBeenCalledTimes(4);
    store.save.mockImplementation(stamping);
    await advance(9600);
    expect(store.save).toHaveBeenCalledTimes(5);
    await settle();
    expect(editor.result.current.persistence.status).toBe("saved");
  });

  it("stay failed for a refusal no retry mends, until the next edit", async () => {
    store.load.mockResolvedValue([]);
    const refusal = { code: "template_limit_exceeded", message: "初期版では1アカウントにつき1つのテンプレートだけを管理できます。" };
    store.save.mockRejectedValueOnce(refusal);
    const editor = renderEditor({ root: "/repo" });
    await settle();
    edit(editor, "一");
    await advance(1200);
    await advance(60_000);
    expect(store.save).toHaveBeenCalledTimes(1);
    expect(editor.result.current.persistence).toMatchObject({ status: "error", errorText: refusal.message });
    edit(editor, "二");
    await advance(1200);
    expect(savedTitles()).toEqual(["一", "二"]);
  });

  it("back off up to half a minute", () => {
    expect([0, 1, 2, 3, 4, 5, 6, 7, 20].map(autosaveDelayAfter)).toEqual([1200, 1200, 2400, 4800, 9600, 19200, 30000, 30000, 30000]);
  });

  it.each([
    [{ code: "template_limit_exceeded" }, true],
    [{ code: "blueprint_invalid" }, true],
    [{ code: "blueprint_account_mismatch" }, true],
    [{ code: "blueprint_unwritable" }, false],
    ["blueprint_invalid", false],
    [null, false],
  ])("%o is unmendable: %s", (error, expected) => {
    expect(isUnmendableSaveError(error)).toBe(expected);
  });
});

describe("pickStoredRecord", () => {
  it("prefers the sample's id", () => {
    expect(pickStoredRecord([{ id: "x" }, { id: "default" }])?.id).toBe("default");
    expect(pickStoredRecord([{ id: "x" }, { id: "y" }])?.id).toBe("x");
    expect(pickStoredRecord([])).toBeUndefined();
  });
});
