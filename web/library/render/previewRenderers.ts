// The two render queues of the asset previews. Each serialises its WebGL work so that only one
// transition and one filter preview draw at any time, each on its own shared canvas.
import { createFilterRenderer } from "./filterRenderer";
import { loadPixiFilterRuntime } from "./pixiFilterRuntime";
import { createSerialQueue } from "./serialQueue";
import { createTransitionRenderer, type TransitionParameters } from "./transitionRenderer";

const transitionQueue = createSerialQueue();
const transitionRenderer = createTransitionRenderer();

/** Twelve JPEG data URLs: the preset going from the first picture to the second and back. */
export function renderTransitionFrames(shader: string, parameters: TransitionParameters): Promise<string[]> {
  return transitionQueue(() => transitionRenderer.render(shader, parameters));
}

const filterQueue = createSerialQueue();
const filterRenderer = createFilterRenderer(loadPixiFilterRuntime);

/** One PNG data URL: the fixed scene through the named filter of the collection. */
export function renderFilterPreview(filterClass: string, options: unknown): Promise<string> {
  return filterQueue(() => filterRenderer.render(filterClass, options));
}

/** Marks a preview drawn by the filter collection's renderer. */
export const FILTER_RENDERER_MARKER = "pixi-filters";
