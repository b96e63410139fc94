import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { eachTestInTimeZone } from "../shell/testTimeZone";
import { deferred } from "../shell/testBridge";
import { installOrchestrator } from "../shell/testOrchestrator";
import { PUBLISHING_REFRESH_MS, PostingCalendar, type PostingCalendarProps } from "./PostingCalendar";
import { account, post, schedule } from "./testPosting";

eachTestInTimeZone("Asia/Tokyo");

let env: ReturnType<typeof installOrchestrator>;
beforeEach(() => {
  // The calendar opens on the first post due from now; the tests fix "now" to 1 March 2025.
  vi.useFakeTimers({ toFake: ["Date"], now: new Date("2025-03-01T00:00:00Z") });
  env = installOrchestrator(false);
});
afterEach(() => {
  cleanup();
  env.remove();
  vi.useRealTimers();
});

const norbia = account("norbia", { icon: "N", accountType: "B", metaBusiness: { businessId: "b1", assetId: "a1" } });
const accounts = [norbia, account("other", { icon: "O", accountType: "B" })];

function show(props: Partial<PostingCalendarProps> = {}) {
  const onScheduleChanged = vi.fn(async () => {});
  const view = render(<PostingCalendar schedule={schedule()} accounts={accounts} root="/repo" accountSlug="norbia" onScheduleChanged={onScheduleChanged} {...props} />);
  return { ...view, onScheduleChanged };
}

const title = () => document.querySelector(".posting-calendar__title")?.textContent;
const chips = () => Array.from(document.querySelectorAll(".posting-calendar__chip"), (chip) => chip.textContent);
const dayButton = (key: string) => document.querySelector(`[data-date="${key}"]`) as HTMLButtonElement;
const detail = () => document.querySelector(".posting-calendar__detail") as HTMLElement | null;
const detailTitles = () => Array.from(document.querySelectorAll(".posting-calendar__post h3"), (heading) => heading.textContent);
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const commands = () => env.calls.map((call) => call.cmd);

describe("month and day", () => {
  it("opens on the next post's month with its day selected, chips reading time, icon and title", () => {
    show({
      schedule: schedule(
        post("past", "2025-02-10T01:00:00Z"),
        post("next", "2025-03-31T14:30:00Z", { status: "scheduled" }),
        post("stranger", "2025-03-31T15:00:00Z", { account: "ghost" }),
        post("later", "2025-04-02T01:00:00Z"),
      ),
      accountSlug: undefined,
    });
    expect(title()).toBe("2025年3月");
    // 23:30 in Tokyo on the last day of March, although its UTC date is the same day here.
    expect(dayButton("2025-03-31").getAttribute("aria-pressed")).toBe("true");
    expect(dayButton("2025-03-31").closest("td")!.className).toContain("posting-calendar__cell--selected");
    expect(
      within(dayButton("2025-03-31"))
        .getAllByText(/:/)
        .map((chip) => chip.textContent),
    ).toEqual(["23:30 N nextのタイトル"]);
    // A post at 00:00 local on 1 April lies in the next cell, even though its UTC date is 31 March;
    // an account outside the list shows "?".
    expect(
      within(dayButton("2025-04-01"))
        .getByText(/stranger/)
        .closest(".posting-calendar__chip")!.textContent,
    ).toBe("00:00 ? strangerのタイトル");
    expect(dayButton("2025-04-01").closest("td")!.className).toContain("posting-calendar__cell--outside");
    expect(document.querySelector(".posting-calendar__chip--scheduled")?.textContent).toBe("23:30 N nextのタイトル");
    expect(screen.getAllByRole("columnheader").map((cell) => cell.textContent)).toEqual(["月", "火", "水", "木", "金", "土", "日"]);
  });

  it("opens on the last post when every post lies in the past", () => {
    show({ schedule: schedule(post("old", "2024-11-03T01:00:00Z"), post("older", "2025-01-15T01:00:00Z")) });
    expect(title()).toBe("2025年1月");
    expect(detailTitles()).toEqual(["olderのタイトル"]);
  });

  it("is placed by the first posts when it opened before the schedule arrived, unless the user moved it", () => {
    const early = post("early", "2025-06-10T01:00:00Z");
    const { rerender } = show({ schedule: schedule() });
    expect(title()).toBe("2025年3月");
    const props = { accounts, root: "/repo", accountSlug: "norbia" };
    rerender(<PostingCalendar {...props} schedule={schedule(early)} />);
    expect(title()).toBe("2025年6月");
    expect(detailTitles()).toEqual(["earlyのタイトル"]);
    // Once placed, a reload keeps the month the user is looking at.
    fireEvent.click(button("前の月"));
    rerender(<PostingCalendar {...props} schedule={schedule(early, post("later", "2025-08-01T01:00:00Z"))} />);
    expect(title()).toBe("2025年5月");
    cleanup();

    const moved = show({ schedule: schedule() });
    fireEvent.click(button("次の月"));
    moved.rerender(<PostingCalendar {...props} schedule={schedule(early)} />);
    expect(title()).toBe("2025年4月");
  });

  it("moves across the year end and clears the selected day", () => {
    show({ schedule: schedule(post("p", "2025-12-20T01:00:00Z")) });
    expect(title()).toBe("2025年12月");
    fireEvent.click(button("次の月"));
    expect(title()).toBe("2026年1月");
    fireEvent.click(button("前の月"));
    expect(title()).toBe("2025年12月");
    expect(detail()).toBeNull();
    fireEvent.click(dayButton("2025-12-20"));
    expect(detailTitles()).toEqual(["pのタイトル"]);
  });

  it("shows only the given account's posts and says so when it has none", () => {
    show({ schedule: schedule(post("theirs", "2025-03-05T01:00:00Z", { account: "other" })) });
    expect(chips()).toEqual([]);
    expect(document.querySelector(".posting-calendar__empty")?.textContent).toBe(
      "アカウント norbiaの投稿予定はまだありません。Cloud設定済みの場合はtools/posting/schedule.mjs addのあとにtools/posting/cloud.mjs migrateを実行すると、ここに表示されます。",
    );
    expect(title()).toBe("2025年3月");
  });

  it("filters grid and detail by platform while the filter buttons stay built from all posts", () => {
    show({
      schedule: schedule(post("ig", "2025-03-05T01:00:00Z", { platforms: ["instagram"] }), post("th", "2025-03-05T02:00:00Z", { platforms: ["threads", "facebook"] })),
    });
    const filters = () => within(screen.getByRole("group", { name: "投稿先で絞り込み" })).getAllByRole("button");
    expect(filters().map((entry) => [entry.textContent, entry.getAttribute("aria-pressed")])).toEqual([
      ["すべて", "true"],
      ["Instagram", "false"],
      ["Facebook", "false"],
      ["Threads", "false"],
    ]);
    fireEvent.click(button("Threads"));
    expect(chips()).toEqual(["11:00 N thのタイトル"]);
    expect(detailTitles()).toEqual(["thのタイトル"]);
    expect(filters()).toHaveLength(4);
    expect(button("Threads").getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(button("すべて"));
    expect(detailTitles()).toEqual(["igのタイトル", "thのタイトル"]);
  });
});

describe("day detail", () => {
  it("shows the head, caption, media, Business Suite link, notes and published platforms", async () => {
    env.commands["plugin:opener|open_url"] = () => null;
    show({
      schedule: schedule(
        post("p", "2025-03-05T01:00:00Z", {
          caption: "一行目\n二行目",
          platforms: ["instagram", "threads"],
          notes: "マニュアルタブから追加",
          status: "published",
          publishedUrls: { instagram: "https://instagram.example/p/1", threads: "https://threads.example/t/1" },
        }),
      ),
    });
    const item = document.querySelector(".posting-calendar__post") as HTMLElement;
    expect(item.querySelector("header")!.textContent).toBe("pのタイトル公開済み10:00 · Instagram + Threads · アカウント norbia");
    expect(item.querySelector(".posting-calendar__caption")!.textContent).toBe("一行目\n二行目");
    expect(item.querySelector(".posting-calendar__notes")!.textContent).toBe("マニュアルタブから追加");
    expect(item.querySelector(".posting-calendar__published")!.textContent).toBe("投稿済み: Instagram / Threads");
    expect(item.querySelector("code")!.textContent).toBe("accounts/norbia/manual-posts/p.mp4");
    // One column in the detail's order: the caption, the preview under it, then the media path,
    // the notes and where it went.
    expect(Array.from(item.children, (child) => child.className)).toEqual(["posting-calendar__post-head", "posting-calendar__post-body", "posting-calendar__actions"]);
    expect(Array.from(item.querySelector(".posting-calendar__post-body")!.children, (child) => child.className)).toEqual([
      "posting-calendar__caption",
      "posting-calendar__post-media",
      "posting-calendar__media",
      "posting-calendar__notes",
      "posting-calendar__published",
    ]);
    // A published post offers neither scheduling nor publishing.
    expect(
      within(item)
        .getAllByRole("button")
        .map((entry) => entry.textContent),
    ).toEqual(["接続を検証", "Dry-runで確認"]);

    const link = screen.getByRole("link", { name: "Business Suiteで開く" });
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    await act(async () => link.dispatchEvent(click));
    expect(click.defaultPrevented).toBe(true);
    expect(env.calls).toEqual([{ cmd: "plugin:opener|open_url", args: { url: "https://business.facebook.com/latest/home?asset_id=a1&business_id=b1" } }]);
  });

  it.each([
    ["draft", ["接続を検証", "Dry-runで確認", "予約を確定（時刻に自動投稿）", "今すぐ投稿…"]],
    ["scheduled", ["接続を検証", "Dry-runで確認", "予約を解除", "今すぐ投稿…"]],
    ["failed", ["接続を検証", "Dry-runで確認"]],
  ] as const)("offers the actions of a %s post", (status, names) => {
    show({ schedule: schedule(post("p", "2025-03-05T01:00:00Z", { status })) });
    expect(
      within(detail()!)
        .getAllByRole("button")
        .map((entry) => entry.textContent),
    ).toEqual(names);
  });
});

describe("actions", () => {
  const twoPosts = () => schedule(post("a", "2025-03-05T01:00:00Z"), post("b", "2025-03-05T02:00:00Z", { status: "scheduled" }));
  const items = () => Array.from(document.querySelectorAll(".posting-calendar__post")) as HTMLElement[];

  it("runs a dry run once however fast it is clicked, and shows the answer under its post", async () => {
    const answer = deferred<unknown>();
    env.commands.publish_scheduled_post = () => answer.promise;
    show({ schedule: twoPosts() });
    const dryRun = within(items()[0]!).getByRole("button", { name: "Dry-runで確認" });
    fireEvent.click(dryRun);
    fireEvent.click(dryRun);
    expect(screen.getAllByText("実行しています…（動画のアップロードは数分かかることがあります）")).toHaveLength(2);
    expect(
      within(detail()!)
        .getAllByRole("button")
        .every((entry) => (entry as HTMLButtonElement).disabled),
    ).toBe(true);
    await act(async () => answer.resolve({ ok: true, platforms: ["instagram"] }));
    expect(env.calls).toEqual([{ cmd: "publish_scheduled_post", args: { root: "/repo", postId: "a", live: false } }]);
    expect(items()[0]!.querySelector("pre")!.textContent).toBe('dry-run 完了（送信していません）:\n{\n  "ok": true,\n  "platforms": [\n    "instagram"\n  ]\n}');
    expect(items()[1]!.querySelector("pre")).toBeNull();
  });

  it("verifies the post's account and lists what the check found", async () => {
    env.commands.verify_meta_connection = () => ({ ok: false, pageName: "ノルビア", problems: ["Instagram未連携"] });
    show({ schedule: twoPosts() });
    await act(async () => fireEvent.click(within(items()[1]!).getByRole("button", { name: "接続を検証" })));
    expect(env.calls).toEqual([{ cmd: "verify_meta_connection", args: { root: "/repo", account: "norbia" } }]);
    expect(items()[1]!.querySelector("pre")!.textContent).toBe("✗ 接続に問題があります\n✓ Facebookページ: ノルビア\n✗ Instagram未連携");
  });

  it("schedules and unschedules through the tools, then asks the frame to reload", async () => {
    env.commands.set_post_status = () => ({ ok: true });
    const { onScheduleChanged } = show({ schedule: twoPosts() });
    await act(async () => fireEvent.click(button("予約を確定（時刻に自動投稿）")));
    expect(items()[0]!.querySelector("pre")!.textContent).toBe("予約を確定しました。Cloud設定済みならPCを閉じていても30分ごとのcronが自動投稿します");
    await act(async () => fireEvent.click(button("予約を解除")));
    expect(items()[1]!.querySelector("pre")!.textContent).toBe("予約を解除しました（下書きに戻しました）");
    expect(env.calls.map((call) => call.args)).toEqual([
      { root: "/repo", postId: "a", status: "scheduled" },
      { root: "/repo", postId: "b", status: "draft" },
    ]);
    expect(onScheduleChanged).toHaveBeenCalledTimes(2);
  });

  it("reports a failed action under its post and does not reload", async () => {
    env.commands.set_post_status = () => Promise.reject({ code: "posting_tool_failed", message: "ツールが失敗しました: boom" });
    const { onScheduleChanged } = show({ schedule: twoPosts() });
    await act(async () => fireEvent.click(button("予約を確定（時刻に自動投稿）")));
    expect(items()[0]!.querySelector("pre")!.textContent).toBe("エラー: ツールが失敗しました: boom");
    expect(onScheduleChanged).not.toHaveBeenCalled();
    env.commands.verify_meta_connection = () => Promise.reject(42);
    await act(async () => fireEvent.click(within(items()[0]!).getByRole("button", { name: "接続を検証" })));
    expect(items()[0]!.querySelector("pre")!.textContent).toBe("エラー: 実行に失敗しました。");
  });

  it("publishes only on the confirming second click; marking another post moves the mark", async () => {
    env.commands.publish_scheduled_post = () => ({ published: ["instagram"] });
    const { onScheduleChanged } = show({ schedule: twoPosts() });
    fireEvent.click(within(items()[0]!).getByRole("button", { name: "今すぐ投稿…" }));
    expect(env.calls).toEqual([]);
    expect(within(items()[0]!).getByRole("button", { name: "クリックで確定（今すぐ投稿）" }).className).toContain("--confirm");
    fireEvent.click(within(items()[1]!).getByRole("button", { name: "今すぐ投稿…" }));
    expect(within(items()[0]!).queryByRole("button", { name: "クリックで確定（今すぐ投稿）" })).toBeNull();
    await act(async () => fireEvent.click(within(items()[1]!).getByRole("button", { name: "クリックで確定（今すぐ投稿）" })));
    expect(env.calls).toEqual([{ cmd: "publish_scheduled_post", args: { root: "/repo", postId: "b", live: true, now: true } }]);
    expect(items()[1]!.querySelector("pre")!.textContent).toBe('投稿を実行しました:\n{\n  "published": [\n    "instagram"\n  ]\n}');
    expect(onScheduleChanged).toHaveBeenCalledTimes(1);
    expect(within(items()[1]!).getByRole("button", { name: "今すぐ投稿…" })).toBeTruthy();
  });
});

describe("refresh while publishing", () => {
  it("asks the frame every five seconds while a shown post is publishing, and stops after", async () => {
    vi.useFakeTimers({ toFake: ["Date", "setInterval", "clearInterval"], now: new Date("2025-03-01T00:00:00Z") });
    const publishing = schedule(post("p", "2025-03-05T01:00:00Z", { status: "publishing" }));
    const { onScheduleChanged, rerender } = show({ schedule: publishing });
    await act(async () => vi.advanceTimersByTime(PUBLISHING_REFRESH_MS - 1));
    expect(onScheduleChanged).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(1));
    await act(async () => vi.advanceTimersByTime(PUBLISHING_REFRESH_MS));
    expect(onScheduleChanged).toHaveBeenCalledTimes(2);
    // The filter hides the post, but the refresh looks at every shown post.
    fireEvent.click(button("すべて"));
    rerender(
      <PostingCalendar
        schedule={schedule(post("p", "2025-03-05T01:00:00Z", { status: "published" }))}
        accounts={accounts}
        root="/repo"
        accountSlug="norbia"
        onScheduleChanged={onScheduleChanged}
      />,
    );
    await act(async () => vi.advanceTimersByTime(PUBLISHING_REFRESH_MS * 3));
    expect(onScheduleChanged).toHaveBeenCalledTimes(2);
    expect(screen.getByText("2025年3月")).toBeTruthy();
  });

  it("does not stack reloads that outlast the period", async () => {
    vi.useFakeTimers({ toFake: ["Date", "setInterval", "clearInterval"], now: new Date("2025-03-01T00:00:00Z") });
    const slow = deferred<void>();
    const onScheduleChanged = vi.fn(() => slow.promise);
    show({ schedule: schedule(post("p", "2025-03-05T01:00:00Z", { status: "publishing" })), onScheduleChanged });
    await act(async () => vi.advanceTimersByTime(PUBLISHING_REFRESH_MS * 3));
    expect(onScheduleChanged).toHaveBeenCalledTimes(1);
    await act(async () => slow.resolve());
    await act(async () => vi.advanceTimersByTime(PUBLISHING_REFRESH_MS));
    expect(onScheduleChanged).toHaveBeenCalledTimes(2);
  });
});

describe("media preview", () => {
  const preview = () => detail()!.querySelector(".posting-calendar__post > :nth-child(2), .posting-calendar__post")!;

  it.each([
    ["accounts/norbia/manual-posts/p.TXT", "p.posting-media-preview__text", "文章投稿です。投稿本文は上のキャプション欄で確認できます。"],
    ["accounts/norbia/manual-posts/p.webp", "img", ""],
    ["accounts/norbia/manual-posts/p.mov", "video", ""],
  ])("shows %s by its extension", (media, selector, text) => {
    show({ schedule: schedule(post("p", "2025-03-05T01:00:00Z", { media })) });
    const element = preview().querySelector(selector) as HTMLElement;
    expect(element.textContent).toBe(text);
    if (selector !== "p.posting-media-preview__text") {
      expect(element.getAttribute("src")).toBe(`tolmira-file://localhost/repo/${media}`);
    }
  });

  it("shows the missing text when the element cannot load it", () => {
    show({ schedule: schedule(post("p", "2025-03-05T01:00:00Z", { media: "public/a.png" })) });
    fireEvent.error(preview().querySelector("img")!);
    expect(preview().querySelector(".posting-media-preview__missing")!.textContent).toBe(
      "プレビュー素材を確認できません。ローカル正本またはCloudメディアを確認してください: public/a.png",
    );
  });

  it("resolves a cloud reference to the local file, and shows the missing text when it cannot", async () => {
    const found = deferred<string>();
    env.commands.resolve_posting_preview = ({ postId }) => (postId === "found" ? found.promise : Promise.reject({ code: "gone", message: "gone" }));
    show({
      schedule: schedule(post("found", "2025-03-05T01:00:00Z", { media: "cloud:media/found" }), post("gone", "2025-03-05T02:00:00Z", { media: "cloud:media/gone" })),
    });
    expect(screen.getAllByText("Cloud素材のプレビューを準備しています…")).toHaveLength(2);
    await act(async () => {});
    expect(screen.getAllByText("Cloud素材のプレビューを準備しています…")).toHaveLength(1);
    await act(async () => found.resolve("/repo/accounts/norbia/manual-posts/found.mp4"));
    expect(document.querySelector("video")!.getAttribute("src")).toBe("tolmira-file://localhost/repo/accounts/norbia/manual-posts/found.mp4");
    expect(screen.getByText("cloud:media/gone", { selector: ".posting-media-preview__missing code" })).toBeTruthy();
    expect(env.calls.map((call) => call.args)).toEqual([
      { root: "/repo", postId: "found", media: "cloud:media/found" },
      { root: "/repo", postId: "gone", media: "cloud:media/gone" },
    ]);
  });

  it("shows nothing for a post without media", () => {
    show({ schedule: schedule(post("p", "2025-03-05T01:00:00Z", { media: "" })) });
    expect(detail()!.querySelector("[class^='posting-media-preview']")).toBeNull();
  });
});

describe("rolling generation panel", () => {
  it("stands above the calendar for a type A account and not for type B or without an account", () => {
    show({ accounts: [account("norbia", { accountType: "A" })] });
    expect(screen.getByRole("region", { name: "7日分の自動生成" })).toBeTruthy();
    cleanup();
    show();
    expect(screen.queryByRole("region", { name: "7日分の自動生成" })).toBeNull();
    cleanup();
    show({ accounts: [account("norbia", { accountType: "A" })], accountSlug: undefined });
    expect(screen.queryByRole("region", { name: "7日分の自動生成" })).toBeNull();
    expect(commands()).toEqual([]);
  });
});
