// @vitest-environment node
import { describe, expect, it } from "vitest";
import { eachTestInTimeZone } from "../shell/testTimeZone";
import {
  businessSuiteUrl,
  calendarMonthGrid,
  dayKey,
  groupPostsByDay,
  initialCalendarPosition,
  platformLabel,
  platformsInPosts,
  shiftMonth,
  timeOfDay,
  verificationLines,
} from "./calendar";
import { post } from "./testPosting";

describe("local dates and times in Tokyo", () => {
  eachTestInTimeZone("Asia/Tokyo");

  it.each([
    ["2025-03-31T14:30:00Z", "2025-03-31", "23:30"],
    ["2025-03-31T15:30:00.000Z", "2025-04-01", "00:30"],
    ["2025-03-02T10:00:00+09:00", "2025-03-02", "10:00"],
    ["2025-12-31T15:05:00Z", "2026-01-01", "00:05"],
    ["not a date", "", ""],
  ])("%s is on %s at %s", (time, day, clock) => {
    expect([dayKey(time), timeOfDay(time)]).toEqual([day, clock]);
  });

  it("groups posts by their local day, keeping the input order within a day", () => {
    const days = groupPostsByDay([post("late", "2025-03-31T14:30:00Z"), post("next", "2025-03-31T15:30:00Z"), post("early", "2025-03-30T23:00:00Z")]);
    expect(Object.fromEntries([...days].map(([key, posts]) => [key, posts.map((entry) => entry.id)]))).toEqual({
      "2025-03-31": ["late", "early"],
      "2025-04-01": ["next"],
    });
  });

  it("opens on the first post due now or later, else on the last post, else on this month", () => {
    const now = new Date("2025-06-10T00:00:00Z");
    const posts = [post("a", "2025-05-01T01:00:00Z"), post("b", "2025-06-20T16:00:00Z"), post("c", "2025-08-01T01:00:00Z")];
    expect(initialCalendarPosition(posts, now)).toEqual({ year: 2025, month: 5, selectedDay: "2025-06-21" });
    expect(initialCalendarPosition(posts.slice(0, 1), now)).toEqual({ year: 2025, month: 4, selectedDay: "2025-05-01" });
    expect(initialCalendarPosition([], now)).toEqual({ year: 2025, month: 5, selectedDay: undefined });
  });
});

describe("month grid", () => {
  eachTestInTimeZone("America/New_York");

  const keys = (year: number, month: number) => calendarMonthGrid(year, month).map((cell) => cell.dateKey);

  it("starts on the Monday on or before the first and holds six full weeks", () => {
    const march = calendarMonthGrid(2025, 2); // 1 March 2025 is a Saturday
    expect(march).toHaveLength(42);
    expect(march[0]).toEqual({ dateKey: "2025-02-24", dayOfMonth: 24, inMonth: false });
    expect(march[5]).toEqual({ dateKey: "2025-03-01", dayOfMonth: 1, inMonth: true });
    expect(march[41]).toEqual({ dateKey: "2025-04-06", dayOfMonth: 6, inMonth: false });
    expect(keys(2025, 8)[0]).toBe("2025-09-01"); // a month that begins on a Monday
    expect(keys(2026, 1)[0]).toBe("2026-01-26"); // February 2026 begins on a Sunday
  });

  it("counts every day once across the daylight-saving changes and the year end", () => {
    for (const [year, month] of [
      [2025, 2],
      [2025, 10],
      [2025, 11],
    ] as const) {
      const days = keys(year, month).map((key) => Date.parse(`${key}T00:00:00Z`) / 86_400_000);
      expect(days.slice(1).map((day, index) => day - days[index]!)).toEqual(Array(41).fill(1));
    }
    const december = calendarMonthGrid(2025, 11);
    expect(december.filter((cell) => cell.inMonth)).toHaveLength(31);
    expect(december.at(-1)).toEqual({ dateKey: "2026-01-11", dayOfMonth: 11, inMonth: false });
  });

  it("moves months across year ends", () => {
    expect([shiftMonth(2025, 0, -1), shiftMonth(2025, 11, 1), shiftMonth(2025, 5, 1)]).toEqual([
      { year: 2024, month: 11 },
      { year: 2026, month: 0 },
      { year: 2025, month: 6 },
    ]);
  });
});

describe("labels and addresses", () => {
  it("names platforms in display order and leaves unknown ids as they are", () => {
    const posts = [post("a", "2025-01-01T00:00:00Z", { platforms: ["threads", "instagram"] }), { platforms: ["tiktok", "myspace"] as never }];
    expect(platformsInPosts(posts)).toEqual(["instagram", "threads", "tiktok"]);
    expect([platformLabel("youtube_shorts"), platformLabel("myspace")]).toEqual(["YouTube Shorts", "myspace"]);
  });

  it("builds the Business Suite home with both ids encoded, asset first", () => {
    expect(businessSuiteUrl({ businessId: "12&3", assetId: "9 9/x" })).toBe("https://business.facebook.com/latest/home?asset_id=9%209%2Fx&business_id=12%263");
  });

  it("turns a connection check into lines", () => {
    expect(verificationLines({ ok: true, pageName: "ノルビア", igUsername: "norbia", problems: [] })).toEqual([
      "✓ 接続は正常です",
      "✓ Facebookページ: ノルビア",
      "✓ Instagram: @norbia",
    ]);
    expect(verificationLines({ ok: false, problems: ["トークン期限切れ", "権限不足"] })).toEqual(["✗ 接続に問題があります", "✗ トークン期限切れ", "✗ 権限不足"]);
    expect(verificationLines(null)).toEqual(["✗ 接続に問題があります"]);
  });
});
