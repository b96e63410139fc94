import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { UPLOAD_PROGRESS_EVENT } from "../shell/bridge";
import { Studio } from "./Studio";
import { expectModalKeyboard } from "../shell/testModalLayer";
import { deferred, installStudioService, json, session, studioPost } from "./testService";
import type { StudioPost } from "./types";

let env: ReturnType<typeof installStudioService>;
const zone = process.env.TZ;

beforeEach(() => {
  window.localStorage.clear();
  process.env.TZ = "Asia/Tokyo";
  env = installStudioService();
  env.service.sessions = [session("p1")];
});
afterEach(() => {
  cleanup();
  env.remove();
  if (zone === undefined) delete process.env.TZ;
  else process.env.TZ = zone;
});

const writes = () => env.requests.filter((request) => request.method !== "GET");
const banner = () => screen.findByRole("alert");
const checkbox = (name: string) => screen.getByRole("checkbox", { name: new RegExp(name) }) as HTMLInputElement;

async function openSection(label: string) {
  render(<Studio />);
  fireEvent.click(await screen.findByRole("button", { name: label }));
}

async function openNewDraft() {
  await openSection("下書き");
  fireEvent.click(await screen.findByRole("button", { name: "＋ 新しい下書き" }));
}

function uploadsAnswer(...files: { id: string; fileName: string; sizeBytes: number }[]) {
  let index = 0;
  env.service.handlers["plugin:dialog|open"] = () => `/home/user/${files[index]?.fileName ?? "x"}`;
  env.service.handlers.tolmira_upload_project_media = () => ({ contentType: "image/jpeg", ...files[index++] });
}

describe("post editor", () => {
  it("starts a new draft without instagram, which unlocks once a file is uploaded", async () => {
    uploadsAnswer({ id: "m-first", fileName: "first.jpg", sizeBytes: 1000 }, { id: "m-second", fileName: "second.jpg", sizeBytes: 3_355_443 });
    await openNewDraft();
    expect([checkbox("Facebook").checked, checkbox("Instagram").checked, checkbox("Threads").checked]).toEqual([true, false, true]);
    expect(checkbox("Instagram").disabled).toBe(true);
    expect(screen.getByText("素材を追加すると選択できます")).toBeTruthy();
    expect(screen.getByText("テキスト投稿の場合は追加不要です")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "素材を追加" }));
    fireEvent.click(await screen.findByRole("button", { name: "素材を差し替える" }));
    await waitFor(() => expect(document.querySelector(".tolmira-media-picker__status")?.textContent).toBe("second.jpg（3.2MB）"));
    expect(document.querySelector(".tolmira-media-picker__status bdi")?.textContent).toBe("second.jpg");
    expect(checkbox("Instagram").disabled).toBe(false);
    fireEvent.click(checkbox("Instagram"));

    fireEvent.change(screen.getByLabelText("管理用タイトル"), { target: { value: "   " } });
    fireEvent.change(screen.getByLabelText("共通の投稿本文"), { target: { value: "  初日のお知らせ  " } });
    fireEvent.click(screen.getByText("プラットフォーム別に本文を調整"));
    fireEvent.change(screen.getByLabelText("Threads"), { target: { value: " スレッド版 " } });
    fireEvent.click(screen.getByRole("button", { name: "共有下書きに保存" }));

    expect(await screen.findByRole("heading", { name: "下書き" })).toBeTruthy();
    expect(writes()).toEqual([
      {
        projectId: "p1",
        path: "/v1/student/posts",
        method: "POST",
        headers: [["content-type", "application/json"]],
        body: {
          commonCaption: "初日のお知らせ",
          platformOverrides: { threads: " スレッド版 " },
          platforms: ["facebook", "threads", "instagram"],
          mediaIds: ["m-second"],
        },
      },
    ]);
    // The list is asked for again after the save.
    expect(env.requests.filter((request) => request.method === "GET")).toHaveLength(2);
  });

  it("refuses to save with no platform and sends nothing", async () => {
    await openNewDraft();
    fireEvent.change(screen.getByLabelText("共通の投稿本文"), { target: { value: "本文" } });
    fireEvent.click(checkbox("Facebook"));
    fireEvent.click(checkbox("Threads"));
    expect(document.querySelector(".tolmira-overrides")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "共有下書きに保存" }));
    expect((await banner()).textContent).toBe("投稿先を1つ以上選んでください");
    expect(writes()).toEqual([]);
  });

  it("keeps the save button off while the caption is blank or an upload runs", async () => {
    const upload = deferred<unknown>();
    env.service.handlers["plugin:dialog|open"] = () => "/tmp/a.mov";
    env.service.handlers.tolmira_upload_project_media = () => upload.promise;
    await openNewDraft();
    const save = screen.getByRole("button", { name: "共有下書きに保存" }) as HTMLButtonElement;
    fireEvent.change(screen.getByLabelText("共通の投稿本文"), { target: { value: " \n " } });
    expect(save.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("共通の投稿本文"), { target: { value: "本文" } });
    expect(save.disabled).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "素材を追加" }));
    const busy = (await screen.findByRole("button", { name: "アップロード中…" })) as HTMLButtonElement;
    expect([busy.disabled, save.disabled]).toEqual([true, true]);
    await act(async () => upload.reject("tolmira_media_file_size_invalid"));
    // The refusal stays with the picker: it is the editor's, and leaves with it.
    expect((await banner()).textContent).toBe("a.mov: ファイルは2GB以下の画像または動画を選んでください");
    expect(document.querySelector(".tolmira-studio__error")).toBeNull();
    expect(save.disabled).toBe(false);
  });

  it("shows the file, the bytes sent of the total and a bar while the parts go up, and drops them on leaving", async () => {
    const upload = deferred<unknown>();
    let mediaId = "";
    env.service.handlers["plugin:dialog|open"] = () => "/home/user/撮影/新歓 PV.mp4";
    env.service.handlers.tolmira_upload_project_media = (args) => {
      mediaId = String(args.mediaId);
      return upload.promise;
    };
    const progress = (uploadId: string, sentBytes: number, totalBytes: number) =>
      act(() => void window.dispatchEvent(new CustomEvent(UPLOAD_PROGRESS_EVENT, { detail: { uploadId, sentBytes, totalBytes } })));
    await openNewDraft();
    fireEvent.click(screen.getByRole("button", { name: "素材を追加" }));
    const status = await screen.findByRole("status", { name: "\u2068新歓 PV.mp4\u2069をアップロード中" });
    expect(status.textContent).toContain("送信の準備をしています…");
    progress(mediaId, 52_428_800, 159_383_552);
    // Another upload's figures are not this one's.
    progress("someone-else", 1, 2);
    expect(within(status).getByText("50.0MB / 152MB（32%）")).toBeTruthy();
    expect(within(status).getByRole("progressbar").getAttribute("aria-valuenow")).toBe("32");

    fireEvent.click(screen.getByRole("button", { name: "一覧へ戻る" }));
    const question = screen.getByRole("alertdialog", { name: "編集中の内容を破棄しますか？" });
    expect(question.textContent).toContain("アップロード中の素材");
    fireEvent.click(within(question).getByRole("button", { name: "破棄して一覧へ戻る" }));
    expect(await screen.findByRole("heading", { name: "下書き" })).toBeTruthy();
    expect(screen.queryByRole("progressbar")).toBeNull();
    // The answer that comes after leaving shows nowhere.
    await act(async () => upload.reject("tolmira_media_part_failed"));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("leaves an untouched editor at once and asks before typed input is thrown away", async () => {
    await openNewDraft();
    fireEvent.click(screen.getByRole("button", { name: "一覧へ戻る" }));
    expect(await screen.findByRole("heading", { name: "下書き" })).toBeTruthy();
    expect(screen.queryByRole("alertdialog")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "＋ 新しい下書き" }));
    fireEvent.change(screen.getByLabelText("管理用タイトル"), { target: { value: "初日の案内" } });
    fireEvent.click(screen.getByRole("button", { name: "キャンセル" }));
    const question = screen.getByRole("alertdialog", { name: "編集中の内容を破棄しますか？" });
    expect(document.activeElement).toBe(within(question).getByRole("button", { name: "編集を続ける" }));
    fireEvent.click(within(question).getByRole("button", { name: "編集を続ける" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect((screen.getByLabelText("管理用タイトル") as HTMLInputElement).value).toBe("初日の案内");
    fireEvent.click(screen.getByRole("button", { name: "一覧へ戻る" }));
    fireEvent.click(screen.getByRole("button", { name: "破棄して一覧へ戻る" }));
    expect(await screen.findByRole("heading", { name: "下書き" })).toBeTruthy();
    expect(writes()).toEqual([]);
  });

  it("does nothing when the open dialog is cancelled", async () => {
    env.service.handlers["plugin:dialog|open"] = () => null;
    await openNewDraft();
    fireEvent.click(screen.getByRole("button", { name: "素材を追加" }));
    await act(async () => {});
    expect(env.commands()).not.toContain("tolmira_upload_project_media");
  });

  it("refuses an Instagram post without media before sending", async () => {
    env.service.posts.p1 = [studioPost("post-7", { platforms: ["instagram"], media_ids: [] })];
    await openSection("下書き");
    fireEvent.click(await screen.findByRole("button", { name: "編集" }));
    expect(screen.getByRole("heading", { name: "下書きを編集" })).toBeTruthy();
    // Selected on the service but locked without media: it can neither be cleared nor saved.
    expect([checkbox("Instagram").checked, checkbox("Instagram").disabled]).toEqual([true, true]);
    fireEvent.click(screen.getByRole("button", { name: "変更を保存" }));
    expect((await banner()).textContent).toBe("Instagram投稿には画像または動画が必要です");
    expect(writes()).toEqual([]);
  });

  it("shows a service refusal and stays open with the fields", async () => {
    env.service.posts.p1 = [studioPost("post-8", { media_ids: ["m1"], common_caption: "元の本文" })];
    env.service.api = (request) =>
      request.method === "PUT"
        ? json(507, { error: { code: "project_storage_limit_reached", message: "full" } }, "Insufficient Storage")
        : json(200, { posts: env.service.posts.p1 });
    await openSection("下書き");
    fireEvent.click(await screen.findByRole("button", { name: "編集" }));
    expect(screen.getByText("保存済みの素材 1件")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("共通の投稿本文"), { target: { value: "直した本文" } });
    fireEvent.click(screen.getByRole("button", { name: "変更を保存" }));
    expect((await banner()).textContent).toBe("プロジェクトの保存容量が上限に達しています");
    expect(writes().map((request) => `${request.method} ${request.path}`)).toEqual(["PUT /v1/student/posts/post-8"]);
    expect((screen.getByLabelText("共通の投稿本文") as HTMLTextAreaElement).value).toBe("直した本文");
  });
});

describe("final check", () => {
  async function openCheck(posts: StudioPost[] = [studioPost("post-1")]) {
    env.service.posts.p1 = posts;
    await openSection("下書き");
    fireEvent.click(await screen.findByRole("button", { name: "内容を確認して投稿" }));
    return screen.getByRole("dialog", { name: "投稿前の最終確認" });
  }
  const checkAll = (dialog: HTMLElement) =>
    within(dialog)
      .getAllByRole("checkbox")
      .forEach((box) => fireEvent.click(box));

  it("keeps the keyboard inside the final check, closes it on Escape and gives the focus back", async () => {
    env.service.posts.p1 = [studioPost("post-1")];
    await openSection("下書き");
    // The drafts arrive after the section opens.
    await screen.findByRole("button", { name: "内容を確認して投稿" });
    const dialog = () => screen.getByRole("dialog", { name: "投稿前の最終確認" });
    await expectModalKeyboard({
      opener: () => screen.getByRole("button", { name: "内容を確認して投稿" }),
      open: async (opener) => fireEvent.click(opener),
      // Of the two ways to post only the chosen one is a stop; the approval waits for every check.
      first: () => within(dialog()).getByRole("radio", { name: "今すぐ投稿" }),
      last: () => within(dialog()).getByRole("button", { name: "戻る" }),
      closed: () => expect(screen.queryByRole("dialog")).toBeNull(),
    });
  });

  it("books a slot in UTC and then shows the scheduled section", async () => {
    const dialog = await openCheck();
    const approve = within(dialog).getByRole("button", { name: "承認して投稿" }) as HTMLButtonElement;
    expect(approve.disabled).toBe(true);
    fireEvent.click(within(dialog).getByLabelText("日時を予約"));
    const time = within(dialog).getByLabelText("投稿時刻（00分・30分）") as HTMLInputElement;
    expect(time.value).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:(00|30)$/);
    fireEvent.change(time, { target: { value: "2026-09-04T10:30" } });
    checkAll(dialog);
    env.service.api = (request) =>
      request.method === "GET" ? json(200, { posts: [studioPost("post-1", { status: "scheduled", scheduled_at_utc: "2026-09-04T01:30:00Z" })] }) : json(200, {});
    fireEvent.click(within(dialog).getByRole("button", { name: "承認して予約" }));

    expect(await screen.findByRole("heading", { name: "投稿予定" })).toBeTruthy();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(writes()).toEqual([
      expect.objectContaining({
        path: "/v1/student/posts/post-1/approve",
        method: "POST",
        body: {
          scheduledAtUtc: "2026-09-04T01:30:00.000Z",
          confirmations: { targetsAndContent: true, rightsAndConsent: true, privacyAndConfidentiality: true, prohibitedExpressions: true },
        },
      }),
    ]);
    expect(screen.getByText("2026/9/4 10:30:00")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "編集" })).toBeNull();
    expect(screen.queryByRole("button", { name: "内容を確認して投稿" })).toBeNull();
  });

  it("sends null for posting now", async () => {
    const dialog = await openCheck();
    checkAll(dialog);
    fireEvent.click(within(dialog).getByRole("button", { name: "承認して投稿" }));
    await screen.findByRole("heading", { name: "投稿予定" });
    expect(writes()[0]?.body).toMatchObject({ scheduledAtUtc: null });
  });

  it.each([
    ["a refused slot", "2026-09-04T10:30", "予約時刻は00分または30分を選んでください", 1],
    ["a time off the half hour", "2026-09-04T18:15", "予約時刻は00分または30分を選んでください", 0],
    ["an empty time", "", "投稿時刻を正しく入力してください", 0],
  ])("keeps the dialog open on %s and shows why inside it", async (_case, value, text, sent) => {
    env.service.api = (request) =>
      request.method === "GET"
        ? json(200, { posts: env.service.posts.p1 })
        : json(422, { error: { code: "invalid_schedule_slot", message: "slot" } }, "Unprocessable Entity");
    const dialog = await openCheck();
    fireEvent.click(within(dialog).getByLabelText("日時を予約"));
    fireEvent.change(within(dialog).getByLabelText("投稿時刻（00分・30分）"), { target: { value } });
    checkAll(dialog);
    fireEvent.click(within(dialog).getByRole("button", { name: "承認して予約" }));
    expect((await within(dialog).findByRole("alert")).textContent).toBe(text);
    expect(document.querySelector(".tolmira-studio__main > .tolmira-studio__error")).toBeNull();
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(writes()).toHaveLength(sent);
    // A new time takes the old reason away.
    fireEvent.change(within(dialog).getByLabelText("投稿時刻（00分・30分）"), { target: { value: "2026-09-04T19:00" } });
    expect(within(dialog).queryByRole("alert")).toBeNull();
  });

  it("shows the caption, each platform's text and the medium it asks to confirm", async () => {
    const picture = new Uint8Array([0x89, 0x50, 0x4e, 0x47]);
    env.service.api = (request) => {
      if (request.path === "/v1/student/media") {
        return json(200, { media: [{ id: "m1", fileName: "新歓.png", contentType: "image/png", sizeBytes: 4, source: "upload" }] });
      }
      if (request.path === "/v1/student/media/m1/download") return { ...json(200, undefined), body: Array.from(picture) };
      return json(200, { posts: env.service.posts.p1 });
    };
    const created: Blob[] = [];
    const createObjectURL = URL.createObjectURL;
    URL.createObjectURL = (blob: Blob) => (created.push(blob), "blob:tolmira://localhost/1");
    URL.revokeObjectURL = () => {};
    try {
      const dialog = await openCheck([
        studioPost("post-1", {
          common_caption: "共通の本文",
          platforms: ["facebook", "threads"],
          platform_overrides: { threads: "スレッド版", facebook: " " },
          media_ids: ["m1"],
        }),
      ]);
      const review = dialog.querySelector(".tolmira-dialog__review") as HTMLElement;
      expect(within(review).getByText("共通の本文", { selector: ".tolmira-dialog__caption > bdi" })).toBeTruthy();
      const targets = [...review.querySelectorAll(".tolmira-dialog__targets li")].map((item) => item.textContent);
      expect(targets).toEqual(["Facebook共通の本文", "Threadsスレッド版"]);
      const image = (await within(review).findByRole("img", { name: "\u2068新歓.png\u2069" })) as HTMLImageElement;
      expect(image.getAttribute("src")).toBe("blob:tolmira://localhost/1");
      expect(created[0]?.type).toBe("image/png");
    } finally {
      URL.createObjectURL = createObjectURL;
    }
  });

  it("closes on the backdrop and on 戻る without sending, and starts afresh", async () => {
    let dialog = await openCheck();
    fireEvent.click(within(dialog).getAllByRole("checkbox")[0]!);
    fireEvent.mouseDown(within(dialog).getByText("投稿前の最終確認"));
    expect(screen.getByRole("dialog")).toBeTruthy();
    fireEvent.mouseDown(document.querySelector(".tolmira-dialog")!);
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "内容を確認して投稿" }));
    dialog = screen.getByRole("dialog");
    expect(
      within(dialog)
        .getAllByRole("checkbox")
        .map((box) => (box as HTMLInputElement).checked),
    ).toEqual([false, false, false, false]);
    fireEvent.click(within(dialog).getByRole("button", { name: "戻る" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(writes()).toEqual([]);
  });
});

describe("scheduled posts", () => {
  it("shows failures and resends one platform, disabling every resend meanwhile", async () => {
    env.service.posts.p1 = [
      studioPost("post-1", {
        status: "partial",
        media_ids: ["m1", "m2"],
        targets: [
          { platform: "facebook", status: "published" },
          { platform: "threads", status: "failed", lastErrorMessage: "token expired" },
          { platform: "instagram", status: "failed" },
        ],
      }),
      studioPost("draft-1"),
    ];
    const retry = deferred<unknown>();
    env.service.api = (request) => (request.method === "GET" ? json(200, { posts: env.service.posts.p1 }) : retry.promise);
    await openSection("投稿予定");
    const card = (await screen.findByText("投稿 post-1")).closest("article") as HTMLElement;
    expect(screen.queryByText("投稿 draft-1")).toBeNull();
    expect(within(card).getByText("Facebook · 公開済み").className).toContain("is-published");
    expect(within(card).getByText("素材 2件")).toBeTruthy();
    const failures = [...card.querySelectorAll(".tolmira-post-list__failure > span")].map((line) => [line.textContent, line.querySelector("bdi")?.textContent]);
    expect(failures).toEqual(
      expect.arrayContaining([
        ["Threads: token expired", "token expired"],
        ["Instagram: 配信に失敗しました", "配信に失敗しました"],
      ]),
    );

    const [threadsButton] = within(card).getAllByRole("button", { name: "この投稿先だけ再送" });
    fireEvent.click(threadsButton!);
    expect(await within(card).findByRole("button", { name: "再送中…" })).toBeTruthy();
    expect(
      within(card)
        .getAllByRole("button")
        .every((button) => (button as HTMLButtonElement).disabled),
    ).toBe(true);
    await act(async () => retry.resolve(json(200, {})));
    await waitFor(() => expect(within(card).getAllByRole("button", { name: "この投稿先だけ再送" })).toHaveLength(2));
    expect(writes()).toEqual([expect.objectContaining({ path: "/v1/student/posts/post-1/retry", method: "POST", body: { platform: "threads" } })]);
  });

  it("shows a sparse post's missing fields as missing, never as undefined", async () => {
    const sparse = { id: "post-s", status: "scheduled", targets: [{ platform: "threads" }] } as unknown as StudioPost;
    env.service.posts.p1 = [sparse];
    await openSection("投稿予定");
    const card = (await screen.findByText("予約済み")).closest("article") as HTMLElement;
    expect(card.querySelector(".tolmira-post-list__revision")?.textContent).toBe("—");
    expect([...card.querySelectorAll(".tolmira-post-list__chip")].map((chip) => [chip.textContent, chip.className])).toEqual([["Threads", "tolmira-post-list__chip"]]);
    expect(card.textContent).not.toMatch(/undefined|v ·|· $/);
  });

  it("shows a failed resend in the banner", async () => {
    env.service.posts.p1 = [studioPost("post-1", { status: "failed", targets: [{ platform: "threads", status: "failed" }] })];
    env.service.api = (request) => (request.method === "GET" ? json(200, { posts: env.service.posts.p1 }) : Promise.reject("tolmira_project_api_request_failed: reset"));
    await openSection("投稿予定");
    fireEvent.click(await screen.findByRole("button", { name: "この投稿先だけ再送" }));
    expect((await banner()).textContent).toBe("中央サーバーへ接続できません。通信環境を確認してください");
  });
});
