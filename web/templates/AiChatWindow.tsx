import "./AiChatWindow.css";
import { type FormEvent, type KeyboardEvent, type RefObject, useEffect, useRef, useState } from "react";
import { DataText } from "../shell/DataText";
import { sendChatMessage, undoWorkspaceCommand } from "../shell/orchestrator";
import { useLatestRequest } from "../shell/useLatestRequest";
import {
  CHAT_GREETING,
  type ChatMessage,
  type ChatMode,
  type ChatWindowState,
  canUndo,
  chatErrorText,
  loadChatHistory,
  loadChatWindowState,
  markCommandUndone,
  replyMessageOf,
  saveChatHistory,
} from "./aiChat";

const MODES: { mode: ChatMode; label: string }[] = [
  { mode: "discuss", label: "相談のみ" },
  { mode: "edit", label: "編集を許可" },
];

function storedOrGreeting(state: ChatWindowState | undefined): ChatMessage[] {
  return (state && loadChatHistory(state.account.slug, state.templateVersionId)) ?? [CHAT_GREETING];
}

/**
 * The AI chat window of one account and template version. Without `initialState` it finds both
 * from the window's address; the conversation is kept in web storage under that pair.
 */
export function AiChatWindow({ initialState }: { initialState?: ChatWindowState } = {}) {
  const [state, setState] = useState<ChatWindowState | undefined>(initialState);
  const [messages, setMessages] = useState<ChatMessage[]>(() => storedOrGreeting(initialState));
  const [mode, setMode] = useState<ChatMode>("discuss");
  const [input, setInput] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  // The list as read from storage: saving it back unchanged would only cut a long history early.
  const loaded = useRef<ChatMessage[] | undefined>(messages);
  // The busy flag as of now, for a second press before the next render.
  const running = useRef(false);
  const beginStartup = useLatestRequest();
  const list = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (initialState) return;
    const isLatest = beginStartup();
    loadChatWindowState(window.location.search).then(
      (found) => {
        if (!isLatest()) return;
        const history = loadChatHistory(found.account.slug, found.templateVersionId);
        if (history) {
          loaded.current = history;
          setMessages(history);
        }
        setState(found);
      },
      (failure: unknown) => {
        if (isLatest()) setError(chatErrorText(failure));
      },
    );
  }, [initialState, beginStartup]);

  useEffect(() => {
    if (!state || messages === loaded.current) return;
    saveChatHistory(state.account.slug, state.templateVersionId, messages);
  }, [state, messages]);

  useEffect(() => {
    const element = list.current;
    if (element) element.scrollTop = element.scrollHeight;
  }, [messages, busy]);

  async function run(task: () => Promise<void>) {
    running.current = true;
    setBusy(true);
    setError("");
    try {
      await task();
    } catch (failure) {
      setError(chatErrorText(failure));
    } finally {
      running.current = false;
      setBusy(false);
    }
  }

  async function send() {
    const message = input.trim();
    if (message === "" || !state || running.current) return;
    setInput("");
    setMessages((current) => [...current, { role: "user", text: message }]);
    await run(async () => {
      const reply = await sendChatMessage({
        accountSlug: state.account.slug,
        templateVersionId: state.templateVersionId,
        message,
        mode,
      });
      setMessages((current) => [...current, replyMessageOf(reply)]);
    });
  }

  async function undo(commandId: string) {
    if (running.current) return;
    await run(async () => {
      await undoWorkspaceCommand(commandId);
      setMessages((current) => markCommandUndone(current, commandId));
    });
  }

  function onSubmit(event: FormEvent) {
    event.preventDefault();
    void send();
  }

  // Cmd+Enter or Ctrl+Enter sends; Enter alone starts a new line (and confirms an input method).
  function onInputKey(event: KeyboardEvent<HTMLTextAreaElement>) {
    if (event.key === "Enter" && (event.metaKey || event.ctrlKey) && !event.nativeEvent.isComposing) {
      event.preventDefault();
      void send();
    }
  }

  return (
    <main className="ai-chat" data-window="ai-chat">
      <ChatHeader title={state?.account.displayName || "AIチャット"} />
      <ChatModes mode={mode} onMode={setMode} />
      <ChatLog listRef={list} messages={messages} busy={busy} onUndo={(commandId) => void undo(commandId)} />

      {error !== "" && (
        <p className="ai-chat__error" role="alert">
          {error}
        </p>
      )}

      <form className="ai-chat__form" onSubmit={onSubmit}>
        <textarea
          aria-label="メッセージ"
          placeholder="テンプレートや編集計画への指示"
          rows={3}
          value={input}
          disabled={!state || busy}
          onChange={(event) => setInput(event.target.value)}
          onKeyDown={onInputKey}
        />
        <button type="submit" className="primary-action" disabled={!state || busy || input.trim() === ""}>
          送信
        </button>
      </form>
    </main>
  );
}

function ChatHeader({ title }: { title: string }) {
  return (
    <header className="ai-chat__header">
      <span className="ai-chat__mark" aria-hidden="true">
        ✦
      </span>
      <div className="ai-chat__heading">
        <h1>
          <DataText text={title} />
        </h1>
        <p>中央ワークスペースAI</p>
      </div>
      <span className="ai-chat__tag">LLM</span>
    </header>
  );
}

function ChatModes({ mode, onMode }: { mode: ChatMode; onMode(mode: ChatMode): void }) {
  return (
    <div className="ai-chat__modes" role="group" aria-label="AIチャットの権限">
      {MODES.map((entry) => (
        <button
          key={entry.mode}
          type="button"
          className={`ai-chat__mode${mode === entry.mode ? " ai-chat__mode--current" : ""}${entry.mode === "edit" ? " ai-chat__mode--edit" : ""}`}
          aria-pressed={mode === entry.mode}
          onClick={() => onMode(entry.mode)}
        >
          {entry.label}
        </button>
      ))}
    </div>
  );
}

interface ChatLogProps {
  listRef: RefObject<HTMLDivElement | null>;
  messages: ChatMessage[];
  busy: boolean;
  onUndo(commandId: string): void;
}

function ChatLog({ listRef, messages, busy, onUndo }: ChatLogProps) {
  return (
    <div className="ai-chat__messages" ref={listRef} role="log" aria-live="polite" aria-label="会話">
      {messages.map((message, index) => (
        <article key={index} className={`ai-chat__message ai-chat__message--${message.role}`}>
          <p className="ai-chat__text">{message.text}</p>
          {message.detail !== undefined && <p className="ai-chat__detail">{message.detail}</p>}
          {canUndo(message) && (
            <button type="button" className="ai-chat__undo" disabled={busy} onClick={() => onUndo(message.commandId!)}>
              この変更を元に戻す
            </button>
          )}
        </article>
      ))}
      {busy && (
        <article className="ai-chat__message ai-chat__message--assistant ai-chat__message--pending">
          <p className="ai-chat__text">考えています…</p>
        </article>
      )}
    </div>
  );
}
