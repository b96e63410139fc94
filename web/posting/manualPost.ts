// Rules of the manual post view: its kinds and platforms, when a caption can be asked for and a
// draft saved, the post id of a save, and the scheduled time between the input and the schedule.

export type ManualSourceKind = "video" | "image" | "text";
export type ManualPlatform = "instagram" | "facebook" | "threads";

export interface ManualSourceFrame {
  name: string;
  mimeType: string;
  dataBase64: string;
}

/** What the native preview of a picked file answers. */
export interface ManualSourcePreview {
  kind: string;
  contentType: string;
  fileName: string;
  frames: ManualSourceFrame[];
}

/** What the native import or text save answers: where the source now lies under the root. */
export interface ImportedManualSource {
  relativePath: string;
  kind: string;
  contentType: string;
  fileName: string;
}

export interface PickedSource extends ManualSourcePreview {
  path: string;
}

export const manualSourceKinds: readonly { kind: ManualSourceKind; label: string; icon: string; detail: string }[] = Object.freeze([
  { kind: "video", label: "動画", icon: "▶", detail: "MP4 / MOV / WebM" },
  { kind: "image", label: "写真", icon: "▧", detail: "JPEG / PNG / WebP" },
  { kind: "text", label: "文章", icon: "Aa", detail: "本文を直接入力" },
]);

export const manualPlatforms: readonly { platform: ManualPlatform; label: string; mark: string }[] = Object.freeze([
  { platform: "instagram", label: "Instagram", mark: "IG" },
  { platform: "facebook", label: "Facebook", mark: "f" },
  { platform: "threads", label: "Threads", mark: "@" },
]);

export const MANUAL_TEXT_LIMIT = 10000;
export const MANUAL_GUIDANCE_LIMIT = 2000;
export const MANUAL_TITLE_LIMIT = 200;
export const MANUAL_CAPTION_LIMIT = 20000;

export function kindLabel(kind: ManualSourceKind): string {
  return manualSourceKinds.find((entry) => entry.kind === kind)?.label ?? kind;
}

export function kindIcon(kind: ManualSourceKind): string {
  return manualSourceKinds.find((entry) => entry.kind === kind)?.icon ?? "";
}

/** The file dialog of a kind: its title and its one filter. */
export function sourceDialogOptions(kind: "video" | "image") {
  return kind === "video"
    ? { directory: false, multiple: false, title: "投稿する動画を選択", filters: [{ name: "動画", extensions: ["mp4", "mov", "webm"] }] }
    : { directory: false, multiple: false, title: "投稿する写真を選択", filters: [{ name: "写真", extensions: ["jpg", "jpeg", "png", "webp"] }] };
}

/**
 * The platforms once the kind changes. Instagram takes no post of text alone, so choosing text
 * drops it, leaving Threads when nothing else was chosen; other kinds leave the choice alone.
 */
export function platformsForKind(platforms: readonly ManualPlatform[], kind: ManualSourceKind): ManualPlatform[] {
  if (kind !== "text") return [...platforms];
  const left = platforms.filter((platform) => platform !== "instagram");
  return left.length === 0 ? ["threads"] : left;
}

/** Ticking appends (the request lists platforms in the order they were chosen). */
export function withManualPlatform(platforms: readonly ManualPlatform[], platform: ManualPlatform, ticked: boolean): ManualPlatform[] {
  if (!ticked) return platforms.filter((entry) => entry !== platform);
  return platforms.includes(platform) ? [...platforms] : [...platforms, platform];
}

export interface ManualDraftInput {
  kind: ManualSourceKind;
  text: string;
  source: PickedSource | undefined;
  platforms: readonly ManualPlatform[];
  title: string;
  caption: string;
  scheduledAt: string;
}

export function readyForCaption(input: Pick<ManualDraftInput, "kind" | "text" | "source" | "platforms">): boolean {
  if (input.platforms.length === 0) return false;
  return input.kind === "text" ? input.text.trim() !== "" : input.source !== undefined;
}

export function readyToSave(input: ManualDraftInput): boolean {
  return readyForCaption(input) && input.title.trim() !== "" && input.caption.trim() !== "" && input.scheduledAt !== "";
}

/**
 * A fresh post id: "manual-", the slug's first 48 characters without trailing hyphens, the time in
 * base 36 and 8 characters of a random UUID, lower-cased. Made anew for every save attempt, so a
 * retry after a failed draft insertion never collides with the source already stored.
 */
export function manualPostId(slug: string, now: number = Date.now(), uuid: string = crypto.randomUUID()): string {
  const account = slug.slice(0, 48).replace(/-+$/, "");
  return `manual-${account}-${now.toString(36)}-${uuid.slice(0, 8)}`.toLowerCase();
}

const two = (value: number) => String(value).padStart(2, "0");

/** A local date and time as a datetime-local input holds it: "YYYY-MM-DDTHH:MM". */
export function localInputValue(date: Date): string {
  return `${String(date.getFullYear()).padStart(4, "0")}-${two(date.getMonth() + 1)}-${two(date.getDate())}T${two(date.getHours())}:${two(date.getMinutes())}`;
}

/** Tomorrow at 18:00 local time. */
export function defaultScheduledTime(now: Date = new Date()): string {
  return localInputValue(new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, 18, 0));
}

/** The input's local time as UTC with milliseconds and "Z"; undefined when it names no time. */
export function scheduledAtUtc(localValue: string): string | undefined {
  const match = /^(\d{4})-(\d{2})-(\d{2})T\d{2}:\d{2}(:\d{2}(\.\d{1,3})?)?$/.exec(localValue);
  if (!match) return undefined;
  // A date-time without an offset is local time to the date parser; a day the month lacks
  // (30 February) would roll over into the next month, so it is refused instead.
  const date = new Date(localValue);
  if (Number.isNaN(date.getTime())) return undefined;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const calendarDay = new Date(year, month - 1, day, 12);
  if (calendarDay.getFullYear() !== year || calendarDay.getMonth() !== month - 1 || calendarDay.getDate() !== day) return undefined;
  return date.toISOString();
}

/** The first still as a data address for the picked-file thumbnail, when it is well-formed. */
export function firstFrameDataUrl(frames: readonly ManualSourceFrame[] | undefined): string | undefined {
  const data = frames?.[0]?.dataBase64;
  if (typeof data !== "string" || data === "" || !/^[A-Za-z0-9+/]+={0,2}$/.test(data)) return undefined;
  // The stills are always JPEG; the type is fixed here rather than taken from the answer.
  return `data:image/jpeg;base64,${data}`;
}

/** A length with thousands separators, as the counters show it. */
export function countText(length: number): string {
  return length.toLocaleString("ja-JP");
}
