// One script option: its hook as the edited result will open, a glance at its tracks and how many
// of the teacher's rules it keeps.
import type { ScriptCandidate, ScriptProductionPlan } from "./planTypes";
import { PreviewStage } from "./PreviewStage";
import { candidatePicture } from "./scriptMedia";
import { formatDurationRange } from "./scriptTimes";
import { clipShare } from "./productionTimelineLayout";
import "./ScriptCandidateCard.css";

/** The moment the hook preview shows: just after the first caption appears. */
export function hookPreviewTime(plan: ScriptProductionPlan): number {
  const firstCaption = plan.tracks.find((track) => track.id === "text")?.clips[0];
  const start = firstCaption?.startMs ?? 0;
  return Math.min(Math.max(1, start + 260), Math.max(1, plan.durationMs - 1));
}

export function HookPreview({ plan, candidate, root }: { plan: ScriptProductionPlan; candidate: ScriptCandidate; root: string }) {
  const timeMs = hookPreviewTime(plan);
  const picture = candidatePicture(root, candidate, 0);
  return (
    <figure className="script-hook-preview" aria-label="冒頭フックの編集プレビュー">
      <PreviewStage plan={plan} root={root} timeMs={timeMs} compact media={picture && { kind: "image", ...picture }} />
      <figcaption>
        <span>冒頭フック</span>
        <span>0:00</span>
      </figcaption>
    </figure>
  );
}

function MiniTimeline({ plan }: { plan: ScriptProductionPlan }) {
  const tracks = plan.tracks.filter((track) => track.clips.length > 0).slice(0, 4);
  return (
    <div className="script-mini-timeline" aria-hidden="true">
      {tracks.map((track) => (
        <div key={track.id} className="script-mini-timeline__row">
          <span>{track.label}</span>
          <div className="script-mini-timeline__lane">
            {track.clips.slice(0, 6).map((clip) => {
              const { left, width } = clipShare(clip, plan.durationMs);
              return <i key={clip.id} className={`script-invariance--${clip.invariance}`} style={{ left: `${left}%`, width: `${width}%` }} />;
            })}
          </div>
        </div>
      ))}
    </div>
  );
}

export function ScriptCandidateCard({
  number,
  candidate,
  plan,
  error,
  root,
  selected,
  onSelect,
}: {
  number: number;
  candidate: ScriptCandidate;
  plan: ScriptProductionPlan | undefined;
  error: string | undefined;
  root: string;
  selected: boolean;
  onSelect: () => void;
}) {
  const option = `OPTION ${String(number).padStart(2, "0")}`;
  return (
    <article className={`script-candidate-card${selected ? " is-selected" : ""}`} id={`candidate-${candidate.id}`}>
      <header className="script-candidate-card__header">
        <span>{option}</span>
        {plan && <span>{formatDurationRange(plan.durationRange)}</span>}
      </header>
      <div className="script-candidate-card__body">
        {plan ? <HookPreview plan={plan} candidate={candidate} root={root} /> : <div className="script-candidate-card__no-preview" />}
        <div className="script-candidate-card__text">
          <h4>{candidate.title}</h4>
          {candidate.concept && <p>{candidate.concept}</p>}
          {plan ? (
            <>
              <MiniTimeline plan={plan} />
              <p className="script-candidate-card__rules">
                <span className="script-rule script-rule--fixed">完全固定 {plan.ruleSummary.fixed}</span>
                <span className="script-rule script-rule--semi-fixed">半固定 {plan.ruleSummary.semiFixed}</span>
              </p>
            </>
          ) : (
            <p className="script-candidate-card__error" role="alert">
              この案の編集計画を作成できませんでした: {error}
            </p>
          )}
          <button type="button" className={selected ? "secondary-action" : "primary-action"} disabled={!plan} aria-pressed={selected} onClick={onSelect}>
            {selected ? "この案を選択中" : "この案の編集タイムラインを見る"}
          </button>
        </div>
      </div>
    </article>
  );
}
