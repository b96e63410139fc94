import { PLATFORMS, localDateTimeToUtc } from "./format";
import type { PlatformName, PostApproval, PostConfirmations, ProjectSessionView, StudioPost, StudioPostInput } from "./types";

/** The platforms the company has connected: those whose connection status is "ready". */
export function readyPlatformNames(session: ProjectSessionView | undefined): string[] {
  if (!session || !Array.isArray(session.platforms)) return [];
  const names: string[] = [];
  for (const entry of session.platforms as unknown[]) {
    if (typeof entry !== "object" || entry === null) continue;
    const { platform, connection_status: status } = entry as { platform?: unknown; connection_status?: unknown };
    if (status === "ready" && typeof platform === "string") names.push(platform);
  }
  return names;
}

export interface PlatformChoice {
  platform: PlatformName;
  ready: boolean;
  locked: boolean;
  selected: boolean;
  disabled: boolean;
  note: string;
}

/**
 * Instagram takes no text-only post, so it stays locked until a medium is attached. A platform
 * that is no longer ready keeps its selection and cannot be changed.
 */
export function platformChoices(ready: readonly string[], selected: readonly string[], mediaAttached: boolean): PlatformChoice[] {
  return PLATFORMS.map((platform) => {
    const isReady = ready.includes(platform);
    const locked = platform === "instagram" && !mediaAttached;
    return {
      platform,
      ready: isReady,
      locked,
      selected: selected.includes(platform),
      disabled: !isReady || locked,
      note: !isReady ? "企業側で未接続" : locked ? "素材を追加すると選択できます" : "接続済み",
    };
  });
}

export function togglePlatform(selected: readonly string[], platform: string): string[] {
  return selected.includes(platform) ? selected.filter((name) => name !== platform) : [...selected, platform];
}

export interface EditorFields {
  title: string;
  caption: string;
  selected: string[];
  overrides: Record<string, string>;
  mediaIds: string[];
}

export function initialEditorFields(post: StudioPost | undefined, ready: readonly string[]): EditorFields {
  if (!post) {
    return { title: "", caption: "", selected: ready.filter((name) => name !== "instagram"), overrides: {}, mediaIds: [] };
  }
  return {
    title: post.title ?? "",
    caption: post.common_caption ?? "",
    selected: Array.isArray(post.platforms) ? [...post.platforms] : [],
    overrides: { ...(post.platform_overrides ?? {}) },
    mediaIds: Array.isArray(post.media_ids) ? [...post.media_ids] : [],
  };
}

/** The checks made before anything is sent; the failure's text goes through the error table. */
export function checkBeforeSave(fields: Pick<EditorFields, "selected" | "mediaIds">): Error | null {
  if (fields.selected.length === 0) return new Error("投稿先を1つ以上選んでください");
  if (fields.selected.includes("instagram") && fields.mediaIds.length === 0) return new Error("instagram_media_required");
  return null;
}

/** Overrides go out as held, untrimmed and including platforms no longer selected. */
export function buildPostInput(fields: EditorFields): StudioPostInput {
  const title = fields.title.trim();
  return {
    ...(title === "" ? {} : { title }),
    commonCaption: fields.caption.trim(),
    platformOverrides: fields.overrides,
    platforms: fields.selected,
    mediaIds: fields.mediaIds,
  };
}

export const CONFIRMATION_STATEMENTS: readonly (readonly [keyof PostConfirmations, string])[] = [
  ["targetsAndContent", "投稿先と本文・素材を確認しました"],
  ["rightsAndConsent", "素材の権利と出演者の同意を確認しました"],
  ["privacyAndConfidentiality", "個人情報・機密情報が含まれないことを確認しました"],
  ["prohibitedExpressions", "禁止表現・誤解を招く表現がないことを確認しました"],
];

export type ApprovalMode = "now" | "scheduled";

/**
 * The service books only instants on the hour or half hour; a typed 18:15 fails here with its
 * code, before anything is sent, rather than as a refusal.
 */
export function checkScheduleSlot(utc: string): string {
  const instant = new Date(utc);
  if (instant.getUTCMinutes() % 30 !== 0 || instant.getUTCSeconds() !== 0 || instant.getUTCMilliseconds() !== 0) {
    throw new Error("invalid_schedule_slot");
  }
  return utc;
}

/** Throws before any request when a booking's time is empty, unreadable or off the half-hour grid. */
export function buildApproval(mode: ApprovalMode, localTime: string): PostApproval {
  return {
    scheduledAtUtc: mode === "now" ? null : checkScheduleSlot(localDateTimeToUtc(localTime)),
    confirmations: {
      targetsAndContent: true,
      rightsAndConsent: true,
      privacyAndConfidentiality: true,
      prohibitedExpressions: true,
    },
  };
}

export function countPosts(posts: readonly StudioPost[]) {
  const count = (statuses: readonly string[]) => posts.filter((post) => statuses.includes(post.status)).length;
  return {
    drafts: count(["draft"]),
    booked: count(["approved", "scheduled", "dispatching"]),
    published: count(["published", "partial"]),
  };
}

export type PostCounts = ReturnType<typeof countPosts>;

function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((value, index) => value === b[index]);
}

function sameTexts(a: Readonly<Record<string, string>>, b: Readonly<Record<string, string>>): boolean {
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  return [...keys].every((key) => (a[key] ?? "") === (b[key] ?? ""));
}

/** Whether leaving the editor would throw away something typed or uploaded since it opened. */
export function editorHasChanges(initial: EditorFields, current: EditorFields, uploaded: boolean): boolean {
  return (
    uploaded ||
    current.title !== initial.title ||
    current.caption !== initial.caption ||
    !sameList(current.selected, initial.selected) ||
    !sameTexts(current.overrides, initial.overrides) ||
    !sameList(current.mediaIds, initial.mediaIds)
  );
}

/** The text each platform of a post goes out with: its own override, else the common caption. */
export function platformTexts(post: Pick<StudioPost, "platforms" | "platform_overrides" | "common_caption">): { platform: string; text: string }[] {
  const overrides = post.platform_overrides ?? {};
  const caption = post.common_caption ?? "";
  return (Array.isArray(post.platforms) ? post.platforms : []).map((platform) => {
    const own = overrides[platform];
    return { platform, text: typeof own === "string" && own.trim() !== "" ? own : caption };
  });
}
