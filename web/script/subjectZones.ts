// Where the people and main subjects of the cut previews are, so captions can keep clear of them.
import { finiteNumber, type BlueprintCanvas } from "../templates/blueprint";
import type { ScriptCandidate, SubjectBounds, SubjectZone } from "./planTypes";

const unit = (value: number) => Math.min(1, Math.max(0, value));

function zoneRect(bounds: SubjectBounds, canvas: BlueprintCanvas): SubjectZone["rect"] | undefined {
  const [x, y, width, height] = [bounds.x, bounds.y, bounds.width, bounds.height].map(finiteNumber);
  if (x === undefined || y === undefined || width === undefined || height === undefined) return undefined;
  const { widthPx: w, heightPx: h } = canvas;
  // A small margin around each subject, so a caption does not touch a face's edge.
  const marginX = w * 0.025;
  const marginY = h * 0.018;
  const bx = unit(x);
  const by = unit(y);
  const left = Math.max(0, bx * w - marginX);
  const right = Math.min(w, (bx + Math.min(1 - bx, width)) * w + marginX);
  const top = Math.max(0, by * h - marginY);
  const bottom = Math.min(h, (by + Math.min(1 - by, height)) * h + marginY);
  return { x: left, y: top, width: right - left, height: bottom - top };
}

/**
 * The subject rectangles of each cut preview, in canvas pixels, over the preview's share of the
 * video (the video split evenly into as many parts as there are lines or previews).
 */
export function subjectZones(candidate: Pick<ScriptCandidate, "lines" | "cutPreviews">, durationMs: number, canvas: BlueprintCanvas): SubjectZone[] {
  const previews = candidate.cutPreviews ?? [];
  const parts = Math.max(1, candidate.lines?.length ?? 0, previews.length);
  return previews.flatMap((preview, index) => {
    const startMs = Math.round((durationMs * index) / parts);
    const endMs = index === parts - 1 ? durationMs : Math.round((durationMs * (index + 1)) / parts);
    return (preview.subjectBounds ?? []).flatMap((bounds) => {
      const rect = zoneRect(bounds, canvas);
      return rect === undefined ? [] : [{ startMs, endMs, rect }];
    });
  });
}
