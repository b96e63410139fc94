// How the editor turns document paths into addresses the web view can load, and errors into text.
import { convertFileSrc } from "../../shell/bridge";
import { errorMessageOf } from "../../shell/errors";

/**
 * A repository-relative path joined to the root with "/" separators. A path that climbs out with a
 * ".." segment gives nothing: the document comes from the analysis and the orchestrator, and must
 * not reach files outside the repository through the preview scope.
 */
export function joinRootPath(root: string | undefined, path: string | undefined): string | undefined {
  if (!root || !path) return undefined;
  const relative = path.replaceAll("\\", "/").replace(/^\/+/, "");
  if (relative.split("/").some((segment) => segment === "..")) return undefined;
  return `${root.replace(/[/\\]+$/, "")}/${relative}`;
}

/** The file-protocol address of a repository-relative file, when the join rule allows one. */
export function rootFileUrl(root: string | undefined, path: string | undefined): string | undefined {
  const joined = joinRootPath(root, path);
  return joined === undefined ? undefined : convertFileSrc(joined);
}

/** The teacher video: a file the user chose, else the address handed in, else the document's own file. */
export function teacherVideoSource(
  localObjectUrl: string | undefined,
  teacherVideoUrl: string | undefined,
  root: string | undefined,
  sourceVideoPath: string | undefined,
): string | undefined {
  return localObjectUrl || teacherVideoUrl || rootFileUrl(root, sourceVideoPath);
}

export const editorErrorFallback = "生成設計図を保存できませんでした。";

export function editorErrorText(error: unknown): string {
  return errorMessageOf(error, editorErrorFallback);
}
