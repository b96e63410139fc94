// How the connector inspectors name providers and kinds and write the analysis's figures, and the
// audio-matching records of the analysis read from the stored document.
import type { BlueprintItem, BlueprintKind, ConnectorCandidate } from "../../blueprint";

export type ConnectorProvider = "Epidemic Sound" | "Envato";

/** Sounds come from the sound library, every visual kind from the visual asset market. */
export function connectorProviderFor(kind: BlueprintKind): ConnectorProvider {
  return kind === "se" || kind === "bgm" ? "Epidemic Sound" : "Envato";
}

const visualKindLabels: Readonly<Partial<Record<BlueprintKind, string>>> = {
  sticker: "ステッカー",
  effect: "エフェクト",
  overlay: "全画面オーバーレイ",
  "b-roll": "B-roll",
};

export function visualKindLabel(kind: BlueprintKind): string {
  return visualKindLabels[kind] ?? "ビジュアル素材";
}

const knownNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

/** "120 BPM" with the tempo rounded; nothing when the tempo is unknown. */
export function bpmText(bpm: unknown): string | undefined {
  return knownNumber(bpm) ? `${Math.round(bpm)} BPM` : undefined;
}

export function decimals(value: unknown, digits: number): string | undefined {
  return knownNumber(value) ? value.toFixed(digits) : undefined;
}

/** The chips of a candidate card, in the order the card shows them. */
export function candidateChips(candidate: ConnectorCandidate): string[] {
  const chips: string[] = [];
  if (candidate.libraryAssetId) chips.push("素材ライブラリ保存済み");
  const bpm = bpmText(candidate.bpm);
  if (bpm !== undefined) chips.push(bpm);
  const similarity = decimals(candidate.similarity, 2);
  if (similarity !== undefined) chips.push(`類似度 ${similarity}`);
  return [...chips, ...candidateTags(candidate).slice(0, 2)];
}

export function candidateTags(candidate: ConnectorCandidate): string[] {
  return Array.isArray(candidate.tags) ? candidate.tags.filter((tag): tag is string => typeof tag === "string") : [];
}

export function connectorCandidates(item: BlueprintItem): ConnectorCandidate[] {
  const candidates = item.connectorAnalysis?.candidates;
  return Array.isArray(candidates) ? candidates : [];
}

/** The SE sound cut from the teacher video. */
export interface SourceAudioExcerpt {
  title?: string;
  sourceStartMs?: number;
  sourceEndMs?: number;
  analysisMethod?: string;
  assetPath?: string;
}

/** The repository's own music that matched the teacher video's BGM. */
export interface LocalAudioMatch {
  title?: string;
  bpm?: number;
  waveformCorrelation?: number;
  chromaSimilarity?: number;
  offsetMs?: number;
  analysisMethod?: string;
  assetPath?: string;
}

/** The text and number members of a stored object that have the right type; others are left out. */
function readMembers<T>(value: unknown, texts: readonly (keyof T & string)[], numbers: readonly (keyof T & string)[]): T | undefined {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return undefined;
  const source = value as Record<string, unknown>;
  const read: Record<string, string | number> = {};
  for (const key of texts) if (typeof source[key] === "string") read[key] = source[key];
  for (const key of numbers) if (knownNumber(source[key])) read[key] = source[key];
  return read as T;
}

export function sourceAudioExcerptOf(item: BlueprintItem): SourceAudioExcerpt | undefined {
  return readMembers<SourceAudioExcerpt>(item.sourceAudioExcerpt, ["title", "analysisMethod", "assetPath"], ["sourceStartMs", "sourceEndMs"]);
}

export function localAudioMatchOf(item: BlueprintItem): LocalAudioMatch | undefined {
  return readMembers<LocalAudioMatch>(item.localAudioMatch, ["title", "analysisMethod", "assetPath"], ["bpm", "waveformCorrelation", "chromaSimilarity", "offsetMs"]);
}
