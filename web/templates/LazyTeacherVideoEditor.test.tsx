import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { stubEditorLayout } from "./editor/testLayout";
import { BlueprintEditorModule, LazyTeacherVideoEditor } from "./LazyTeacherVideoEditor";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

vi.mock("../shell/commands", () => ({ loadTeacherVideoBlueprints: vi.fn(), saveTeacherVideoBlueprint: vi.fn() }));

describe("LazyTeacherVideoEditor", () => {
  it("says it is loading until the editor's module is there, then shows the account's editor", async () => {
    stubEditorLayout();
    render(<LazyTeacherVideoEditor account={{ slug: "korvena", displayName: "KORVENA FIT" }} />);
    expect(screen.getByText("ブループリントを読み込んでいます…").closest("section")?.className).toBe("blueprint-loading");
    const editor = await screen.findByRole("region", { name: "教師動画ブループリント" }, { timeout: 15000 });
    expect(editor.querySelector(".blueprint-identity strong")?.textContent).toBe("KORVENA FIT");
    expect(screen.queryByText("ブループリントを読み込んでいます…")).toBeNull();
  });

  // The editor's style sheet and first render would hold back the window's first frame.
  it("asks for the editor's module only after the frame that shows its place, and not at all when it is gone before", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"] });
    const preload = vi.spyOn(BlueprintEditorModule, "preload").mockResolvedValue(undefined);
    const shown = render(<LazyTeacherVideoEditor account={{ slug: "korvena" }} />);
    expect(screen.getByText("ブループリントを読み込んでいます…")).toBeTruthy();
    expect(preload).not.toHaveBeenCalled();
    vi.advanceTimersToNextFrame();
    expect(preload).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(preload).toHaveBeenCalledTimes(1);
    shown.unmount();

    render(<LazyTeacherVideoEditor account={{ slug: "korvena" }} />).unmount();
    vi.advanceTimersToNextFrame();
    vi.advanceTimersByTime(1);
    expect(preload).toHaveBeenCalledTimes(1);
  });
});
