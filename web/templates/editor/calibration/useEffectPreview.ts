import { useEffect, useState } from "react";
import type { TextEffect } from "../../blueprint";

/** The preview publishes its time at most this often (and once more at its end). */
export const effectPreviewPublishMs = 30;

export interface EffectPreview {
  running: boolean;
  timeMs: number;
}

/**
 * Plays the text effect once from 0 whenever the effect, its length, the replay counter or the
 * item changes, so each change of a setting shows what it does.
 */
export function useEffectPreview(effect: TextEffect | undefined, lengthMs: number, replay: number, itemId: string): EffectPreview {
  const [preview, setPreview] = useState<EffectPreview>({ running: false, timeMs: 0 });
  const effectText = effect === undefined ? "" : JSON.stringify(effect);
  useEffect(() => {
    if (effectText === "") {
      setPreview({ running: false, timeMs: 0 });
      return;
    }
    let startedAt: number | undefined;
    let publishedAt = -Infinity;
    setPreview({ running: true, timeMs: 0 });
    let frame = requestAnimationFrame(function tick(now) {
      startedAt ??= now;
      const timeMs = Math.min(lengthMs, now - startedAt);
      if (timeMs >= lengthMs) {
        setPreview({ running: false, timeMs: lengthMs });
        return;
      }
      if (now - publishedAt >= effectPreviewPublishMs) {
        publishedAt = now;
        setPreview({ running: true, timeMs });
      }
      frame = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(frame);
  }, [effectText, lengthMs, replay, itemId]);
  return preview;
}
