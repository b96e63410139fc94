// The account's script options as the workflow view reads them from the app configuration, and
// one production plan per option shown.
import { httpLinkOf } from "../shell/links";
import { buildProductionPlan } from "./productionPlan";
import type { ScriptCandidate, ScriptProductionPlan } from "./planTypes";
import type { TemplateAccount } from "../accounts/templateAccount";

/** Only the first three options are planned and shown. */
export const shownCandidateCount = 3;

export interface ScriptTabOptions {
  candidates: ScriptCandidate[];
  shareUrl: string | undefined;
}

function isCandidate(value: unknown): value is ScriptCandidate {
  if (value === null || typeof value !== "object") return false;
  const record = value as Record<string, unknown>;
  return typeof record.id === "string" && record.id !== "" && typeof record.title === "string";
}

export function scriptTabOptions(account: TemplateAccount): ScriptTabOptions {
  const tab = account.app?.tabs?.script;
  const scripts = Array.isArray(tab?.scripts) ? (tab.scripts as unknown[]) : [];
  const candidates = scripts
    .filter(isCandidate)
    .slice(0, shownCandidateCount)
    .map((candidate) => ({ ...candidate, lines: Array.isArray(candidate.lines) ? candidate.lines.filter((line) => typeof line === "string") : [] }));
  // The page is opened with the system and linked from the view: only an http(s) address is one.
  const configured = typeof tab?.shareUrl === "string" ? tab.shareUrl.trim() : "";
  const shareUrl = httpLinkOf(configured) === null ? undefined : configured;
  return { candidates, shareUrl };
}

export interface CandidatePlan {
  candidate: ScriptCandidate;
  plan?: ScriptProductionPlan;
  /** Why the plan could not be built from the blueprint. */
  error?: string;
}

/** One plan per candidate; a candidate the blueprint cannot plan carries its error instead. */
export function planCandidates(candidates: readonly ScriptCandidate[], blueprint: unknown): CandidatePlan[] {
  return candidates.map((candidate) => {
    try {
      return { candidate, plan: buildProductionPlan(candidate, blueprint as Parameters<typeof buildProductionPlan>[1]) };
    } catch (error) {
      return { candidate, error: error instanceof Error ? error.message : String(error) };
    }
  });
}

/** The share page of one candidate: the account's page with the candidate's id as its fragment. */
export function candidateShareUrl(shareUrl: string, candidateId: string): string {
  return `${shareUrl}#candidate-${encodeURIComponent(candidateId)}`;
}
