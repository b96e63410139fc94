import { useLayoutEffect, useRef } from "react";
import Moveable from "react-moveable";
import type { BlueprintCanvas, BlueprintTextStyle, CompleteTextStyle, TextEffect } from "../../blueprint";
import { TeacherVideoChooser } from "../timeline/TeacherVideoChooser";
import { formatTimecode } from "../../../shell/timecode";
import type { TeacherVideoElementProps } from "../timeline/useTeacherVideo";
import { draggedTextStyle, resizedTextStyle, rotatedTextStyle, type StageSize } from "./handles";
import { RebuiltText } from "./RebuiltText";
import type { EffectUnit } from "./textEffects";
import type { StageMode } from "./textRendering";

export interface CalibrationStageProps {
  style: CompleteTextStyle;
  canvas: BlueprintCanvas;
  mode: StageMode;
  panelOpacity: number;
  /** The playhead lies within the item's time. */
  textVisible: boolean;
  effect: TextEffect | undefined;
  units: readonly EffectUnit[];
  effectTimeMs: number;
  playheadMs: number;
  videoUrl: string | undefined;
  videoProps: TeacherVideoElementProps;
  onChooseVideo(file: File): void;
  onTextChange(style: BlueprintTextStyle, record: boolean): void;
}

/**
 * The 9:16 stage: the teacher video with the rebuilt text over it and the handles that move,
 * resize and turn the text. During a gesture the handles move the element themselves and the
 * document follows without undo steps; the gesture's end records one.
 */
export function CalibrationStage(props: CalibrationStageProps) {
  const { style, canvas, mode, textVisible, videoUrl, videoProps, onTextChange } = props;
  const stageRef = useRef<HTMLDivElement>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const moveableRef = useRef<Moveable>(null);
  const handlesShown = textVisible && mode !== "source";

  const stageSize = (): StageSize => ({ width: stageRef.current?.clientWidth ?? 0, height: stageRef.current?.clientHeight ?? 0 });
  const styleText = JSON.stringify(style);
  // The box also moves when the document changes from elsewhere (the form, undo); the handles follow.
  useLayoutEffect(() => {
    moveableRef.current?.updateRect();
  }, [styleText, handlesShown]);

  const writeDrag = (left: number, top: number, record: boolean) => onTextChange(draggedTextStyle(style, left, top, stageSize(), canvas), record);
  const writeResize = (box: { width: number; height: number; left: number; top: number }, record: boolean) =>
    onTextChange(resizedTextStyle(style, box, stageSize(), canvas), record);

  return (
    <div className={`blueprint-video-stage blueprint-video-stage--${mode}`} ref={stageRef}>
      <div className="blueprint-video-stage-frame">
        {videoUrl ? (
          <video {...videoProps} className="blueprint-stage-video" src={videoUrl} aria-label="教師動画（テキスト照合）" preload="auto" playsInline />
        ) : (
          <TeacherVideoChooser onChoose={props.onChooseVideo} />
        )}
        {textVisible && (
          <RebuiltText
            boxRef={boxRef}
            style={style}
            canvas={canvas}
            mode={mode}
            panelOpacity={props.panelOpacity}
            effect={props.effect}
            units={props.units}
            effectTimeMs={props.effectTimeMs}
          />
        )}
      </div>
      {handlesShown && (
        <Moveable
          ref={moveableRef}
          target={boxRef}
          draggable
          resizable
          keepRatio={false}
          rotatable
          snappable
          origin={false}
          throttleDrag={0}
          throttleResize={0}
          throttleRotate={0}
          onDrag={({ target, left, top }) => {
            target.style.left = `${left}px`;
            target.style.top = `${top}px`;
            writeDrag(left, top, false);
          }}
          onDragEnd={({ lastEvent }) => {
            if (lastEvent) writeDrag(lastEvent.left, lastEvent.top, true);
          }}
          onResize={({ target, width, height, drag }) => {
            target.style.width = `${width}px`;
            target.style.height = `${height}px`;
            target.style.left = `${drag.left}px`;
            target.style.top = `${drag.top}px`;
            writeResize({ width, height, left: drag.left, top: drag.top }, false);
          }}
          onResizeEnd={({ target, lastEvent }) => {
            // The box's height follows its text again, up to the maximum just set.
            (target as HTMLElement).style.height = "";
            if (lastEvent) writeResize({ width: lastEvent.width, height: lastEvent.height, left: lastEvent.drag.left, top: lastEvent.drag.top }, true);
          }}
          onRotate={({ target, transform, beforeRotation }) => {
            target.style.transform = transform;
            onTextChange(rotatedTextStyle(style, beforeRotation), false);
          }}
          onRotateEnd={({ lastEvent }) => {
            if (lastEvent) onTextChange(rotatedTextStyle(style, lastEvent.beforeRotation), true);
          }}
        />
      )}
      <span className="blueprint-stage-timecode">{formatTimecode(props.playheadMs)}</span>
    </div>
  );
}
