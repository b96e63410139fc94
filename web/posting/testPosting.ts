// Fixtures of the posting view tests: accounts, planned posts, orchestrator records.
import type { PostingCandidate, RollingSettings } from "../shell/orchestrator";
import type { ScheduledPost } from "./schedule";

export { account } from "../accounts/testAccounts";

export function post(id: string, scheduledAt: string, extra: Partial<ScheduledPost> = {}): ScheduledPost {
  return {
    id,
    account: "norbia",
    title: `${id}のタイトル`,
    platforms: ["instagram"],
    media: `accounts/norbia/manual-posts/${id}.mp4`,
    caption: "",
    scheduledAt,
    status: "draft",
    ...extra,
  };
}

export function schedule(...posts: ScheduledPost[]) {
  return { schemaVersion: 1 as const, posts };
}

export function rollingSettings(extra: Partial<RollingSettings> = {}): RollingSettings {
  return {
    accountSlug: "norbia",
    enabled: false,
    timezone: "Asia/Tokyo",
    postingTimeLocal: "18:00",
    platforms: ["instagram"],
    optionalStages: [],
    contentContext: "ctx",
    persisted: true,
    ...extra,
  };
}

export function candidate(id: string, extra: Partial<PostingCandidate> = {}): PostingCandidate {
  return {
    id,
    state: "awaiting_approval",
    jobState: "succeeded",
    jobId: `job-${id}`,
    scheduledDateLocal: "2026-05-02",
    scheduledAtUtc: "2026-05-02T09:00:00Z",
    title: `${id}の候補`,
    caption: "",
    platforms: ["instagram", "threads"],
    technicalQaPassed: true,
    handoffError: "",
    jobEstimatedCostMinor: 1200,
    jobCostCapMinor: 1000,
    mediaKey: "",
    ...extra,
  };
}
