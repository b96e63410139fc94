import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { TeacherVideoSource } from "../shell/orchestrator";
import { TeacherSourceSetup } from "./TeacherSourceSetup";
import { accountB, deferred, template, TEST_ORIGIN } from "./testTemplates";

const central = vi.hoisted(() => ({
  fetchTemplate: vi.fn(),
  upload: vi.fn(),
  importUrls: vi.fn(),
  approve: vi.fn(),
  retry: vi.fn(),
  refresh: vi.fn(),
}));
vi.mock("../shell/orchestrator", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../shell/orchestrator")>();
  return {
    ...actual,
    fetchAccountTemplate: (...args: unknown[]) => central.fetchTemplate(...args),
    uploadTeacherVideo: (...args: unknown[]) => central.upload(...args),
    // The rows' checks are the real ones; only the request is recorded.
    importTeacherVideoUrls: async (slug: string, type: string, sources: TeacherVideoSource[]) =>
      central.importUrls(slug, type, actual.validateTeacherVideoSources(sources)),
    approveTemplateVersion: (...args: unknown[]) => central.approve(...args),
    retryTemplateAnalysis: (...args: unknown[]) => central.retry(...args),
    refreshTemplateAnalysis: (...args: unknown[]) => central.refresh(...args),
  };
});

beforeEach(() => {
  for (const fn of Object.values(central)) fn.mockReset().mockResolvedValue({});
  vi.stubEnv("VITE_TEMPLATE_API_URL", TEST_ORIGIN);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const button = (name: string) => screen.getByRole("button", { name });
const settle = () => act(async () => {});

describe("the teacher source panel", () => {
  it("without the orchestrator fetches nothing, says which setting is missing and reports no template", () => {
    vi.stubEnv("VITE_TEMPLATE_API_URL", "");
    const onVersionChanged = vi.fn();
    render(<TeacherSourceSetup account={accountB} onVersionChanged={onVersionChanged} />);
    expect(screen.getByText("01")).toBeTruthy();
    expect(screen.getByRole("heading", { name: "教師動画から始める" })).toBeTruthy();
    expect(screen.getByText("中央版 未登録")).toBeTruthy();
    expect(screen.getByText("VITE_TEMPLATE_API_URL を設定すると利用できます。")).toBeTruthy();
    expect(button("教師動画をアップロード")).toHaveProperty("disabled", true);
    expect(button("URLから取り込む")).toHaveProperty("disabled", true);
    expect(onVersionChanged).toHaveBeenCalledWith(null);
    expect(central.fetchTemplate).not.toHaveBeenCalled();
  });

  it("shows the latest version with its sources and analysis error", async () => {
    central.fetchTemplate.mockResolvedValue(
      template({
        versionNumber: 3,
        teacherVideoSources: [
          { url: "a", role: "main" },
          { url: "b", role: "sub" },
          { url: "c", role: "sub" },
        ],
        analysisError: "teacher_url_download_size_invalid:0",
      }),
    );
    const onVersionChanged = vi.fn();
    render(<TeacherSourceSetup account={accountB} onVersionChanged={onVersionChanged} />);
    await settle();
    expect(central.fetchTemplate).toHaveBeenCalledWith("korvena");
    const chip = screen.getByText("v3 · 承認待ち");
    expect(chip.className).toContain("template-status-chip--ready_for_review");
    expect(screen.getByText("教師動画 3本 （メイン1・サブ2）")).toBeTruthy();
    expect(screen.getByText("分析エラー: 取得した動画が空か、750MBを超えています。")).toBeTruthy();
    expect(button("新しい教師動画で版を作る")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "同じ動画で再分析" })).toBeNull();
    expect(onVersionChanged.mock.lastCall?.[0].latestVersion.versionNumber).toBe(3);
  });

  it.each([
    [{ id: "tv-9" }, "—"],
    [{ id: "tv-9", status: "draft" }, "下書き"],
    [{ id: "tv-9", versionNumber: 4 }, "v4"],
  ])("shows a sparse version %j without a dangling part", async (latestVersion, chip) => {
    central.fetchTemplate.mockResolvedValue({ latestVersion });
    render(<TeacherSourceSetup account={accountB} onVersionChanged={vi.fn()} />);
    await settle();
    expect(document.querySelector(".template-status-chip")?.textContent).toBe(chip);
    expect(document.body.textContent).not.toMatch(/undefined/);
  });

  it("approves a version awaiting review, then shows what the orchestrator says now", async () => {
    central.fetchTemplate.mockResolvedValueOnce(template({ id: "tv-2" }));
    const approval = deferred<unknown>();
    central.approve.mockReturnValue(approval.promise);
    const onVersionChanged = vi.fn();
    render(<TeacherSourceSetup account={accountB} onVersionChanged={onVersionChanged} />);
    await settle();
    fireEvent.click(button("この版を承認して稼働"));
    expect(button("承認しています…")).toHaveProperty("disabled", true);
    expect(central.approve).toHaveBeenCalledWith("tv-2");
    central.fetchTemplate.mockResolvedValueOnce(template({ id: "tv-2", status: "approved" }, "tv-2"));
    await act(async () => approval.resolve({}));
    expect(screen.getByText("v2 · 承認済み")).toBeTruthy();
    expect(onVersionChanged.mock.lastCall?.[0].activeVersionId).toBe("tv-2");
    fireEvent.click(button("同じ教師動画を音声込みで再分析"));
    await settle();
    expect(central.refresh).toHaveBeenCalledWith("korvena");
  });

  it("reports no template when the orchestrator cannot be reached, so the window can open the local blueprint", async () => {
    central.fetchTemplate.mockRejectedValue("central_api_credential_missing");
    const onVersionChanged = vi.fn();
    render(<TeacherSourceSetup account={accountB} onVersionChanged={onVersionChanged} />);
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("教師動画を登録できませんでした。");
    expect(onVersionChanged.mock.calls).toEqual([[null]]);
    expect(screen.getByText("中央版 未登録")).toBeTruthy();
  });

  it.each([
    ["a text from the relay", "central_api_credential_missing", "教師動画を登録できませんでした。"],
    ["an error object", new Error("この版はすでに承認されています。"), "この版はすでに承認されています。"],
  ])("shows only what an error object says (%s)", async (_case, failure, message) => {
    central.fetchTemplate.mockResolvedValue(template({ status: "rejected" }));
    central.retry.mockRejectedValue(failure);
    render(<TeacherSourceSetup account={accountB} />);
    await settle();
    fireEvent.click(button("同じ動画で再分析"));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe(message);
    expect(button("同じ動画で再分析")).toHaveProperty("disabled", false);
  });

  it("polls every 5 seconds while the version is being analysed, and stops after", async () => {
    vi.useFakeTimers();
    central.fetchTemplate.mockResolvedValue(template({ status: "analyzing" }));
    const { unmount } = render(<TeacherSourceSetup account={accountB} />);
    await act(async () => {});
    expect(central.fetchTemplate).toHaveBeenCalledTimes(1);
    await act(async () => vi.advanceTimersByTime(4999));
    expect(central.fetchTemplate).toHaveBeenCalledTimes(1);
    await act(async () => vi.advanceTimersByTime(1));
    expect(central.fetchTemplate).toHaveBeenCalledTimes(2);
    central.fetchTemplate.mockResolvedValue(template({ status: "draft" }));
    await act(async () => vi.advanceTimersByTime(5000));
    expect(central.fetchTemplate).toHaveBeenCalledTimes(3);
    expect(screen.getByText("v2 · 下書き")).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(20_000));
    expect(central.fetchTemplate).toHaveBeenCalledTimes(3);
    unmount();
  });

  it("stops polling when the window goes", async () => {
    vi.useFakeTimers();
    central.fetchTemplate.mockResolvedValue(template({ status: "analyzing" }));
    const { unmount } = render(<TeacherSourceSetup account={accountB} />);
    await act(async () => {});
    unmount();
    await act(async () => vi.advanceTimersByTime(30_000));
    expect(central.fetchTemplate).toHaveBeenCalledTimes(1);
  });

  it("uploads the chosen file for the account's type and clears the chooser", async () => {
    central.fetchTemplate.mockResolvedValue(null);
    const upload = deferred<unknown>();
    central.upload.mockReturnValue(upload.promise);
    render(<TeacherSourceSetup account={accountB} />);
    await settle();
    const input = screen.getByLabelText<HTMLInputElement>("教師動画ファイル");
    expect(input.accept).toBe("video/mp4,video/quicktime,video/webm");
    const file = new File(["x"], "teacher.mp4", { type: "video/mp4" });
    fireEvent.change(input, { target: { files: [file] } });
    expect(button("アップロード中…")).toHaveProperty("disabled", true);
    expect(central.upload).toHaveBeenCalledWith("korvena", "B", file);
    central.fetchTemplate.mockResolvedValue(template({ status: "analyzing", versionNumber: 1 }));
    await act(async () => upload.resolve({}));
    expect(screen.getByText("v1 · AI分析中")).toBeTruthy();
    expect(input.value).toBe("");
  });
});

describe("the URL import", () => {
  async function openImport() {
    central.fetchTemplate.mockResolvedValue(null);
    render(<TeacherSourceSetup account={accountB} />);
    await settle();
    fireEvent.click(button("URLから取り込む"));
    return screen.getByRole("form", { name: "動画URLをまとめて取り込む" });
  }
  const rows = (form: HTMLElement) => Array.from(form.querySelectorAll("li"));
  const field = (number: number) => screen.getByLabelText<HTMLInputElement>(`教師動画URL ${number}`);

  it("adds rows up to five, keeps one main row and deletes only while more than one", async () => {
    const form = await openImport();
    expect(within(form).queryByRole("button", { name: "削除" })).toBeNull();
    expect(field(1).placeholder).toMatch(/^https:\/\/www\.youtube\.com\/watch\?v=/);
    for (let count = 0; count < 4; count += 1) fireEvent.click(within(form).getByRole("button", { name: "URLを追加" }));
    expect(rows(form)).toHaveLength(5);
    expect(within(form).getByRole("button", { name: "URLを追加" })).toHaveProperty("disabled", true);
    expect(field(2).placeholder).toBe("比較する動画のURL");
    expect(rows(form).map((row) => row.querySelector(".teacher-url-role span")?.textContent)).toEqual(["メイン", "サブ", "サブ", "サブ", "サブ"]);
    fireEvent.click(within(rows(form)[0]!).getByRole("button", { name: "削除" }));
    expect(rows(form)).toHaveLength(4);
    expect(rows(form)[0]?.className).toContain("is-main");
    expect(within(form).getByRole("button", { name: "URLを追加" })).toHaveProperty("disabled", false);
  });

  it("refuses what the import refuses, in the panel's words", async () => {
    const form = await openImport();
    const submit = () => within(form).getByRole("button", { name: /本を取得して分析$/ });
    expect(submit().textContent).toBe("1本を取得して分析");
    expect(submit()).toHaveProperty("disabled", true);
    fireEvent.change(field(1), { target: { value: "ftp://example.com/video.mp4" } });
    await act(async () => fireEvent.click(submit()));
    expect(screen.getByRole("alert").textContent).toBe("http:// または https:// で始まる動画URLを入力してください。");
    fireEvent.click(within(form).getByRole("button", { name: "URLを追加" }));
    fireEvent.change(field(1), { target: { value: "https://vimeo.com/1#t=3" } });
    fireEvent.change(field(2), { target: { value: "https://vimeo.com/1" } });
    expect(submit().textContent).toBe("2本を取得して分析");
    await act(async () => fireEvent.click(submit()));
    expect(screen.getByRole("alert").textContent).toBe("同じ動画URLが重複しています。");
    expect(central.importUrls).not.toHaveBeenCalled();
  });

  it("sends the rows with their roles, then closes and starts again from one empty main row", async () => {
    const form = await openImport();
    fireEvent.click(within(form).getByRole("button", { name: "URLを追加" }));
    fireEvent.change(field(1), { target: { value: "https://www.youtube.com/watch?v=main" } });
    fireEvent.change(field(2), { target: { value: " https://vimeo.com/2 " } });
    fireEvent.click(rows(form)[1]!.querySelector("input[type=radio]")!);
    await act(async () => fireEvent.click(within(form).getByRole("button", { name: "2本を取得して分析" })));
    expect(central.importUrls).toHaveBeenCalledWith("korvena", "B", [
      { url: "https://www.youtube.com/watch?v=main", role: "sub" },
      { url: "https://vimeo.com/2", role: "main" },
    ]);
    expect(screen.queryByRole("form")).toBeNull();
    fireEvent.click(button("URLから取り込む"));
    const reopened = screen.getByRole("form");
    expect(rows(reopened)).toHaveLength(1);
    expect(field(1).value).toBe("");
    expect(rows(reopened)[0]?.className).toContain("is-main");
    fireEvent.click(within(reopened).getByRole("button", { name: "URLを追加" }));
    expect(reopened.querySelectorAll("input[type=url]")).toHaveLength(2);
  });
});
