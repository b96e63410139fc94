// Web fonts for the text preview, fetched only when a family is chosen and once per family and
// weight. The service's host is a build setting; the page's content policy admits that host
// alone, and offline the preview keeps its fallback font without a word.
import { fontServiceOf } from "../../../shell/contentPolicy";
import { webFontWeights } from "./fontCatalog";

export function previewFontOrigin(setting: string | undefined = import.meta.env.VITE_PREVIEW_FONT_ORIGIN): string {
  return fontServiceOf(setting).styles;
}

/** Of the family's weights the one nearest to the requested weight, the lighter on a tie. */
export function nearestFontWeight(weights: readonly number[], requested: number): number | undefined {
  let best: number | undefined;
  for (const weight of weights) {
    if (best === undefined) {
      best = weight;
      continue;
    }
    const d = Math.abs(weight - requested);
    const bestD = Math.abs(best - requested);
    if (d < bestD || (d === bestD && weight < best)) best = weight;
  }
  return best;
}

export function previewFontElementId(family: string, weight: number): string {
  return `blueprint-font-${family.toLowerCase().replace(/[^a-z0-9]+/g, "-")}-${weight}`;
}

export function previewFontHref(family: string, weight: number, origin: string = previewFontOrigin()): string {
  const name = encodeURIComponent(family).replaceAll("%20", "+");
  return `${origin}/css2?family=${name}:wght@${weight}&display=swap`;
}

/**
 * Makes a web font of the family available to the preview. Families outside the web-font group
 * are the system's; nothing is fetched for them.
 */
export function loadPreviewFont(family: string, weight: number, page: Document = document, origin: string = previewFontOrigin()): void {
  const weights = webFontWeights.get(family);
  if (weights === undefined) return;
  const chosen = nearestFontWeight(weights, weight);
  if (chosen === undefined) return;
  const id = previewFontElementId(family, chosen);
  if (page.getElementById(id) !== null) return;
  const link = page.createElement("link");
  link.id = id;
  link.rel = "stylesheet";
  link.href = previewFontHref(family, chosen, origin);
  page.head.append(link);
}
