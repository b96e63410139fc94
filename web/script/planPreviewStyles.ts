// Captions and stickers of the edited-result preview as styles over a 9:16 frame that is a size
// container: canvas pixels become shares of the frame, so a compact card and the full preview
// show the same layout.
import type { CSSProperties } from "react";
import {
  finiteNumber,
  textBoxTopLeft,
  withTextStyleDefaults,
  type BlueprintCanvas,
  type BlueprintTextStyle,
  type StickerStyle,
  type TextEffect,
} from "../templates/blueprint";
import { colourWithOpacity, containerUnits } from "../shell/cssValues";
import { isMatteSticker, isShapeSticker } from "./planStickers";
import type { PlanClip } from "./planTypes";

const clampShare = (value: number) => Math.min(99, Math.max(0, value));
const share = (value: number, whole: number) => (whole > 0 ? (value / whole) * 100 : 0);

/** A label cut to a length: the first `limit - 1` characters and "…" when longer. */
export function shortLabel(label: string, limit: number): string {
  const characters = Array.from(label);
  return characters.length > limit ? `${characters.slice(0, limit - 1).join("")}…` : label;
}

const animatedPresets = ["pop", "bounce", "shake", "typewriter"] as const;

export interface CaptionLook {
  box: CSSProperties;
  text: string;
  /** The animation class when the style has a running text effect. */
  animation?: string;
}

function captionAnimation(stack: readonly TextEffect[], elapsedMs: number): { className?: string; style: CSSProperties } {
  const enabled = stack.filter((effect) => effect?.enabled === true);
  const first = enabled.find((effect) => (animatedPresets as readonly string[]).includes(effect.presetId));
  const glow = enabled.some((effect) => effect.presetId === "glow");
  if (first === undefined) return { className: glow ? "script-text-effect--glow" : undefined, style: {} };
  const duration = Math.max(0, finiteNumber(first.durationMs) ?? 0);
  // A paused animation with a negative delay shows the frame the effect has reached by now.
  const style: CSSProperties & Record<string, string> = {
    animationDuration: `${duration}ms`,
    animationDelay: `${-Math.min(Math.max(0, elapsedMs), duration)}ms`,
    animationPlayState: "paused",
  };
  const pop = enabled.find((effect) => effect.presetId === "pop");
  if (pop !== undefined) {
    const intensity = finiteNumber(pop.intensity) ?? 0;
    style["--script-pop-from"] = String(intensity >= 60 ? 1.65 + intensity / 100 : 0.72);
  }
  return { className: `script-text-effect--${first.presetId}`, style };
}

/** The look of a caption at a time: its own style when it has one, else a fallback label box. */
export function captionLook(clip: PlanClip, canvas: BlueprintCanvas, timeMs: number, compact: boolean): CaptionLook | null {
  const own: BlueprintTextStyle | undefined = clip.template?.properties.text;
  if (own == null) return null;
  const style = withTextStyleDefaults(own);
  const units = (px: number) => containerUnits(px * (compact ? 0.88 : 1), canvas.widthPx);
  const lineCount = Math.max(1, (typeof style.content === "string" ? style.content : "").split("\n").length);
  const natural = style.fontSizePx * style.lineHeight * lineCount + 2 * style.backgroundPaddingY;
  const maxHeight = finiteNumber(own.maxHeight);
  // Anchored from the height the lines take: a tall limit must not lift a bottom caption up.
  const corner = textBoxTopLeft(style, canvas, style.maxWidth, Math.min(maxHeight ?? natural, natural));
  const { className, style: animation } = captionAnimation(style.effectStack, timeMs - clip.startMs);
  const strokes = [`${units(style.strokeWidthPx)} ${style.strokeColor}`];
  const box: CSSProperties = {
    left: `${clampShare(share(corner.x, canvas.widthPx))}%`,
    top: `${clampShare(share(corner.y, canvas.heightPx))}%`,
    width: `${share(style.maxWidth, canvas.widthPx)}%`,
    maxHeight: maxHeight === undefined ? undefined : `${share(maxHeight, canvas.heightPx)}%`,
    fontFamily: `${style.fontFamily}, "Hiragino Sans", sans-serif`,
    fontSize: units(style.fontSizePx),
    fontWeight: style.fontWeight,
    fontStyle: style.fontStyle,
    lineHeight: style.lineHeight,
    letterSpacing: units(style.letterSpacingPx),
    textAlign: style.textAlign as CSSProperties["textAlign"],
    writingMode: style.writingMode,
    wordBreak: (own.wordBreak ?? "keep-all") as CSSProperties["wordBreak"],
    lineBreak: "strict",
    color: style.color,
    opacity: style.opacity / 100,
    WebkitTextStroke: strokes[0],
    paintOrder: "stroke fill",
    textShadow: [
      `${units(style.shadowOffsetX)} ${units(style.shadowOffsetY)} ${units(style.shadowBlurPx)} ${colourWithOpacity(style.shadowColor, style.shadowOpacity)}`,
      ...(style.outerStrokeWidthPx > 0 ? [`0 0 ${units(style.outerStrokeWidthPx)} ${style.outerStrokeColor}`] : []),
    ].join(", "),
    backgroundColor: colourWithOpacity(style.backgroundColor, style.backgroundOpacity),
    padding: `${units(style.backgroundPaddingY)} ${units(style.backgroundPaddingX)}`,
    borderRadius: units(style.backgroundRadiusPx),
    transform: `rotate(${style.rotationDeg}deg) scale(${style.scaleX / 100}, ${style.scaleY / 100}) skew(${style.skewXDeg}deg, ${style.skewYDeg}deg)`,
    ...animation,
  };
  const text = typeof style.content === "string" && style.content !== "" ? style.content : clip.label;
  return { box, text, animation: className };
}

/** What a sticker without a style of its own shows. */
export function stickerFallbackLabel(label: string): string {
  if (label.includes("左上ロゴ")) return "KORVENA FIT";
  if (label.includes("Instagram")) return "Instagram";
  if (label.includes("LINE")) return "LINE";
  return shortLabel(label, 14);
}

/** The sticker's box over the frame; fill and border only where no picture stands in for them. */
export function stickerBoxStyle(style: StickerStyle, canvas: BlueprintCanvas, hasAsset: boolean): CSSProperties {
  const units = (px: number) => containerUnits(px, canvas.widthPx);
  const painted = isShapeSticker(style) || !hasAsset;
  const radius = units(finiteNumber(style.cornerRadiusPx) ?? 0);
  const shadowBlur = finiteNumber(style.shadowBlurPx) ?? 0;
  return {
    left: `${share(finiteNumber(style.x) ?? 0, canvas.widthPx)}%`,
    top: `${share(finiteNumber(style.y) ?? 0, canvas.heightPx)}%`,
    width: `${share(finiteNumber(style.width) ?? 0, canvas.widthPx)}%`,
    height: `${share(finiteNumber(style.height) ?? 0, canvas.heightPx)}%`,
    opacity: (finiteNumber(style.opacity) ?? 100) / 100,
    backgroundColor: painted && style.fillColor ? colourWithOpacity(style.fillColor, finiteNumber(style.fillOpacity) ?? 100) : undefined,
    border:
      painted && style.strokeColor && (finiteNumber(style.strokeWidthPx) ?? 0) > 0
        ? `${units(finiteNumber(style.strokeWidthPx) ?? 0)} solid ${colourWithOpacity(style.strokeColor, finiteNumber(style.strokeOpacity) ?? 100)}`
        : undefined,
    borderRadius: style.clipShape === "ellipse" ? "50%" : radius,
    boxShadow:
      style.shadowColor && shadowBlur > 0
        ? `${units(finiteNumber(style.shadowOffsetX) ?? 0)} ${units(finiteNumber(style.shadowOffsetY) ?? 0)} ${units(shadowBlur)} ${colourWithOpacity(style.shadowColor, finiteNumber(style.shadowOpacity) ?? 100)}`
        : undefined,
    mixBlendMode: (isMatteSticker(style) ? "multiply" : style.blendMode) as CSSProperties["mixBlendMode"],
    clipPath: style.clipShape === "ellipse" ? "ellipse(50% 50% at 50% 50%)" : `inset(0 round ${radius})`,
    transform: `rotate(${finiteNumber(style.rotationDeg) ?? 0}deg)`,
    zIndex: finiteNumber(style.zIndex),
  };
}
