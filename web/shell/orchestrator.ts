// One function per request of the central orchestrator service. Each builds its path, headers and
// body, sends through `centralApiFetch` and reads the answer with `readCentralJson`, so the same
// functions serve the desktop shell and a plain browser.
import { type CentralAnswer, centralApiFetch, currentActorId, readCentralJson, sha256Hex } from "./centralApi";

const MIB = 1024 * 1024;
export const MIN_MULTIPART_PART_SIZE = 5 * MIB;
/**
 * Bodies cross the command bridge as JSON arrays with one number per byte, held whole on both
 * sides; a part beyond this would cost gigabytes of memory in the page and the relay.
 */
export const MAX_MULTIPART_PART_SIZE = 64 * MIB;

const seg = encodeURIComponent;
const accountPath = (slug: string) => `/v1/accounts/${seg(slug)}`;
const uploadsPath = (slug: string) => `${accountPath(slug)}/template/teacher-video/uploads`;

function jsonRequest(method: string, body: unknown, extra: Record<string, string> = {}) {
  return { method, headers: { "content-type": "application/json", ...extra }, body: JSON.stringify(body) };
}

const actorHeader = () => ({ "x-actor-id": currentActorId() });

async function readJson<T>(answer: Promise<CentralAnswer>): Promise<T> {
  return readCentralJson<T>(await answer);
}

async function readList<T>(answer: Promise<CentralAnswer>, member: string): Promise<T[]> {
  const response = await answer;
  const body = await readCentralJson<unknown>(response);
  const list = typeof body === "object" && body !== null ? (body as Record<string, unknown>)[member] : undefined;
  // A list the service did not send must not surface later as "undefined is not iterable".
  if (!Array.isArray(list)) throw new Error(`中央APIエラー (${response.status})`);
  return list as T[];
}

// ---- records the views read (fields as the service sends them) ----

export interface TemplateVersion {
  id: string;
  versionNumber: number;
  status: "analyzing" | "draft" | "ready_for_review" | "approved" | "rejected";
  accountType: string;
  lastUpdatedBy: string;
  updatedAt: string;
  blueprintKey: string;
  mainTeacherVideoPreviewUrl: string;
  teacherVideoSources: TeacherVideoSource[];
  analysisError: string;
}

export interface AccountTemplate {
  activeVersionId: string;
  latestVersion: TemplateVersion;
}

export interface PromptRevision {
  stageId: string;
  systemPrompt: string;
  mcpConnectors: unknown;
  id?: string;
  revisionNumber?: number;
}

export interface ChatReply {
  message: string;
  fileEdits: { relativePath: string }[];
  promptEdits: { stageId: string }[];
  commandId: string;
}

export interface RollingSettings {
  accountSlug: string;
  enabled: boolean;
  timezone: string;
  postingTimeLocal: string;
  platforms: string[];
  optionalStages: string[];
  contentContext: string;
  persisted?: boolean;
  [key: string]: unknown;
}

export interface PostingCandidate {
  id: string;
  state: string;
  jobState: string;
  jobId: string;
  scheduledDateLocal: string;
  scheduledAtUtc: string;
  title: string;
  caption: string;
  platforms: string[];
  technicalQaPassed: boolean;
  handoffError: string;
  jobEstimatedCostMinor: number;
  jobCostCapMinor: number;
  mediaKey: string;
}

export interface SyncedIdentity {
  assetId: string;
  sha256: string;
}

export interface TeacherVideoSource {
  url: string;
  role: "main" | "sub" | string;
  [key: string]: unknown;
}

export interface MultipartPartRange {
  partNumber: number;
  start: number;
  end: number;
}

export interface TeacherUploadSession {
  uploadId: string;
  chunkSizeBytes: number;
}

// ---- endpoint functions ----

export async function verifyCentralSession(): Promise<void> {
  await readJson(centralApiFetch("/v1/session"));
}

export async function fetchAccountTemplate(slug: string): Promise<AccountTemplate | null> {
  const answer = await centralApiFetch(`${accountPath(slug)}/template`);
  if (answer.status === 404) return null;
  return readCentralJson<AccountTemplate>(answer);
}

export function fetchTemplateBlueprint<T = unknown>(templateVersionId: string): Promise<T> {
  return readJson<T>(centralApiFetch(`/v1/template-versions/${seg(templateVersionId)}/blueprint`));
}

export function planMultipartParts(size: number, partSize: number): MultipartPartRange[] {
  if (!Number.isSafeInteger(size) || !Number.isSafeInteger(partSize) || size <= 0 || partSize < MIN_MULTIPART_PART_SIZE || partSize > MAX_MULTIPART_PART_SIZE) {
    throw new Error("invalid_multipart_upload_size");
  }
  const parts: MultipartPartRange[] = [];
  for (let offset = 0, partNumber = 1; offset < size; offset += partSize, partNumber += 1) {
    parts.push({ partNumber, start: offset, end: Math.min(size, offset + partSize) });
  }
  return parts;
}

export async function uploadTeacherVideo<T = unknown>(slug: string, accountType: string, file: File): Promise<T> {
  const base = uploadsPath(slug);
  const session = await readJson<TeacherUploadSession>(
    centralApiFetch(
      base,
      jsonRequest("POST", {
        accountType,
        contentType: file.type || "video/mp4",
        fileName: file.name,
        sizeBytes: file.size,
      }),
    ),
  );
  const uploadPath = `${base}/${seg(session.uploadId)}`;
  try {
    const parts: unknown[] = [];
    for (const range of planMultipartParts(file.size, session.chunkSizeBytes)) {
      // Each part reads only its own slice; the file is never held whole.
      parts.push(
        await readJson(
          centralApiFetch(`${uploadPath}/parts/${range.partNumber}`, {
            method: "PUT",
            headers: { "content-type": "application/octet-stream" },
            body: file.slice(range.start, range.end),
          }),
        ),
      );
    }
    return await readJson<T>(centralApiFetch(`${uploadPath}/complete`, jsonRequest("POST", { parts })));
  } catch (error) {
    // Cancel the service's half-finished upload; whatever the cancel does, the caller must see
    // the step that failed.
    await centralApiFetch(uploadPath, { method: "DELETE" }).catch(() => undefined);
    throw error;
  }
}

export function validateTeacherVideoSources<S extends TeacherVideoSource>(sources: readonly S[]): S[] {
  const entries = sources.map((source) => ({ ...source, url: source.url.trim() })).filter((source) => source.url !== "");
  if (entries.length === 0) throw new Error("教師動画のURLを入力してください。");
  if (entries.length > 5) throw new Error("教師動画のURLはメインを含めて5本までです。");
  if (entries.filter((source) => source.role === "main").length !== 1) {
    throw new Error("メイン教師動画を1本選択してください。");
  }
  const seen = new Set<string>();
  for (const entry of entries) {
    let url: URL;
    try {
      url = new URL(entry.url);
    } catch {
      throw new Error("http:// または https:// で始まる動画URLを入力してください。");
    }
    if (url.protocol !== "http:" && url.protocol !== "https:") {
      throw new Error("http:// または https:// で始まる動画URLを入力してください。");
    }
    url.hash = "";
    const normalized = url.href;
    if (seen.has(normalized)) throw new Error("同じ動画URLが重複しています。");
    seen.add(normalized);
    entry.url = normalized;
  }
  return entries;
}

export async function importTeacherVideoUrls<T = unknown>(slug: string, accountType: string, sources: readonly TeacherVideoSource[]): Promise<T> {
  const checked = validateTeacherVideoSources(sources);
  return readJson<T>(centralApiFetch(`${accountPath(slug)}/template/teacher-video/url-imports`, jsonRequest("POST", { accountType, sources: checked })));
}

export function fetchTemplatePrompts(templateVersionId: string): Promise<PromptRevision[]> {
  return readList<PromptRevision>(centralApiFetch(`/v1/template-versions/${seg(templateVersionId)}/prompts`), "prompts");
}

export function saveTemplatePrompt(input: { templateVersionId: string; stageId: string; systemPrompt: string; mcpConnectors: unknown }): Promise<PromptRevision> {
  const { templateVersionId, stageId, systemPrompt, mcpConnectors } = input;
  return readJson<PromptRevision>(
    centralApiFetch(`/v1/template-versions/${seg(templateVersionId)}/prompts/${seg(stageId)}`, jsonRequest("PUT", { systemPrompt, mcpConnectors })),
  );
}

export function approveTemplateVersion<T = unknown>(templateVersionId: string): Promise<T> {
  return readJson<T>(centralApiFetch(`/v1/template-versions/${seg(templateVersionId)}/approve`, { method: "POST", headers: actorHeader() }));
}

export function retryTemplateAnalysis<T = unknown>(slug: string): Promise<T> {
  return readJson<T>(centralApiFetch(`${accountPath(slug)}/template/analysis/retry`, { method: "POST" }));
}

export function refreshTemplateAnalysis<T = unknown>(slug: string): Promise<T> {
  return readJson<T>(centralApiFetch(`${accountPath(slug)}/template/analysis/refresh`, { method: "POST" }));
}

export function sendChatMessage(input: { accountSlug: string; templateVersionId: string; message: string; mode: "discuss" | "edit" }): Promise<ChatReply> {
  const { accountSlug, templateVersionId, message, mode } = input;
  return readJson<ChatReply>(centralApiFetch(`${accountPath(accountSlug)}/chat`, jsonRequest("POST", { templateVersionId, message, mode })));
}

export function undoWorkspaceCommand<T = unknown>(commandId: string): Promise<T> {
  return readJson<T>(centralApiFetch(`/v1/workspace-commands/${seg(commandId)}/undo`, { method: "POST", headers: actorHeader() }));
}

export function requestManualCaption(input: {
  accountSlug: string;
  sourceKind: string;
  sourceName: string;
  sourceText?: string;
  guidance?: string;
  platforms: string[];
  frames: unknown;
}): Promise<{ title: string; caption: string }> {
  const { accountSlug, sourceKind, sourceName, sourceText, guidance, platforms, frames } = input;
  // JSON.stringify leaves undefined members out of the text, which is what the service expects.
  return readJson(
    centralApiFetch(`${accountPath(accountSlug)}/manual-caption`, jsonRequest("POST", { sourceKind, sourceName, sourceText, guidance, platforms, frames })),
  );
}

export function startTypeMigration(slug: string, accountType: string): Promise<{ toType: string }> {
  return readJson(centralApiFetch(`${accountPath(slug)}/type-migrations`, jsonRequest("POST", { accountType })));
}

export function fetchRollingSettings(slug: string): Promise<RollingSettings> {
  return readJson<RollingSettings>(centralApiFetch(`${accountPath(slug)}/rolling-settings`));
}

export function saveRollingSettings(settings: RollingSettings): Promise<RollingSettings> {
  const { enabled, timezone, postingTimeLocal, platforms, optionalStages, contentContext } = settings;
  return readJson<RollingSettings>(
    centralApiFetch(
      `${accountPath(settings.accountSlug)}/rolling-settings`,
      jsonRequest("PUT", { enabled, timezone, postingTimeLocal, platforms, optionalStages, contentContext }, actorHeader()),
    ),
  );
}

export function reconcileRollingWindow(slug: string): Promise<{ createdCandidateCount: number }> {
  return readJson(
    centralApiFetch(`${accountPath(slug)}/rolling-window/reconcile`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: "{}",
    }),
  );
}

export function fetchPostingCandidates(slug: string): Promise<PostingCandidate[]> {
  return readList<PostingCandidate>(centralApiFetch(`${accountPath(slug)}/posting-candidates`), "candidates");
}

export function approvePostingCandidate<T = unknown>(candidateId: string): Promise<T> {
  return readJson<T>(centralApiFetch(`/v1/posting-candidates/${seg(candidateId)}/approve`, { method: "POST", headers: actorHeader() }));
}

export function rejectPostingCandidate<T = unknown>(candidateId: string): Promise<T> {
  return readJson<T>(centralApiFetch(`/v1/posting-candidates/${seg(candidateId)}/reject`, { method: "POST", headers: actorHeader() }));
}

export function approveJobBudget<T = unknown>(jobId: string, approvedCostCapMinor: number): Promise<T> {
  return readJson<T>(centralApiFetch(`/v1/jobs/${seg(jobId)}/budget-approval`, jsonRequest("POST", { approvedCostCapMinor }, actorHeader())));
}

export async function fetchCandidateMedia(candidateId: string): Promise<Blob> {
  const answer = await centralApiFetch(`/v1/posting-candidates/${seg(candidateId)}/media`);
  if (!answer.ok) return readCentralJson<never>(answer);
  return answer.blob();
}

export function fetchAccountIdentities(slug: string): Promise<SyncedIdentity[]> {
  return readList<SyncedIdentity>(centralApiFetch(`${accountPath(slug)}/identities`), "identities");
}

export async function uploadIdentityContent<T = unknown>(input: {
  accountSlug: string;
  assetId: string;
  content: Blob;
  kind: string;
  label: string;
  metadata: unknown;
}): Promise<T> {
  const { accountSlug, assetId, content, kind, label, metadata } = input;
  const bytes = await content.arrayBuffer();
  const digest = await sha256Hex(bytes);
  return readJson<T>(
    centralApiFetch(`${accountPath(accountSlug)}/identities/${seg(assetId)}/content`, {
      method: "PUT",
      headers: {
        "content-type": content.type || "application/octet-stream",
        "x-content-length": String(content.size),
        "x-content-sha256": digest,
        "x-identity-kind": kind,
        "x-identity-label": encodeURIComponent(label),
        "x-identity-metadata": encodeURIComponent(JSON.stringify(metadata)),
      },
      body: bytes,
    }),
  );
}
