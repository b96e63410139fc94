// The sticker form's choices and changes, and the small preview drawing of a sticker.
import type { CSSProperties } from "react";
import type { StickerContentType, StickerStyle } from "../../blueprint";
import { colourWithOpacity } from "../../../shell/cssValues";

export const stickerContentTypes: readonly { id: StickerContentType; label: string }[] = [
  { id: "shape", label: "図形" },
  { id: "icon", label: "アイコン" },
  { id: "logo", label: "ロゴ" },
  { id: "asset", label: "画像・素材" },
];

export const stickerShapes: readonly { id: string; label: string }[] = [
  { id: "rectangle", label: "四角形" },
  { id: "rounded-rectangle", label: "角丸四角形" },
  { id: "ellipse", label: "楕円" },
  { id: "circle", label: "円" },
  { id: "line", label: "線" },
  { id: "triangle", label: "三角形" },
  { id: "polygon", label: "多角形" },
];

export const stickerBlendModes: readonly { id: string; label: string }[] = [
  { id: "normal", label: "通常" },
  { id: "multiply", label: "乗算" },
  { id: "screen", label: "スクリーン" },
  { id: "overlay", label: "オーバーレイ合成" },
  { id: "soft-light", label: "ソフトライト" },
];

export const defaultStickerShape = "rounded-rectangle";
const defaultPolygonSides = 6;

export function stickerShapeOf(sticker: StickerStyle): string {
  return sticker.shape ?? defaultStickerShape;
}

/**
 * A shape chosen in the form, in one change: the sticker becomes a shape, a rounded rectangle gets
 * rounded corners of at least 48 px, a plain rectangle square ones, and a polygon keeps its side
 * count (6 when it had none).
 */
export function stickerWithShape(sticker: StickerStyle, shape: string): StickerStyle {
  const next: StickerStyle = { ...sticker, contentType: "shape", shape };
  if (shape === "rounded-rectangle") next.cornerRadiusPx = Math.max(sticker.cornerRadiusPx ?? 0, 48);
  else if (shape === "rectangle") next.cornerRadiusPx = 0;
  if (shape === "polygon") next.sides = sticker.sides ?? defaultPolygonSides;
  return next;
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(Math.max(value, low), high);
}

const numberOr = (value: number | undefined, fallback: number) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);

/** The CSS polygon of a regular n-gon with its first corner at the top (3 to 12 corners). */
export function polygonClipPath(sides: number): string {
  const n = clamp(Math.round(numberOr(sides, defaultPolygonSides)), 3, 12);
  const corners = Array.from({ length: n }, (_, k) => {
    const angle = ((-90 + (k * 360) / n) * Math.PI) / 180;
    const x = 50 + 50 * Math.cos(angle);
    const y = 50 + 50 * Math.sin(angle);
    return `${+x.toFixed(4)}% ${+y.toFixed(4)}%`;
  });
  return `polygon(${corners.join(", ")})`;
}

/** The sticker drawn small: one element standing for the sticker's shape, colours and shadow. */
export function stickerPreviewStyle(sticker: StickerStyle): CSSProperties {
  const shape = sticker.contentType === "shape" ? stickerShapeOf(sticker) : undefined;
  const isLine = shape === "line";
  const strokeColour = colourWithOpacity(sticker.strokeColor ?? "#000000", numberOr(sticker.strokeOpacity, 100));
  const style: CSSProperties = {
    width: `${clamp(numberOr(sticker.width, 0) / 8, 24, 96)}px`,
    height: isLine ? "4px" : `${clamp(numberOr(sticker.height, 0) / 8, 18, 72)}px`,
    border: isLine ? "none" : `${clamp(numberOr(sticker.strokeWidthPx, 0) / 4, 0, 6)}px solid ${strokeColour}`,
    borderRadius: shape === "circle" || shape === "ellipse" ? "50%" : shape === "rounded-rectangle" ? `${clamp(numberOr(sticker.cornerRadiusPx, 0) / 8, 0, 28)}px` : "0",
    background: isLine ? strokeColour : colourWithOpacity(sticker.fillColor ?? "#ffffff", numberOr(sticker.fillOpacity, 100)),
    boxShadow: `${numberOr(sticker.shadowOffsetX, 0) / 8}px ${numberOr(sticker.shadowOffsetY, 0) / 8}px ${numberOr(sticker.shadowBlurPx, 0) / 8}px ${colourWithOpacity(sticker.shadowColor ?? "#000000", numberOr(sticker.shadowOpacity, 0))}`,
    opacity: numberOr(sticker.opacity, 100) / 100,
    transform: `rotate(${numberOr(sticker.rotationDeg, 0)}deg)`,
    mixBlendMode: (sticker.blendMode ?? "normal") as CSSProperties["mixBlendMode"],
  };
  if (shape === "triangle") style.clipPath = "polygon(50% 0%, 100% 100%, 0% 100%)";
  if (shape === "polygon") style.clipPath = polygonClipPath(numberOr(sticker.sides, defaultPolygonSides));
  return style;
}
