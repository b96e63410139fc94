import { PLATFORMS, formatDateTime } from "./format";
import { isolatedText } from "../shell/textFromData";
import type { AnalyticsReport, AnalyticsSnapshot, PlatformName } from "./types";

export const FACT_LIMIT = 30;

export interface FactLine {
  id: string;
  platform: string;
  value: string;
  figures: string;
}

export interface AnalyticsFigures {
  count: number;
  note: string;
  perPlatform: Record<PlatformName, number>;
  facts: FactLine[];
  suggestions: { id: string; generatedAt: string; text: string }[];
}

function asText(value: unknown): string {
  return typeof value === "string" ? value : JSON.stringify(value);
}

/** A count as it reads in the line of figures; a text in its place is isolated from the words around it. */
function figure(value: unknown): string {
  if (value === undefined || value === null) return "—";
  return typeof value === "number" ? String(value) : isolatedText(asText(value));
}

function factLine(snapshot: AnalyticsSnapshot): FactLine {
  const raw = snapshot.facts?.value;
  const value: Record<string, unknown> = typeof raw === "object" && raw !== null ? raw : {};
  const shown = (["message", "caption", "text", "id"] as const).map((key) => value[key]).find((v) => v !== undefined && v !== null);
  return {
    id: snapshot.id,
    platform: snapshot.platform,
    value: shown === undefined ? "投稿" : asText(shown),
    figures: `いいね ${figure(value.like_count)} · コメント ${figure(value.comments_count)}`,
  };
}

/**
 * Only imported history counts as facts; the first snapshot of any kind dates the last sync.
 * Without imported history the number falls back to the studio's own published count.
 */
export function analyticsFigures(report: AnalyticsReport | null, publishedCount: number): AnalyticsFigures {
  const snapshots = Array.isArray(report?.snapshots) ? report.snapshots : [];
  const suggestions = Array.isArray(report?.suggestions) ? report.suggestions : [];
  const history = snapshots.filter((snapshot) => snapshot?.kind === "history_import");
  const perPlatform = Object.fromEntries(PLATFORMS.map((platform) => [platform, history.filter((snapshot) => snapshot.platform === platform).length])) as Record<
    PlatformName,
    number
  >;
  const first = snapshots[0];
  return {
    count: history.length === 0 ? publishedCount : history.length,
    note: first ? `最終同期 ${formatDateTime(first.observedAt)}` : "企業側の初回同期後に表示",
    perPlatform,
    facts: history.slice(0, FACT_LIMIT).map(factLine),
    suggestions: suggestions.map((suggestion) => ({
      id: suggestion.id,
      generatedAt: suggestion.generatedAt,
      text: suggestion.inference?.summary || "改善提案を生成しました",
    })),
  };
}
