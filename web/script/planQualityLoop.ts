// Score and revise a plan until it passes or five passes are spent, keeping a record of every pass.
import { copyJson, type BlueprintCanvas } from "../templates/blueprint";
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
  let current: PlanTrack[] = copyJson([...tracks]);
  const score = (candidate: readonly PlanTrack[]) => scorePlanQuality(candidate, canvas, textCadence, rhythm, durationMs, zones, segmenter);
  const iterations: QualityIteration[] = [];
  for (let pass = 1; pass <= maxQualityPasses; pass += 1) {
    const before = score(current);
    if (before.score >= qualityThreshold) {
      iterations.push({ iteration: pass, score: before.score, changedProperties: [], remainingIssues: before.issues });
      break;
    }
    const revision = revisePlanTextLayout(current, canvas, before.issues, pass, zones, segmenter);
    const after = score(revision.tracks);
    iterations.push({ iteration: pass, score: after.score, changedProperties: revision.changedProperties, remainingIssues: after.issues });
    current = revision.tracks;
    if (after.score >= qualityThreshold || revision.changedProperties.length === 0) break;
  }
  const final = score(current).score;
  return {
    tracks: current,
    quality: { threshold: qualityThreshold, score: final, status: final >= qualityThreshold ? "passed" : "needs-review", iterations },
  };
}
