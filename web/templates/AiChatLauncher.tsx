import "./AiChatLauncher.css";
import { useCallback, useEffect, useState } from "react";
import { errorObjectMessageOf } from "../shell/errors";
import { type ChatWindowTarget, isAiChatShortcut, openAiChatWindow } from "./aiChatWindows";

export interface AiChatLauncherProps extends ChatWindowTarget {
  compact?: boolean;
}

/** Opens the AI chat window of the account, by its button or by Cmd/Ctrl+Shift+K anywhere in the window. */
export function AiChatLauncher({ root, account, compact = false }: AiChatLauncherProps) {
  const [error, setError] = useState("");

  const open = useCallback(async () => {
    setError("");
    try {
      await openAiChatWindow({ root, account });
    } catch (failure) {
      setError(errorObjectMessageOf(failure, "AIチャットを開けませんでした。"));
    }
  }, [root, account]);

  useEffect(() => {
    function onKey(event: KeyboardEvent) {
      if (!isAiChatShortcut(event)) return;
      event.preventDefault();
      void open();
    }
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open]);

  return (
    <div className={`ai-chat-launcher${compact ? " ai-chat-launcher--compact" : ""}`}>
      <button type="button" className="ai-chat-launcher__button" title="AIチャットを開く（⌘⇧K）" onClick={() => void open()}>
        <span className="ai-chat-launcher__mark" aria-hidden="true">
          ✦
        </span>
        <span className="ai-chat-launcher__label">AIチャット</span>
        {!compact && <span className="ai-chat-launcher__hint">このアカウントを編集</span>}
      </button>
      {error !== "" && (
        <p className="ai-chat-launcher__error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
