import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { stubEditorLayout } from "./editor/testLayout";
import { LazyTeacherVideoEditor } from "./LazyTeacherVideoEditor";

afterEach(cleanup);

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
});
