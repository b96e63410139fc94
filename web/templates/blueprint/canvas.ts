import type { BlueprintCanvas, TeacherVideoBlueprint } from "./types";
import { finiteOr } from "./values";

export const defaultCanvasWidthPx = 1080;
export const defaultCanvasHeightPx = 1920;

/**
 * A canvas member as given, or nothing when the document has none. A dimension that is not a
 * finite number falls back to the default one.
 */
export function readCanvas(canvas: unknown): BlueprintCanvas | undefined {
  if (canvas === undefined || canvas === null) return undefined;
  const given = canvas as Partial<BlueprintCanvas>;
  return { widthPx: finiteOr(given.widthPx, defaultCanvasWidthPx), heightPx: finiteOr(given.heightPx, defaultCanvasHeightPx) };
}

/** The document's canvas, else the vertical 1080 by 1920 frame. */
export function blueprintCanvas(blueprint: Pick<TeacherVideoBlueprint, "canvas">): BlueprintCanvas {
  return readCanvas(blueprint.canvas) ?? { widthPx: defaultCanvasWidthPx, heightPx: defaultCanvasHeightPx };
}
