// The plan laid out on its tracks before anything is shot: every clip a button that shows its
// content in the preview, overlapping clips of one track on lanes of their own.
import type { PlanClip, PlanTrack, ScriptProductionPlan } from "./planTypes";
import { packTrack, rulerTicks } from "./productionTimelineLayout";
import { formatPlanTime, formatRulerTime } from "./scriptTimes";
import { PlanPositionSlider } from "./PlanPositionSlider";
import "./ProductionTimeline.css";

export interface SelectedElement {
  track: PlanTrack;
  clip: PlanClip;
}

const groups = [
  { id: "visual", code: "VISUAL", label: "映像レイヤー" },
  { id: "audio", code: "SOUND", label: "音声レイヤー" },
] as const;

function invarianceMark(clip: PlanClip) {
  if (clip.invariance === "fixed")
    return (
      <span className="script-clip__mark" title="完全固定" aria-label="完全固定">
        ▣
      </span>
    );
  if (clip.invariance === "semi-fixed")
    return (
      <span className="script-clip__mark" title="半固定" aria-label="半固定">
        ◩
      </span>
    );
  return null;
}

function TrackRow({
  track,
  durationMs,
  timeMs,
  selected,
  onSelect,
}: {
  track: PlanTrack;
  durationMs: number;
  timeMs: number;
  selected: SelectedElement | undefined;
  onSelect: (track: PlanTrack, clip: PlanClip) => void;
}) {
  const packed = packTrack(track, durationMs);
  const playhead = Math.min(100, Math.max(0, (timeMs / Math.max(1, durationMs)) * 100));
  return (
    <div className={`script-track script-track--${track.id}`}>
      <div className="script-track__label">
        <strong>{track.label}</strong>
        <span>{track.clips.length}件</span>
      </div>
      <div className="script-track__area" style={{ height: packed.heightPx }}>
        {packed.clips.map(({ clip, left, width, topPx }, index) => {
          const pressed = selected?.clip.id === clip.id && selected.track.id === track.id;
          return (
            <button
              key={clip.id}
              type="button"
              className={`script-clip script-invariance--${clip.invariance}${track.id === "cut" && index % 2 === 1 ? " script-clip--alternate" : ""}`}
              style={{ left: `${left}%`, width: `${width}%`, top: topPx }}
              title={clip.label}
              aria-pressed={pressed}
              onClick={() => onSelect(track, clip)}
            >
              {invarianceMark(clip)}
              <span className="script-clip__label">{clip.label}</span>
            </button>
          );
        })}
        <div className="script-track__playhead" style={{ left: `${playhead}%` }} aria-hidden="true" />
      </div>
    </div>
  );
}

export function ProductionTimeline({
  plan,
  timeMs,
  selected,
  onSeek,
  onSelect,
}: {
  plan: ScriptProductionPlan;
  timeMs: number;
  selected: SelectedElement | undefined;
  onSeek: (timeMs: number) => void;
  onSelect: (track: PlanTrack, clip: PlanClip) => void;
}) {
  return (
    <section className="script-panel script-production-timeline" aria-label="事前構築された編集タイムライン">
      <div className="script-production-timeline__position">
        <label>
          <span>現在位置</span>
          <PlanPositionSlider durationMs={plan.durationMs} timeMs={timeMs} label="編集タイムラインの再生位置" onSeek={onSeek} />
        </label>
        <output>{formatPlanTime(timeMs)}</output>
      </div>
      <div className="script-production-timeline__scroll">
        <div className="script-production-timeline__grid">
          <div className="script-track script-track--ruler">
            <div className="script-track__label">
              <strong>TRACK</strong>
            </div>
            <div className="script-track__ruler">
              {rulerTicks(plan.durationMs).map((tick, index) => (
                <span key={index} style={{ left: `${(index / 6) * 100}%` }}>
                  {formatRulerTime(tick)}
                </span>
              ))}
            </div>
          </div>
          {groups.map((group) => (
            <div key={group.id} className={`script-track-group script-track-group--${group.id}`}>
              <p className="script-track-group__title">
                <span>{group.code}</span>
                {group.label}
              </p>
              {plan.tracks
                .filter((track) => track.group === group.id)
                .map((track) => (
                  <TrackRow key={track.id} track={track} durationMs={plan.durationMs} timeMs={timeMs} selected={selected} onSelect={onSelect} />
                ))}
            </div>
          ))}
        </div>
      </div>
      <ul className="script-legend">
        <li className="script-legend__item script-invariance--fixed">▣ 完全固定｜同じ時刻</li>
        <li className="script-legend__item script-invariance--semi-fixed">◩ 半固定｜任意時刻で必須</li>
        <li className="script-legend__item script-invariance--variable">自由｜変更可能</li>
      </ul>
    </section>
  );
}
