// The studio's own wrappers of the six project-service commands and of the shell's open, save and
// confirmation dialogs, all through the shell's bridge. Project commands reject with plain strings;
// those strings are turned into texts by studioErrorMessage, never here.
import { invoke, openDialog, saveDialog, UPLOAD_PROGRESS_EVENT, type UploadProgressDetail } from "../shell/bridge";
import { byteNumbers, bytesOf } from "../shell/byteNumbers";
import type { JoinedProject, ProjectApiResponse, ProjectSessionView, UploadedMedia } from "./types";

export const APP_VERSION: string = (import.meta.env.VITE_APP_VERSION as string | undefined) || "0.1.0";
export const TERMS_VERSION: string = (import.meta.env.VITE_TERMS_VERSION as string | undefined) || "2026-09-04";

export async function loadProjectSessions(): Promise<ProjectSessionView[]> {
  const list = await invoke<unknown>("tolmira_project_sessions");
  return Array.isArray(list) ? (list as ProjectSessionView[]) : [];
}

function operatingSystem(): string {
  return navigator.userAgent.includes("Windows") ? "windows" : "macos";
}

export async function joinProject(key: string, termsAccepted: boolean): Promise<JoinedProject> {
  if (!termsAccepted) throw new Error("利用規約とプライバシーポリシーを確認してください");
  return invoke<JoinedProject>("tolmira_join_project", {
    key,
    operatingSystem: operatingSystem(),
    appVersion: APP_VERSION,
    termsVersion: TERMS_VERSION,
  });
}

export async function leaveProject(projectId: string): Promise<void> {
  await invoke("tolmira_leave_project", { projectId });
}

function isJsonObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function present(value: unknown): boolean {
  return value !== undefined && value !== null;
}

/**
 * One JSON request to the project service through the relay. A body that is not JSON fails with
 * the parser's error before the status is judged; a status outside 2xx fails with
 * "code: detail", the code being the service's own or "tolmira_api_error_<status>".
 */
export async function sendProjectApiRequest<T = unknown>(projectId: string, path: string, method = "GET", body?: unknown): Promise<T> {
  const request: Record<string, unknown> = { projectId, path, method, headers: [] };
  if (body !== undefined) {
    request.headers = [["content-type", "application/json"]];
    request.body = byteNumbers(new TextEncoder().encode(JSON.stringify(body)));
  }
  const response = await invoke<ProjectApiResponse>("tolmira_project_api_request", { request });
  const text = new TextDecoder().decode(bytesOf(response.body ?? []));
  const parsed: unknown = text === "" ? {} : JSON.parse(text);
  if (response.status < 200 || response.status > 299) {
    const error = isJsonObject(parsed) && isJsonObject(parsed.error) ? parsed.error : undefined;
    const code = error && present(error.code) ? String(error.code) : `tolmira_api_error_${response.status}`;
    const detail = error && present(error.message) ? String(error.message) : response.statusText;
    throw new Error(`${code}: ${detail}`);
  }
  return parsed as T;
}

/**
 * The bytes of one answer of the relay, for a body that is no JSON (a medium shown in the final
 * check). A status outside 2xx fails with "tolmira_api_error_<status>".
 */
export async function fetchProjectApiBytes(projectId: string, path: string): Promise<Uint8Array<ArrayBuffer>> {
  const request = { projectId, path, method: "GET", headers: [] };
  const response = await invoke<ProjectApiResponse>("tolmira_project_api_request", { request });
  if (response.status < 200 || response.status > 299) throw new Error(`tolmira_api_error_${response.status}: ${response.statusText}`);
  return bytesOf(response.body ?? []);
}

function randomUuid(): string {
  if (typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6]! & 0x0f) | 0x40;
  bytes[8] = (bytes[8]! & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export interface UploadProgress {
  sentBytes: number;
  totalBytes: number;
}

/**
 * The service names the stored medium itself; callers attach the returned id, not the one sent.
 * `onProgress` hears of the parts going up; the media id sent tells this upload's figures apart
 * from those of another running at the same time.
 */
export async function uploadProjectMedia(projectId: string, filePath: string, onProgress?: (progress: UploadProgress) => void): Promise<UploadedMedia> {
  const mediaId = randomUuid();
  const listener = (event: CustomEvent<UploadProgressDetail>) => {
    const detail = event.detail;
    if (detail?.uploadId === mediaId) onProgress?.({ sentBytes: detail.sentBytes, totalBytes: detail.totalBytes });
  };
  window.addEventListener(UPLOAD_PROGRESS_EVENT, listener);
  try {
    return await invoke<UploadedMedia>("tolmira_upload_project_media", { projectId, mediaId, filePath });
  } finally {
    window.removeEventListener(UPLOAD_PROGRESS_EVENT, listener);
  }
}

export async function downloadProjectMedia(projectId: string, mediaId: string, outputPath: string): Promise<void> {
  await invoke("tolmira_download_project_media", { projectId, mediaId, outputPath });
}

export const MEDIA_FILTER = { name: "画像・動画", extensions: ["jpg", "jpeg", "png", "webp", "mp4", "mov"] };

/** The native open dialog for one image or video; null when the user cancels. */
export async function pickMediaFile(): Promise<string | null> {
  const picked = await openDialog({ multiple: false, directory: false, filters: [MEDIA_FILTER] });
  if (Array.isArray(picked)) return picked[0] ?? null;
  return typeof picked === "string" && picked !== "" ? picked : null;
}

export async function pickMaterialSavePath(fileName: string): Promise<string | null> {
  const path = await saveDialog({ title: "共有素材を保存", defaultPath: fileName });
  return typeof path === "string" && path !== "" ? path : null;
}

/**
 * The page's confirmation. In the desktop shell it opens a native dialog and answers with a
 * promise (always truthy if not awaited); a plain browser answers at once. Both are awaited here.
 */
export async function confirmAsync(message: string): Promise<boolean> {
  // eslint-disable-next-line no-restricted-properties -- the studio uses the page's confirmation, awaited
  const answer: Promise<boolean> | boolean = window.confirm(message);
  return (await answer) === true;
}
