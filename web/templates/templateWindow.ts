// Opening the template-editor window of an account: one window per account, found again by its
// label, so a second open brings the existing window forward instead of making another.
import { createWebviewWindow, focusExistingWindow, isDesktopShell, type WebviewWindowOptions } from "../shell/bridge";
import { isolatedText } from "../shell/textFromData";
import type { TemplateAccount } from "../accounts/templateAccount";

export type OpenTemplateEditorResult = "focused" | "created" | "browser";

const popupBlockedMessage = "テンプレート編集ウインドウを開けませんでした。ポップアップ設定を確認してください。";
const creationFailedMessage = "テンプレート編集ウインドウを作成できませんでした。";

/** Window labels allow only ASCII letters, digits, "_" and "-"; every other character becomes "-". */
export function templateEditorWindowLabel(slug: string): string {
  return `template-editor-${slug.replace(/[^A-Za-z0-9_-]/gu, "-")}`;
}

export function templateEditorWindowUrl(root: string, slug: string): string {
  const query = new URLSearchParams([
    ["window", "template-editor"],
    ["root", root],
    ["account", slug],
  ]);
  return `index.html?${query.toString()}`;
}

/** A window being made: it reports once that it exists, or once why it could not be made. */
export interface PendingWindow {
  readonly label: string;
  once(event: "created", listener: () => void): void;
  once(event: "error", listener: (payload: unknown) => void): void;
}

/**
 * Asks the shell for a new window and reports the outcome as events. The shell answers the
 * creation request only after the window exists, so its answer is the creation event and its
 * refusal (a text naming the reason) the error event's payload.
 */
export function createPendingWindow(options: WebviewWindowOptions): PendingWindow {
  const outcome = createWebviewWindow(options).then(
    () => ({ created: true as const }),
    (payload: unknown) => ({ created: false as const, payload }),
  );
  return {
    label: options.label,
    once(event: "created" | "error", listener: (payload?: unknown) => void) {
      void outcome.then((result) => {
        if (result.created && event === "created") listener();
        if (!result.created && event === "error") listener(result.payload);
      });
    },
  };
}

export function waitForWindowCreated(window: PendingWindow): Promise<void> {
  return new Promise((resolve, reject) => {
    window.once("created", () => resolve());
    window.once("error", (payload) => reject(new Error(typeof payload === "string" ? payload : creationFailedMessage)));
  });
}

export async function openTemplateEditorWindow({
  root,
  account,
}: {
  root: string;
  account: Pick<TemplateAccount, "slug" | "displayName">;
}): Promise<OpenTemplateEditorResult> {
  const label = templateEditorWindowLabel(account.slug);
  const url = templateEditorWindowUrl(root, account.slug);
  if (!isDesktopShell()) {
    const opened = window.open(new URL(url, new URL("/", window.location.href)).href, label);
    if (!opened) throw new Error(popupBlockedMessage);
    opened.focus();
    return "browser";
  }
  if (await focusExistingWindow(label)) return "focused";
  await waitForWindowCreated(
    createPendingWindow({
      label,
      url,
      title: `${isolatedText(account.displayName || account.slug)}｜テンプレート`,
      width: 1440,
      height: 920,
      minWidth: 960,
      minHeight: 680,
      resizable: true,
      focus: true,
    }),
  );
  return "created";
}
