import { TeacherVideoChooser } from "./TeacherVideoChooser";
import { formatTimecode } from "../../../shell/timecode";
import type { TeacherVideoElementProps } from "./useTeacherVideo";
import "./OverviewInspector.css";

export interface OverviewInspectorProps {
  accountName: string;
  videoUrl: string | undefined;
  videoProps: TeacherVideoElementProps;
  currentTimeMs: number;
  durationMs: number;
  playing: boolean;
  muted: boolean;
  volume: number;
  playbackError: string;
  onChooseVideo(file: File): void;
  onPlayPause(): void;
  onSeek(ms: number): void;
  onToggleMute(): void;
  onVolume(volume: number): void;
}

/** Volume: clamped to 0..1; turning it up from silence also unmutes. */
export function nextSound(volume: number, muted: boolean): { volume: number; muted: boolean } {
  const clamped = Math.min(1, Math.max(0, Number.isFinite(volume) ? volume : 0));
  return { volume: clamped, muted: clamped > 0 ? false : muted };
}

/** The teacher video as the post it stands for, with the player that drives the timeline. */
export function OverviewInspector(props: OverviewInspectorProps) {
  const silent = props.muted || props.volume === 0;
  return (
    <section className="blueprint-overview-inspector">
      <p className="blueprint-panel-kicker">TEACHER VIDEO</p>
      <h3 className="blueprint-panel-title">教師動画</h3>
      <article className="blueprint-post-card">
        <div className="blueprint-player">
          {props.videoUrl ? (
            <video {...props.videoProps} className="blueprint-player-video" src={props.videoUrl} aria-label="教師動画" preload="auto" playsInline />
          ) : (
            <TeacherVideoChooser onChoose={props.onChooseVideo} />
          )}
          <span className="blueprint-player-status">VIDEO MASTER · タイムライン追従</span>
          <button
            type="button"
            className={`blueprint-player-toggle${props.playing ? " is-playing" : ""}`}
            aria-label={props.playing ? "教師動画を一時停止" : "教師動画を再生"}
            onClick={props.onPlayPause}
          >
            {props.playing ? "Ⅱ" : "▶"}
          </button>
          <div className="blueprint-player-bar">
            <input
              className="blueprint-player-position"
              type="range"
              min={0}
              max={props.durationMs}
              value={props.currentTimeMs}
              aria-label="教師動画の再生位置"
              onChange={(event) => props.onSeek(Number(event.target.value))}
            />
            <div className="blueprint-player-sound" role="group" aria-label="教師動画の音声">
              <button type="button" aria-label={silent ? "音声をオン" : "音声をミュート"} onClick={props.onToggleMute}>
                {silent ? "🔇" : "🔊"}
              </button>
              <input
                type="range"
                min={0}
                max={1}
                step={0.05}
                value={props.muted ? 0 : props.volume}
                aria-label="教師動画の音量"
                onChange={(event) => props.onVolume(Number(event.target.value))}
              />
            </div>
            <span className="blueprint-player-time">
              {formatTimecode(props.currentTimeMs)} / {formatTimecode(props.durationMs)}
            </span>
          </div>
        </div>
        {props.playbackError && (
          <p className="blueprint-playback-error" role="alert">
            {props.playbackError}
          </p>
        )}
        <div className="blueprint-post-caption">
          <span className="blueprint-post-avatar" aria-hidden="true">
            P
          </span>
          <div>
            <strong>{props.accountName}</strong>
            <p>その編集、最初の3秒で損しています。保存して次の動画で試してみてください。</p>
            <p className="blueprint-post-tags">#動画編集 #SNS運用 #ショート動画</p>
          </div>
        </div>
      </article>
    </section>
  );
}
