import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { eachTestInTimeZone } from "../shell/testTimeZone";
import { AnalyticsView } from "./AnalyticsView";
import { SharedMaterialsView, mediaMark, mediaOrigin } from "./SharedMaterialsView";
import { deferred, installStudioService, json } from "./testService";

let env: ReturnType<typeof installStudioService>;
beforeEach(() => {
  env = installStudioService();
});
afterEach(() => {
  cleanup();
  env.remove();
});

const media = [
  { id: "m1", fileName: "poster.png", contentType: "image/png", sizeBytes: 1536, source: "company" },
  { id: "m2", fileName: "clip.mov", contentType: "video/quicktime", sizeBytes: 157_286_400, source: "student" },
  { id: "m3", fileName: "guide.pdf", contentType: "application/pdf", sizeBytes: 1_048_575, source: "generated" },
];

describe("material labels", () => {
  it.each([
    ["image/jpeg", "IMG"],
    ["video/mp4", "MOV"],
    ["application/pdf", "DOC"],
    ["", "DOC"],
  ])("marks %s as %s", (type, mark) => expect(mediaMark(type)).toBe(mark));

  it.each([
    ["company", "会社提供"],
    ["student", "学生追加"],
    ["ai", "AI生成"],
  ])("labels %s as %s", (source, label) => expect(mediaOrigin(source)).toBe(label));
});

describe("SharedMaterialsView", () => {
  function serveMedia() {
    env.service.api = () => json(200, { media });
  }

  it("lists the materials with size and origin", async () => {
    serveMedia();
    render(<SharedMaterialsView projectId="p1" />);
    expect(screen.getByText("素材を同期しています…")).toBeTruthy();
    expect(await screen.findByText("poster.png")).toBeTruthy();
    expect(screen.getByText("2KB · 会社提供")).toBeTruthy();
    expect(screen.getByText("150MB · 学生追加")).toBeTruthy();
    expect(screen.getByText("1024KB · AI生成")).toBeTruthy();
    expect(env.requests).toEqual([{ projectId: "p1", path: "/v1/student/media", method: "GET", headers: [] }]);
  });

  it("saves through the save dialog, then a second save clears the notice first", async () => {
    serveMedia();
    const second = deferred<unknown>();
    let downloads = 0;
    env.service.handlers["plugin:dialog|save"] = (args) => `/home/user/${(args.options as { defaultPath: string }).defaultPath}`;
    env.service.handlers.tolmira_download_project_media = () => (++downloads === 1 ? null : second.promise);
    render(<SharedMaterialsView projectId="p1" />);
    const rows = await screen.findAllByRole("listitem");
    fireEvent.click(within(rows[0]!).getByRole("button", { name: "この端末に保存" }));
    expect((await screen.findByRole("status")).textContent).toBe("\u2068poster.png\u2069を保存しました");

    fireEvent.click(within(rows[1]!).getByRole("button", { name: "この端末に保存" }));
    expect(await within(rows[1]!).findByRole("button", { name: "保存中…" })).toBeTruthy();
    expect(screen.queryByRole("status")).toBeNull();
    expect(screen.getAllByRole("button").every((button) => (button as HTMLButtonElement).disabled)).toBe(true);
    await act(async () => second.reject("tolmira_project_media_download_failed: disk full"));
    expect((await screen.findByRole("alert")).textContent).toBe("tolmira_project_media_download_failed: disk full");
    expect(screen.queryByRole("status")).toBeNull();

    const calls = env.calls.filter((call) => call.cmd !== "tolmira_project_api_request");
    expect(calls.slice(0, 2)).toEqual([
      { cmd: "plugin:dialog|save", args: { options: { title: "共有素材を保存", defaultPath: "poster.png" } } },
      { cmd: "tolmira_download_project_media", args: { projectId: "p1", mediaId: "m1", outputPath: "/home/user/poster.png" } },
    ]);
  });

  it("changes nothing when the save dialog is cancelled", async () => {
    serveMedia();
    env.service.handlers["plugin:dialog|save"] = () => null;
    render(<SharedMaterialsView projectId="p1" />);
    fireEvent.click((await screen.findAllByRole("button", { name: "この端末に保存" }))[0]!);
    await act(async () => {});
    expect(env.commands()).not.toContain("tolmira_download_project_media");
    expect(screen.queryByRole("status")).toBeNull();
    expect(screen.getAllByRole("button", { name: "この端末に保存" })).toHaveLength(3);
  });

  it("shows a failed list as an error with the empty placeholder", async () => {
    env.service.api = () => json(503, undefined, "Service Unavailable");
    render(<SharedMaterialsView projectId="p1" />);
    expect((await screen.findByRole("alert")).textContent).toBe("tolmira_api_error_503: Service Unavailable");
    expect(screen.getByText("企業から共有された素材はまだありません。")).toBeTruthy();
  });

  it("drops a list that arrives after the project changed", async () => {
    const slow = deferred<unknown>();
    env.service.api = (request) => (request.projectId === "p1" ? slow.promise : json(200, { media: [media[1]] }));
    const { rerender } = render(<SharedMaterialsView projectId="p1" />);
    rerender(<SharedMaterialsView projectId="p2" />);
    expect(await screen.findByText("clip.mov")).toBeTruthy();
    await act(async () => slow.resolve(json(200, { media: [media[0]] })));
    expect(screen.queryByText("poster.png")).toBeNull();
  });
});

describe("AnalyticsView", () => {
  eachTestInTimeZone("Asia/Tokyo");

  it("shows figures, facts and suggestions apart", async () => {
    env.service.api = () =>
      json(200, {
        snapshots: [
          {
            id: "s1",
            kind: "history_import",
            platform: "instagram",
            observedAt: "2026-09-04T00:30:00Z",
            facts: { value: { caption: "秋の新作", like_count: 12, comments_count: 0 } },
          },
          { id: "s2", kind: "history_import", platform: "threads", observedAt: "2026-09-03T00:30:00Z", facts: {} },
        ],
        suggestions: [{ id: "g1", generatedAt: "2026-09-04T01:00:00Z", inference: { summary: "夕方の投稿を増やしましょう" } }],
      });
    render(<AnalyticsView projectId="p1" publishedCount={5} />);
    expect(await screen.findByText("秋の新作")).toBeTruthy();
    expect(document.querySelector(".tolmira-analytics__number")?.textContent).toBe("2");
    expect(screen.getByText("最終同期 2026/9/4 9:30:00")).toBeTruthy();
    const cells = Array.from(document.querySelectorAll(".tolmira-analytics__platform"), (cell) => cell.textContent);
    expect(cells).toEqual(["0Facebook", "1Instagram", "1Threads"]);
    expect(screen.getByText("いいね 12 · コメント 0")).toBeTruthy();
    expect(screen.getByText("投稿")).toBeTruthy();
    expect(screen.getByText("推論 · 2026/9/4 10:00:00")).toBeTruthy();
    expect(screen.getByText("夕方の投稿を増やしましょう")).toBeTruthy();
  });

  it("shows the published count and an error paragraph when the report fails", async () => {
    env.service.api = () => Promise.reject("tolmira_project_api_request_failed: offline");
    render(<AnalyticsView projectId="p1" publishedCount={4} />);
    expect(await screen.findByText("中央サーバーへ接続できません。通信環境を確認してください")).toBeTruthy();
    expect(document.querySelector(".tolmira-analytics__number")?.textContent).toBe("4");
    expect(screen.getByText("企業側の初回同期後に表示")).toBeTruthy();
    expect(document.querySelector(".tolmira-fact-list")).toBeNull();
  });

  it("drops a report for a project the user moved away from", async () => {
    const slow = deferred<unknown>();
    env.service.api = (request) =>
      request.projectId === "p1"
        ? slow.promise
        : json(200, {
            snapshots: [{ id: "x", kind: "history_import", platform: "facebook", observedAt: "2026-09-01T00:00:00Z", facts: { value: { message: "p2 の投稿" } } }],
          });
    const { rerender } = render(<AnalyticsView projectId="p1" publishedCount={0} />);
    rerender(<AnalyticsView projectId="p2" publishedCount={0} />);
    expect(await screen.findByText("p2 の投稿")).toBeTruthy();
    await act(async () =>
      slow.resolve(
        json(200, {
          snapshots: [{ id: "y", kind: "history_import", platform: "facebook", observedAt: "2026-09-01T00:00:00Z", facts: { value: { message: "p1 の投稿" } } }],
        }),
      ),
    );
    expect(screen.queryByText("p1 の投稿")).toBeNull();
  });
});
