import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ACTIVE_PROJECT_KEY, Studio } from "./Studio";
import { deferred, installStudioService, json, session, studioPost } from "./testService";

let env: ReturnType<typeof installStudioService> | undefined;
function withService() {
  env = installStudioService();
  return env;
}

const zone = process.env.TZ;
beforeEach(() => {
  window.localStorage.clear();
});
afterEach(() => {
  cleanup();
  if (zone === undefined) delete process.env.TZ;
  else process.env.TZ = zone;
  env?.remove();
  env = undefined;
});

const joinButton = () => screen.getByRole("button", { name: /このキーで参加|参加しています/ });

describe("start-up", () => {
  it("shows the loading screen until the session list arrives", async () => {
    const { service } = withService();
    const list = deferred<unknown>();
    service.handlers.tolmira_project_sessions = () => list.promise;
    render(<Studio />);
    expect(screen.getByText("参加中のプロジェクトを確認しています")).toBeTruthy();
    await act(async () => list.resolve([session("p1")]));
    expect(await screen.findByRole("heading", { level: 1, name: "プロジェクト p1" })).toBeTruthy();
  });

  it("shows the join screen with the bridge error when the desktop bridge is missing", async () => {
    render(<Studio />);
    expect((await screen.findByRole("alert")).textContent).toBe("デスクトップ連携を初期化できませんでした。アプリを再起動してください");
    expect(screen.queryByRole("button", { name: "キャンセル" })).toBeNull();
  });

  it("shows the join screen without cancel or error when every stored project is unavailable", async () => {
    const { service } = withService();
    service.sessions = [session("p1", { available: false, project: null, errorCode: "tolmira_project_api_request_failed: x" })];
    render(<Studio />);
    expect(await screen.findByRole("heading", { name: "プロジェクトへ参加" })).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.queryByRole("button", { name: "キャンセル" })).toBeNull();
  });

  it("gives way to the first available project when the stored one is gone, and stores it", async () => {
    window.localStorage.setItem(ACTIVE_PROJECT_KEY, "gone");
    const { service, requests } = withService();
    service.sessions = [session("gone", { available: false, project: null }), session("p2"), session("p3")];
    render(<Studio />);
    expect(await screen.findByRole("heading", { level: 1, name: "プロジェクト p2" })).toBeTruthy();
    expect(window.localStorage.getItem(ACTIVE_PROJECT_KEY)).toBe("p2");
    await waitFor(() => expect(requests.map((r) => `${r.projectId} ${r.method} ${r.path}`)).toEqual(["p2 GET /v1/student/posts"]));
  });

  it("keeps the stored project when it is still available", async () => {
    window.localStorage.setItem(ACTIVE_PROJECT_KEY, "p3");
    const { service } = withService();
    service.sessions = [session("p2"), session("p3")];
    render(<Studio />);
    expect(await screen.findByRole("heading", { level: 1, name: "プロジェクト p3" })).toBeTruthy();
  });
});

describe("joining", () => {
  it("formats the key as typed, enables the button at 19 characters with the terms, and joins", async () => {
    const { service, calls } = withService();
    service.handlers.tolmira_join_project = () => {
      service.sessions = [session("new-project")];
      return { projectId: "new-project", expiresAt: "2026-10-01T00:00:00Z", project: {}, device: {} };
    };
    render(<Studio />);
    const field = (await screen.findByLabelText("参加キー")) as HTMLInputElement;
    fireEvent.change(field, { target: { value: "abcd efgh" } });
    expect(field.value).toBe("ABCD-EFGH");
    fireEvent.change(field, { target: { value: "ABCD-EFGH-jklm-npq" } });
    expect(field.value).toBe("ABCD-EFGH-JKLM-NPQ");
    fireEvent.click(screen.getByLabelText("利用規約とプライバシーポリシーを確認し、この端末で参加します"));
    expect((joinButton() as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field, { target: { value: "ABCD-EFGH-JKLM-NPQRS" } });
    expect(field.value).toBe("ABCD-EFGH-JKLM-NPQR");
    expect((joinButton() as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(screen.getByLabelText("利用規約とプライバシーポリシーを確認し、この端末で参加します"));
    expect((joinButton() as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByLabelText("利用規約とプライバシーポリシーを確認し、この端末で参加します"));

    fireEvent.click(joinButton());
    expect(await screen.findByRole("heading", { level: 1, name: "プロジェクト new-project" })).toBeTruthy();
    expect(calls.find((call) => call.cmd === "tolmira_join_project")?.args).toMatchObject({ key: "ABCD-EFGH-JKLM-NPQR" });
    expect(window.localStorage.getItem(ACTIVE_PROJECT_KEY)).toBe("new-project");
  });

  it("shows a refused key and lets the user try again", async () => {
    const { service } = withService();
    service.handlers.tolmira_join_project = () => {
      throw "tolmira_api_error_401: Unauthorized";
    };
    render(<Studio />);
    fireEvent.change(await screen.findByLabelText("参加キー"), { target: { value: "ABCDEFGHJKLMNPQR" } });
    fireEvent.click(screen.getByRole("checkbox"));
    fireEvent.click(joinButton());
    expect((await screen.findByRole("alert")).textContent).toBe("参加キーが無効か、参加可能期間外です");
    expect((joinButton() as HTMLButtonElement).disabled).toBe(false);
  });

  it("opens from the header with cancel, and cancelling returns to the workspace", async () => {
    const { service } = withService();
    service.sessions = [session("p1")];
    render(<Studio />);
    fireEvent.click(await screen.findByRole("button", { name: "＋ プロジェクトへ参加" }));
    fireEvent.click(screen.getByRole("button", { name: "キャンセル" }));
    expect(await screen.findByRole("heading", { level: 1, name: "プロジェクト p1" })).toBeTruthy();
  });
});

describe("home", () => {
  it("shows the project, the device and the counts", async () => {
    process.env.TZ = "Asia/Tokyo";
    const { service } = withService();
    service.sessions = [session("p1")];
    service.posts.p1 = [studioPost("a"), studioPost("b", { status: "scheduled" }), studioPost("c", { status: "approved" }), studioPost("d", { status: "partial" })];
    render(<Studio />);
    expect(await screen.findByText("端末 A-17")).toBeTruthy();
    expect(screen.getByText("2026/9/1 9:00:00 — 2026/9/30 23:59:59")).toBeTruthy();
    const status = document.querySelector(".tolmira-studio__status") as HTMLElement;
    await waitFor(() => expect(Array.from(status.querySelectorAll(".tolmira-studio__status-value"), (cell) => cell.textContent)).toEqual(["1", "2", "1", "集計中"]));
  });

  it("shows a dash for analytics with nothing published, and the relayed error of a failed post list", async () => {
    const { service } = withService();
    service.sessions = [session("p1")];
    service.api = () => json(403, undefined, "Forbidden");
    render(<Studio />);
    expect((await screen.findByRole("alert")).textContent).toBe("tolmira_api_error_403: Forbidden");
    const values = Array.from(document.querySelectorAll(".tolmira-studio__status-value"), (cell) => cell.textContent);
    expect(values).toEqual(["0", "0", "0", "—"]);
  });

  it("opens a new draft from the device panel", async () => {
    const { service } = withService();
    service.sessions = [session("p1")];
    render(<Studio />);
    fireEvent.click(await screen.findByRole("button", { name: "最初の下書きを作成" }));
    expect(screen.getByRole("heading", { name: "新しい下書き" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "下書き" }).className).toBe("is-active");
  });
});

describe("switching projects", () => {
  it("drops a post list that arrives after another project became active", async () => {
    const { service } = withService();
    service.sessions = [session("p1"), session("p2")];
    const slow = deferred<unknown>();
    service.api = (request) => (request.projectId === "p1" ? slow.promise : json(200, { posts: [studioPost("b-draft", { title: "p2 の下書き" })] }));
    render(<Studio />);
    fireEvent.change(await screen.findByLabelText("運用プロジェクト"), { target: { value: "p2" } });
    expect(window.localStorage.getItem(ACTIVE_PROJECT_KEY)).toBe("p2");
    fireEvent.click(screen.getByRole("button", { name: "下書き" }));
    expect(await screen.findByText("p2 の下書き")).toBeTruthy();
    await act(async () => slow.resolve(json(200, { posts: [studioPost("a-draft", { title: "p1 の下書き" })] })));
    expect(screen.queryByText("p1 の下書き")).toBeNull();
    expect(screen.getByText("p2 の下書き")).toBeTruthy();
  });
});

describe("leaving", () => {
  it("sends nothing when the confirmation is declined", async () => {
    const { service, commands } = withService();
    service.sessions = [session("p1")];
    const confirm = vi.spyOn(window, "confirm").mockResolvedValue(false);
    render(<Studio />);
    fireEvent.click(await screen.findByRole("button", { name: "この端末をプロジェクトから退出" }));
    await waitFor(() => expect(confirm).toHaveBeenCalledWith("この端末をプロジェクトから退出させますか？ローカルの復旧情報も削除されます。"));
    await act(async () => {});
    expect(commands()).not.toContain("tolmira_leave_project");
  });

  it("leaves the last project, forgets it and shows the join screen without cancel", async () => {
    const { service, calls } = withService();
    service.sessions = [session("p1")];
    service.handlers.tolmira_leave_project = () => {
      service.sessions = [];
      return null;
    };
    vi.spyOn(window, "confirm").mockResolvedValue(true);
    render(<Studio />);
    fireEvent.click(await screen.findByRole("button", { name: "この端末をプロジェクトから退出" }));
    expect(await screen.findByRole("heading", { name: "プロジェクトへ参加" })).toBeTruthy();
    expect(calls.find((call) => call.cmd === "tolmira_leave_project")?.args).toEqual({ projectId: "p1" });
    expect(window.localStorage.getItem(ACTIVE_PROJECT_KEY)).toBeNull();
    expect(screen.queryByRole("button", { name: "キャンセル" })).toBeNull();
  });

  it("moves on to the next project after leaving one", async () => {
    const { service } = withService();
    service.sessions = [session("p1"), session("p2")];
    service.handlers.tolmira_leave_project = () => {
      service.sessions = [session("p2")];
      return null;
    };
    vi.spyOn(window, "confirm").mockResolvedValue(true);
    render(<Studio />);
    fireEvent.click(await screen.findByRole("button", { name: "この端末をプロジェクトから退出" }));
    expect(await screen.findByRole("heading", { level: 1, name: "プロジェクト p2" })).toBeTruthy();
    expect(within(screen.getByLabelText("運用プロジェクト")).getAllByRole("option")).toHaveLength(1);
  });
});
