import type { StickerContentType, StickerStyle } from "./types";

/**
 * A new sticker: a white card in the upper middle of the vertical canvas with a soft shadow. The
 * corner radius and the side count follow the shape argument, also for content other than a shape.
 */
export function defaultStickerStyle(contentType: StickerContentType = "shape", shape: string = "rounded-rectangle"): StickerStyle {
  return {
    contentType,
    ...(contentType === "shape" ? { shape } : {}),
    x: 140,
    y: 620,
    width: 800,
    height: 360,
    rotationDeg: 0,
    opacity: 100,
    zIndex: 10,
    fillColor: "#ffffff",
    fillOpacity: 100,
    strokeColor: "#182238",
    strokeWidthPx: 0,
    strokeOpacity: 100,
    cornerRadiusPx: shape === "rounded-rectangle" ? 48 : 0,
    shadowColor: "#101722",
    shadowOpacity: 18,
    shadowBlurPx: 28,
    shadowOffsetX: 0,
    shadowOffsetY: 12,
    blendMode: "normal",
    ...(shape === "polygon" ? { sides: 6 } : {}),
  };
}
