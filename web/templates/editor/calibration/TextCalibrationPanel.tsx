import { useEffect, useMemo, useState } from "react";
import {
  blueprintCanvas,
  effectiveItemTiming,
  withTextStyleDefaults,
  type BlueprintItem,
  type BlueprintTextStyle,
  type CompleteTextStyle,
  type TeacherVideoBlueprint,
} from "../../blueprint";
import type { TeacherVideoElementProps } from "../timeline/useTeacherVideo";
import { CalibrationStage } from "./CalibrationStage";
import { loadPreviewFont } from "./previewFont";
import { calibrationStatus, confirmationText } from "./status";
import { animatedUnitCount, effectPreviewLengthMs, firstEnabledEffect, splitEffectUnits } from "./textEffects";
import { TextPropertyForm } from "./TextPropertyForm";
import { stageModes, type StageMode } from "./textRendering";
import { useEffectPreview } from "./useEffectPreview";
import "./TextCalibrationPanel.css";

export interface TextCalibrationPanelProps {
  document: TeacherVideoBlueprint;
  item: BlueprintItem & { text: BlueprintTextStyle };
  playheadMs: number;
  videoUrl: string | undefined;
  videoProps: TeacherVideoElementProps;
  onChooseVideo(file: File): void;
  onSeek(ms: number): void;
  onTextChange(text: BlueprintTextStyle, record: boolean): void;
  onConfirm(): void;
}

/** The item's style as the stage draws it: defaults filled in, the maximum height the canvas's. */
export function effectiveTextStyle(text: BlueprintTextStyle, canvasHeight: number): CompleteTextStyle {
  return { ...withTextStyleDefaults(text), maxHeight: text.maxHeight ?? canvasHeight };
}

export function TextCalibrationPanel(props: TextCalibrationPanelProps) {
  const { document, item, playheadMs, onTextChange } = props;
  const canvas = blueprintCanvas(document);
  const style = useMemo(() => effectiveTextStyle(item.text, canvas.heightPx), [item.text, canvas.heightPx]);
  const [mode, setMode] = useState<StageMode>("overlay");
  const [panelOpacity, setPanelOpacity] = useState(100);
  const [replay, setReplay] = useState(0);

  useEffect(() => loadPreviewFont(style.fontFamily, style.fontWeight), [style.fontFamily, style.fontWeight]);

  const effect = firstEnabledEffect(style.effectStack);
  const units = useMemo(() => splitEffectUnits(style.content, effect), [style.content, effect]);
  const previewLength = effectPreviewLengthMs(effect, animatedUnitCount(units));
  const preview = useEffectPreview(effect, previewLength, replay, item.id);
  const timing = effectiveItemTiming(item, document.durationMs);
  const textVisible = playheadMs >= timing.startMs && playheadMs <= timing.endMs;
  const effectTimeMs = preview.running ? preview.timeMs : playheadMs - timing.startMs;

  const status = calibrationStatus(item, item.text);
  const iteration = item.textCalibration?.iterations?.at(-1);
  const confirmed = status.state === "confirmed";

  return (
    <section className="blueprint-text-calibration">
      <p className="blueprint-panel-kicker">TEXT CALIBRATION</p>
      <h3 className="blueprint-panel-title">テキスト照合</h3>
      <p className="blueprint-panel-note">元動画に再構成テキストを重ね、AIへ正しい値を教えます。</p>

      <div className={`blueprint-calibration-status is-${status.state}`}>
        <span>AI解析値からの修正</span>
        <strong>{status.differences}項目</strong>
        <span className="blueprint-calibration-confirmation">{confirmationText(status)}</span>
      </div>

      {iteration !== undefined && (
        <div className="blueprint-calibration-iteration">
          <span>解析校正 {iteration.iteration}回目</span>
          <span>一致度 {Math.round(iteration.similarity * 100)}%</span>
          <span>{iteration.remainingIssues?.length ? iteration.remainingIssues.join("・") : "代表フレームで差分なし"}</span>
        </div>
      )}

      <CalibrationStage
        style={style}
        canvas={canvas}
        mode={mode}
        panelOpacity={panelOpacity}
        textVisible={textVisible}
        effect={effect}
        units={units}
        effectTimeMs={effectTimeMs}
        playheadMs={playheadMs}
        videoUrl={props.videoUrl}
        videoProps={props.videoProps}
        onChooseVideo={props.onChooseVideo}
        onTextChange={onTextChange}
      />

      <input
        className="blueprint-stage-position"
        type="range"
        min={0}
        max={document.durationMs}
        value={playheadMs}
        aria-label="動画の再生位置"
        onChange={(event) => props.onSeek(Number(event.target.value))}
      />

      <div className="blueprint-segmented blueprint-stage-modes" role="group" aria-label="照合表示モード">
        {stageModes.map((entry) => (
          <button key={entry.mode} type="button" aria-pressed={mode === entry.mode} onClick={() => setMode(entry.mode)}>
            {entry.label}
          </button>
        ))}
      </div>

      <div className="blueprint-effect-preview">
        <button type="button" className="blueprint-effect-replay" onClick={() => setReplay((count) => count + 1)}>
          <span aria-hidden="true">▶</span> テキストエフェクトを再生
        </button>
        <progress max={previewLength} value={Math.min(previewLength, preview.timeMs)} />
        <span className="blueprint-effect-preview-state">
          {preview.running ? `${(preview.timeMs / 1000).toFixed(2)}秒をプレビュー中` : "設定を変更すると自動で再生します"}
        </span>
      </div>

      <label className="blueprint-opacity-slider">
        <span>再構成テキストの透明度</span>
        <input type="range" min={0} max={100} value={panelOpacity} onChange={(event) => setPanelOpacity(Number(event.target.value))} />
        <output>{panelOpacity}%</output>
      </label>

      <TextPropertyForm style={style} canvas={canvas} onChange={(next, record = true) => onTextChange(next, record)} />

      <button type="button" className={`blueprint-confirm-calibration${confirmed ? " is-confirmed" : ""}`} onClick={props.onConfirm}>
        {confirmed ? "確認値を更新" : "この設定を正解として保存"}
      </button>
    </section>
  );
}
