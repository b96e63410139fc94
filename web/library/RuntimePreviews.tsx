// Previews computed in the web view: GL transition presets as a loop of frames, and filters of the
// 2-D renderer as a still picture. Both start when their card first comes near the viewport and go
// through the render queues.
import { useEffect, useRef, useState } from "react";
import { convertFileSrc } from "../shell/bridge";
import { errorMessageOf } from "../shell/errors";
import { isolatedText } from "../shell/textFromData";
import { effectNameOf, technicalOf } from "./assets";
import { usePrefersReducedMotion } from "./reducedMotion";
import { FILTER_RENDERER_MARKER, renderFilterPreview, renderTransitionFrames } from "./render/previewRenderers";
import type { TransitionParameters } from "./render/transitionRenderer";
import type { AssetRecord } from "./types";
import { useVisibleOnce } from "./useVisibleOnce";

const FRAME_INTERVAL_MS = 120;

export interface TransitionPreset {
  shader: string;
  parameters: TransitionParameters;
}

/** The preset file of a transition asset, through the program's media address. */
export async function loadTransitionPreset(url: string, signal?: AbortSignal): Promise<TransitionPreset> {
  const answer = await fetch(url, { signal });
  if (!answer.ok) throw new Error(`Unable to load transition preset (${answer.status})`);
  const preset: unknown = await answer.json();
  const record = typeof preset === "object" && preset !== null ? (preset as Record<string, unknown>) : {};
  if (typeof record.shader !== "string" || record.shader.trim() === "") throw new Error("Transition preset is missing shader source");
  const { parameters } = record;
  const isObject = typeof parameters === "object" && parameters !== null && !Array.isArray(parameters);
  return { shader: record.shader, parameters: isObject ? (parameters as TransitionParameters) : {} };
}

interface Rendered<T> {
  result?: T;
  error?: string;
}

/**
 * Renders once the element is near the viewport, and again only when `key` changes. Unmounting
 * aborts the work and drops a late result or failure.
 */
function useRenderWhenVisible<T>(visible: boolean, key: string, render: (signal: AbortSignal) => Promise<T>): Rendered<T> {
  const [rendered, setRendered] = useState<Rendered<T>>({});
  const renderRef = useRef(render);
  renderRef.current = render;
  useEffect(() => {
    if (!visible) return;
    const controller = new AbortController();
    let live = true;
    renderRef.current(controller.signal).then(
      (result) => live && setRendered({ result }),
      (failure: unknown) => live && setRendered({ error: errorMessageOf(failure, String(failure)) }),
    );
    return () => {
      live = false;
      controller.abort();
    };
  }, [visible, key]);
  return rendered;
}

function PreviewStatus({ error, text }: { error: string | undefined; text: string }) {
  return (
    <span className="effect-preview__status" title={error}>
      {error ?? text}
    </span>
  );
}

export function TransitionPreview({ asset, previewPath }: { asset: AssetRecord; previewPath: string }) {
  const [ref, visible] = useVisibleOnce<HTMLDivElement>();
  const [frame, setFrame] = useState(0);
  const reducedMotion = usePrefersReducedMotion();
  const { result: frames, error } = useRenderWhenVisible(visible, previewPath, async (signal) => {
    const preset = await loadTransitionPreset(convertFileSrc(previewPath), signal);
    // A card that went while its preset loaded queues no render.
    signal.throwIfAborted();
    return renderTransitionFrames(preset.shader, preset.parameters);
  });

  const playing = frames !== undefined && frames.length > 1 && !reducedMotion;
  useEffect(() => {
    if (!playing) {
      setFrame(0);
      return;
    }
    const timer = window.setInterval(() => setFrame((current) => (current + 1) % frames.length), FRAME_INTERVAL_MS);
    return () => window.clearInterval(timer);
  }, [playing, frames]);

  return (
    <div
      ref={ref}
      className="asset-card__preview asset-card__preview--transition asset-card__preview--runtime"
      data-effect={effectNameOf(asset)}
      data-renderer="gl-transition"
      role="img"
      aria-label={`${isolatedText(asset.label)}を適用したトランジションプレビュー`}
    >
      {frames !== undefined && frames.length > 0 ? (
        <img src={frames[frame] ?? frames[0]} alt="" />
      ) : (
        <PreviewStatus error={error} text={visible ? "COMPILING" : "TRANSITION PREVIEW"} />
      )}
    </div>
  );
}

export function FilterPreview({ asset, filterClass }: { asset: AssetRecord; filterClass: string }) {
  const [ref, visible] = useVisibleOnce<HTMLDivElement>();
  const { result: picture, error } = useRenderWhenVisible(visible, filterClass, () => renderFilterPreview(filterClass, technicalOf(asset).parameters));

  return (
    <div
      ref={ref}
      className="asset-card__preview asset-card__preview--vfx asset-card__preview--runtime"
      data-effect={effectNameOf(asset)}
      data-renderer={FILTER_RENDERER_MARKER}
      role="img"
      aria-label={`${isolatedText(asset.label)}を適用したVFXプレビュー`}
    >
      {picture !== undefined ? <img src={picture} alt="" /> : <PreviewStatus error={error} text={visible ? "RENDERING" : "VFX PREVIEW"} />}
    </div>
  );
}
