// Where a text box sits on the canvas. An anchored style keeps `x` and `y` as the offset of the
// box's anchor point from the canvas's anchor point, so a text pinned to the bottom stays there
// on a canvas of another height; an unanchored style reads as anchored left and top.
import { blueprintCanvas } from "./canvas";
import { textBoxHeight } from "./textStyle";
import type { BlueprintCanvas, BlueprintTextStyle, HorizontalAnchor, VerticalAnchor } from "./types";
import { copyJson, finiteNumber, finiteOr } from "./values";

interface Point {
  x: number;
  y: number;
}

function horizontalShare(anchor: HorizontalAnchor | undefined): number {
  return anchor === "center" ? 0.5 : anchor === "right" ? 1 : 0;
}

function verticalShare(anchor: VerticalAnchor | undefined): number {
  return anchor === "center" ? 0.5 : anchor === "bottom" ? 1 : 0;
}

/** The anchor point of a rectangle of this size for the style's anchors (absent: left, top). */
function anchorPoint(style: BlueprintTextStyle, width: number, height: number): Point {
  return { x: width * horizontalShare(style.horizontalAnchor), y: height * verticalShare(style.verticalAnchor) };
}

function boxSize(style: BlueprintTextStyle, width: number | undefined, height: number | undefined): Point {
  return { x: finiteOr(width ?? style.maxWidth, 0), y: finiteOr(height ?? textBoxHeight(style), 0) };
}

function canvasSize(canvas: BlueprintCanvas): Point {
  const { widthPx, heightPx } = blueprintCanvas({ canvas });
  return { x: widthPx, y: heightPx };
}

/**
 * The box's absolute top-left corner on the canvas. Width defaults to `maxWidth`, height to
 * `textBoxHeight`.
 */
export function textBoxTopLeft(style: BlueprintTextStyle, canvas: BlueprintCanvas, width?: number, height?: number): Point {
  const size = canvasSize(canvas);
  const box = boxSize(style, width, height);
  const canvasAnchor = anchorPoint(style, size.x, size.y);
  const boxAnchor = anchorPoint(style, box.x, box.y);
  return {
    x: canvasAnchor.x + finiteOr(style.x, 0) - boxAnchor.x,
    y: canvasAnchor.y + finiteOr(style.y, 0) - boxAnchor.y,
  };
}

/**
 * The style with `x` and `y` set so that the box's top-left corner lands on (left, top): the
 * inverse of `textBoxTopLeft` for the same box size. A coordinate that is not a finite number
 * leaves the box where it was on that axis.
 */
export function placeTextBoxAt(style: BlueprintTextStyle, canvas: BlueprintCanvas, left: number, top: number, width?: number, height?: number): BlueprintTextStyle {
  const size = canvasSize(canvas);
  const box = boxSize(style, width, height);
  const canvasAnchor = anchorPoint(style, size.x, size.y);
  const boxAnchor = anchorPoint(style, box.x, box.y);
  const cornerX = finiteNumber(left) ?? textBoxTopLeft(style, canvas, width, height).x;
  const cornerY = finiteNumber(top) ?? textBoxTopLeft(style, canvas, width, height).y;
  return { ...copyJson(style), x: cornerX + boxAnchor.x - canvasAnchor.x, y: cornerY + boxAnchor.y - canvasAnchor.y };
}

function pickAnchor<A extends string>(centre: number, extent: number, low: A, middle: A, high: A): A {
  if (centre < 0.34 * extent) return low;
  if (centre > 0.66 * extent) return high;
  return middle;
}

/**
 * Anchors an unanchored style to the canvas third its box centre lies in and rewrites `x` and `y`
 * as offsets from that anchor. A style with either anchor, or a call without a canvas, comes back
 * as an unchanged copy.
 */
export function anchorTextStyle(style: BlueprintTextStyle, canvas?: BlueprintCanvas): BlueprintTextStyle {
  const copy = copyJson(style);
  if (canvas === undefined || style.horizontalAnchor !== undefined || style.verticalAnchor !== undefined) return copy;
  const size = canvasSize(canvas);
  const width = finiteOr(style.maxWidth, 0);
  const height = textBoxHeight(style);
  const x = finiteOr(style.x, 0);
  const y = finiteOr(style.y, 0);
  const anchored: BlueprintTextStyle = {
    ...copy,
    horizontalAnchor: pickAnchor<HorizontalAnchor>(x + width / 2, size.x, "left", "center", "right"),
    verticalAnchor: pickAnchor<VerticalAnchor>(y + height / 2, size.y, "top", "center", "bottom"),
  };
  return placeTextBoxAt(anchored, canvas, x, y, width, height);
}
