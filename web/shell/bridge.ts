// The page's one way to the native side. The desktop shell defines `window.__TOLMIRA__` before any
// page script runs; everything here goes through it, and outside the shell the calls fail the way
// a missing bridge fails, so callers can tell "not in the desktop program" from a command's error.

/** `typedBytes`: the answer's long byte lists come as Uint8Arrays, not arrays of numbers. */
export interface InvokeOptions {
  typedBytes?: boolean;
}

export interface TolmiraBridge {
  invoke(cmd: string, args?: object, options?: InvokeOptions): Promise<unknown>;
  convertFileSrc(path: string): string;
  readonly windowLabel: string;
}

export interface FileDropDetail {
  paths: string[];
}

declare global {
  interface Window {
    __TOLMIRA__?: TolmiraBridge;
  }
  interface WindowEventMap {
    "tolmira:file-drop": CustomEvent<FileDropDetail>;
    "tolmira:project-media-upload-progress": CustomEvent<UploadProgressDetail>;
  }
}

export const FILE_DROP_EVENT = "tolmira:file-drop";

/** How far a project media upload is: its id is the media id the page sent with the command. */
export interface UploadProgressDetail {
  uploadId: string;
  sentBytes: number;
  totalBytes: number;
}

/** Sent by the native upload to the calling window as its parts go up, at most ten times a second. */
export const UPLOAD_PROGRESS_EVENT = "tolmira:project-media-upload-progress";

function bridge(): TolmiraBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__TOLMIRA__;
}

export function isDesktopShell(): boolean {
  return bridge() != null;
}

/**
 * The failure of a native command called where there is no desktop shell to run it (a plain
 * browser). A type error, as calling through the missing bridge would be; callers tell it by its
 * class, never by its message, which each engine would word differently.
 */
export class BridgeUnavailableError extends TypeError {
  constructor(readonly command: string) {
    super(`the desktop shell's bridge is missing, so ${command} cannot be invoked`);
    this.name = "BridgeUnavailableError";
  }
}

/**
 * Calls a native command. Resolves with its JSON result; rejects with its error value unchanged
 * (an error record such as `{code, message}` or a plain string). Outside the shell it rejects with
 * a BridgeUnavailableError.
 */
export async function invoke<T = unknown>(cmd: string, args?: object, options?: InvokeOptions): Promise<T> {
  const shell = bridge();
  if (!shell) throw new BridgeUnavailableError(cmd);
  if (options !== undefined) return (await shell.invoke(cmd, args ?? {}, options)) as T;
  return (await (args === undefined ? shell.invoke(cmd) : shell.invoke(cmd, args))) as T;
}

/**
 * The address under which the web view loads a local file. It loads only while the file lies in a
 * directory the preview scope has opened. Outside the shell the path is returned as a file URL so
 * that views still render something inspectable.
 */
export function convertFileSrc(path: string): string {
  const shell = bridge();
  if (shell) return shell.convertFileSrc(path);
  return new URL(`file://${encodeURI(path)}`).href;
}

/**
 * The address of a picture's small preview: at most 480 px on its longer side and turned as it is
 * shown, made by the shell on first use and served only where the file itself would be. Cards and
 * reviews show a photo at a fraction of its size; an explicit open still shows the file. Outside
 * the shell it is the file's own address.
 */
export function previewImageSrc(path: string): string {
  const shell = bridge();
  if (shell) return `${shell.convertFileSrc(path)}?preview`;
  return convertFileSrc(path);
}

/**
 * The address of a clip's poster still: its first picture as it is shown, turned as the clip's
 * track turns it, at most 480 px on its longer side. The shell makes it once per content, keyed by
 * the record's checksum (the clip is not read again for it), and serves it only where the clip
 * itself would be; a clip it cannot make one of is refused, and the clip then shows what its own
 * first frame gives. Outside the shell, or without a checksum of the record's form, there is none.
 */
export function posterImageSrc(path: string, checksum: string): string | undefined {
  const shell = bridge();
  if (!shell || !/^[0-9a-f]{64}$/.test(checksum)) return undefined;
  return `${shell.convertFileSrc(path)}?poster=${checksum}`;
}

export function currentWindowLabel(): string | undefined {
  return bridge()?.windowLabel;
}

export async function openUrl(url: string): Promise<void> {
  await invoke("plugin:opener|open_url", { url });
}

export async function revealItemInDir(path: string): Promise<void> {
  await invoke("plugin:opener|reveal_item_in_dir", { path });
}

// ---- dialogs ----

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export type DialogKind = "info" | "warning" | "error";

export interface MessageDialogOptions {
  title?: string;
  kind?: DialogKind;
}

/** Resolves with the chosen path (or paths with `multiple`), or null when the user cancels. */
export async function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  // Frozen so a caller cannot change what was asked while the dialog is up.
  return invoke<string | string[] | null>("plugin:dialog|open", { options: Object.freeze({ ...options }) });
}

export async function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|save", { options: Object.freeze({ ...options }) });
}

export async function messageDialog(message: string, options: MessageDialogOptions = {}): Promise<void> {
  if (!isDesktopShell()) {
    window.alert(message);
    return;
  }
  await invoke("plugin:dialog|message", { message, ...options });
}

/**
 * The confirmation dialog. Inside the shell `window.confirm` is replaced by a native dialog that
 * answers later, so its return value is a promise that is always truthy: code must use this
 * helper and await it (the lint configuration forbids the bare global and floating promises).
 */
export async function confirmDialog(message: string, options: MessageDialogOptions = {}): Promise<boolean> {
  if (!isDesktopShell()) {
    // eslint-disable-next-line no-restricted-properties -- the one place a plain browser's dialog is used
    return Promise.resolve(window.confirm(message));
  }
  return (await invoke<boolean>("plugin:dialog|confirm", { message, ...options })) === true;
}

// ---- windows ----

export interface WebviewWindowOptions {
  label: string;
  /** Relative to the app origin, e.g. "index.html?window=ai-chat&root=…&account=…". */
  url: string;
  title?: string;
  width?: number;
  height?: number;
  minWidth?: number;
  minHeight?: number;
  resizable?: boolean;
  /** Whether the new window takes the focus when it appears. */
  focus?: boolean;
}

export async function createWebviewWindow(options: WebviewWindowOptions): Promise<void> {
  await invoke("plugin:webview|create_webview_window", { options: { ...options } });
}

export async function showWindow(label: string): Promise<void> {
  await invoke("plugin:window|show", { label });
}

export async function focusWindow(label: string): Promise<void> {
  await invoke("plugin:window|set_focus", { label });
}

export async function getAllWindows(): Promise<string[]> {
  return invoke<string[]>("plugin:window|get_all_windows");
}

/**
 * Brings up the window with this label: an existing one is shown and focused, otherwise it is
 * created. Outside the shell the page opens as a browser pop-up named by the label.
 */
export async function openAppWindow(options: WebviewWindowOptions): Promise<void> {
  if (!isDesktopShell()) {
    const features = options.width && options.height ? `width=${options.width},height=${options.height}` : "";
    window.open(new URL(options.url, new URL("/", window.location.href)).href, options.label, features);
    return;
  }
  if (await focusExistingWindow(options.label)) return;
  await createWebviewWindow(options);
}

/** Shows and focuses the window with this label; false when there is none. */
export async function focusExistingWindow(label: string): Promise<boolean> {
  const labels = await getAllWindows();
  if (!labels.includes(label)) return false;
  await showWindow(label);
  await focusWindow(label);
  return true;
}
