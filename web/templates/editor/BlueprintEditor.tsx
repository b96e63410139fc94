// The blueprint editor: the document with its undo history and store, the toolbar, the two views
// and the inspector. The areas change the document only through the operations below and the
// inspector's operations (inspectorOperations.ts), each one undo step unless said otherwise.
import type { TimelineState } from "@xzdarcy/react-timeline-editor";
import type { TimelineRow } from "@xzdarcy/timeline-engine";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { TeacherVideoBlueprint, TeacherVideoBlueprintInput } from "../blueprint";
import { EditorToolbar } from "./EditorToolbar";
import { downloadBlueprint } from "./exportDocument";
import { useBlueprintHistory } from "./history";
import { InspectorColumn } from "./InspectorColumn";
import { documentEditOf, type InspectorOperation, isDocumentOperation } from "./inspectorOperations";
import { findItem } from "./inspectorRoute";
import { initialEditorDocument, useBlueprintPersistence } from "./persistence";
import { teacherVideoSource } from "./paths";
import { editFlowNode, moveFlowNode } from "./pipeline/flowEdits";
import { PipelineGraph } from "./pipeline/PipelineGraph";
import { applyTimelineRows, moveTimelineItem, packTimelineLanes } from "./timeline/lanes";
import { nextSound } from "./timeline/OverviewInspector";
import type { TimelineScroll } from "./timeline/PointRail";
import { SubTeacherDialog } from "./timeline/SubTeacherDialog";
import { TeacherTimelineCard } from "./timeline/TeacherTimelineCard";
import { playbackStartMs, usePlaybackClock } from "./timeline/usePlaybackClock";
import { useTeacherVideo } from "./timeline/useTeacherVideo";
import { useUndoRedoKeys } from "./undoKeys";
import { editorPanelId, editorTabId, ViewTabs, type EditorTab } from "./ViewTabs";
import "./BlueprintEditor.css";

export interface TeacherVideoEditorProps {
  /** The repository root; without one the editor is a preview that stores nothing. */
  root?: string;
  accountSlug: string;
  accountName?: string;
  /** The orchestrator's template version (read by the pipeline view). */
  templateVersionId?: string;
  /** An address of the main teacher video. */
  teacherVideoUrl?: string;
  /** A document handed in by the window, for example the orchestrator's analysis. */
  initialBlueprint?: TeacherVideoBlueprint | TeacherVideoBlueprintInput;
}

/** A locally chosen teacher video as an object address, released when replaced or closed. */
function useLocalVideo(): [string | undefined, (file: File) => void] {
  const [url, setUrl] = useState<string>();
  useEffect(() => (url === undefined ? undefined : () => URL.revokeObjectURL(url)), [url]);
  const choose = useCallback((file: File) => setUrl(URL.createObjectURL(file)), []);
  return [url, choose];
}

export function BlueprintEditor({ root, accountSlug, accountName, templateVersionId, teacherVideoUrl, initialBlueprint }: TeacherVideoEditorProps) {
  const history = useBlueprintHistory(() => initialEditorDocument(initialBlueprint, accountSlug));
  const persistence = useBlueprintPersistence({ root, accountSlug, initialBlueprint, history });
  const { present: document, update, undo, redo } = history;
  useUndoRedoKeys(undo, redo);

  const [selectedItemId, setSelectedItemId] = useState<string>();
  const [localVideoUrl, chooseVideo] = useLocalVideo();
  const [playbackError, setPlaybackError] = useState("");
  const [muted, setMuted] = useState(false);
  const [volume, setVolume] = useState(1);
  const [tab, setTab] = useState<EditorTab>("teacher");
  const [selectedNodeId, setSelectedNodeId] = useState<string>();
  const [subDialogOpen, setSubDialogOpen] = useState(false);
  const [scroll, setScroll] = useState<TimelineScroll>({ scrollLeft: 0, clientWidth: 0, scrollWidth: 0 });

  const videoUrl = teacherVideoSource(localVideoUrl, teacherVideoUrl, root, document.sourceVideoPath);
  const clock = usePlaybackClock(document.durationMs, playbackStartMs, Boolean(videoUrl));
  const timelineApi = useRef<TimelineState>(null);
  const setCursor = useCallback((ms: number) => void timelineApi.current?.setTime(ms / 1000), []);
  const video = useTeacherVideo({
    videoUrl,
    clock,
    durationMs: document.durationMs,
    setCursor,
    muted,
    volume,
    selectionKey: selectedItemId,
    setPlaybackError,
  });

  const rows = useMemo(() => packTimelineLanes(document), [document]);
  const item = findItem(document, selectedItemId);

  const onRowsChanged = useCallback((changed: TimelineRow[]) => update((present) => applyTimelineRows(present, changed)), [update]);
  const onItemMoved = useCallback((itemId: string, start: number, end: number) => update((present) => moveTimelineItem(present, itemId, start, end)), [update]);
  const onItemClicked = (itemId: string, timeMs: number) => {
    setSelectedItemId(itemId);
    video.seek(timeMs);
  };
  const editFromInspector = (operation: InspectorOperation) => {
    if (isDocumentOperation(operation)) {
      const edit = documentEditOf(operation);
      update(edit.change, edit.record);
    } else if (operation.kind === "back") setSelectedItemId(undefined);
    else if (operation.kind === "chooseVideo") chooseVideo(operation.file);
    else video.seek(operation.ms);
  };
  const closeSubDialog = useCallback(() => setSubDialogOpen(false), []);

  return (
    <section className="blueprint-editor" aria-label="教師動画ブループリント">
      <EditorToolbar
        accountName={accountName || accountSlug}
        status={persistence.status}
        errorText={persistence.errorText}
        canUndo={history.canUndo}
        canRedo={history.canRedo}
        saveDisabled={persistence.saveDisabled}
        onUndo={undo}
        onRedo={redo}
        onSave={persistence.save}
        onExport={() => downloadBlueprint(document)}
      />
      <ViewTabs current={tab} onChange={setTab} />
      {tab === "teacher" ? (
        <div className="blueprint-editor-body blueprint-editor-body--teacher" role="tabpanel" id={editorPanelId("teacher")} aria-labelledby={editorTabId("teacher")}>
          <div className="blueprint-editor-main">
            <TeacherTimelineCard
              document={document}
              rows={rows}
              selectedItemId={selectedItemId}
              currentTimeMs={clock.currentTimeMs}
              scroll={scroll}
              timelineRef={timelineApi}
              onRowsChanged={onRowsChanged}
              onItemMoved={onItemMoved}
              onItemClicked={onItemClicked}
              onSeek={video.seek}
              onScrolled={setScroll}
              onOpenSubTeachers={() => setSubDialogOpen(true)}
            />
          </div>
          <InspectorColumn
            root={root}
            document={document}
            item={item}
            playheadMs={clock.currentTimeMs}
            videoUrl={videoUrl}
            videoProps={video.elementProps}
            overview={{
              accountName: accountName || accountSlug,
              videoUrl,
              videoProps: video.elementProps,
              currentTimeMs: clock.currentTimeMs,
              durationMs: document.durationMs,
              playing: clock.playing,
              muted,
              volume,
              playbackError,
              onChooseVideo: chooseVideo,
              onPlayPause: video.playPause,
              onSeek: video.seek,
              onToggleMute: () => setMuted((value) => !value),
              onVolume: (next) => {
                const sound = nextSound(next, muted);
                setVolume(sound.volume);
                setMuted(sound.muted);
              },
            }}
            onEdit={editFromInspector}
          />
        </div>
      ) : (
        <div className="blueprint-editor-body blueprint-editor-body--pipeline" role="tabpanel" id={editorPanelId("pipeline")} aria-labelledby={editorTabId("pipeline")}>
          <PipelineGraph
            document={document}
            templateVersionId={templateVersionId}
            openNodeId={selectedNodeId}
            onOpenNode={setSelectedNodeId}
            onNodeMoved={(nodeId, position) => update((present) => moveFlowNode(present, nodeId, position))}
            onNodeEdited={(nodeId, members) => update((present) => editFlowNode(present, nodeId, members))}
          />
        </div>
      )}
      {subDialogOpen && <SubTeacherDialog document={document} root={root} onClose={closeSubDialog} />}
    </section>
  );
}

export default BlueprintEditor;
