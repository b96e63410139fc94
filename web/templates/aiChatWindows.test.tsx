import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../shell/testBridge";
import { AiChatLauncher } from "./AiChatLauncher";
import { aiChatWindowLabel, aiChatWindowUrl, isAiChatShortcut, openAiChatWindow } from "./aiChatWindows";

afterEach(() => {
  cleanup();
  delete window.__TOLMIRA__;
});

const norbia = { slug: "norbia", displayName: "ノルビア" };
const target = { root: "/Users/u/Velmora repo", account: norbia };

/** A shell whose window list starts with `open`; a created window joins it. */
function shell(open: string[] = ["main"], create: (options: object) => unknown = () => null) {
  const windows = [...open];
  return installFakeBridge(async (cmd, args) => {
    if (cmd === "plugin:window|get_all_windows") return [...windows];
    if (cmd === "plugin:webview|create_webview_window") {
      const options = (args as { options: { label: string } }).options;
      // The shell answers after the window exists; a tick lets a racing caller look in between.
      await Promise.resolve();
      const result = await create(options);
      windows.push(options.label);
      return result;
    }
    return null;
  });
}

describe("window label and address", () => {
  it.each([
    ["norbia", "ai-chat-norbia"],
    ["client_a", "ai-chat-client-a"],
    ["a.b c/d", "ai-chat-a-b-c-d"],
    ["Brand-2", "ai-chat-Brand-2"],
    ["日本", "ai-chat---"],
    ["😀x", "ai-chat--x"],
  ])("%j is labelled %j", (slug, label) => {
    expect(aiChatWindowLabel(slug)).toBe(label);
  });

  it("carries the window kind, the root and the slug, form-encoded in that order", () => {
    expect(aiChatWindowUrl("/Users/u/Velmora repo", "client_a&b")).toBe("index.html?window=ai-chat&root=%2FUsers%2Fu%2FVelmora+repo&account=client_a%26b");
  });
});

describe("openAiChatWindow", () => {
  it("creates the window once and focuses it the second time", async () => {
    const fake = shell();
    await expect(openAiChatWindow(target)).resolves.toBe("created");
    await expect(openAiChatWindow(target)).resolves.toBe("focused");
    expect(fake.calls.map((call) => call.cmd)).toEqual([
      "plugin:window|get_all_windows",
      "plugin:webview|create_webview_window",
      "plugin:window|get_all_windows",
      "plugin:window|show",
      "plugin:window|set_focus",
    ]);
    expect(fake.calls[1]!.args).toEqual({
      options: {
        label: "ai-chat-norbia",
        url: aiChatWindowUrl(target.root, "norbia"),
        title: "\u2068ノルビア\u2069 — AIチャット",
        width: 520,
        height: 820,
        minWidth: 420,
        minHeight: 620,
        resizable: true,
        focus: false,
      },
    });
    expect(fake.calls[3]!.args).toEqual({ label: "ai-chat-norbia" });
  });

  it("opens one window when two callers ask at once", async () => {
    const fake = shell();
    const results = await Promise.all([openAiChatWindow(target), openAiChatWindow(target)]);
    expect(results).toEqual(["created", "created"]);
    expect(fake.calls.filter((call) => call.cmd === "plugin:webview|create_webview_window")).toHaveLength(1);
  });

  it("rejects with the shell's error text as an error's message", async () => {
    shell(["main"], () => Promise.reject("invalid window label"));
    const failure = openAiChatWindow(target);
    await expect(failure).rejects.toBeInstanceOf(Error);
    await expect(failure).rejects.toThrow(expect.objectContaining({ message: "invalid window label" }));
  });

  it("opens a named pop-up outside the shell, and says so when it is refused", async () => {
    const popup = { focus: vi.fn() };
    const open = vi
      .spyOn(window, "open")
      .mockReturnValueOnce(popup as unknown as Window)
      .mockReturnValueOnce(null);
    await expect(openAiChatWindow(target)).resolves.toBe("created");
    expect(open).toHaveBeenCalledWith(aiChatWindowUrl(target.root, "norbia"), "ai-chat-norbia", "popup,width=520,height=820");
    expect(popup.focus).toHaveBeenCalled();
    await expect(openAiChatWindow(target)).rejects.toThrow("AIチャットウインドウを開けませんでした。ポップアップ設定を確認してください。");
  });
});

describe("the shortcut", () => {
  it.each([
    [{ key: "K", ctrlKey: true, shiftKey: true }, true],
    [{ key: "K", metaKey: true, shiftKey: true }, true],
    [{ key: "k", ctrlKey: true, shiftKey: true }, true],
    [{ key: "k", ctrlKey: true }, false],
    [{ key: "K", shiftKey: true }, false],
    [{ key: "L", ctrlKey: true, shiftKey: true }, false],
  ])("%j opens the chat: %s", (keys, opens) => {
    expect(isAiChatShortcut({ metaKey: false, ctrlKey: false, shiftKey: false, ...keys })).toBe(opens);
  });
});

describe("AiChatLauncher", () => {
  it("shows its hint only when not compact", () => {
    render(<AiChatLauncher {...target} />);
    const button = screen.getByRole("button", { name: /AIチャット/ });
    expect(button.getAttribute("title")).toBe("AIチャットを開く（⌘⇧K）");
    expect(button.textContent).toBe("✦AIチャットこのアカウントを編集");
    cleanup();
    render(<AiChatLauncher {...target} compact />);
    expect(screen.getByRole("button", { name: /AIチャット/ }).textContent).toBe("✦AIチャット");
  });

  it("opens on a click and on Ctrl+Shift+K anywhere, cancelling the key's default; Ctrl+K alone does nothing", async () => {
    const fake = shell(["main", "ai-chat-norbia"]);
    render(<AiChatLauncher {...target} compact />);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: /AIチャット/ }));
    });
    expect(fake.calls).toHaveLength(3);
    let cancelled = false;
    await act(async () => {
      cancelled = !fireEvent.keyDown(document.body, { key: "K", ctrlKey: true, shiftKey: true });
    });
    expect(cancelled).toBe(true);
    expect(fake.calls).toHaveLength(6);
    await act(async () => {
      fireEvent.keyDown(document.body, { key: "k", ctrlKey: true });
    });
    expect(fake.calls).toHaveLength(6);
  });

  it("answers the shortcut with both launchers of a window, opening one window", async () => {
    const fake = shell();
    render(
      <>
        <AiChatLauncher {...target} compact />
        <AiChatLauncher {...target} />
      </>,
    );
    await act(async () => {
      fireEvent.keyDown(window, { key: "K", metaKey: true, shiftKey: true });
    });
    expect(fake.calls.filter((call) => call.cmd === "plugin:webview|create_webview_window")).toHaveLength(1);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("stops listening once it has gone", async () => {
    const fake = shell();
    const { unmount } = render(<AiChatLauncher {...target} />);
    unmount();
    await act(async () => {
      fireEvent.keyDown(window, { key: "K", ctrlKey: true, shiftKey: true });
    });
    expect(fake.calls).toHaveLength(0);
  });

  it("shows the shell's creation error as a message, and clears it on the next try", async () => {
    let refuse = true;
    shell(["main"], () => (refuse ? Promise.reject('invalid window label "ai-chat-norbia"') : null));
    render(<AiChatLauncher {...target} />);
    const button = screen.getByRole("button", { name: /AIチャット/ });
    await act(async () => {
      fireEvent.click(button);
    });
    expect(screen.getByRole("alert").textContent).toBe('invalid window label "ai-chat-norbia"');
    refuse = false;
    await act(async () => {
      fireEvent.click(button);
    });
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("shows the fallback for a failure that is no error object", async () => {
    installFakeBridge(() => Promise.reject(42));
    render(<AiChatLauncher {...target} />);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: /AIチャット/ }));
    });
    expect(screen.getByRole("alert").textContent).toBe("AIチャットを開けませんでした。");
  });
});
