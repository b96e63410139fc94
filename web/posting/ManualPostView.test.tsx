import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { eachTestInTimeZone } from "../shell/testTimeZone";
import { deferred } from "../shell/testBridge";
import { answer, installOrchestrator } from "../shell/testOrchestrator";
import type { ManualSourcePreview } from "./manualPost";
import { ManualPostView } from "./ManualPostView";

eachTestInTimeZone("Asia/Tokyo");

const NOW = new Date("2025-03-01T03:00:00Z");
const CAPTION = "POST /v1/accounts/norbia/manual-caption";
const account = { slug: "norbia", icon: "N", displayName: "ノルビア" };

let env: ReturnType<typeof installOrchestrator>;
let uuids: string[];

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"], now: NOW });
  uuids = ["aaaaaaaa-0000", "bbbbbbbb-0000", "cccccccc-0000"];
  vi.spyOn(crypto, "randomUUID").mockImplementation(() => uuids.shift() as `${string}-${string}-${string}-${string}-${string}`);
  env = installOrchestrator();
  env.commands.import_manual_post_source = ({ postId }) => ({
    relativePath: `accounts/norbia/manual-posts/${String(postId)}.mp4`,
    kind: "video",
    contentType: "video/mp4",
    fileName: "source.mp4",
  });
  env.commands.save_manual_text_source = ({ postId }) => ({
    relativePath: `accounts/norbia/manual-posts/${String(postId)}/source.txt`,
    kind: "text",
    contentType: "text/plain",
    fileName: "source.txt",
  });
  env.commands.add_posting_calendar_draft = ({ post }) => post;
  env.routes[CAPTION] = () => answer(200, { title: "春の新作", caption: "春の新作が届きました。" });
});
afterEach(() => {
  cleanup();
  env.remove();
  vi.useRealTimers();
});

function preview(kind: string, fileName = "clip.mp4"): ManualSourcePreview {
  return {
    kind,
    contentType: kind === "video" ? "video/mp4" : "image/png",
    fileName,
    frames: [1, 2, 3].slice(0, kind === "video" ? 3 : 1).map((n) => ({ name: `preview-${n}.jpg`, mimeType: "image/jpeg", dataBase64: `/9j/${n}A==` })),
  };
}

function show() {
  const onAdded = vi.fn(async () => {});
  render(<ManualPostView root="/repo" account={account} onAdded={onAdded} />);
  return { onAdded };
}

const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
const field = (name: string) => screen.getByLabelText(name) as HTMLInputElement;
const checkbox = (name: string) => screen.getByRole("checkbox", { name: new RegExp(name) }) as HTMLInputElement;
const alertText = () => screen.queryByRole("alert")?.textContent;
const askButton = () => document.querySelector(".manual-post__ai-action") as HTMLButtonElement;
const saveButton = () => document.querySelector(".manual-post__calendar-action") as HTMLButtonElement;
const dropzone = () => document.querySelector(".manual-post__dropzone") as HTMLButtonElement;
const steps = () => Array.from(document.querySelectorAll(".manual-post__steps li"), (step) => [step.textContent, step.className]);
const chosenPlatforms = () => ["Instagram", "Facebook", "Threads"].filter((name) => checkbox(name).checked);

async function pick(path: string, answerWith: ManualSourcePreview) {
  env.commands["plugin:dialog|open"] = () => path;
  env.commands.preview_manual_post_source = () => answerWith;
  await act(async () => fireEvent.click(dropzone()));
}

describe("video post", () => {
  it("picks, previews, asks for a caption with the stills and saves a draft", async () => {
    const { onAdded } = show();
    expect(field("投稿予定日時").value).toBe("2025-03-02T18:00");
    expect(chosenPlatforms()).toEqual(["Instagram"]);
    expect(dropzone().textContent).toBe("↥動画を選択MP4 / MOV / WebM・最大2GB");
    expect([askButton().disabled, saveButton().disabled]).toEqual([true, true]);

    await pick("/home/me/clip.mp4", preview("video"));
    expect(env.calls.slice(0, 2)).toEqual([
      {
        cmd: "plugin:dialog|open",
        args: { options: { directory: false, multiple: false, title: "投稿する動画を選択", filters: [{ name: "動画", extensions: ["mp4", "mov", "webm"] }] } },
      },
      { cmd: "preview_manual_post_source", args: { sourcePath: "/home/me/clip.mp4" } },
    ]);
    expect(dropzone().className).toContain("has-source");
    expect(dropzone().querySelector(".manual-post__source-text")!.textContent).toBe("clip.mp4video/mp4 ・ AI確認用3フレーム準備済みクリックして差し替え");
    const video = dropzone().querySelector("video")!;
    expect([video.getAttribute("src"), video.muted, video.controls]).toEqual(["tolmira-file://localhost/home/me/clip.mp4", true, true]);

    fireEvent.click(checkbox("Threads"));
    fireEvent.change(field("AIへの補足 任意"), { target: { value: "  初心者向けに  " } });
    await act(async () => fireEvent.click(askButton()));
    expect(env.requests).toEqual([
      {
        method: "POST",
        path: "/v1/accounts/norbia/manual-caption",
        headers: [["content-type", "application/json"]],
        body: {
          sourceKind: "video",
          sourceName: "clip.mp4",
          guidance: "初心者向けに",
          platforms: ["instagram", "threads"],
          frames: preview("video").frames,
        },
      },
    ]);
    expect([field("カレンダー表示名").value, field("キャプション").value]).toEqual(["春の新作", "春の新作が届きました。"]);
    expect(screen.getByRole("button", { name: "キャプションを作り直す" })).toBe(askButton());
    expect(steps()).toEqual([
      ["1素材", "is-current"],
      ["2AIキャプション", "is-current"],
      ["3カレンダー", ""],
    ]);
    expect(screen.getByText("11 / 20,000文字")).toBeTruthy();

    fireEvent.change(field("カレンダー表示名"), { target: { value: "  春の新作紹介 " } });
    await act(async () => fireEvent.click(saveButton()));
    const id = `manual-norbia-${NOW.getTime().toString(36)}-aaaaaaaa`;
    expect(env.calls.slice(2).map((call) => [call.cmd, call.args])).toEqual([
      ["central_api_request", expect.anything()],
      ["import_manual_post_source", { root: "/repo", account: "norbia", postId: id, sourcePath: "/home/me/clip.mp4" }],
      [
        "add_posting_calendar_draft",
        {
          root: "/repo",
          post: {
            id,
            account: "norbia",
            title: "春の新作紹介",
            caption: "春の新作が届きました。",
            media: `accounts/norbia/manual-posts/${id}.mp4`,
            platforms: ["instagram", "threads"],
            scheduledAt: "2025-03-02T09:00:00.000Z",
            notes: "マニュアルタブから追加 / 動画 / AIキャプション生成済み",
          },
        },
      ],
    ]);
    expect(onAdded).toHaveBeenCalledTimes(1);
    // The frame switches away; until then the view stays busy.
    expect(saveButton().textContent).toBe("投稿カレンダーへ追加中…");
    expect(saveButton().disabled).toBe(true);
  });

  it("refuses a file of the other kind and keeps the previous source, title and caption", async () => {
    show();
    await pick("/home/me/clip.mp4", preview("video"));
    await act(async () => fireEvent.click(askButton()));
    await pick("/home/me/photo.png", preview("image", "photo.png"));
    expect(alertText()).toBe("動画ファイルを選択してください。");
    expect(dropzone().textContent).toContain("clip.mp4");
    expect(field("カレンダー表示名").value).toBe("春の新作");
  });

  it("empties title and caption when a new source is picked", async () => {
    show();
    await pick("/home/me/clip.mp4", preview("video"));
    await act(async () => fireEvent.click(askButton()));
    await pick("/home/me/other.mp4", preview("video", "other.mp4"));
    expect([field("カレンダー表示名").value, field("キャプション").value]).toEqual(["", ""]);
    expect(steps()[1]).toEqual(["2AIキャプション", ""]);
  });

  it("does nothing when the dialog is cancelled, and opens one dialog however often it is clicked", async () => {
    const dialog = deferred<unknown>();
    env.commands["plugin:dialog|open"] = () => dialog.promise;
    show();
    fireEvent.click(dropzone());
    fireEvent.click(dropzone());
    await act(async () => dialog.resolve(null));
    expect(env.calls.map((call) => call.cmd)).toEqual(["plugin:dialog|open"]);
    expect(alertText()).toBeUndefined();
  });

  it("shows the preparing line while the preview runs and the native message when it fails", async () => {
    const running = deferred<unknown>();
    env.commands["plugin:dialog|open"] = () => "/home/me/broken.mp4";
    env.commands.preview_manual_post_source = () => running.promise;
    show();
    await act(async () => fireEvent.click(dropzone()));
    expect(dropzone().textContent).toContain("AI確認用プレビューを準備中…");
    expect(dropzone().disabled).toBe(true);
    await act(async () => running.reject({ code: "manual_preview_failed", message: "選択した素材からAI確認用プレビューを作成できませんでした。" }));
    expect(alertText()).toBe("選択した素材からAI確認用プレビューを作成できませんでした。");
    expect(dropzone().disabled).toBe(false);
  });

  it("falls back to the first still when the picked file cannot load in the page", async () => {
    show();
    fireEvent.click(button(/写真/));
    await pick("/elsewhere/photo.png", preview("image", "photo.png"));
    const image = dropzone().querySelector("img")!;
    expect(image.getAttribute("src")).toBe("tolmira-file://localhost/elsewhere/photo.png");
    fireEvent.error(image);
    expect(dropzone().querySelector("img")!.getAttribute("src")).toBe("data:image/jpeg;base64,/9j/1A==");
    expect(dropzone().querySelector("img")!.getAttribute("alt")).toBe("選択した投稿素材");
  });

  it("keeps the stored source after a failed draft insertion and uses a new id for the next attempt", async () => {
    show();
    await pick("/home/me/clip.mp4", preview("video"));
    await act(async () => fireEvent.click(askButton()));
    env.commands.add_posting_calendar_draft = () =>
      Promise.reject({ code: "posting_draft_invalid", message: "投稿予定のID、アカウント、日時、投稿先を確認してください。" });
    await act(async () => fireEvent.click(saveButton()));
    expect(alertText()).toBe("投稿予定のID、アカウント、日時、投稿先を確認してください。");
    expect(saveButton().disabled).toBe(false);
    await act(async () => fireEvent.click(saveButton()));
    const ids = env.calls.filter((call) => call.cmd === "import_manual_post_source").map((call) => (call.args as { postId: string }).postId);
    expect(ids).toEqual([`manual-norbia-${NOW.getTime().toString(36)}-aaaaaaaa`, `manual-norbia-${NOW.getTime().toString(36)}-bbbbbbbb`]);
    expect(field("キャプション").value).toBe("春の新作が届きました。");
  });

  it("shows the orchestrator's message when the caption request fails", async () => {
    env.routes[CAPTION] = () => answer(429, { message: "本日の生成上限に達しました" });
    show();
    await pick("/home/me/clip.mp4", preview("video"));
    await act(async () => fireEvent.click(askButton()));
    expect(alertText()).toBe("本日の生成上限に達しました");
    expect(screen.getByRole("button", { name: "AIにキャプションを作ってもらう" })).toBe(askButton());
  });
});

describe("text post", () => {
  it("switches to text without Instagram, counts the text and sends it for a caption", async () => {
    show();
    fireEvent.click(button(/文章/));
    expect(chosenPlatforms()).toEqual(["Threads"]);
    expect(checkbox("Instagram").disabled).toBe(true);
    expect(checkbox("Instagram").closest("label")!.getAttribute("title")).toBe("Instagramはテキスト単体投稿に対応していません");
    expect(screen.getByText("文章のみの投稿はFacebook・Threadsに対応しています。")).toBeTruthy();
    expect(screen.getByText("入力した文章がここに表示されます。")).toBeTruthy();

    const source = field("投稿の元になる文章");
    fireEvent.change(source, { target: { value: "   " } });
    expect([askButton().disabled, saveButton().disabled]).toEqual([true, true]);
    fireEvent.change(source, { target: { value: " お知らせ\n".repeat(300) } });
    expect(screen.getByText("1,800 / 10,000文字")).toBeTruthy();
    await act(async () => fireEvent.click(askButton()));
    expect(env.requests[0]!.body).toEqual({
      sourceKind: "text",
      sourceName: "manual-text.txt",
      sourceText: " お知らせ\n".repeat(300).trim(),
      platforms: ["threads"],
      frames: [],
    });

    // Typing again drops the caption made for the old text.
    fireEvent.change(source, { target: { value: "新しい本文" } });
    expect([field("カレンダー表示名").value, field("キャプション").value]).toEqual(["", ""]);
    await act(async () => fireEvent.click(askButton()));
    fireEvent.click(checkbox("Facebook"));
    await act(async () => fireEvent.click(saveButton()));
    const id = `manual-norbia-${NOW.getTime().toString(36)}-aaaaaaaa`;
    expect(env.calls.filter((call) => call.cmd !== "central_api_request").map((call) => [call.cmd, call.args])).toEqual([
      ["save_manual_text_source", { root: "/repo", account: "norbia", postId: id, text: "新しい本文" }],
      [
        "add_posting_calendar_draft",
        {
          root: "/repo",
          post: expect.objectContaining({
            media: `accounts/norbia/manual-posts/${id}/source.txt`,
            platforms: ["threads", "facebook"],
            notes: "マニュアルタブから追加 / 文章 / AIキャプション生成済み",
          }),
        },
      ],
    ]);
  });

  it("keeps Facebook alone when Instagram and Facebook were chosen, and does not add Instagram back", () => {
    show();
    fireEvent.click(checkbox("Facebook"));
    fireEvent.click(button(/文章/));
    expect(chosenPlatforms()).toEqual(["Facebook"]);
    fireEvent.click(button(/動画/));
    expect(chosenPlatforms()).toEqual(["Facebook"]);
    expect(checkbox("Instagram").disabled).toBe(false);
  });

  it("ignores the kind buttons while busy", async () => {
    const caption = deferred<unknown>();
    env.routes[CAPTION] = () => caption.promise;
    show();
    fireEvent.click(button(/文章/));
    fireEvent.change(field("投稿の元になる文章"), { target: { value: "本文" } });
    fireEvent.click(askButton());
    expect(screen.getByRole("button", { name: "キャプションを考えています…" })).toBe(askButton());
    fireEvent.click(button(/動画/));
    expect(field("投稿の元になる文章")).toBeTruthy();
    await act(async () => caption.resolve(answer(200, { title: "t", caption: "c" })));
    expect(field("カレンダー表示名").value).toBe("t");
  });
});
