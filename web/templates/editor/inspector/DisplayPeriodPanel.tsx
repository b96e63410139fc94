import { effectiveItemTiming, type BlueprintItem, type DurationMode } from "../../blueprint";
import { formatTimecode } from "../../../shell/timecode";
import "./inspector.css";

export interface DisplayPeriodPanelProps {
  item: BlueprintItem;
  durationMs: number;
  onChange(mode: DurationMode): void;
}

const modes: readonly { mode: DurationMode; label: string }[] = [
  { mode: "timed", label: "指定区間" },
  { mode: "full-video", label: "最初から最後まで" },
];

export function DisplayPeriodPanel({ item, durationMs, onChange }: DisplayPeriodPanelProps) {
  const current: DurationMode = item.durationMode ?? "timed";
  const fullVideo = current === "full-video";
  const { startMs, endMs } = effectiveItemTiming(item, durationMs);
  return (
    <section className={`blueprint-duration-mode${fullVideo ? " is-full-video" : ""}`} aria-label="表示期間">
      <div className="blueprint-duration-mode-head">
        <span className="blueprint-panel-kicker">表示期間</span>
        <strong>{fullVideo ? "動画全尺" : "指定区間"}</strong>
        <span className="blueprint-duration-mode-range">
          {formatTimecode(startMs)} — {formatTimecode(endMs)}
        </span>
      </div>
      <div className="blueprint-segmented" role="group" aria-label={`${item.label}の表示期間`}>
        {modes.map(({ mode, label }) => (
          <button
            key={mode}
            type="button"
            aria-pressed={current === mode}
            // The pressed choice is the item's mode already: pressing it again is no edit.
            onClick={() => {
              if (mode !== current) onChange(mode);
            }}
          >
            {label}
          </button>
        ))}
      </div>
      <p className="blueprint-panel-note">
        {fullVideo ? "生成する動画の長さに合わせ、0秒から最後まで自動で伸長します。" : "教師データで検出・調整した開始時刻と終了時刻を使用します。"}
      </p>
    </section>
  );
}
