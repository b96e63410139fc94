// @vitest-environment node
import { describe, expect, it } from "vitest";
import { eachTestInTimeZone } from "../shell/testTimeZone";
import { emptyPostingSchedule, normalizePostingSchedule, postingPlatforms } from "./schedule";

eachTestInTimeZone("Asia/Tokyo");

const entry = (id: string, scheduledAt: unknown, more: Record<string, unknown> = {}) => ({
  id,
  account: "acme",
  scheduledAt,
  ...more,
});
const ids = (value: unknown) => normalizePostingSchedule(value).posts.map((post) => post.id);

describe("normalizePostingSchedule", () => {
  it("reads anything but a document with a posts list as the empty schedule", () => {
    for (const value of [null, undefined, 1, "posts", [], {}, { posts: {} }, { posts: "[]" }]) {
      expect(normalizePostingSchedule(value)).toEqual({ schemaVersion: 1, posts: [] });
    }
    expect(normalizePostingSchedule({ schemaVersion: 7, posts: [] })).toEqual(emptyPostingSchedule);
  });

  it("orders by instant, not by text, and keeps the order of equal instants", () => {
    const posts = [
      entry("utc-nine", "2025-03-02T09:00:00Z"),
      entry("tokyo-ten", "2025-03-02T10:00:00+09:00"),
      entry("same-a", "2025-03-03T00:00:00.000Z"),
      entry("local-nine", "2025-03-03T09:00:00"),
      entry("same-b", "2025-03-03T00:00:00Z"),
    ];
    // 10:00 in Tokyo is 01:00 UTC; a time without an offset is Tokyo time here.
    expect(ids({ posts })).toEqual(["tokyo-ten", "utc-nine", "same-a", "local-nine", "same-b"]);
  });

  it("drops entries without a string id and account or a time the date parser accepts", () => {
    const posts = [
      entry("kept", "2025-03-02T09:00:00Z"),
      entry("not-a-date", "soon"),
      entry("number-time", 1740906000000),
      { id: "no-account", scheduledAt: "2025-03-02T09:00:00Z" },
      { id: 7, account: "acme", scheduledAt: "2025-03-02T09:00:00Z" },
      "a string",
      null,
      ["list"],
    ];
    expect(ids({ posts })).toEqual(["kept"]);
  });

  it("keeps only the members the views read, with their defaults", () => {
    const read = normalizePostingSchedule({
      posts: [
        entry("full", "2025-03-02T09:00:00Z", {
          title: "告知",
          caption: "本文",
          media: "media/clip.mp4",
          platforms: ["tiktok", "mastodon", 3, "instagram", "instagram"],
          status: "published",
          notes: "メモ",
          publishedUrls: { instagram: "https://instagram.example/p/1" },
          extra: true,
        }),
        entry("bare", "2025-03-03T09:00:00Z", {
          title: 5,
          platforms: "instagram",
          status: "queued",
          notes: 1,
          publishedUrls: null,
        }),
      ],
    });
    expect(read.posts).toEqual([
      {
        id: "full",
        account: "acme",
        title: "告知",
        platforms: ["tiktok", "instagram", "instagram"],
        media: "media/clip.mp4",
        caption: "本文",
        scheduledAt: "2025-03-02T09:00:00Z",
        status: "published",
        notes: "メモ",
        publishedUrls: { instagram: "https://instagram.example/p/1" },
      },
      {
        id: "bare",
        account: "acme",
        title: "bare",
        platforms: [],
        media: "",
        caption: "",
        scheduledAt: "2025-03-03T09:00:00Z",
        status: "draft",
      },
    ]);
    expect(Object.keys(read.posts[1] ?? {})).not.toContain("notes");
    expect(Object.keys(read.posts[1] ?? {})).not.toContain("publishedUrls");
  });

  it("accepts every status the tools write", () => {
    const statuses = ["draft", "scheduled", "publishing", "published", "failed"];
    const posts = statuses.map((status, i) => entry(`p${i}`, `2025-03-0${i + 1}T00:00:00Z`, { status }));
    expect(normalizePostingSchedule({ posts }).posts.map((post) => post.status)).toEqual(statuses);
  });
});

describe("the schedule constants", () => {
  it("lists the platforms in display order", () => {
    expect(postingPlatforms.map(({ id, label }) => `${id}:${label}`)).toEqual([
      "instagram:Instagram",
      "facebook:Facebook",
      "x:X",
      "youtube_shorts:YouTube Shorts",
      "threads:Threads",
      "tiktok:TikTok",
    ]);
  });

  it("cannot be changed by a caller", () => {
    expect(emptyPostingSchedule).toEqual({ schemaVersion: 1, posts: [] });
    const [post] = normalizePostingSchedule({ posts: [entry("p", "2025-03-02T09:00:00Z")] }).posts;
    expect(post).toBeDefined();
    if (post !== undefined) expect(() => emptyPostingSchedule.posts.push(post)).toThrow();
    expect(Object.isFrozen(postingPlatforms)).toBe(true);
  });
});
