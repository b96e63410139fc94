// Opening the AI chat window of an account: one window per account, found again by its label.
import { createWebviewWindow, focusExistingWindow, isDesktopShell } from "../shell/bridge";
import { isolatedText } from "../shell/textFromData";

export interface ChatWindowTarget {
  root: string;
  account: { slug: string; displayName: string };
}

export const AI_CHAT_POPUP_REFUSED = "AIチャットウインドウを開けませんでした。ポップアップ設定を確認してください。";

/** Window labels allow ASCII letters, digits and "-" here; "_" is replaced too. */
export function aiChatWindowLabel(slug: string): string {
  return `ai-chat-${slug.replace(/[^A-Za-z0-9-]/gu, "-")}`;
}

export function aiChatWindowUrl(root: string, slug: string): string {
  const query = new URLSearchParams([
    ["window", "ai-chat"],
    ["root", root],
    ["account", slug],
  ]);
  return `index.html?${query.toString()}`;
}

/** The shell reports a failed creation as a plain text; the launcher shows only error objects' messages. */
function creationError(payload: unknown): Error {
  if (payload instanceof Error) return payload;
  if (typeof payload === "object" && payload !== null && typeof (payload as { message?: unknown }).message === "string") {
    return new Error((payload as { message: string }).message);
  }
  return new Error(String(payload));
}

// Two launchers in one window answer the same shortcut: they share one opening per label, so the
// second does not try to create a window the first is creating (the shell refuses a repeated label).
const openings = new Map<string, Promise<"focused" | "created">>();

export function openAiChatWindow(target: ChatWindowTarget): Promise<"focused" | "created"> {
  const label = aiChatWindowLabel(target.account.slug);
  const url = aiChatWindowUrl(target.root, target.account.slug);
  if (!isDesktopShell()) {
    const popup = window.open(url, label, "popup,width=520,height=820");
    if (!popup) return Promise.reject(new Error(AI_CHAT_POPUP_REFUSED));
    popup.focus();
    return Promise.resolve("created");
  }
  const running = openings.get(label);
  if (running) return running;
  const opening = openInShell(label, url, target.account.displayName).finally(() => openings.delete(label));
  openings.set(label, opening);
  return opening;
}

async function openInShell(label: string, url: string, displayName: string): Promise<"focused" | "created"> {
  if (await focusExistingWindow(label)) return "focused";
  try {
    // The shell answers once the window exists, or with its error text when it cannot be made.
    await createWebviewWindow({
      label,
      url,
      title: `${isolatedText(displayName)} — AIチャット`,
      width: 520,
      height: 820,
      minWidth: 420,
      minHeight: 620,
      resizable: true,
      focus: false,
    });
  } catch (payload) {
    throw creationError(payload);
  }
  return "created";
}

/** Cmd+Shift+K or Ctrl+Shift+K; Shift makes the key "K", Caps Lock can make it "k". */
export function isAiChatShortcut(event: Pick<KeyboardEvent, "key" | "metaKey" | "ctrlKey" | "shiftKey">): boolean {
  return (event.metaKey || event.ctrlKey) && event.shiftKey && event.key.toLowerCase() === "k";
}
