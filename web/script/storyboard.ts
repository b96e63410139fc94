// The storyboard: one panel per script line, telling the person on camera what to say and how,
// and the B-roll shots to film for it.
import { lineIdOf } from "./planClip";
import { clipsOfTrack } from "./planQuality";
import type { BRollShot, PlanClip, PlanTrack, ScriptCandidate, StoryboardMode, StoryboardPanel } from "./planTypes";
import { bRollShootingGuide, talkShootingGuide } from "./shootingGuides";

const headingRoles = ["hook", "proof", "benefit", "offer", "cta"];
const bRollPrefix = "B-roll｜";

const withoutPrefix = (label: string) => (label.startsWith(bRollPrefix) ? label.slice(bRollPrefix.length) : label);
const seconds = (ms: number) => (ms / 1000).toFixed(1);
const present = (text: string | undefined): string | undefined => (typeof text === "string" && text !== "" ? text : undefined);

function panelMode(shots: readonly PlanClip[]): StoryboardMode {
  if (shots.some((shot) => shot.displayMode === "full-frame")) return "talking-head-with-b-roll";
  if (shots.some((shot) => shot.displayMode === "inset")) return "talking-head-with-inset";
  return "talking-head";
}

function bRollShot(shot: PlanClip): BRollShot {
  const label = withoutPrefix(shot.label);
  const shotInstruction = shot.shotInstruction ?? "";
  return {
    id: shot.id,
    label,
    startMs: shot.startMs,
    endMs: shot.endMs,
    displayMode: shot.displayMode ?? "",
    shotInstruction,
    editPurpose: shot.editPurpose ?? "illustration",
    ...(shot.mediaPath === undefined ? {} : { mediaPath: shot.mediaPath }),
    shootingGuide: bRollShootingGuide(label, shotInstruction),
  };
}

/** One panel per dialogue line, with the final plan's B-roll shots of that line. */
export function buildStoryboardPanels(
  candidate: Pick<ScriptCandidate, "id" | "lines" | "telops" | "shotGuide">,
  dialogue: readonly PlanClip[],
  tracks: readonly PlanTrack[],
): StoryboardPanel[] {
  const bRoll = clipsOfTrack(tracks, "b-roll");
  return dialogue.map((line, index) => {
    const shots = bRoll.filter((clip) => clip.lineId === line.lineId && present(clip.shotInstruction) && present(clip.displayMode));
    const telops = (candidate.telops ?? []).filter((cue) => cue.lineIndex === index);
    const telop = telops.find((cue) => headingRoles.includes(cue.role ?? "")) ?? telops[0];
    const heading = telop?.text ?? `カット ${index + 1}`;
    const shotGuide = present(candidate.shotGuide?.[index]);
    const direction =
      shots.length > 0
        ? `本人トークを基準に、${shots.map((shot) => `${seconds(shot.startMs)}–${seconds(shot.endMs)}秒 ${withoutPrefix(shot.label)}`).join("、")}をB-rollとして挿入する`
        : "本人トークを主画面にし、教師動画のテンポでジャンプカットとテロップを同期する";
    return {
      id: `${candidate.id}-storyboard-${String(index + 1).padStart(2, "0")}`,
      lineIndex: index,
      lineId: line.lineId ?? lineIdOf(index),
      heading,
      mode: panelMode(shots),
      speaker: "ノルビア担当者本人",
      spokenText: present(candidate.lines[index]) ?? line.label,
      camera: shotGuide ?? "店舗内・縦型・カメラ目線",
      direction,
      shootingGuide: talkShootingGuide(shotGuide ?? "店舗内でカメラへ向かって話す", heading),
      bRollShots: shots.map(bRollShot),
    };
  });
}
