// The edited result of the selected plan at the playback time, with its quality and its
// differences from the teacher, and what the selected timeline element holds.
import type { SelectedElement } from "./ProductionTimeline";
import { activeClips, PreviewStage, type StageMedia } from "./PreviewStage";
import { effectKeyframes, effectSettingsOf } from "./planEffects";
import type { ScriptCandidate, ScriptProductionPlan } from "./planTypes";
import { candidatePicture, localMediaUrl } from "./scriptMedia";
import { formatPlanTime, formatSpan } from "./scriptTimes";
import { PlanPositionSlider } from "./PlanPositionSlider";
import "./PlanPreview.css";

/** What the frame shows at a time: the active B-roll's video, else the active cut's still. */
export function previewMedia(plan: ScriptProductionPlan, candidate: ScriptCandidate, root: string, timeMs: number): { media: StageMedia | undefined; heading: string } {
  const bRoll = activeClips(plan, "b-roll", timeMs).find((clip) => typeof clip.mediaPath === "string" && clip.mediaPath !== "");
  if (bRoll?.mediaPath) {
    return { media: { kind: "video", url: localMediaUrl(root, bRoll.mediaPath), alt: bRoll.mediaAlt || bRoll.label }, heading: "B-roll" };
  }
  const cuts = plan.tracks.find((track) => track.id === "cut")?.clips ?? [];
  const index = Math.max(
    0,
    cuts.findIndex((clip) => clip.startMs <= timeMs && timeMs < clip.endMs),
  );
  const picture = candidatePicture(root, candidate, index);
  return { media: picture && { kind: "image", ...picture }, heading: `カット ${index + 1}` };
}

function QualityBox({ plan }: { plan: ScriptProductionPlan }) {
  const passed = plan.quality.status === "passed";
  return (
    <div className={`script-quality${passed ? " is-passed" : " is-review"}`}>
      <span>合成品質</span>
      <strong>{Math.round(plan.quality.score * 100)}</strong>
      <span>{passed ? "基準クリア" : "要確認"}</span>
      <span>{plan.quality.iterations.length}回検査</span>
    </div>
  );
}

function FidelityBox({ plan }: { plan: ScriptProductionPlan }) {
  return (
    <section className="script-fidelity" aria-label="教師BLUEPRINTとの差分一覧">
      <p className="script-fidelity__heading">
        <span>BLUEPRINT比較</span>
        <strong>{Math.round(plan.fidelity.score * 100)}%</strong>
      </p>
      <ul>
        {plan.fidelity.checks.map((check) => {
          const review = check.status === "needs-review";
          return (
            <li key={check.code} className={review ? "is-review" : "is-matched"}>
              <span className="script-fidelity__badge" aria-hidden="true">
                {review ? "!" : "✓"}
              </span>
              <div>
                <strong>{check.title}</strong>
                <p>{check.detail}</p>
              </div>
            </li>
          );
        })}
      </ul>
    </section>
  );
}

function SelectedElementPanel({ selected }: { selected: SelectedElement | undefined }) {
  if (selected === undefined) {
    return (
      <section className="script-selected" aria-label="選択中の要素" aria-live="polite">
        <p className="script-note">タイムライン上の要素をクリックすると、ここに内容を表示します。</p>
      </section>
    );
  }
  const { track, clip } = selected;
  const template = clip.template;
  const capacity = template?.properties.textCapacity;
  const settings = effectSettingsOf(clip);
  const analysis = clip.connectorAnalysis;
  const adjustments = template?.adjustments ?? [];
  return (
    <section className="script-selected" aria-label="選択中の要素" aria-live="polite">
      <p className="script-selected__track">{track.label}</p>
      <strong>{clip.label}</strong>
      <p className="script-selected__time">{formatSpan(clip.startMs, clip.endMs)}</p>
      {template && (
        <div className="script-selected__template">
          <p>
            <strong>{template.name}</strong>
          </p>
          {template.usage.whenToUse && <p>{template.usage.whenToUse}</p>}
          {template.usage.labels.length > 0 && <p>{template.usage.labels.join(" · ")}</p>}
          {capacity && (
            <p>
              表示容量：合計 {capacity.maxCharacters}文字・1行 {capacity.maxCharactersPerLine}文字 × {capacity.maxLines}行
            </p>
          )}
          <p>
            描画：{settings?.renderMode || "未指定"} · 強度 {settings?.intensity ?? "—"} · 速度 {settings?.speed ?? "—"}
            {track.id === "effect" && ` · ${effectKeyframes(settings).length}キーフレーム`}
          </p>
          {analysis && (
            <p>
              Envato候補 {analysis.candidates?.length ?? 0}件 · {analysis.query ?? ""}
            </p>
          )}
          {adjustments.length > 0 && (
            <p>
              微調整 {adjustments.length}件：{adjustments.map((adjustment) => adjustment.reason).join("・")}
            </p>
          )}
        </div>
      )}
    </section>
  );
}

export function PlanPreview({
  plan,
  candidate,
  root,
  timeMs,
  playing,
  selected,
  onTogglePlay,
  onSeek,
}: {
  plan: ScriptProductionPlan;
  candidate: ScriptCandidate;
  root: string;
  timeMs: number;
  playing: boolean;
  selected: SelectedElement | undefined;
  onTogglePlay: () => void;
  onSeek: (timeMs: number) => void;
}) {
  const shownTime = Math.min(Math.max(0, timeMs), Math.max(0, plan.durationMs - 1));
  const { media, heading } = previewMedia(plan, candidate, root, shownTime);
  return (
    <aside className="script-plan-preview" aria-label="編集後プレビュー">
      <header className="script-plan-preview__header">
        <h4>
          編集後プレビュー <span>{heading}</span>
        </h4>
        <span className="script-plan-preview__ratio">9:16</span>
      </header>
      <QualityBox plan={plan} />
      <FidelityBox plan={plan} />
      <PreviewStage plan={plan} root={root} timeMs={shownTime} media={media} compact={false}>
        <button type="button" className="script-plan-preview__play" aria-label={playing ? "プレビューを一時停止" : "プレビューを再生"} onClick={onTogglePlay}>
          {playing ? "Ⅱ" : "▶"}
        </button>
      </PreviewStage>
      <div className="script-plan-preview__position">
        <PlanPositionSlider durationMs={plan.durationMs} timeMs={timeMs} label="編集後プレビューの再生位置" onSeek={onSeek} />
        <output>
          {formatPlanTime(timeMs)} / {formatPlanTime(plan.durationMs)}
        </output>
      </div>
      <SelectedElementPanel selected={selected} />
    </aside>
  );
}
