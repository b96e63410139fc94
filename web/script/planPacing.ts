// How long the new video runs and how its length is shared among the script's lines.
import { finiteNumber, finiteOr, type TeacherVideoBlueprint } from "../templates/blueprint";
import { characterLength, countSpokenCharacters } from "./captionCharacters";
import type { PlanPacing, ScriptCandidate, SpeechCadence, TextCadence } from "./planTypes";

/** The caption switch interval the plan aims at: the teacher's, held within 1.6 to 3 seconds. */
export function textSwitchTarget(textCadence: Pick<TextCadence, "p75IntervalMs">): number {
  return Math.max(1600, Math.min(3000, finiteOr(textCadence.p75IntervalMs, 2400)));
}

/**
 * The pacing of a script: spoken at the teacher's rate and stretched as the teacher stretched its
 * speech over its video (at most 1.5 times), never shorter than one caption switch a line or 8 s.
 * Without the teacher's speech the script's own estimate stands.
 */
export function planPacing(
  candidate: Pick<ScriptCandidate, "lines" | "estimatedSeconds">,
  blueprint: Pick<TeacherVideoBlueprint, "durationMs">,
  textCadence: Pick<TextCadence, "p75IntervalMs">,
  speechCadence: Pick<SpeechCadence, "charactersPerSecond" | "spokenDurationMs"> | undefined,
): PlanPacing {
  const lines = candidate.lines ?? [];
  const scriptCharacterCount = lines.reduce((total, line) => total + countSpokenCharacters(line), 0);
  const textSwitchTargetMs = textSwitchTarget(textCadence);
  const floor = Math.max(8000, lines.length * textSwitchTargetMs);
  const seconds = finiteNumber(candidate.estimatedSeconds);
  // A candidate without an estimate is given the shortest length its lines allow.
  const estimate = seconds === undefined ? floor : Math.max(1, Math.round(seconds * 1000));
  const rate = finiteNumber(speechCadence?.charactersPerSecond);
  if (speechCadence === undefined || rate === undefined || rate <= 0 || scriptCharacterCount === 0) {
    return { source: "script-estimate", scriptCharacterCount, textSwitchTargetMs, preferredDurationMs: estimate };
  }
  const spokenMs = Math.round((scriptCharacterCount / rate) * 1000);
  const teacherSpokenMs = finiteOr(speechCadence.spokenDurationMs, 0);
  const stretch = teacherSpokenMs === 0 ? 1 : Math.min(1.5, Math.max(1, finiteOr(blueprint.durationMs, 0) / teacherSpokenMs));
  return {
    source: "teacher-blueprint",
    scriptCharacterCount,
    textSwitchTargetMs,
    speechCharactersPerSecond: rate,
    preferredDurationMs: Math.max(floor, Math.round(spokenMs * stretch)),
  };
}

/**
 * Each line's share of the duration by its length (white space included, at least 12
 * characters a line); the rounding rest goes to the last line, so the shares add up exactly.
 */
export function distributeLineDurations(lines: readonly string[], durationMs: number): number[] {
  const weights = lines.map((line) => Math.max(12, characterLength(line)));
  const total = weights.reduce((sum, weight) => sum + weight, 0);
  const shares = weights.map((weight) => Math.round((durationMs * weight) / total));
  const last = shares.length - 1;
  if (last >= 0) shares[last] = (shares[last] ?? 0) + durationMs - shares.reduce((sum, share) => sum + share, 0);
  return shares;
}
