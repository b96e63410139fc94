// The effect library of one plan: the effect track's clips, one card per teacher template, and
// the search over what the user may remember of an effect (its name, presets, tags, stock titles).
import type { ConnectorCandidate } from "../templates/blueprint";
import { httpLinkOf } from "../shell/links";
import { effectKeyframes, effectPresets, effectSettingsOf } from "./planEffects";
import type { PlanClip } from "./planTypes";

/** One clip per template id (else teacher item id, else clip id); the first of each is kept. */
export function libraryEffects(effectClips: readonly PlanClip[]): PlanClip[] {
  const seen = new Set<string>();
  return effectClips.filter((clip) => {
    const key = clip.template?.id ?? clip.sourceItemId ?? clip.id;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

function connectorCandidates(clip: PlanClip): ConnectorCandidate[] {
  const candidates = clip.connectorAnalysis?.candidates;
  return Array.isArray(candidates) ? candidates : [];
}

function tagsOf(candidate: ConnectorCandidate): string[] {
  return Array.isArray(candidate.tags) ? candidate.tags.filter((tag): tag is string => typeof tag === "string") : [];
}

export function searchableTags(clip: PlanClip): string[] {
  const tags = effectSettingsOf(clip)?.searchableTags;
  return Array.isArray(tags) ? tags.filter((tag): tag is string => typeof tag === "string") : [];
}

/** Everything the search looks through, lower-cased. */
export function effectSearchText(clip: PlanClip): string {
  const parts = [clip.label, ...effectPresets(effectSettingsOf(clip)), ...searchableTags(clip)];
  for (const candidate of connectorCandidates(clip)) parts.push(candidate.title, ...tagsOf(candidate));
  return parts
    .filter((part) => typeof part === "string")
    .join(" ")
    .toLocaleLowerCase("ja");
}

/** The effects whose search text holds the query; a blank query keeps them all. */
export function searchEffects(effects: readonly PlanClip[], query: string): PlanClip[] {
  const wanted = query.trim().toLocaleLowerCase("ja");
  if (wanted === "") return [...effects];
  return effects.filter((clip) => effectSearchText(clip).includes(wanted));
}

export function renderModeBadge(renderMode: string | undefined): string {
  if (renderMode === "procedural") return "教師から生成";
  if (renderMode === "hybrid") return "生成＋素材";
  return "素材候補";
}

export interface EffectCardFacts {
  badge: string;
  candidateCount: number;
  /** Up to seven tags and preset ids. */
  tags: string[];
  intensity: string;
  speed: string;
  keyframeCount: number;
  /** The stock page of the chosen candidate (else the first), only when it is an http(s) address. */
  candidatePage: string | null;
}

const shown = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? String(value) : "—");

export function effectCardFacts(clip: PlanClip): EffectCardFacts {
  const settings = effectSettingsOf(clip);
  const candidates = connectorCandidates(clip);
  const selectedId = clip.connectorAnalysis?.selectedCandidateId;
  const chosen = candidates.find((candidate) => candidate.id === selectedId) ?? candidates[0];
  return {
    badge: renderModeBadge(settings?.renderMode),
    candidateCount: candidates.length,
    tags: [...searchableTags(clip), ...effectPresets(settings)].slice(0, 7),
    intensity: shown(settings?.intensity),
    speed: shown(settings?.speed),
    keyframeCount: effectKeyframes(settings).length,
    candidatePage: httpLinkOf(chosen?.pageUrl),
  };
}
