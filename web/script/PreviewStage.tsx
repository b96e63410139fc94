// The 9:16 frame of the edited result at one moment: the picture under the combined effect
// transform, the darkening of an active overlay, the self-drawn effect layers, the captions and
// up to three stickers. The hook preview of a card draws it compact; the plan preview full size.
import type { CSSProperties, ReactNode } from "react";
import type { BlueprintCanvas } from "../templates/blueprint";
import { combineEffects, confettiPieces, effectLayerKind, effectProgressAt, effectSettingsOf, effectTransformStyle, focusLinesLook, whipStreakLook } from "./planEffects";
import { isActiveAt, clipStickerStyle } from "./planGeometry";
import { captionLook, shortLabel, stickerBoxStyle, stickerFallbackLabel } from "./planPreviewStyles";
import type { PlanClip, ScriptProductionPlan } from "./planTypes";
import { stickerAssetUrl } from "./scriptMedia";
import "./PreviewStage.css";

export interface StageMedia {
  kind: "image" | "video";
  url: string;
  alt: string;
}

export function activeClips(plan: ScriptProductionPlan, track: PlanClip["track"], timeMs: number): PlanClip[] {
  return plan.tracks.find((entry) => entry.id === track)?.clips.filter((clip) => isActiveAt(clip, timeMs)) ?? [];
}

function FocusLines({ clip, timeMs }: { clip: PlanClip; timeMs: number }) {
  const settings = effectSettingsOf(clip);
  const { opacity, scale } = focusLinesLook(effectProgressAt(clip, timeMs));
  const x = settings?.originX ?? 50;
  const y = settings?.originY ?? 50;
  const style: CSSProperties = {
    opacity,
    transform: `scale(${scale})`,
    transformOrigin: `${x}% ${y}%`,
    background: `repeating-conic-gradient(from 0deg at ${x}% ${y}%, var(--surface-a90) 0deg 1.4deg, transparent 1.4deg 9deg)`,
    WebkitMaskImage: `radial-gradient(circle at ${x}% ${y}%, transparent 0 24%, var(--surface-video) 58%)`,
    maskImage: `radial-gradient(circle at ${x}% ${y}%, transparent 0 24%, var(--surface-video) 58%)`,
  };
  return <div className="script-effect-layer script-effect-layer--focus-lines" style={style} />;
}

function Confetti({ clip, timeMs, compact }: { clip: PlanClip; timeMs: number; compact: boolean }) {
  const pieces = confettiPieces(effectSettingsOf(clip), effectProgressAt(clip, timeMs), compact);
  return (
    <div className="script-effect-layer script-effect-layer--confetti">
      {pieces.map((piece, index) => (
        <i
          key={index}
          style={{
            left: `${piece.left}%`,
            top: `${piece.top}%`,
            width: piece.widthPx,
            height: piece.heightPx,
            background: piece.colour,
            opacity: piece.opacity,
            transform: `rotate(${piece.rotationDeg}deg)`,
          }}
        />
      ))}
    </div>
  );
}

function WhipStreaks({ clip, timeMs }: { clip: PlanClip; timeMs: number }) {
  const { opacity, shiftPercent, stretch } = whipStreakLook(effectSettingsOf(clip), effectProgressAt(clip, timeMs));
  return <div className="script-effect-layer script-effect-layer--whip" style={{ opacity, transform: `translateX(${shiftPercent}%) scaleY(${stretch})` }} />;
}

function EffectLayers({ effects, timeMs, compact }: { effects: readonly PlanClip[]; timeMs: number; compact: boolean }) {
  return effects.map((clip) => {
    const kind = effectLayerKind(effectSettingsOf(clip));
    if (kind === "focus-lines") return <FocusLines key={clip.id} clip={clip} timeMs={timeMs} />;
    if (kind === "confetti") return <Confetti key={clip.id} clip={clip} timeMs={timeMs} compact={compact} />;
    if (kind === "whip") return <WhipStreaks key={clip.id} clip={clip} timeMs={timeMs} />;
    return null;
  });
}

function Caption({ clip, canvas, timeMs, compact }: { clip: PlanClip; canvas: BlueprintCanvas; timeMs: number; compact: boolean }) {
  const look = captionLook(clip, canvas, timeMs, compact);
  if (look === null) return <p className="script-caption script-caption--fallback">{shortLabel(clip.label, 32)}</p>;
  return (
    <p className={`script-caption${look.animation ? ` ${look.animation}` : ""}`} style={look.box}>
      {look.text}
    </p>
  );
}

function Sticker({ clip, root, canvas }: { clip: PlanClip; root: string; canvas: BlueprintCanvas }) {
  const style = clipStickerStyle(clip);
  if (style == null) return <span className="script-sticker script-sticker--fallback">{stickerFallbackLabel(clip.label)}</span>;
  const url = stickerAssetUrl(root, style.assetRef);
  return (
    <span className="script-sticker" style={stickerBoxStyle(style, canvas, url !== null)}>
      {url !== null && <img src={url} alt="" style={{ objectFit: (style.assetFit ?? "contain") as CSSProperties["objectFit"] }} />}
    </span>
  );
}

export function PreviewStage({
  plan,
  root,
  timeMs,
  media,
  compact,
  children,
}: {
  plan: ScriptProductionPlan;
  root: string;
  timeMs: number;
  media: StageMedia | undefined;
  compact: boolean;
  children?: ReactNode;
}) {
  const effects = activeClips(plan, "effect", timeMs);
  const mediaStyle = effectTransformStyle(combineEffects(effects, timeMs), plan.canvas);
  const darkened = activeClips(plan, "overlay", timeMs).length > 0;
  const captions = activeClips(plan, "text", timeMs);
  const stickers = activeClips(plan, "sticker", timeMs).slice(0, 3);
  return (
    <div className={`script-stage${compact ? " script-stage--compact" : ""}`}>
      <div className="script-stage__media" style={mediaStyle}>
        {media?.kind === "video" ? (
          <video src={media.url} aria-label={media.alt} muted loop playsInline autoPlay />
        ) : media?.kind === "image" ? (
          <img src={media.url} alt={media.alt} />
        ) : null}
      </div>
      {darkened && <div className="script-stage__darken" />}
      <EffectLayers effects={effects} timeMs={timeMs} compact={compact} />
      {captions.map((clip) => (
        <Caption key={clip.id} clip={clip} canvas={plan.canvas} timeMs={timeMs} compact={compact} />
      ))}
      {stickers.map((clip) => (
        <Sticker key={clip.id} clip={clip} root={root} canvas={plan.canvas} />
      ))}
      {children}
    </div>
  );
}
