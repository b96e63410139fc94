import { act, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { parseMainWorkspace } from "../shell/settings";
import { mountWindowRoot, windowKindOf } from "./windowRoot";

// Counts renders of the studio, so a library build can show that it never rendered it.
const studio = vi.hoisted(() => ({ renders: 0 }));

// The real roots are other areas' views; the routing only has to pick the right one by name.
vi.mock("../studio/Studio", () => ({
  Studio: () => {
    studio.renders += 1;
    return <main data-window="studio" />;
  },
}));
vi.mock("./LibraryApp", () => ({ LibraryApp: () => <main data-window="library" /> }));
vi.mock("../templates/AiChatWindow", () => ({ AiChatWindow: () => <main data-window="ai-chat" /> }));
vi.mock("../script/ScriptWorkflowView", () => ({ ScriptWorkflowView: () => null }));
vi.mock("../templates/TemplateEditorWindow", () => ({
  TemplateEditorWindow: () => <main data-window="template-editor" />,
}));

describe("windowKindOf", () => {
  it.each([
    ["", "main"],
    ["?window=ai-chat", "ai-chat"],
    ["?window=template-editor&root=%2Ftmp&account=a", "template-editor"],
    ["?window=AI-CHAT", "main"],
    ["?window=ai-chat-x", "main"],
    ["?window=", "main"],
    ["?window=ai-chat&window=template-editor", "ai-chat"],
    ["?window=other&window=ai-chat", "main"],
  ])("%s → %s", (search, kind) => {
    expect(windowKindOf(search)).toBe(kind);
  });
});

describe("mountWindowRoot", () => {
  afterEach(() => {
    document.body.replaceChildren();
  });

  // The roots are fetched when they first render, so the mount is awaited until they are there.
  async function mount(search: string) {
    const element = document.createElement("div");
    element.id = "root";
    // A guard panel already in place must give way to the first render.
    element.append(Object.assign(document.createElement("pre"), { textContent: "アプリの起動に失敗しました。" }));
    document.body.append(element);
    let root: ReturnType<typeof mountWindowRoot> | undefined;
    await act(async () => {
      root = mountWindowRoot(document, search);
    });
    await waitFor(() => expect(element.firstElementChild).not.toBeNull());
    return { element, unmount: () => act(() => root?.unmount()) };
  }

  it.each([
    ["", "studio"],
    ["?window=ai-chat&account=norbia", "ai-chat"],
    ["?window=template-editor&root=%2Fr&account=a", "template-editor"],
    ["?window=Template-Editor", "studio"],
  ])("mounts %s as the %s root", async (search, kind) => {
    const { element, unmount } = await mount(search);
    expect(element.querySelector("pre")).toBeNull();
    expect(element.firstElementChild?.getAttribute("data-window")).toBe(kind);
    expect(element.dataset.windowKind).toBe(kind === "studio" ? "main" : kind);
    unmount();
  });

  it("refuses a page without the mount element", () => {
    expect(() => mountWindowRoot(document, "")).toThrow(expect.objectContaining({ message: "Application root element was not found" }));
  });
});

describe("App", () => {
  afterEach(() => {
    document.body.replaceChildren();
  });

  // The setting is read when the page's modules are evaluated, so each build is a fresh import.
  async function mainWindowOf(setting: string | undefined) {
    if (setting !== undefined) vi.stubEnv("VITE_MAIN_WORKSPACE", setting);
    vi.resetModules();
    const { mountWindowRoot: mountRoot } = await import("./windowRoot");
    const element = Object.assign(document.createElement("div"), { id: "root" });
    document.body.append(element);
    studio.renders = 0;
    let root: ReturnType<typeof mountRoot> | undefined;
    await act(async () => {
      root = mountRoot(document, "");
    });
    const kind = element.firstElementChild?.getAttribute("data-window");
    act(() => root?.unmount());
    return { kind, studioRenders: studio.renders };
  }

  it.each([
    [undefined, "studio"],
    ["library", "library"],
  ])("a build with the setting %j shows the %s workspace in the main window", async (setting, kind) => {
    const shown = await mainWindowOf(setting);
    expect(shown.kind).toBe(kind);
    expect(shown.studioRenders > 0).toBe(kind === "studio");
  });

  it.each([
    [undefined, "studio"],
    ["", "studio"],
    ["library", "library"],
    [" library ", "library"],
    ["Library", "studio"],
  ])("reads the build setting %j as %s", (value, workspace) => {
    expect(parseMainWorkspace(value)).toBe(workspace);
  });
});
