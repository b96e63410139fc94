// Score and revise a plan until it passes or five passes are spent, keeping a record of every pass.
import type { BlueprintCanvas } from "../templates/blueprint";
import { copyPlain } from "./planClip";
import { qualityThreshold, scorePlanQuality, type QualityRhythm, type QualityTextCadence } from "./planQuality";
import { revisePlanTextLayout } from "./planRevision";
import type { PlanQuality, PlanTrack, QualityIteration, SubjectZone } from "./planTypes";
import { webViewWordSegmenter, type WordSegmenter } from "./wordSegmenter";

export const maxQualityPasses = 5;

export function runPlanQualityLoop(
  tracks: readonly PlanTrack[],
  canvas: BlueprintCanvas,
  textCadence: QualityTextCadence,
  rhythm: QualityRhythm,
  durationMs: number,
  zones: readonly SubjectZone[],
  segmenter: WordSegmenter | null = webViewWordSegmenter,
): { tracks: PlanTrack[]; quality: PlanQuality } {
  // Templates are deep copies from here on, so no revision reaches the caller's tracks.
  let current: PlanTrack[] = copyPlain([...tracks]);
  const score = (candidate: readonly PlanTrack[]) => scorePlanQuality(candidate, canvas, textCadence, rhythm, durationMs, zones, segmenter);
  const iterations: QualityIteration[] = [];
  // Scoring is pure, so the score of the tracks a pass ends with is the next pass's first score
  // and, after the last pass, the final one: each set of tracks is scored once.
  let scored = score(current);
  for (let pass = 1; pass <= maxQualityPasses; pass += 1) {
    if (scored.score >= qualityThreshold) {
      iterations.push({ iteration: pass, score: scored.score, changedProperties: [], remainingIssues: scored.issues });
      break;
    }
    const revision = revisePlanTextLayout(current, canvas, scored.issues, pass, zones, segmenter);
    current = revision.tracks;
    scored = score(current);
    iterations.push({ iteration: pass, score: scored.score, changedProperties: revision.changedProperties, remainingIssues: scored.issues });
    if (scored.score >= qualityThreshold || revision.changedProperties.length === 0) break;
  }
  const final = scored.score;
  return {
    tracks: current,
    quality: { threshold: qualityThreshold, score: final, status: final >= qualityThreshold ? "passed" : "needs-review", iterations },
  };
}
