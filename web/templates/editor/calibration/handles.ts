// What a drag, resize or rotation of the rebuilt text writes back into its style. The stage is
// the canvas at a smaller size, so stage pixels are scaled up to canvas pixels.
import { placeTextBoxAt, textBoxHeight, type BlueprintCanvas, type BlueprintTextStyle } from "../../blueprint";

export interface StageSize {
  width: number;
  height: number;
}

const keptOnCanvasPx = 20;
const smallestBoxPx = 40;

function clamp(value: number, low: number, high: number): number {
  return Math.min(Math.max(value, low), high);
}

function hasSize(stage: StageSize): boolean {
  return stage.width > 0 && stage.height > 0;
}

/** The box's top-left corner in canvas pixels for a stage position, kept 20 px inside the canvas. */
export function stageToCanvasCorner(left: number, top: number, stage: StageSize, canvas: BlueprintCanvas): { x: number; y: number } {
  return {
    x: Math.round(clamp((left / stage.width) * canvas.widthPx, 0, canvas.widthPx - keptOnCanvasPx)),
    y: Math.round(clamp((top / stage.height) * canvas.heightPx, 0, canvas.heightPx - keptOnCanvasPx)),
  };
}

// The corner becomes `x` and `y` through the anchors, so an anchored text stays anchored.
function withCorner(style: BlueprintTextStyle, corner: { x: number; y: number }, canvas: BlueprintCanvas, width = style.maxWidth): BlueprintTextStyle {
  return placeTextBoxAt(style, canvas, corner.x, corner.y, width, textBoxHeight(style));
}

/** The text moved to where the drag left it; unchanged while the stage has no size. */
export function draggedTextStyle(style: BlueprintTextStyle, left: number, top: number, stage: StageSize, canvas: BlueprintCanvas): BlueprintTextStyle {
  if (!hasSize(stage)) return style;
  return withCorner(style, stageToCanvasCorner(left, top, stage, canvas), canvas);
}

/** The text box resized: its corner from the dragged edge, width and height at least 40 canvas px. */
export function resizedTextStyle(
  style: BlueprintTextStyle,
  box: { width: number; height: number; left: number; top: number },
  stage: StageSize,
  canvas: BlueprintCanvas,
): BlueprintTextStyle {
  if (!hasSize(stage)) return style;
  const maxWidth = Math.round(clamp((box.width / stage.width) * canvas.widthPx, smallestBoxPx, canvas.widthPx));
  const maxHeight = Math.round(clamp((box.height / stage.height) * canvas.heightPx, smallestBoxPx, canvas.heightPx));
  const sized = { ...style, maxWidth, maxHeight };
  return withCorner(sized, stageToCanvasCorner(box.left, box.top, stage, canvas), canvas, maxWidth);
}

export function rotatedTextStyle(style: BlueprintTextStyle, rotation: number): BlueprintTextStyle {
  return { ...style, rotationDeg: Math.round(rotation * 10) / 10 };
}
