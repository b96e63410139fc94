import { Timeline, type TimelineState } from "@xzdarcy/react-timeline-editor";
import type { TimelineEffect, TimelineRow } from "@xzdarcy/timeline-engine";
import { useEffect, useMemo, useRef, type CSSProperties, type Ref, type RefObject } from "react";
import { blueprintTracks, type BlueprintItem, type TeacherVideoBlueprint } from "../../blueprint";
import { comparisonStatusLabel } from "./invariance";
import type { TimelineRowEntry } from "./lanes";
import { PointRail, type TimelineScroll } from "./PointRail";
import { formatScaleLabel, timelineHeight, timelineScale, timelineScaleCount } from "./scale";
import { formatTimecode } from "../../../shell/timecode";
import { TimelineActionView } from "./TimelineActionView";
import { trackKindLooks } from "./trackKinds";
import "@xzdarcy/react-timeline-editor/dist/react-timeline-editor.css";
import "./TeacherTimelineCard.css";

export interface TeacherTimelineCardProps {
  document: TeacherVideoBlueprint;
  rows: readonly TimelineRowEntry[];
  selectedItemId: string | undefined;
  currentTimeMs: number;
  scroll: TimelineScroll;
  timelineRef: Ref<TimelineState>;
  onRowsChanged(rows: TimelineRow[]): void;
  onItemMoved(itemId: string, startSeconds: number, endSeconds: number): void;
  onItemClicked(itemId: string, timeMs: number): void;
  onSeek(ms: number): void;
  onScrolled(scroll: TimelineScroll): void;
  onOpenSubTeachers(): void;
}

/** One effect per kind, its id and name both the kind. */
const effects: Record<string, TimelineEffect> = Object.fromEntries(blueprintTracks.map((track) => [track.kind, { id: track.kind, name: track.kind }]));

export function subVideoCount(document: TeacherVideoBlueprint): number {
  return Array.isArray(document.comparison?.subVideos) ? document.comparison.subVideos.length : 0;
}

/**
 * A vertical wheel over the track viewport scrolls it, even where the tracks would take the wheel
 * for themselves; the page keeps the event only when the viewport could not move.
 */
function useVerticalWheel(viewport: RefObject<HTMLDivElement | null>) {
  useEffect(() => {
    const element = viewport.current;
    if (!element) return;
    const onWheel = (event: WheelEvent) => {
      if (Math.abs(event.deltaY) <= Math.abs(event.deltaX)) return;
      const before = element.scrollTop;
      const limit = Math.max(0, element.scrollHeight - element.clientHeight);
      element.scrollTop = Math.min(limit, Math.max(0, before + event.deltaY));
      if (element.scrollTop !== before) event.preventDefault();
    };
    element.addEventListener("wheel", onWheel, { passive: false, capture: true });
    return () => element.removeEventListener("wheel", onWheel, { capture: true });
  }, [viewport]);
}

export function TeacherTimelineCard(props: TeacherTimelineCardProps) {
  const { document, rows, selectedItemId } = props;
  const viewport = useRef<HTMLDivElement>(null);
  useVerticalWheel(viewport);

  const items = useMemo(() => new Map<string, BlueprintItem>(document.timeline.flatMap((track) => track.items.map((item) => [item.id, item] as const))), [document]);
  // The timeline writes the times of a dragged block into the rows it was given, so it gets
  // copies; the selection marks one block.
  const editorData = useMemo<TimelineRow[]>(
    () =>
      rows.map(({ row }) => ({
        ...row,
        actions: row.actions.map((action) => ({ ...action, selected: action.id === selectedItemId })),
      })),
    [rows, selectedItemId],
  );
  const scaleCount = timelineScaleCount(document.durationMs);
  const height = timelineHeight(rows.length);
  const overall = document.analysis?.overall ?? [];
  const subVideos = subVideoCount(document);
  const statusLabel = comparisonStatusLabel(document.comparison?.status);

  return (
    <section className="blueprint-timeline-card" aria-label="教師動画の構成">
      <header className="blueprint-timeline-heading">
        <div className="blueprint-timeline-title">
          <p className="blueprint-kicker">TEACHER VIDEO TIMELINE</p>
          <h2>教師動画の構成</h2>
        </div>
        <div className="blueprint-analysis-summary">
          <p>動画全体の分析</p>
          <ul>
            {overall.map((entry, index) => (
              <li key={`${entry.label}-${index}`} title={`${entry.label}: ${entry.value}`}>
                <strong>{entry.label}</strong>
                <span>{entry.value}</span>
              </li>
            ))}
          </ul>
        </div>
        <div className="blueprint-timeline-tools">
          <button type="button" className="blueprint-sub-teacher-button" aria-label={`サブ教師動画 ${subVideos}本を表示`} onClick={props.onOpenSubTeachers}>
            <span className="blueprint-kicker">SUB TEACHERS</span>
            <strong>サブ教師動画 {subVideos}本</strong>
            <span className="blueprint-comparison-status">{statusLabel}</span>
            <span className="blueprint-sub-teacher-chevron" aria-hidden="true">
              ›
            </span>
          </button>
          <p className="blueprint-clock">
            <span>現在</span>
            <strong>{formatTimecode(props.currentTimeMs)}</strong>
            <span>/ {formatTimecode(document.durationMs)}</span>
          </p>
        </div>
      </header>

      <div className="blueprint-timeline-viewport" ref={viewport} role="region" aria-label="タイムラインのトラック" tabIndex={0}>
        <div className="blueprint-track-labels" style={{ height }}>
          <div className="blueprint-track-labels-head">TRACK</div>
          {rows.map((entry) => {
            const look = trackKindLooks[entry.kind];
            return (
              <div key={entry.row.id} className={`blueprint-track-label blueprint-track-label--${entry.kind}`}>
                <span className="blueprint-track-glyph" style={{ background: look.colour, color: look.ink }} aria-hidden="true">
                  {look.glyph}
                </span>
                <span className="blueprint-track-name">{entry.label}</span>
                {entry.laneCount > 1 && <span className="blueprint-track-layered">同時</span>}
              </div>
            );
          })}
        </div>
        <Timeline
          ref={props.timelineRef}
          style={{ height, flex: "1 1 auto", width: "auto" } as CSSProperties}
          editorData={editorData}
          effects={effects}
          scale={timelineScale.scale}
          scaleSplitCount={timelineScale.scaleSplitCount}
          scaleWidth={timelineScale.scaleWidth}
          startLeft={timelineScale.startLeft}
          rowHeight={timelineScale.rowHeight}
          minScaleCount={scaleCount}
          gridSnap
          dragLine
          autoScroll
          getScaleRender={formatScaleLabel}
          getActionRender={(action) => <TimelineActionView action={action} item={items.get(action.id)} />}
          onChange={(data) => props.onRowsChanged(data)}
          onActionMoveEnd={({ action, start, end }) => props.onItemMoved(action.id, start, end)}
          onActionResizeEnd={({ action, start, end }) => props.onItemMoved(action.id, start, end)}
          onClickTimeArea={(time) => {
            props.onSeek(time * 1000);
            return undefined;
          }}
          onCursorDrag={(time) => props.onSeek(time * 1000)}
          onClickActionOnly={(_event, { action, time }) => props.onItemClicked(action.id, time * 1000)}
          onScroll={({ scrollLeft, clientWidth, scrollWidth }) => props.onScrolled({ scrollLeft, clientWidth, scrollWidth })}
        />
      </div>

      <PointRail points={document.analysis?.timedPoints ?? []} currentTimeMs={props.currentTimeMs} scaleCount={scaleCount} scroll={props.scroll} onSeek={props.onSeek} />
    </section>
  );
}
