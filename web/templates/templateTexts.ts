// The texts of the templates view and the teacher source panel that derive from records: version
// status labels, lengths, dates and the orchestrator's analysis error codes.
import { joinPresent, versionText } from "../shell/recordText";

export const templateVersionStatusLabels: Readonly<Record<string, string>> = Object.freeze({
  analyzing: "AI分析中",
  draft: "下書き",
  ready_for_review: "承認待ち",
  approved: "承認済み",
  rejected: "差し戻し",
});

/** The status's label; a status this version of the program does not know is shown as sent. */
export function templateVersionStatusLabel(status: string): string {
  return Object.hasOwn(templateVersionStatusLabels, status) ? templateVersionStatusLabels[status]! : status;
}

/**
 * A version's chip, "v{number}{separator}{status label}", from the parts the answer holds: a
 * version without a number or a status shows only what it has, and one with neither the dash.
 */
export function templateVersionText(version: { versionNumber?: unknown; status?: unknown } | null | undefined, separator: string): string {
  const status = typeof version?.status === "string" && version.status !== "" ? templateVersionStatusLabel(version.status) : undefined;
  return joinPresent([versionText(version?.versionNumber), status], separator);
}

/** "1分01秒": whole minutes and the remaining seconds, after rounding to whole seconds. */
export function formatTemplateDuration(durationMs: number | undefined): string {
  const seconds = typeof durationMs === "number" && Number.isFinite(durationMs) ? Math.max(0, Math.round(durationMs / 1000)) : 0;
  return `${Math.floor(seconds / 60)}分${String(seconds % 60).padStart(2, "0")}秒`;
}

/** A stored moment in the local time zone; nothing reads "未記録", and a text that is no date stays. */
export function formatTemplateDate(text: string | undefined): string {
  if (text === undefined || text === "") return "未記録";
  const time = Date.parse(text);
  // Made per call so that the zone in force now is the one used.
  return Number.isNaN(time) ? text : new Intl.DateTimeFormat("ja-JP", { dateStyle: "medium", timeStyle: "short" }).format(time);
}

const analysisErrorPrefixes = {
  downloadFailed: "teacher_url_download_failed:",
  sizeInvalid: "teacher_url_download_size_invalid:",
  outputMissing: "teacher_url_download_output_missing:",
} as const;

/**
 * What went wrong with the teacher video, for the user. The orchestrator reports URL download
 * failures as "code:detail" texts; the failed download names the address between the first and
 * the second colon. Any other text is already the service's own message.
 */
export function teacherAnalysisErrorMessage(text: string): string {
  if (text.startsWith(analysisErrorPrefixes.downloadFailed)) {
    const rest = text.slice(analysisErrorPrefixes.downloadFailed.length);
    const end = rest.indexOf(":");
    const subject = end === -1 ? rest : rest.slice(0, end);
    return `${subject === "" ? "URL" : subject} の動画を取得できませんでした。URLが公開されているか、対応サイトかを確認してください。`;
  }
  if (text.startsWith(analysisErrorPrefixes.sizeInvalid)) return "取得した動画が空か、750MBを超えています。";
  if (text.startsWith(analysisErrorPrefixes.outputMissing)) {
    return "URLから動画ファイルを確定できませんでした。別の公開URLを指定してください。";
  }
  return text;
}
