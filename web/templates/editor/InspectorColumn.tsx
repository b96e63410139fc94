import { templateForItem, type BlueprintItem, type TeacherVideoBlueprint } from "../blueprint";
import { TextCalibrationPanel } from "./calibration/TextCalibrationPanel";
import { inspectorContentFor } from "./inspectorRoute";
import type { InspectorOperation } from "./inspectorOperations";
import { BgmCandidates } from "./connector/BgmCandidates";
import { SfxComparison } from "./connector/SfxComparison";
import { VisualCandidates } from "./connector/VisualCandidates";
import { DisplayPeriodPanel } from "./inspector/DisplayPeriodPanel";
import { SpeechPanel } from "./inspector/SpeechPanel";
import { TemplatePanel } from "./inspector/TemplatePanel";
import { OverviewInspector, type OverviewInspectorProps } from "./timeline/OverviewInspector";
import type { TeacherVideoElementProps } from "./timeline/useTeacherVideo";

export interface InspectorColumnProps {
  /** The repository root the excerpt and library audio are played from, when there is one. */
  root: string | undefined;
  document: TeacherVideoBlueprint;
  item: BlueprintItem | undefined;
  overview: OverviewInspectorProps;
  playheadMs: number;
  videoUrl: string | undefined;
  videoProps: TeacherVideoElementProps;
  /** Everything the inspector changes, of the document or of the view, goes through here. */
  onEdit(operation: InspectorOperation): void;
}

export function InspectorColumn(props: InspectorColumnProps) {
  const { document, item, onEdit } = props;
  const content = inspectorContentFor(item);
  const template = item ? templateForItem(document, item) : undefined;
  return (
    <aside className="blueprint-inspector" aria-live="polite" aria-label="インスペクター">
      {item !== undefined && content !== "overview" && (
        <button type="button" className="blueprint-inspector-back" onClick={() => onEdit({ kind: "back" })}>
          ← 教師動画へ戻る
        </button>
      )}
      {item !== undefined && (
        <div className="blueprint-inspector-item">
          <DisplayPeriodPanel item={item} durationMs={document.durationMs} onChange={(mode) => onEdit({ kind: "durationMode", item, mode })} />
          {template && <TemplatePanel key={template.id} template={template} onChange={(changed) => onEdit({ kind: "template", template: changed })} />}
        </div>
      )}
      {content === "overview" && <OverviewInspector {...props.overview} />}
      {content === "text-calibration" && item?.text && (
        <TextCalibrationPanel
          document={document}
          item={{ ...item, text: item.text }}
          playheadMs={props.playheadMs}
          videoUrl={props.videoUrl}
          videoProps={props.videoProps}
          onChooseVideo={(file) => onEdit({ kind: "chooseVideo", file })}
          onSeek={(ms) => onEdit({ kind: "seek", ms })}
          onTextChange={(text, record) => onEdit({ kind: "text", item, text, record })}
          onConfirm={() => onEdit({ kind: "confirmCalibration", item })}
        />
      )}
      {content === "speech" && item && <SpeechPanel item={item} />}
      {content === "se" && item && <SfxComparison root={props.root} item={item} onSelect={(id) => onEdit({ kind: "candidate", item, candidateId: id })} />}
      {content === "bgm" && item && <BgmCandidates root={props.root} item={item} onSelect={(id) => onEdit({ kind: "candidate", item, candidateId: id })} />}
      {content === "visual" && item && (
        <VisualCandidates
          item={item}
          onSelect={(id) => onEdit({ kind: "candidate", item, candidateId: id })}
          onStickerChange={(sticker) => onEdit({ kind: "sticker", item, sticker })}
        />
      )}
    </aside>
  );
}
