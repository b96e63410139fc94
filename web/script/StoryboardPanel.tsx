// The storyboard made from the edit plan: one panel per script line with what is said, how it is
// shot and the B-roll laid over it; a grid in the page and the same grid full screen.
import { useEffect, useRef } from "react";
import { createPortal } from "react-dom";
import { DialogCloseButton } from "../shell/DialogHeader";
import { useModalLayer } from "../shell/modalLayer";
import type { BRollShot, ScriptProductionPlan, ShootingGuide, StoryboardMode, StoryboardPanel as Panel } from "./planTypes";
import { formatSpan } from "./scriptTimes";
import "./StoryboardPanel.css";

const modeLabels: Record<StoryboardMode, string> = {
  "talking-head-with-b-roll": "本人トーク→全画面B-roll",
  "talking-head-with-inset": "本人トーク＋小窓B-roll",
  "talking-head": "本人トーク",
};

export function ShootingGuideRows({ guide, performanceLabel }: { guide: ShootingGuide; performanceLabel: string }) {
  return (
    <dl className="script-shooting-guide">
      <dt>撮る場所</dt>
      <dd>{guide.location}</dd>
      <dt>スマホの置き方</dt>
      <dd>{guide.phoneSetup}</dd>
      <dt>画面に映す範囲</dt>
      <dd>{guide.framing}</dd>
      <dt>{performanceLabel}</dt>
      <dd>{guide.performance}</dd>
      <dt>撮影時のポイント</dt>
      <dd>
        <ul>
          {guide.points.map((point, index) => (
            <li key={index}>{point}</li>
          ))}
        </ul>
      </dd>
    </dl>
  );
}

function BRollShotBlock({ shot }: { shot: BRollShot }) {
  return (
    <div className="script-storyboard__b-roll">
      <p>
        <strong>補助映像｜{shot.label}</strong>
        <span>{formatSpan(shot.startMs, shot.endMs)}</span>
      </p>
      <ShootingGuideRows guide={shot.shootingGuide} performanceLabel="出演者の動き" />
    </div>
  );
}

export function StoryboardGrid({ panels }: { panels: readonly Panel[] }) {
  return (
    <ol className="script-storyboard__grid" aria-label="コンテの発話内容">
      {panels.map((panel, index) => (
        <li key={panel.id} className={`script-storyboard__panel script-storyboard__panel--${panel.mode}`}>
          <header>
            <span className="script-storyboard__number">{String(index + 1).padStart(2, "0")}</span>
            <strong>{panel.heading}</strong>
            <span className="script-storyboard__mode">{modeLabels[panel.mode] ?? modeLabels["talking-head"]}</span>
          </header>
          <p className="script-storyboard__spoken">「{panel.spokenText}」</p>
          <ShootingGuideRows guide={panel.shootingGuide} performanceLabel="話し方" />
          {panel.bRollShots.map((shot) => (
            <BRollShotBlock key={shot.id} shot={shot} />
          ))}
        </li>
      ))}
    </ol>
  );
}

export function bRollClipCount(plan: ScriptProductionPlan): number {
  return plan.tracks.find((track) => track.id === "b-roll")?.clips.length ?? 0;
}

export function StoryboardPanel({ plan, title, onOpen }: { plan: ScriptProductionPlan; title: string; onOpen: () => void }) {
  return (
    <section className="script-panel script-storyboard" aria-label="絵コンテ">
      <header className="script-panel__header">
        <p className="script-eyebrow">STORYBOARD</p>
        <h4>編集計画から生成したコンテ</h4>
        <p className="script-note">
          {plan.storyboardPanels.length}カット · B-roll {bRollClipCount(plan)}箇所 · 台本と同期済み
        </p>
      </header>
      <button type="button" className="script-storyboard__open" aria-label="コンテを全画面で表示" onClick={onOpen}>
        <span>台本 → 編集計画から自動生成</span>
        <strong>{title}</strong>
        <span aria-hidden="true">↗</span>
      </button>
      <StoryboardGrid panels={plan.storyboardPanels} />
    </section>
  );
}

export function StoryboardDialog({ plan, title, onClose }: { plan: ScriptProductionPlan; title: string; onClose: () => void }) {
  const layer = useRef<HTMLDivElement>(null);
  const dialog = useRef<HTMLElement>(null);
  const close = useRef<HTMLButtonElement>(null);
  useModalLayer({ layer, dialog, initialFocus: close, onEscape: onClose });
  useEffect(() => {
    // The page behind must not scroll under the full-screen board.
    const previous = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    return () => {
      document.body.style.overflow = previous;
    };
  }, []);
  return createPortal(
    <div
      className="script-storyboard-dialog"
      ref={layer}
      onPointerDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <section className="script-storyboard-dialog__box" role="dialog" aria-modal="true" aria-label="コンテの全画面表示" ref={dialog}>
        <header>
          <div>
            <h3>{title}｜コンテ</h3>
            <p>台本 → 編集計画から生成 · B-roll時刻まで同期済み</p>
          </div>
          <DialogCloseButton className="script-storyboard-dialog__close" label="コンテを閉じる" ref={close} onClose={onClose} />
        </header>
        <StoryboardGrid panels={plan.storyboardPanels} />
      </section>
    </div>,
    document.body,
  );
}
