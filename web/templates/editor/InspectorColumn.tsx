import {
  templateForItem,
  type BlueprintItem,
  type BlueprintTemplate,
  type BlueprintTextStyle,
  type DurationMode,
  type StickerStyle,
  type TeacherVideoBlueprint,
} from "../blueprint";
import { TextCalibrationPanel } from "./calibration/TextCalibrationPanel";
import { inspectorContentFor } from "./inspectorRoute";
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
  onBack(): void;
  onChooseVideo(file: File): void;
  onSeek(ms: number): void;
  onDurationModeChange(item: BlueprintItem, mode: DurationMode): void;
  onTemplateChange(template: BlueprintTemplate): void;
  onTextChange(item: BlueprintItem, text: BlueprintTextStyle, record: boolean): void;
  onConfirmCalibration(item: BlueprintItem): void;
  onStickerChange(item: BlueprintItem, sticker: StickerStyle): void;
  onSelectCandidate(item: BlueprintItem, candidateId: string): void;
}

export function InspectorColumn(props: InspectorColumnProps) {
  const { document, item } = props;
  const content = inspectorContentFor(item);
  const template = item ? templateForItem(document, item) : undefined;
  return (
    <aside className="blueprint-inspector" aria-live="polite" aria-label="インスペクター">
      {item !== undefined && content !== "overview" && (
        <button type="button" className="blueprint-inspector-back" onClick={props.onBack}>
          ← 教師動画へ戻る
        </button>
      )}
      {item !== undefined && (
        <div className="blueprint-inspector-item">
          <DisplayPeriodPanel item={item} durationMs={document.durationMs} onChange={(mode) => props.onDurationModeChange(item, mode)} />
          {template && <TemplatePanel key={template.id} template={template} onChange={props.onTemplateChange} />}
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
          onChooseVideo={props.onChooseVideo}
          onSeek={props.onSeek}
          onTextChange={(text, record) => props.onTextChange(item, text, record)}
          onConfirm={() => props.onConfirmCalibration(item)}
        />
      )}
      {content === "speech" && item && <SpeechPanel item={item} />}
      {content === "se" && item && <SfxComparison root={props.root} item={item} onSelect={(id) => props.onSelectCandidate(item, id)} />}
      {content === "bgm" && item && <BgmCandidates root={props.root} item={item} onSelect={(id) => props.onSelectCandidate(item, id)} />}
      {content === "visual" && item && (
        <VisualCandidates
          item={item}
          onSelect={(id) => props.onSelectCandidate(item, id)}
          onStickerChange={(sticker) => props.onStickerChange(item, sticker)}
        />
      )}
    </aside>
  );
}
