// The account knowledge document as the insights view reads and edits it. The native save checks
// only a few members and keeps every other key, so each edit copies the document and changes one
// member; members the view cannot read (missing, or of another type) show as empty, never fail.
import { errorMessageOf } from "../../shell/errors";

export type Confidence = "low" | "medium" | "high";

export const CONFIDENCES: Confidence[] = ["low", "medium", "high"];

export interface KnowledgeInsight {
  id: string;
  summary: string;
  evidence: string[];
  confidence: Confidence;
  [key: string]: unknown;
}

export interface KnowledgeSource {
  id: string;
  status: string;
  title: string;
  url?: string;
  [key: string]: unknown;
}

export interface KnowledgeBrand {
  mission: string;
  audiences: string[];
  principles: string[];
  strengths: string[];
  [key: string]: unknown;
}

export interface ResearchSnapshot {
  postCount: number;
  capturedAt: string;
  formatBenchmarks: { reel: FormatBenchmark; static: FormatBenchmark };
  unavailableMetrics: unknown[];
}

export interface FormatBenchmark {
  medianLikes: number;
  count: number;
}

/** A knowledge document; typed for what the view uses, every other member kept as it came. */
export interface KnowledgeDocument {
  schemaVersion?: unknown;
  account?: unknown;
  updatedAt?: unknown;
  brand?: Partial<KnowledgeBrand>;
  currentChallenges?: unknown[];
  contentLearnings?: unknown[];
  sources?: unknown[];
  dataLimitations?: unknown[];
  researchSnapshot?: { instagram?: Partial<ResearchSnapshot> };
  [key: string]: unknown;
}

export interface AccountKnowledgeBundle {
  knowledge: KnowledgeDocument;
  analyses: unknown;
}

export type TextListKey = "audiences" | "principles" | "strengths";
export type InsightListKey = "currentChallenges" | "contentLearnings";

export const TEXT_LISTS: { key: TextListKey; label: string }[] = [
  { key: "audiences", label: "主な対象者" },
  { key: "principles", label: "運用原則" },
  { key: "strengths", label: "強み・根拠" },
];

export const INSIGHT_LISTS: { key: InsightListKey; label: string }[] = [
  { key: "currentChallenges", label: "現在の課題" },
  { key: "contentLearnings", label: "投稿から得た知見" },
];

export const NEW_TEXT_ITEM = "新しい項目";

export function insightsErrorText(error: unknown): string {
  return errorMessageOf(error, "処理に失敗しました。");
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function listOf(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

/** The text a list entry shows: texts as they are, anything else as its JSON text. */
export function entryText(entry: unknown): string {
  if (typeof entry === "string") return entry;
  if (entry === undefined) return "";
  return JSON.stringify(entry) ?? "";
}

/** A number a view may show or count with; anything else (missing, text, NaN) is absent. */
export function finiteNumber(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

// ---- reading ----

export function brandOf(document: KnowledgeDocument): Record<string, unknown> {
  return isRecord(document.brand) ? document.brand : {};
}

export function missionOf(document: KnowledgeDocument): string {
  const mission = brandOf(document).mission;
  return typeof mission === "string" ? mission : "";
}

export function textListOf(document: KnowledgeDocument, key: TextListKey): unknown[] {
  return listOf(brandOf(document)[key]);
}

export function insightListOf(document: KnowledgeDocument, key: InsightListKey): unknown[] {
  return listOf(document[key]);
}

export interface InsightView {
  id: string;
  summary: string;
  evidence: string[];
  /** One of the three, or "" when the entry says something else. */
  confidence: Confidence | "";
}

export function insightViewOf(entry: unknown): InsightView {
  const record = isRecord(entry) ? entry : {};
  const confidence = CONFIDENCES.find((level) => level === record.confidence) ?? "";
  return {
    id: typeof record.id === "string" ? record.id : "",
    summary: typeof record.summary === "string" ? record.summary : "",
    evidence: listOf(record.evidence).map(entryText),
    confidence,
  };
}

export interface SourceView {
  status: string;
  title: string;
  url: unknown;
}

export function sourcesOf(document: KnowledgeDocument): SourceView[] {
  return listOf(document.sources).map((entry) => {
    const record = isRecord(entry) ? entry : {};
    return {
      status: typeof record.status === "string" ? record.status : "",
      title: typeof record.title === "string" ? record.title : entryText(record.id),
      url: record.url,
    };
  });
}

export function dataLimitationsOf(document: KnowledgeDocument): string[] {
  return listOf(document.dataLimitations).map(entryText);
}

export interface SnapshotTiles {
  postCount?: number;
  capturedAt?: string;
  reel: Partial<FormatBenchmark>;
  static: Partial<FormatBenchmark>;
  unavailableMetricCount: number;
}

function benchmarkOf(value: unknown): Partial<FormatBenchmark> {
  const record = isRecord(value) ? value : {};
  const out: Partial<FormatBenchmark> = {};
  const medianLikes = finiteNumber(record.medianLikes);
  const count = finiteNumber(record.count);
  if (medianLikes !== undefined) out.medianLikes = medianLikes;
  if (count !== undefined) out.count = count;
  return out;
}

/** The public Instagram snapshot's figures; a figure that is not a finite number is left out. */
export function snapshotTilesOf(document: KnowledgeDocument): SnapshotTiles {
  const research: Record<string, unknown> = isRecord(document.researchSnapshot) ? document.researchSnapshot : {};
  const instagram: Record<string, unknown> = isRecord(research.instagram) ? research.instagram : {};
  const benchmarks: Record<string, unknown> = isRecord(instagram.formatBenchmarks) ? instagram.formatBenchmarks : {};
  const tiles: SnapshotTiles = {
    reel: benchmarkOf(benchmarks.reel),
    static: benchmarkOf(benchmarks.static),
    unavailableMetricCount: listOf(instagram.unavailableMetrics).length,
  };
  const postCount = finiteNumber(instagram.postCount);
  if (postCount !== undefined) tiles.postCount = postCount;
  if (typeof instagram.capturedAt === "string") tiles.capturedAt = instagram.capturedAt;
  return tiles;
}

/** The number of recorded post analyses (the `analyses` list of the post-analyses file). */
export function analysisCountOf(analyses: unknown): number {
  return isRecord(analyses) ? listOf(analyses.analyses).length : 0;
}

// ---- editing: each returns a new document ----

function withBrand(document: KnowledgeDocument, change: (brand: Record<string, unknown>) => Record<string, unknown>) {
  return { ...document, brand: change({ ...brandOf(document) }) } as KnowledgeDocument;
}

export function withMission(document: KnowledgeDocument, mission: string): KnowledgeDocument {
  return withBrand(document, (brand) => ({ ...brand, mission }));
}

function withTextList(document: KnowledgeDocument, key: TextListKey, change: (list: unknown[]) => unknown[]) {
  return withBrand(document, (brand) => ({ ...brand, [key]: change([...listOf(brand[key])]) }));
}

export function withTextItemAdded(document: KnowledgeDocument, key: TextListKey): KnowledgeDocument {
  return withTextList(document, key, (list) => [...list, NEW_TEXT_ITEM]);
}

export function withTextItem(document: KnowledgeDocument, key: TextListKey, index: number, text: string): KnowledgeDocument {
  return withTextList(document, key, (list) => list.map((entry, at) => (at === index ? text : entry)));
}

export function withTextItemRemoved(document: KnowledgeDocument, key: TextListKey, index: number): KnowledgeDocument {
  return withTextList(document, key, (list) => list.filter((_, at) => at !== index));
}

function withInsightList(document: KnowledgeDocument, key: InsightListKey, change: (list: unknown[]) => unknown[]) {
  return { ...document, [key]: change([...listOf(document[key])]) } as KnowledgeDocument;
}

/** Every insight id of the document, so a new one never repeats an id already in use. */
function insightIds(document: KnowledgeDocument): Set<string> {
  const ids = new Set<string>();
  for (const { key } of INSIGHT_LISTS) {
    for (const entry of insightListOf(document, key)) {
      const id = insightViewOf(entry).id;
      if (id !== "") ids.add(id);
    }
  }
  return ids;
}

/**
 * A new insight named by the time in milliseconds; two added within one millisecond take the
 * next free millisecond rather than share an id.
 */
export function newManualInsight(nowMs: number, taken: ReadonlySet<string> = new Set()): KnowledgeInsight {
  let stamp = Math.trunc(nowMs);
  while (taken.has(`manual-${stamp}`)) stamp += 1;
  return { id: `manual-${stamp}`, summary: "新しい知見", evidence: ["manual"], confidence: "medium" };
}

export function withInsightAdded(document: KnowledgeDocument, key: InsightListKey, nowMs: number): KnowledgeDocument {
  const insight = newManualInsight(nowMs, insightIds(document));
  return withInsightList(document, key, (list) => [...list, insight]);
}

export function withInsightChanged(
  document: KnowledgeDocument,
  key: InsightListKey,
  index: number,
  change: Partial<Pick<KnowledgeInsight, "summary" | "confidence">>,
): KnowledgeDocument {
  return withInsightList(document, key, (list) => list.map((entry, at) => (at === index ? { ...(isRecord(entry) ? entry : {}), ...change } : entry)));
}

export function withInsightRemoved(document: KnowledgeDocument, key: InsightListKey, index: number): KnowledgeDocument {
  return withInsightList(document, key, (list) => list.filter((_, at) => at !== index));
}
