// Local and remote media of the preview: files of the repository through the shell's file
// address, and the sticker references a blueprint may carry.
import { convertFileSrc } from "../shell/bridge";
import type { ScriptCandidate } from "./planTypes";

/** A file of the repository as the web view loads it, with the root's own separator. */
export function localMediaUrl(root: string, path: string): string {
  const separator = root.includes("\\") ? "\\" : "/";
  const base = root.replace(/[\\/]+$/, "");
  const relative = path.replace(/^[\\/]+/, "").replace(/[\\/]/g, separator);
  return convertFileSrc(`${base}${separator}${relative}`);
}

/** A reference that could leave the directory it names, or cut a path short. */
function escapesDirectory(reference: string): boolean {
  return reference.includes("\0") || reference.split(/[\\/]/).includes("..");
}

/**
 * The address of a sticker's asset, or null when it is not drawn: JPEG assets (a matte photo
 * would hide the talk under it), bare names, references that climb out of their directory, and
 * remote references other than https.
 */
export function stickerAssetUrl(root: string, assetRef: string | undefined): string | null {
  const reference = typeof assetRef === "string" ? assetRef.trim() : "";
  if (reference === "" || escapesDirectory(reference)) return null;
  if (/\.jpe?g$/i.test(reference)) return null;
  if (/^https:\/\//i.test(reference)) return reference;
  if (/^[a-z][a-z0-9+.-]*:/i.test(reference)) return null;
  if (!/[./\\]/.test(reference)) return null;
  return reference.startsWith("/") ? localMediaUrl(root, `public${reference}`) : localMediaUrl(root, reference);
}

export interface CandidatePicture {
  url: string;
  alt: string;
}

/** The still a candidate shows for a cut: that cut's preview, else the edit preview, else the storyboard. */
export function candidatePicture(root: string, candidate: ScriptCandidate, cutIndex: number): CandidatePicture | undefined {
  const source = candidate.cutPreviews?.[cutIndex] ?? candidate.editPreview ?? candidate.storyboard;
  if (source == null || typeof source.path !== "string" || source.path === "") return undefined;
  return { url: localMediaUrl(root, source.path), alt: typeof source.alt === "string" ? source.alt : "" };
}
