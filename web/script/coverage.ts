// What the B-roll covers: the figures of the plan's B-roll against the teacher's, and the
// subjects the account's video pipeline searches footage for.
import { effectiveInvariance, finiteNumber, type TeacherVideoBlueprint } from "../templates/blueprint";
import { byStartThenEnd, itemsOfKind, lineIdOf } from "./planClip";
import { clipsOfTrack } from "./planQuality";
import { roundTo } from "./planStatistics";
import type { BRollProfile, CoverageSubject, PlanClip, PlanTrack, ScriptCandidate } from "./planTypes";
import { teacherBRollReference } from "./planVisuals";

/** The length of the union of the clips within 0 to D. */
export function coveredLength(clips: readonly Pick<PlanClip, "startMs" | "endMs">[], durationMs: number): number {
  let covered = 0;
  let until = 0;
  for (const clip of byStartThenEnd(clips)) {
    const start = Math.max(until, Math.max(0, clip.startMs));
    const end = Math.min(durationMs, clip.endMs);
    if (end > start) covered += end - start;
    until = Math.max(until, Math.min(durationMs, clip.endMs));
  }
  return covered;
}

export function bRollProfileOf(blueprint: Pick<TeacherVideoBlueprint, "timeline">, tracks: readonly PlanTrack[], durationMs: number): BRollProfile {
  const clips = clipsOfTrack(tracks, "b-roll");
  const teacher = itemsOfKind(blueprint, "b-roll");
  const first = teacher[0];
  const occurrence = first === undefined ? undefined : effectiveInvariance(first)?.occurrence;
  const coverageMs = coveredLength(clips, durationMs);
  return {
    source: teacher.length > 0 ? "teacher-blueprint" : "manual",
    clipCount: clips.length,
    coverageMs,
    coverageRatio: roundTo(coverageMs / Math.max(1, durationMs), 4),
    teacherMinCount: finiteNumber(occurrence?.minCount) ?? 0,
    teacherMaxCount: finiteNumber(occurrence?.maxCount) ?? clips.length,
    referenceDurationMs: teacherBRollReference(teacher, 1),
  };
}

// A shooting instruction that replaces the whole picture with footage, in the words the
// account's scripts use for it.
const fullFrameInsert = /B[- ]?roll|Bロール|全面(?:置換|表示)|全画面[へで]?(?:差し込み|表示)|フルフレーム/iu;

const searchTermRules: readonly { words: readonly string[]; terms: readonly string[] }[] = [
  { words: ["入口", "来店", "見学"], terms: ["ジム", "入口", "見学"] },
  { words: ["マシン", "器具", "重さ"], terms: ["ジム", "トレーニング機器"] },
  { words: ["スタッフ", "コーチ", "相談", "説明"], terms: ["ジム", "スタッフ", "相談"] },
  { words: ["スマートフォン", "スマホ", "CTA", "連絡"], terms: ["スマートフォン", "問い合わせ"] },
  { words: ["運動", "トレーニング", "ストレッチ"], terms: ["ジム", "運動", "トレーニング"] },
];

export function searchTermsOf(topic: string): string[] {
  const rule = searchTermRules.find((entry) => entry.words.some((word) => topic.includes(word)));
  return [...(rule?.terms ?? ["ジム", "初心者"])];
}

/**
 * The subjects to find full-frame footage for: the script's full-frame supporting footage, else
 * the shooting instructions that ask for a full-frame insert.
 */
export function coverageSubjectsOf(candidate: Pick<ScriptCandidate, "supportingFootage" | "shotGuide">): CoverageSubject[] {
  const subject = (lineIndex: number, topic: string): CoverageSubject => ({
    script_line_id: lineIdOf(lineIndex),
    topic_ja: topic,
    search_terms: searchTermsOf(topic),
  });
  const fullFrame = (candidate.supportingFootage ?? []).filter((entry) => entry.displayMode === "full-frame");
  if (fullFrame.length > 0) return fullFrame.map((entry) => subject(entry.lineIndex, `${entry.label}。${entry.shotInstruction ?? ""}`));
  return (candidate.shotGuide ?? []).flatMap((entry, index) => (fullFrameInsert.test(entry) ? [subject(index, entry)] : []));
}
