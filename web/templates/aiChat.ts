// The AI chat's data: messages, the history kept per account and template version, what a reply
// changed, undo marks, and the start-up chain that finds the window's account and version.
import { isCentralApiConfigured } from "../shell/centralApi";
import { loadAccounts, resolveDefaultRoot } from "../shell/commands";
import { errorObjectMessageOf } from "../shell/errors";
import { type ChatReply, fetchAccountTemplate } from "../shell/orchestrator";

export type ChatMode = "discuss" | "edit";

export interface ChatMessage {
  role: "user" | "assistant";
  text: string;
  /** A line under the text. */
  detail?: string;
  /** The orchestrator's id of an undoable change. */
  commandId?: string;
  undone?: boolean;
}

export interface ChatAccount {
  slug: string;
  displayName: string;
  status?: string;
}

export interface ChatWindowState {
  account: ChatAccount;
  templateVersionId: string;
}

export const CHAT_GREETING: ChatMessage = {
  role: "assistant",
  text: "テンプレートやプロンプトについて相談できます。編集を許可した時だけ中央ワークスペースを書き換えます。",
};

export const CHAT_HISTORY_LIMIT = 100;

export function chatHistoryKey(slug: string, templateVersionId: string): string {
  return `velmora:ai-chat:${slug}:${templateVersionId}`;
}

function isChatMessage(value: unknown): value is ChatMessage {
  if (typeof value !== "object" || value === null) return false;
  const { role, text } = value as { role?: unknown; text?: unknown };
  return (role === "user" || role === "assistant") && typeof text === "string";
}

/** The usable entries of a stored history; null when there are none (the greeting then stays). */
export function chatHistoryFrom(stored: string | null): ChatMessage[] | null {
  if (stored === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(stored);
  } catch {
    return null;
  }
  if (!Array.isArray(value)) return null;
  const messages = value.filter(isChatMessage);
  return messages.length > 0 ? messages : null;
}

export function loadChatHistory(slug: string, templateVersionId: string): ChatMessage[] | null {
  let stored: string | null;
  try {
    stored = window.localStorage.getItem(chatHistoryKey(slug, templateVersionId));
  } catch {
    return null;
  }
  return chatHistoryFrom(stored);
}

/** Keeps the last messages whole (every member); a full or disabled storage keeps nothing. */
export function saveChatHistory(slug: string, templateVersionId: string, messages: readonly ChatMessage[]): void {
  try {
    window.localStorage.setItem(chatHistoryKey(slug, templateVersionId), JSON.stringify(messages.slice(-CHAT_HISTORY_LIMIT)));
  } catch {
    // not kept
  }
}

/** What a reply changed: each edited file's path, then "prompt:" and each edited stage. */
export function chatChangesOf(reply: Partial<ChatReply>): string[] {
  const files = Array.isArray(reply.fileEdits) ? reply.fileEdits : [];
  const prompts = Array.isArray(reply.promptEdits) ? reply.promptEdits : [];
  return [
    ...files.flatMap((edit) => (typeof edit?.relativePath === "string" ? [edit.relativePath] : [])),
    ...prompts.flatMap((edit) => (typeof edit?.stageId === "string" ? [`prompt:${edit.stageId}`] : [])),
  ];
}

/** The assistant's message for a reply; only a reply that changed something can be undone. */
export function replyMessageOf(reply: Partial<ChatReply>): ChatMessage {
  const text = typeof reply.message === "string" ? reply.message : "";
  const changes = chatChangesOf(reply);
  if (changes.length === 0) return { role: "assistant", text };
  const message: ChatMessage = { role: "assistant", text, detail: `変更: ${changes.join("、")}` };
  if (typeof reply.commandId === "string" && reply.commandId !== "") message.commandId = reply.commandId;
  return message;
}

export function canUndo(message: ChatMessage): boolean {
  return message.role === "assistant" && typeof message.commandId === "string" && message.commandId !== "" && !message.undone;
}

/** Marks every message of the command as undone; one already marked keeps its line as it is. */
export function markCommandUndone(messages: readonly ChatMessage[], commandId: string): ChatMessage[] {
  return messages.map((message) =>
    message.commandId === commandId && !message.undone ? { ...message, undone: true, detail: `${message.detail ?? "変更"}（取り消し済み）` } : message,
  );
}

export function chatErrorText(error: unknown): string {
  return errorObjectMessageOf(error, "AIチャットでエラーが発生しました。");
}

interface AccountsAnswer {
  accounts?: unknown;
}

function isChatAccount(value: unknown): value is ChatAccount {
  return typeof value === "object" && value !== null && typeof (value as { slug?: unknown }).slug === "string";
}

/**
 * The window's account and template version, from its address: the root (else the default root),
 * the account of that slug whatever its status, and the latest version of its central template.
 */
export async function loadChatWindowState(search: string): Promise<ChatWindowState> {
  if (!isCentralApiConfigured()) throw new Error("中央テンプレートAPIが設定されていません。");
  const query = new URLSearchParams(search);
  const given = query.get("root");
  const root = given !== null && given.trim() !== "" ? given : await resolveDefaultRoot();
  const slug = query.get("account");
  const probe = await loadAccounts<AccountsAnswer>(root);
  const accounts = Array.isArray(probe?.accounts) ? probe.accounts : [];
  const account = accounts.find((entry): entry is ChatAccount => isChatAccount(entry) && entry.slug === slug);
  if (!account) throw new Error("対象アカウントが見つかりません。");
  const template = await fetchAccountTemplate(account.slug);
  const versionId = template?.latestVersion?.id;
  if (typeof versionId !== "string" || versionId === "") {
    throw new Error("中央サーバーにテンプレートがありません。先に教師動画を登録してください。");
  }
  return { account, templateVersionId: versionId };
}
