// The orchestrator client's transport. Inside the desktop shell every request is relayed by the
// `central_api_request` command, which checks it and adds the keychain token; in a plain browser
// the service is called directly with a token the user typed, kept for the browser session only.
import { invoke, isDesktopShell } from "./bridge";
import { byteNumbers, bytesOf } from "./byteNumbers";
import { centralApiClearCredential, centralApiConnect, centralApiCredentialStatus } from "./commands";

export const CENTRAL_API_TOKEN_KEY = "velmora:central-api-token";
export const ACTOR_ID_KEY = "velmora:actor-id";
/** The build-time setting that names the orchestrator origin, as views name it to the user. */
export const CENTRAL_API_ORIGIN_SETTING = "VITE_TEMPLATE_API_URL";

export interface CentralApiRequest {
  method: string;
  path: string;
  headers: [string, string][];
  body: number[] | null;
}

export interface CentralApiResponse {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  /** A long body arrives as the bridge's Uint8Array (asked for with `typedBytes`). */
  body: number[] | Uint8Array;
}

/** What every reader of an orchestrator answer relies on; the platform's Response fits it too. */
export interface CentralAnswer {
  readonly status: number;
  readonly statusText: string;
  readonly ok: boolean;
  readonly url: string;
  readonly headers: Headers;
  text(): Promise<string>;
  json(): Promise<unknown>;
  blob(): Promise<Blob>;
}

export type CentralFetchResponse = CentralAnswer;

export type CentralRequestBody = string | URLSearchParams | Blob | ArrayBuffer | ArrayBufferView | null;

export interface CentralRequestInit {
  method?: string;
  headers?: HeadersInit;
  body?: CentralRequestBody | undefined;
  signal?: AbortSignal | null;
}

declare global {
  interface Window {
    /** Set by the automation build's page script only: the origin of a loopback fake. */
    __TOLMIRA_CENTRAL_API_ORIGIN__?: string;
  }
}

/** The origin the automation build hands the page at run time, when it hands one. */
function runtimeOriginSetting(): string | undefined {
  if (typeof window === "undefined") return undefined;
  const value = window.__TOLMIRA_CENTRAL_API_ORIGIN__;
  return typeof value === "string" ? value : undefined;
}

/**
 * The orchestrator origin of this build (or the one the automation build hands the page at run
 * time), normalised once for every use: trimmed and reduced to
 * its origin, so a trailing "/" (or a stray path) in the setting neither doubles slashes in the
 * addresses nor makes the origin check refuse every request. "" when not configured; a setting
 * that is not an address is kept as typed and then fails the origin check.
 */
export function centralApiOrigin(setting: string | undefined = runtimeOriginSetting() ?? import.meta.env.VITE_TEMPLATE_API_URL): string {
  const trimmed = (setting ?? "").trim();
  if (trimmed === "") return "";
  try {
    const url = new URL(trimmed);
    if (url.protocol === "https:" || url.protocol === "http:") return url.origin;
  } catch {
    // fall through: not an absolute address
  }
  return trimmed.replace(/\/$/, "");
}

export function isCentralApiConfigured(): boolean {
  return centralApiOrigin() !== "";
}

function readSession(key: string): string | null {
  try {
    return window.sessionStorage.getItem(key);
  } catch {
    return null;
  }
}

export function currentActorId(): string {
  const value = readSession(ACTOR_ID_KEY)?.trim() ?? "";
  return value === "" ? "desktop-user" : value;
}

function storedBrowserToken(): string {
  return readSession(CENTRAL_API_TOKEN_KEY)?.trim() ?? "";
}

export async function sha256Hex(bytes: ArrayBuffer | ArrayBufferView): Promise<string> {
  const view = ArrayBuffer.isView(bytes) ? new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength) : new Uint8Array(bytes);
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", view as Uint8Array<ArrayBuffer>));
  return Array.from(digest, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

// ---- credentials ----

export async function getCentralCredentialStatus(): Promise<boolean> {
  if (isDesktopShell()) return centralApiCredentialStatus();
  return storedBrowserToken() !== "";
}

export async function connectCentralCredential(token: string): Promise<void> {
  const trimmed = token.trim();
  if (trimmed === "") throw new Error("中央APIトークンを入力してください。");
  if (isDesktopShell()) {
    await centralApiConnect(trimmed);
    return;
  }
  // Session storage only: the token must not outlive the browser session.
  window.sessionStorage.setItem(CENTRAL_API_TOKEN_KEY, trimmed);
}

export async function clearCentralCredential(): Promise<void> {
  if (isDesktopShell()) {
    await centralApiClearCredential();
    return;
  }
  window.sessionStorage.removeItem(CENTRAL_API_TOKEN_KEY);
}

// ---- requests ----

export async function centralApiFetch(path: string, init: CentralRequestInit = {}): Promise<CentralAnswer> {
  const origin = centralApiOrigin();
  if (origin === "") throw new Error("中央テンプレートAPIが設定されていません。");
  const headers = new Headers(init.headers);
  const desktop = isDesktopShell();
  if (!desktop) {
    const token = storedBrowserToken();
    if (token !== "") headers.set("authorization", `Bearer ${token}`);
  }
  const address = origin + path;
  if (desktop) return fetchViaBackend(address, { ...init, headers });
  return fetch(address, { ...init, headers } as RequestInit);
}

export async function fetchViaBackend(address: string, init: CentralRequestInit = {}): Promise<CentralFetchResponse> {
  // Checked once: a request already handed to the relay runs to its end.
  if (init.signal?.aborted) throw new Error("Request cancelled");
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    throw new Error("central_api_origin_not_allowed");
  }
  if (url.protocol !== "https:" || url.origin !== centralApiOrigin()) {
    throw new Error("central_api_origin_not_allowed");
  }
  const headers = new Headers(init.headers);
  const body = await encodeRequestBody(init.body, headers);
  const request: CentralApiRequest = {
    method: (init.method || "GET").toUpperCase(),
    path: url.pathname + url.search,
    headers: Array.from(headers.entries()),
    body,
  };
  const response = await invoke<CentralApiResponse>("central_api_request", { request }, { typedBytes: true });
  return toCentralFetchResponse(response);
}

function viewBytes(body: ArrayBuffer | ArrayBufferView): Uint8Array {
  return ArrayBuffer.isView(body) ? new Uint8Array(body.buffer, body.byteOffset, body.byteLength) : new Uint8Array(body);
}

function isArrayBuffer(value: unknown): value is ArrayBuffer {
  return value instanceof ArrayBuffer || Object.prototype.toString.call(value) === "[object ArrayBuffer]";
}

/** The body as the relay carries it: a list of byte values, or null when there are no bytes. */
export async function encodeRequestBody(body: unknown, headers: Headers): Promise<number[] | null> {
  let bytes: Uint8Array;
  if (body === null || body === undefined) {
    return null;
  } else if (typeof body === "string") {
    bytes = new TextEncoder().encode(body);
  } else if (body instanceof URLSearchParams) {
    bytes = new TextEncoder().encode(body.toString());
    if (!headers.has("content-type")) headers.set("content-type", "application/x-www-form-urlencoded;charset=UTF-8");
  } else if (body instanceof Blob) {
    bytes = new Uint8Array(await body.arrayBuffer());
    if (body.type !== "" && !headers.has("content-type")) headers.set("content-type", body.type);
  } else if (isArrayBuffer(body) || ArrayBuffer.isView(body)) {
    bytes = viewBytes(body);
  } else {
    throw new Error("central_api_body_type_not_supported");
  }
  return bytes.length === 0 ? null : byteNumbers(bytes);
}

export function toCentralFetchResponse(response: CentralApiResponse): CentralFetchResponse {
  const bytes = bytesOf(response.body ?? []);
  const headers = new Headers(response.headers ?? []);
  // TextDecoder drops a leading byte-order mark and replaces invalid sequences by default.
  const text = async () => new TextDecoder("utf-8").decode(bytes);
  return {
    status: response.status,
    statusText: response.statusText,
    ok: response.status >= 200 && response.status <= 299,
    url: response.url,
    headers,
    text,
    json: async () => JSON.parse(await text()) as unknown,
    blob: async () => new Blob([bytes], { type: headers.get("content-type") ?? "" }),
  };
}

function failureMessage(body: unknown, status: number): string {
  if (typeof body === "object" && body !== null && !Array.isArray(body)) {
    const { message, error } = body as { message?: unknown; error?: unknown };
    if (typeof message === "string" && message.trim() !== "") return message;
    if (typeof error === "string") return error;
  }
  return `中央APIエラー (${status})`;
}

/**
 * The answer's JSON value, or an error carrying the service's message. An empty body reads as an
 * empty object (a 204, say). A successful answer with a body that is not JSON is an error: reading
 * it as `{}` would hand callers a value the service never sent.
 */
export async function readCentralJson<T = unknown>(answer: CentralAnswer): Promise<T> {
  const text = await answer.text();
  let body: unknown = {};
  if (text.trim() !== "") {
    try {
      body = JSON.parse(text);
    } catch {
      if (answer.ok) throw new Error(`中央APIエラー (${answer.status})`);
      body = {};
    }
  }
  if (!answer.ok) throw new Error(failureMessage(body, answer.status));
  return body as T;
}
