import { BridgeUnavailableError } from "../shell/bridge";
import { MISSING_TEXT } from "../shell/recordText";
import type { PlatformName } from "./types";

export const PLATFORMS: readonly PlatformName[] = ["facebook", "instagram", "threads"];

export const platformLabels: Readonly<Record<PlatformName, string>> = {
  facebook: "Facebook",
  instagram: "Instagram",
  threads: "Threads",
};

/** A platform outside the table has no display name and shows as nothing. */
export function platformLabel(platform: string): string {
  return Object.hasOwn(platformLabels, platform) ? platformLabels[platform as PlatformName] : "";
}

const statusLabels: Readonly<Record<string, string>> = {
  draft: "下書き",
  approved: "承認済み",
  scheduled: "予約済み",
  dispatching: "配信中",
  published: "公開済み",
  partial: "一部公開",
  failed: "要確認",
  held: "保留",
  cancelled: "取消済み",
};

export function postStatusLabel(status: string): string {
  if (typeof status !== "string") return "";
  return Object.hasOwn(statusLabels, status) ? (statusLabels[status] ?? status) : status;
}

/**
 * Service times shown in the "ja-JP" default numeric form (2026/9/4 9:30:00), local time. A text
 * that is not a date is shown as it came rather than as "Invalid Date".
 */
export function formatDateTime(value: string | null | undefined): string {
  if (value == null || value === "") return "";
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? value : date.toLocaleString("ja-JP");
}

/** Upper case, letters A–Z and digits only, at most 16, in hyphen-joined groups of four. */
export function formatEnrollmentKey(text: string): string {
  const compact = text
    .toUpperCase()
    .replace(/[^0-9A-Z]/g, "")
    .slice(0, 16);
  return (compact.match(/.{1,4}/g) ?? []).join("-");
}

export const ENROLLMENT_KEY_LENGTH = 19;

const bridgeUnavailableText = "デスクトップ連携を初期化できませんでした。アプリを再起動してください";

/**
 * Each code the studio words, as it arrives: from the service (relayed with its own code), or from
 * a native command, which names the same failure with its own prefix.
 */
const errorTexts: ReadonlyMap<string, string> = new Map(
  (
    [
      [["enrollment_key_invalid", "tolmira_api_error_401"], "参加キーが無効か、参加可能期間外です"],
      [["device_limit_reached"], "参加端末数の上限に達しています。企業担当者へ確認してください"],
      [["instagram_media_required"], "Instagram投稿には画像または動画が必要です"],
      [["invalid_schedule_slot"], "予約時刻は00分または30分を選んでください"],
      [["schedule_outside_project"], "プロジェクト運用期間内の時刻を選んでください"],
      [["project_storage_limit_reached"], "プロジェクトの保存容量が上限に達しています"],
      [["media_file_size_invalid", "tolmira_media_file_size_invalid"], "ファイルは2GB以下の画像または動画を選んでください"],
      [["media_type_unsupported", "tolmira_media_type_unsupported"], "対応している画像または動画を選んでください"],
      [
        ["request_failed", "tolmira_project_api_request_failed", "tolmira_join_request_failed", "central_api_request_failed"],
        "中央サーバーへ接続できません。通信環境を確認してください",
      ],
    ] as const
  ).flatMap(([codes, shown]) => codes.map((code) => [code, shown] as const)),
);

function failureText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  // Library-side commands reject with records such as {code, message}; their message is the text.
  if (typeof failure === "object" && failure !== null && typeof (failure as { message?: unknown }).message === "string") {
    return (failure as { message: string }).message;
  }
  return String(failure);
}

/** The code of a failure's text: a bare code, or the text before the first ": " of "code: detail". */
function failureCode(text: string): string {
  const end = text.indexOf(": ");
  return end === -1 ? text : text.slice(0, end);
}

/** The text of any failure the studio shows: the wording of its code, else the text itself. */
export function studioErrorMessage(failure: unknown): string {
  if (failure instanceof BridgeUnavailableError) return bridgeUnavailableText;
  const text = failureText(failure);
  return errorTexts.get(failureCode(text)) ?? text;
}

const GIB = 2 ** 30;
const MIB = 2 ** 20;

export function formatMediaSize(bytes: number): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes < 0) return MISSING_TEXT;
  if (bytes >= GIB) return `${(bytes / GIB).toFixed(1)}GB`;
  if (bytes >= 100 * MIB) return `${Math.round(bytes / MIB)}MB`;
  if (bytes >= MIB) return `${(bytes / MIB).toFixed(1)}MB`;
  if (bytes >= 1024) return `${Math.round(bytes / 1024)}KB`;
  return `${bytes}B`;
}

/** The editor's status line gives an upload's size in MB with one decimal, whatever its size. */
export function formatUploadSize(bytes: number): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes)) return MISSING_TEXT;
  return `${(bytes / MIB).toFixed(1)}MB`;
}

const HALF_HOUR_MS = 1_800_000;

function pad2(value: number): string {
  return String(value).padStart(2, "0");
}

/** A local date-time field's value form, YYYY-MM-DDTHH:MM. */
export function toLocalDateTimeValue(date: Date): string {
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}T${pad2(date.getHours())}:${pad2(date.getMinutes())}`;
}

/** The first UTC half-hour boundary at or after one minute from now, as a local field value. */
export function nextHalfHourSlot(now: number = Date.now()): string {
  return toLocalDateTimeValue(new Date(Math.ceil((now + 60_000) / HALF_HOUR_MS) * HALF_HOUR_MS));
}

export class ScheduleTimeError extends Error {}

/**
 * Reads a local date-time field's value as local wall-clock time and gives the instant in UTC
 * (ISO 8601 with milliseconds and "Z"). Parsed by hand because engines disagree on how they read
 * zone-less date-time texts.
 */
export function localDateTimeToUtc(value: string): string {
  const match = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2})(?:\.\d{1,3})?)?$/.exec(value.trim());
  if (!match) throw new ScheduleTimeError("投稿時刻を正しく入力してください");
  const [year, month, day, hour, minute, second] = match.slice(1).map((part) => Number(part ?? 0)) as number[];
  const date = new Date(year!, month! - 1, day!, hour!, minute!, second!);
  const valid = date.getFullYear() === year && date.getMonth() === month! - 1 && date.getDate() === day && hour! < 24 && minute! < 60;
  if (!valid || Number.isNaN(date.getTime())) throw new ScheduleTimeError("投稿時刻を正しく入力してください");
  return date.toISOString();
}
