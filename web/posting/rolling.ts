// Rules of the rolling generation panel: which candidates it shows, when it keeps asking, and how
// the settings' platform and stage lists change when a box is ticked.
import { errorMessageOf } from "../shell/errors";
import { pollPeriodMs } from "../shell/settings";
import type { PostingCandidate } from "../shell/orchestrator";

export const rollingPlatforms = Object.freeze([
  { id: "instagram", label: "Instagram" },
  { id: "facebook", label: "Facebook" },
  { id: "threads", label: "Threads" },
] as const);

export const candidateStateLabels: Readonly<Record<string, string>> = Object.freeze({
  queued: "生成待ち",
  generating: "生成中",
  awaiting_approval: "確認待ち",
  approved: "投稿計画へ追加中",
  handed_off: "投稿計画へ追加済み",
  rejected: "見送り",
  failed: "生成失敗",
});

export const SHOWN_CANDIDATES = 14;
export const GENERATION_POLL_MS = pollPeriodMs(10000);

type CandidateState = Pick<PostingCandidate, "state" | "jobState">;

/** The last candidates of the list that were not turned down, in list order. */
export function shownCandidates<C extends Pick<PostingCandidate, "state">>(candidates: readonly C[]): C[] {
  return candidates.filter((candidate) => candidate.state !== "rejected").slice(-SHOWN_CANDIDATES);
}

/** Whether the orchestrator is still producing any candidate, so the list is worth asking again. */
export function generationUnderWay(candidates: readonly CandidateState[]): boolean {
  return candidates.some(
    (candidate) => candidate.state === "queued" || candidate.state === "generating" || candidate.jobState === "queued" || candidate.jobState === "running",
  );
}

/** Ticking appends the platform; unticking removes it, except the last one left. */
export function withPlatformToggled(platforms: readonly string[], platform: string, ticked: boolean): string[] {
  if (ticked) return platforms.includes(platform) ? [...platforms] : [...platforms, platform];
  const left = platforms.filter((id) => id !== platform);
  return left.length === 0 ? [...platforms] : left;
}

/** Ticking appends the stage once; unticking removes it. */
export function withStageToggled(stages: readonly string[], stage: string, ticked: boolean): string[] {
  if (ticked) return stages.includes(stage) ? [...stages] : [...stages, stage];
  return stages.filter((name) => name !== stage);
}

/** "date · HH:MM": the candidate's local date and the local time of its instant. */
export function candidateTimeText(candidate: Pick<PostingCandidate, "scheduledDateLocal" | "scheduledAtUtc">): string {
  const date = new Date(candidate.scheduledAtUtc);
  const day = candidate.scheduledDateLocal ?? "";
  if (Number.isNaN(date.getTime())) return day;
  return `${day} · ${date.toLocaleTimeString("ja-JP", { hour: "2-digit", minute: "2-digit" })}`;
}

/** An error object's message, else the value as text. */
export function rollingErrorText(error: unknown): string {
  return errorMessageOf(error, String(error));
}

export function rollingPlatformLabel(platform: string): string {
  return rollingPlatforms.find((entry) => entry.id === platform)?.label ?? platform;
}
