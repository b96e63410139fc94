// The posting schedule as the web side reads it: whatever load_posting_schedule answers (the cloud
// tool's document or the local file, unchecked natively) becomes a document of well-formed posts
// sorted by time, which every view of the schedule goes through.

export type PostStatus = "draft" | "scheduled" | "publishing" | "published" | "failed";

export type PostingPlatformId = "instagram" | "facebook" | "x" | "youtube_shorts" | "threads" | "tiktok";

export interface PostingPlatform {
  id: PostingPlatformId;
  label: string;
}

/** The platforms a post can target, in display order. */
export const postingPlatforms: readonly PostingPlatform[] = Object.freeze([
  { id: "instagram", label: "Instagram" },
  { id: "facebook", label: "Facebook" },
  { id: "x", label: "X" },
  { id: "youtube_shorts", label: "YouTube Shorts" },
  { id: "threads", label: "Threads" },
  { id: "tiktok", label: "TikTok" },
] as const);

export interface ScheduledPost {
  id: string;
  account: string;
  title: string;
  platforms: PostingPlatformId[];
  /** Root-relative media path with "/" separators, or a "cloud:" reference of the tools. */
  media: string;
  caption: string;
  /** ISO 8601 date and time as stored; the manual post view sends UTC with milliseconds. */
  scheduledAt: string;
  status: PostStatus;
  notes?: string;
  /** Written by the tools after publishing: platform id to the published post's URL. */
  publishedUrls?: Record<string, unknown>;
}

export interface PostingScheduleDocument {
  schemaVersion: 1;
  posts: ScheduledPost[];
}

/** The schedule before anything is loaded, and after loading fails. */
export const emptyPostingSchedule: Readonly<PostingScheduleDocument> = Object.freeze({
  schemaVersion: 1,
  posts: Object.freeze([]) as unknown as ScheduledPost[],
});

const statuses: ReadonlySet<string> = new Set<PostStatus>(["draft", "scheduled", "publishing", "published", "failed"]);
const platformIds: ReadonlySet<string> = new Set(postingPlatforms.map((platform) => platform.id));

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

function text(value: unknown, fallback: string): string {
  return typeof value === "string" ? value : fallback;
}

function readPost(entry: unknown): { post: ScheduledPost; time: number } | null {
  if (!isRecord(entry)) return null;
  const { id, account, scheduledAt } = entry;
  if (typeof id !== "string" || typeof account !== "string" || typeof scheduledAt !== "string") return null;
  const time = Date.parse(scheduledAt);
  if (Number.isNaN(time)) return null;
  const platforms = Array.isArray(entry.platforms) ? entry.platforms.filter((name): name is PostingPlatformId => typeof name === "string" && platformIds.has(name)) : [];
  const status = typeof entry.status === "string" && statuses.has(entry.status) ? (entry.status as PostStatus) : "draft";
  const post: ScheduledPost = {
    id,
    account,
    title: text(entry.title, id),
    platforms,
    media: text(entry.media, ""),
    caption: text(entry.caption, ""),
    scheduledAt,
    status,
  };
  if (typeof entry.notes === "string") post.notes = entry.notes;
  if (isRecord(entry.publishedUrls)) post.publishedUrls = entry.publishedUrls;
  return { post, time };
}

/**
 * Any answer of load_posting_schedule as a schedule document: entries without a string id and
 * account or with a time the date parser refuses are dropped, the rest keep only the members the
 * views read and are ordered by instant (equal instants keep their order). Anything that is not a
 * document with a posts list reads as the empty schedule.
 */
export function normalizePostingSchedule(value: unknown): PostingScheduleDocument {
  if (!isRecord(value) || !Array.isArray(value.posts)) return { schemaVersion: 1, posts: [] };
  const read = value.posts.map(readPost).filter((entry): entry is { post: ScheduledPost; time: number } => entry !== null);
  read.sort((a, b) => a.time - b.time);
  return { schemaVersion: 1, posts: read.map((entry) => entry.post) };
}
