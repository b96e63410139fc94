import { useId, useRef, useState } from "react";
import type { TeacherVideoBlueprint } from "../../blueprint";
import { rootFileUrl } from "../paths";
import { comparisonStatusLabel } from "./invariance";
import { useModalLayer } from "../../../shell/modalLayer";
import { formatTimecode } from "../../../shell/timecode";
import "./SubTeacherDialog.css";

export interface SubVideo {
  id: string;
  title: string;
  sourceName: string;
  durationMs: number;
  sourceVideoPath?: string;
}

/** The comparison's sub videos as far as they read as records; others are left out. */
export function subVideosOf(document: TeacherVideoBlueprint): SubVideo[] {
  const list = document.comparison?.subVideos;
  if (!Array.isArray(list)) return [];
  return list.flatMap((entry, index) => {
    if (typeof entry !== "object" || entry === null) return [];
    const value = entry as Partial<Record<keyof SubVideo, unknown>>;
    return [
      {
        id: typeof value.id === "string" ? value.id : `sub-${index + 1}`,
        title: typeof value.title === "string" ? value.title : "",
        sourceName: typeof value.sourceName === "string" ? value.sourceName : "",
        durationMs: typeof value.durationMs === "number" ? value.durationMs : 0,
        sourceVideoPath: typeof value.sourceVideoPath === "string" ? value.sourceVideoPath : undefined,
      },
    ];
  });
}

export interface SubTeacherDialogProps {
  document: TeacherVideoBlueprint;
  root: string | undefined;
  onClose(): void;
}

export function SubTeacherDialog({ document, root, onClose }: SubTeacherDialogProps) {
  const titleId = useId();
  const layer = useRef<HTMLDivElement>(null);
  const dialog = useRef<HTMLDivElement>(null);
  const closeButton = useRef<HTMLButtonElement>(null);
  useModalLayer({ layer, dialog, initialFocus: closeButton, onEscape: onClose });
  const videos = subVideosOf(document);
  const [selectedId, setSelectedId] = useState(videos[0]?.id);
  // A selection that disappears (the document changed under the dialog) falls back to the first.
  const selected = videos.find((video) => video.id === selectedId) ?? videos[0];
  const status = comparisonStatusLabel(document.comparison?.status);

  const previewUrl = selected ? rootFileUrl(root, selected.sourceVideoPath) : undefined;
  return (
    <div
      className="blueprint-sub-teacher-backdrop"
      ref={layer}
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div className="blueprint-sub-teacher-dialog" ref={dialog} role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <header className="blueprint-sub-teacher-header">
          <div>
            <p className="blueprint-kicker">SUB TEACHER LIBRARY</p>
            <h2 id={titleId}>サブ教師動画</h2>
          </div>
          <p className="blueprint-sub-teacher-count">
            <strong>{videos.length}本</strong>
            <span>{status}</span>
          </p>
          <button ref={closeButton} type="button" className="blueprint-dialog-close" aria-label="サブ教師動画一覧を閉じる" onClick={onClose}>
            ×
          </button>
        </header>
        {videos.length === 0 || selected === undefined ? (
          <div className="blueprint-sub-teacher-empty">
            <strong>0</strong>
            <h3>サブ教師動画はまだありません</h3>
            <p>複数動画でBLUEPRINT分析を実行すると、比較に使った動画がここに表示されます。</p>
          </div>
        ) : (
          <div className="blueprint-sub-teacher-body">
            <ul className="blueprint-sub-teacher-list" aria-label="サブ教師動画一覧">
              {videos.map((video, index) => (
                <li key={video.id}>
                  <button type="button" aria-pressed={video.id === selected.id} onClick={() => setSelectedId(video.id)}>
                    <span className="blueprint-sub-teacher-index">SUB {String(index + 1).padStart(2, "0")}</span>
                    <strong>{video.title}</strong>
                    <span>{video.sourceName}</span>
                    <span>{formatTimecode(video.durationMs)}</span>
                  </button>
                </li>
              ))}
            </ul>
            <div className="blueprint-sub-teacher-preview">
              <p className="blueprint-kicker">SELECTED VIDEO</p>
              <h3>
                {selected.title} <span>{formatTimecode(selected.durationMs)}</span>
              </h3>
              {previewUrl ? (
                <video key={previewUrl} src={previewUrl} controls playsInline preload="metadata" aria-label={`サブ教師動画 ${selected.title}`} />
              ) : (
                <div className="blueprint-sub-teacher-missing">
                  <span aria-hidden="true">▣</span>
                  <strong>プレビュー動画がありません</strong>
                  <p>次回の複数動画分析で、プレビュー用の動画参照が保存されます。</p>
                </div>
              )}
              <p className="blueprint-sub-teacher-source">
                <span>元ファイル</span>
                {selected.sourceName}
              </p>
            </div>
          </div>
        )}
      </div>
    </div>
  );
}
