// The calendar's rules: local dates and times of posts, the Monday-first month grid, grouping by
// day, the month the view opens on, and the texts made from the posting tools' answers.
import type { MetaBusinessLink } from "./metaBusiness";
import { type PostStatus, type ScheduledPost, postingPlatforms } from "./schedule";

export const postStatusLabels: Readonly<Record<PostStatus, string>> = Object.freeze({
  draft: "下書き",
  scheduled: "予約済み",
  publishing: "投稿処理中",
  published: "公開済み",
  failed: "失敗",
});

export const weekdayLabels = Object.freeze(["月", "火", "水", "木", "金", "土", "日"]);

const platformLabels: ReadonlyMap<string, string> = new Map(postingPlatforms.map((platform) => [platform.id, platform.label]));

/** The platform's display label; an id the program does not know is shown as it is. */
export function platformLabel(platform: string): string {
  return platformLabels.get(platform) ?? platform;
}

/** The known platforms any of the posts targets, in display order. */
export function platformsInPosts(posts: readonly Pick<ScheduledPost, "platforms">[]): string[] {
  const used = new Set<string>(posts.flatMap((post) => post.platforms));
  return postingPlatforms.map((platform) => platform.id).filter((id) => used.has(id));
}

const two = (value: number) => String(value).padStart(2, "0");

function localDateKey(date: Date): string {
  return `${String(date.getFullYear()).padStart(4, "0")}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

/** The local calendar date of the instant, "YYYY-MM-DD"; "" for a time the date parser refuses. */
export function dayKey(time: string): string {
  const date = new Date(time);
  return Number.isNaN(date.getTime()) ? "" : localDateKey(date);
}

/** The local time of the instant, "HH:MM" on a 24-hour clock; "" for a time the parser refuses. */
export function timeOfDay(time: string): string {
  const date = new Date(time);
  return Number.isNaN(date.getTime()) ? "" : `${two(date.getHours())}:${two(date.getMinutes())}`;
}

export interface CalendarCell {
  dateKey: string;
  dayOfMonth: number;
  inMonth: boolean;
}

export const CALENDAR_WEEKS = 6;

/**
 * Six Monday-first weeks around the month (index 0..11). Each cell is built from the date's own
 * parts at local noon, so month lengths and daylight-saving changes need no special case.
 */
export function calendarMonthGrid(year: number, month: number): CalendarCell[] {
  const first = new Date(year, month, 1, 12);
  const offset = (first.getDay() + 6) % 7;
  const cells: CalendarCell[] = [];
  for (let index = 0; index < CALENDAR_WEEKS * 7; index += 1) {
    const date = new Date(first.getFullYear(), first.getMonth(), 1 - offset + index, 12);
    cells.push({ dateKey: localDateKey(date), dayOfMonth: date.getDate(), inMonth: date.getMonth() === first.getMonth() });
  }
  return cells;
}

/** Posts by the local date of their time, each day's posts in input order. */
export function groupPostsByDay<P extends Pick<ScheduledPost, "scheduledAt">>(posts: readonly P[]): Map<string, P[]> {
  const days = new Map<string, P[]>();
  for (const post of posts) {
    const key = dayKey(post.scheduledAt);
    const day = days.get(key);
    if (day) day.push(post);
    else days.set(key, [post]);
  }
  return days;
}

export interface CalendarPosition {
  year: number;
  month: number;
  selectedDay: string | undefined;
}

/**
 * The month and day the calendar opens on: the first post due now or later, else the last post
 * (posts are in time order); without posts, the current month with no day selected.
 */
export function initialCalendarPosition(posts: readonly Pick<ScheduledPost, "scheduledAt">[], now: Date = new Date()): CalendarPosition {
  const upcoming = posts.find((post) => Date.parse(post.scheduledAt) >= now.getTime()) ?? posts[posts.length - 1];
  const date = upcoming ? new Date(upcoming.scheduledAt) : now;
  return { year: date.getFullYear(), month: date.getMonth(), selectedDay: upcoming ? localDateKey(date) : undefined };
}

/** The displayed month moved by `delta` months, across year ends. */
export function shiftMonth(year: number, month: number, delta: number): { year: number; month: number } {
  const index = year * 12 + month + delta;
  return { year: Math.floor(index / 12), month: ((index % 12) + 12) % 12 };
}

/** The Meta Business Suite home of the linked page. */
export function businessSuiteUrl(link: Pick<MetaBusinessLink, "assetId" | "businessId">): string {
  const query = `asset_id=${encodeURIComponent(link.assetId)}&business_id=${encodeURIComponent(link.businessId)}`;
  return `https://business.facebook.com/latest/home?${query}`;
}

function record(value: unknown): Record<string, unknown> {
  return typeof value === "object" && value !== null ? (value as Record<string, unknown>) : {};
}

/** The lines shown for an answer of the connection check (one tool answer, read defensively). */
export function verificationLines(answer: unknown): string[] {
  const { ok, pageName, igUsername, problems } = record(answer);
  const lines = [ok === true ? "✓ 接続は正常です" : "✗ 接続に問題があります"];
  if (typeof pageName === "string") lines.push(`✓ Facebookページ: ${pageName}`);
  if (typeof igUsername === "string") lines.push(`✓ Instagram: @${igUsername}`);
  if (Array.isArray(problems)) for (const problem of problems) lines.push(`✗ ${String(problem)}`);
  return lines;
}

/** A tool's answer as the user reads it: JSON indented by two spaces. */
export function answerText(answer: unknown): string {
  return JSON.stringify(answer ?? null, null, 2) ?? String(answer);
}
