import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../shell/testBridge";
import { openTemplateEditorWindow, templateEditorWindowLabel, templateEditorWindowUrl, waitForWindowCreated, type PendingWindow } from "./templateWindow";

let removeBridge: (() => void) | undefined;
afterEach(() => {
  removeBridge?.();
  removeBridge = undefined;
});

const account = { slug: "korvena.fit", displayName: "KORVENA FIT" };

describe("the editor window's label and address", () => {
  it.each([
    ["korvena", "template-editor-korvena"],
    ["korvena.fit", "template-editor-korvena-fit"],
    ["Gym_01-b", "template-editor-Gym_01-b"],
    ["a b/c?d", "template-editor-a-b-c-d"],
    ["ジム😀", "template-editor----"],
  ])("%j → %j", (slug, label) => {
    expect(templateEditorWindowLabel(slug)).toBe(label);
  });

  it("carries the window, the root and the slug unchanged, form-encoded in that order", () => {
    const url = templateEditorWindowUrl("/Users/me/Velmora Repo&co", "korvena.fit");
    expect(url).toBe("index.html?window=template-editor&root=%2FUsers%2Fme%2FVelmora+Repo%26co&account=korvena.fit");
    const query = new URLSearchParams(url.slice(url.indexOf("?")));
    expect([...query]).toEqual([
      ["window", "template-editor"],
      ["root", "/Users/me/Velmora Repo&co"],
      ["account", "korvena.fit"],
    ]);
  });
});

describe("opening the editor window", () => {
  it("in the shell brings an existing window forward", async () => {
    const bridge = installFakeBridge((cmd) => (cmd === "plugin:window|get_all_windows" ? ["main", "template-editor-korvena-fit"] : null));
    removeBridge = bridge.remove;
    await expect(openTemplateEditorWindow({ root: "/repo", account })).resolves.toBe("focused");
    expect(bridge.calls).toEqual([
      { cmd: "plugin:window|get_all_windows", args: undefined },
      { cmd: "plugin:window|show", args: { label: "template-editor-korvena-fit" } },
      { cmd: "plugin:window|set_focus", args: { label: "template-editor-korvena-fit" } },
    ]);
  });

  it("in the shell makes a window of its own size otherwise", async () => {
    const bridge = installFakeBridge((cmd) => (cmd === "plugin:window|get_all_windows" ? ["main"] : null));
    removeBridge = bridge.remove;
    await expect(openTemplateEditorWindow({ root: "/repo", account })).resolves.toBe("created");
    expect(bridge.calls[1]).toEqual({
      cmd: "plugin:webview|create_webview_window",
      args: {
        options: {
          label: "template-editor-korvena-fit",
          url: "index.html?window=template-editor&root=%2Frepo&account=korvena.fit",
          title: "\u2068KORVENA FIT\u2069｜テンプレート",
          width: 1440,
          height: 920,
          minWidth: 960,
          minHeight: 680,
          resizable: true,
          focus: true,
        },
      },
    });
  });

  it.each([
    ['a window labelled "template-editor-korvena-fit" already exists', 'a window labelled "template-editor-korvena-fit" already exists'],
    [{ code: 1 }, "テンプレート編集ウインドウを作成できませんでした。"],
  ])("in the shell fails with the reason the window was not made (%j)", async (reason, message) => {
    const bridge = installFakeBridge((cmd) => {
      if (cmd === "plugin:window|get_all_windows") return [];
      throw reason;
    });
    removeBridge = bridge.remove;
    await expect(openTemplateEditorWindow({ root: "/repo", account })).rejects.toThrow(expect.objectContaining({ message: message }));
  });

  it("in a browser opens a named pop-up, or says that pop-ups are blocked", async () => {
    const popup = { focus: vi.fn() };
    const open = vi
      .spyOn(window, "open")
      .mockReturnValueOnce(popup as unknown as Window)
      .mockReturnValueOnce(null);
    await expect(openTemplateEditorWindow({ root: "/repo", account })).resolves.toBe("browser");
    expect(open).toHaveBeenCalledWith(`${window.location.origin}/index.html?window=template-editor&root=%2Frepo&account=korvena.fit`, "template-editor-korvena-fit");
    expect(popup.focus).toHaveBeenCalled();
    await expect(openTemplateEditorWindow({ root: "/repo", account })).rejects.toThrow(
      "テンプレート編集ウインドウを開けませんでした。ポップアップ設定を確認してください。",
    );
  });
});

describe("waitForWindowCreated", () => {
  function pending(event: "created" | "error", payload?: unknown): PendingWindow {
    return {
      label: "w",
      once(name: string, listener: (payload?: unknown) => void) {
        if (name === event) queueMicrotask(() => listener(payload));
      },
    } as PendingWindow;
  }

  it("resolves on the creation event and rejects with a text payload, else the fixed message", async () => {
    await expect(waitForWindowCreated(pending("created"))).resolves.toBeUndefined();
    await expect(waitForWindowCreated(pending("error", "no display"))).rejects.toThrow(expect.objectContaining({ message: "no display" }));
    await expect(waitForWindowCreated(pending("error", { reason: 1 }))).rejects.toThrow(
      expect.objectContaining({ message: "テンプレート編集ウインドウを作成できませんでした。" }),
    );
  });
});
