// One wrapper per library-side command. Each passes exactly the command's camelCase argument keys
// and returns the command's result as it came: no retries, no conversion, no catching. The result
// types belong to the areas that read them, so each wrapper lets its caller name the type.
import { invoke } from "./bridge";

/** Leaves out members whose value is undefined, so optional arguments are absent, not null. */
function definedOnly<T extends Record<string, unknown>>(args: T): Partial<T> {
  return Object.fromEntries(Object.entries(args).filter(([, value]) => value !== undefined)) as Partial<T>;
}

export function resolveDefaultRoot(): Promise<string> {
  return invoke<string>("resolve_default_root");
}

export function loadAccounts<T = unknown>(root: string): Promise<T> {
  return invoke<T>("load_accounts", { root });
}

export function searchAssets<T = unknown>(root: string, query: unknown): Promise<T> {
  return invoke<T>("search_assets", { root, query });
}

export function validateLibrary<T = unknown>(root: string): Promise<T> {
  return invoke<T>("validate_library", { root });
}

export function preflightRegistration<T = unknown>(root: string, input: unknown): Promise<T> {
  return invoke<T>("preflight_registration", { root, input });
}

export function registerAsset<T = unknown>(root: string, input: unknown, expectedChecksum: string, expectedCatalogVersion: string, mergeDuplicate: boolean): Promise<T> {
  return invoke<T>("register_asset", { root, input, expectedChecksum, expectedCatalogVersion, mergeDuplicate });
}

export function updateAsset<T = unknown>(root: string, assetId: string, expectedVersion: string, patch: unknown): Promise<T> {
  return invoke<T>("update_asset", { root, assetId, expectedVersion, patch });
}

export function loadPostingSchedule<T = unknown>(root: string): Promise<T> {
  return invoke<T>("load_posting_schedule", { root });
}

export function resolvePostingPreview(root: string, postId: string, media: string): Promise<string> {
  return invoke<string>("resolve_posting_preview", { root, postId, media });
}

export function verifyMetaConnection<T = unknown>(root: string, account: string): Promise<T> {
  return invoke<T>("verify_meta_connection", { root, account });
}

export function connectMeta<T = unknown>(root: string, account: string, pageId?: string): Promise<T> {
  return invoke<T>("connect_meta", definedOnly({ root, account, pageId }));
}

export function saveMetaAppCredentials<T = unknown>(root: string, appId: string, appSecret: string): Promise<T> {
  return invoke<T>("save_meta_app_credentials", { root, appId, appSecret });
}

export function publishScheduledPost<T = unknown>(root: string, postId: string, live: boolean, now?: boolean): Promise<T> {
  return invoke<T>("publish_scheduled_post", definedOnly({ root, postId, live, now }));
}

export function setPostStatus<T = unknown>(root: string, postId: string, status: string): Promise<T> {
  return invoke<T>("set_post_status", { root, postId, status });
}

export function connectThreads<T = unknown>(root: string, account: string): Promise<T> {
  return invoke<T>("connect_threads", { root, account });
}

export function saveThreadsToken<T = unknown>(root: string, account: string, accessToken: string): Promise<T> {
  return invoke<T>("save_threads_token", { root, account, accessToken });
}

export function addPostingCalendarDraft<T = unknown>(root: string, post: unknown): Promise<T> {
  return invoke<T>("add_posting_calendar_draft", { root, post });
}

export function previewManualPostSource<T = unknown>(sourcePath: string): Promise<T> {
  return invoke<T>("preview_manual_post_source", { sourcePath });
}

export function importManualPostSource<T = unknown>(root: string, account: string, postId: string, sourcePath: string): Promise<T> {
  return invoke<T>("import_manual_post_source", { root, account, postId, sourcePath });
}

export function saveManualTextSource<T = unknown>(root: string, account: string, postId: string, text: string): Promise<T> {
  return invoke<T>("save_manual_text_source", { root, account, postId, text });
}

export function loadAccountKnowledge<T = unknown>(root: string, account: string): Promise<T> {
  return invoke<T>("load_account_knowledge", { root, account });
}

export function saveAccountKnowledge<T = unknown>(root: string, account: string, knowledgeDocument: unknown): Promise<T> {
  return invoke<T>("save_account_knowledge", { root, account, knowledgeDocument });
}

export interface TeacherVideoBlueprintRecord<D = unknown> {
  document: D;
  id: string;
  sourcePath: string;
}

export function loadTeacherVideoBlueprints<D = unknown>(root: string, account: string): Promise<TeacherVideoBlueprintRecord<D>[]> {
  return invoke<TeacherVideoBlueprintRecord<D>[]>("load_teacher_video_blueprints", { root, account });
}

export function saveTeacherVideoBlueprint<D = unknown>(root: string, account: string, blueprint: D): Promise<TeacherVideoBlueprintRecord<D>> {
  return invoke<TeacherVideoBlueprintRecord<D>>("save_teacher_video_blueprint", { root, account, blueprint });
}

// The last three are for the credential functions of the orchestrator client only.

export function centralApiCredentialStatus(): Promise<boolean> {
  return invoke<boolean>("central_api_credential_status");
}

export function centralApiConnect(token: string): Promise<null> {
  return invoke<null>("central_api_connect", { token });
}

export function centralApiClearCredential(): Promise<null> {
  return invoke<null>("central_api_clear_credential");
}
