// The plan's reading sheets beside its timeline: the order it was made in, the lines to speak and
// the supporting footage still to shoot.
import type { ScriptProductionPlan } from "./planTypes";
import { ShootingGuideRows } from "./StoryboardPanel";
import { formatDurationRange, formatPlanTime } from "./scriptTimes";
import "./PlanSheets.css";

const flowLabels: Record<string, string> = { script: "台本作成", "edit-plan": "編集計画", storyboard: "絵コンテ" };

export function GenerationOrder({ plan }: { plan: ScriptProductionPlan }) {
  return (
    <section className="script-panel script-generation-order" aria-label="生成順">
      <ol>
        {plan.generationFlow.map((step, index) => (
          <li key={step}>
            {index > 0 && (
              <span className="script-generation-order__arrow" aria-hidden="true">
                →
              </span>
            )}
            <span className="script-generation-order__number">{String(index + 1).padStart(2, "0")}</span>
            <strong>{flowLabels[step] ?? step}</strong>
          </li>
        ))}
      </ol>
      <p className="script-note">絵コンテは編集計画から自動生成され、セリフ・B-roll時刻を個別編集しません。</p>
    </section>
  );
}

export function DialogueStrip({ plan }: { plan: ScriptProductionPlan }) {
  const { pacing } = plan;
  const measured =
    pacing.source === "teacher-blueprint" && pacing.speechCharactersPerSecond !== undefined
      ? `教師動画実測：発話 ${pacing.speechCharactersPerSecond.toFixed(2)}文字/秒・テロップ切替 ${(pacing.textSwitchTargetMs / 1000).toFixed(2)}秒以内`
      : "話速に応じて各セリフの尺を伸縮";
  return (
    <section className="script-panel script-dialogue" aria-label="台本">
      <header className="script-dialogue__header">
        <h4>台本</h4>
        <p className="script-note">{measured}</p>
      </header>
      <ol className="script-dialogue__lines">
        {plan.dialogue.map((clip, index) => (
          <li key={clip.id}>
            <span className="script-dialogue__number">{String(index + 1).padStart(2, "0")}</span>
            <p>{clip.label}</p>
            {clip.durationRange && (
              <span className="script-dialogue__range">
                {formatDurationRange(clip.durationRange)} <span aria-hidden="true">↔</span>
              </span>
            )}
          </li>
        ))}
      </ol>
    </section>
  );
}

export function BRollShootList({ plan }: { plan: ScriptProductionPlan }) {
  const profile = plan.bRollProfile;
  const shots = plan.storyboardPanels.flatMap((panel) => panel.bRollShots);
  return (
    <section className="script-panel script-b-roll-list" aria-label="B-roll撮影指示">
      <header className="script-panel__header">
        <p className="script-eyebrow">B-ROLL SHOOT LIST</p>
        <h4>追加で撮影する補助映像</h4>
        <p className="script-note">
          教師動画：{profile.teacherMinCount}〜{profile.teacherMaxCount}箇所 · この案：{profile.clipCount}箇所 / 映像尺の
          {Math.round(profile.coverageRatio * 100)}%
        </p>
      </header>
      <ol className="script-b-roll-list__shots">
        {shots.map((shot, index) => (
          <li key={shot.id}>
            <header>
              <span className="script-b-roll-list__number">{String(index + 1).padStart(2, "0")}</span>
              <strong>{shot.label}</strong>
              <span className="script-b-roll-list__meta">
                {formatPlanTime(shot.startMs)}–{formatPlanTime(shot.endMs)} · {shot.displayMode === "full-frame" ? "全画面B-roll" : "小窓B-roll"} ·{" "}
                <span className={shot.mediaPath ? "script-b-roll-list__ready" : "script-b-roll-list__todo"}>{shot.mediaPath ? "素材あり" : "要撮影"}</span>
              </span>
            </header>
            <ShootingGuideRows guide={shot.shootingGuide} performanceLabel="出演者の動き" />
          </li>
        ))}
      </ol>
    </section>
  );
}
